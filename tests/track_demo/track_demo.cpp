// Flies a lap of a generated circuit: in a window when a display exists, in memory otherwise.
// "--frames N" draws N frames without waiting; "--views 2" splits the screen; "--software"
// takes the software rasteriser's modes; "--out DIR" is where the data and every 50th frame
// (a BMP) go (default "track_demo_out"); "--depth D" sets the camera's far distance; "--bikes N"
// puts N bikes with riders on a grid; "--effects" adds the sun, shadows, skid marks, the race
// line and the lens flare.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/display/d3d/screenshot.h"
#include "platform/win32/window.h"
#include "tests/track_demo/demo_world.h"

namespace {

bool g_quit = false;

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if ((message == WM_KEYDOWN && wp == WPARAM(VK_ESCAPE)) || message == WM_CLOSE) g_quit = true;
  return DefWindowProcA(hwnd, message, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = -1;
  demo::Options options;
  std::string out = "track_demo_out";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--views") && i + 1 < argc) options.views = std::atoi(argv[++i]) == 2 ? 2 : 1;
    else if (!std::strcmp(argv[i], "--software")) options.software = true;
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--depth") && i + 1 < argc) options.depth = float(std::atof(argv[++i]));
    else if (!std::strcmp(argv[i], "--bikes") && i + 1 < argc) options.bikes = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--effects")) options.effects = true;
  }
  std::error_code made;
  std::filesystem::create_directories(out, made);
  if (chdir(out.c_str()) != 0) return 1;
  demo::WriteData(".", options.software, options.bikes > 0 || options.effects);

  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = "NoxenClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "NoxenClass", "Tarvex track", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
  demo::DemoWorld world;
  std::string error;
  if (!hwnd || !world.Start(hwnd, options, &error)) {
    std::fprintf(stderr, "track_demo: %s\n", error.c_str());
    return 2;
  }
  const bool window = platform::HasDisplay();
  const int total = frames >= 0 ? frames : options.lap_frames;
  std::printf("track_demo: %s, %d frames, %d view(s)\n", window ? "window" : "memory only", total, options.views);
  for (int i = 0; i < total && !g_quit; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    world.Render(i);
    if (i % 50 == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "frame%04d", i);
      const auto pixels = world.Pixels();
      SaveBmp16(pixels.data(), 640, 480, name);
      const stRenderStats* st = world.Renderer()->GetStatistics();
      std::printf("%s: track entries %d, triangles %d, vertices %d, batches %d\n", name, st->aiCounter[0],
                  st->aiCounter[2], st->aiCounter[4], st->aiCounter[6]);
    }
    world.Present();
    if (frames < 0 && window) std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  DestroyWindow(hwnd);
  return 0;
}
