// The drawn race: 25 CPU-ridden bikes with riders on the generated circuit, in a window when a
// display exists, in memory otherwise. "--frames N" draws N frames without waiting (default
// 500); "--views 2" splits the screen between the first two bikes; "--look tv|chase|cockpit"
// picks the television set, the chase camera or the cockpit; "--bikes N"; "--seed S" seeds
// the cameras' and effects' draws; "--out DIR" is where every 50th frame goes (a BMP).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/display/d3d/screenshot.h"
#include "engine/world/zolvane.h"
#include "race/camera/camera_mng.h"
#include "tests/race_demo/race_world.h"

namespace {

bool g_quit = false;

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if ((message == WM_KEYDOWN && wp == WPARAM(VK_ESCAPE)) || message == WM_CLOSE) g_quit = true;
  return DefWindowProcA(hwnd, message, wp, lp);
}

racedemo::Look ParseLook(const char* s) {
  if (!std::strcmp(s, "tv")) return racedemo::Look::kTv;
  if (!std::strcmp(s, "cockpit")) return racedemo::Look::kCockpit;
  return racedemo::Look::kChase;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = -1;
  racedemo::Options options;
  std::string out = "race_demo_out";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--views") && i + 1 < argc) options.views = std::atoi(argv[++i]) == 2 ? 2 : 1;
    else if (!std::strcmp(argv[i], "--look") && i + 1 < argc) options.look = ParseLook(argv[++i]);
    else if (!std::strcmp(argv[i], "--bikes") && i + 1 < argc) options.bikes = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) options.seed = std::uint32_t(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
  }
  std::error_code made;
  std::filesystem::create_directories(out, made);
  out = std::filesystem::absolute(out).string();

  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = "NoxenClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "NoxenClass", "Tarvex race", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
  const bool window = platform::HasDisplay();
  const int total = frames >= 0 ? frames : 500;
  int code = 0;
  {
    racedemo::RaceWorld world;
    std::string error;
    if (!hwnd || !world.Start(hwnd, options, &error)) {
      std::fprintf(stderr, "race_demo: %s\n", error.c_str());
      return 2;
    }
    std::printf("race_demo: %s, %d frames, %d view(s)\n", window ? "window" : "memory only", total, options.views);
    for (int i = 0; i < total && !g_quit; ++i) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      world.Frame();
      if (i % 50 == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%04d", i);
        const auto pixels = world.Pixels();
        if (!SaveBmp16(pixels.data(), racedemo::kWidth, racedemo::kHeight, (out + name).c_str())) code = 3;
        const CBike* b = world.Followed(0);
        float eye[4] = {};
        world.Cameras(0).psCamera->GetPosition(eye);
        std::printf("%s: bike at (%.1f, %.1f, %.1f) %.1f m/s, camera at (%.1f, %.1f, %.1f)\n", name + 1,
                    b->sBody.vPosition.x, b->sBody.vPosition.y, b->sBody.vPosition.z, b->fSpeed, eye[0], eye[1], eye[2]);
      }
      world.Present();
      if (frames < 0 && window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  DestroyWindow(hwnd);
  return code;
}
