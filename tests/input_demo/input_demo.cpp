// Shows player 1's ten control outputs: one row fed by the keyboard defaults (arrows and the
// keys around them), one by the first controller (left stick steers, right trigger throttles,
// left trigger brakes, six buttons). Each line printed holds both rows; the window draws them as
// bars. Escape or closing the window ends it; "--frames N" runs N frames without waiting
// (headless it runs in memory only and everything stays at 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "game/input/input_devices.h"
#include "game/settings/registry_settings.h"
#include "platform/win32/time.h"
#include "platform/win32/window.h"

namespace {

bool g_quit = false;

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_CLOSE) g_quit = true;
  return DefWindowProcA(hwnd, message, wp, lp);
}

// Throttle on the right trigger, brake on the left, the stick's X halves, buttons A B X Y LB RB.
const stControlBinding kPad[kNumControls] = {
    {13, 0, 10, 10}, {10, 0, 10, 10}, {8, 0, 10, 10}, {0x48, 0, 10, 10}, {18, 0, 10, 10},
    {19, 0, 10, 10}, {20, 0, 10, 10}, {21, 0, 10, 10}, {22, 0, 10, 10}, {23, 0, 10, 10},
};

constexpr int kWidth = 320, kHeight = 120;

// Two rows of ten bars, each as high as its output.
void Draw(HWND hwnd, const float* keys, const float* pad) {
  static std::vector<WORD> pixels(kWidth * kHeight);
  std::fill(pixels.begin(), pixels.end(), WORD(0x0841));
  const float* rows[2] = {keys, pad};
  const WORD colours[2] = {0xFD20, 0x07FF};
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < kNumControls; ++i) {
      const int h = static_cast<int>(rows[r][i] * 50.0f);
      for (int y = 0; y < h; ++y) {
        WORD* line = &pixels[(r * 60 + 55 - y) * kWidth];
        for (int x = i * 32 + 4; x < i * 32 + 28; ++x) line[x] = colours[r];
      }
    }
  }
  platform::PresentPixels(hwnd, pixels.data(), kWidth, kHeight, kWidth * 2, 16, 0xF800, 0x07E0, 0x001F);
}

void Print(const float* keys, const float* pad) {
  std::printf("keys");
  for (int i = 0; i < kNumControls; ++i) std::printf(" %.2f", keys[i]);
  std::printf("  pad");
  for (int i = 0; i < kNumControls; ++i) std::printf(" %.2f", pad[i]);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);

  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = "TarvexInputDemo";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "TarvexInputDemo", "Tarvex input", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                              240, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(hwnd, SW_SHOWNORMAL);

  CGameInputDevices input;
  input.Init(nullptr, hwnd);
  std::printf("input: %s, %d joystick(s)\n", input.IsInitialised() ? "ready" : "unavailable", input.JoystickCount());

  stControlBinding keys[kNumControls], pad[kNumControls];
  for (int i = 0; i < kNumControls; ++i) keys[i] = KeyboardDefault(0, i), pad[i] = kPad[i];
  float key_out[kNumControls] = {}, pad_out[kNumControls] = {};
  input.AddBindings(kNumControls, keys, key_out, nullptr);
  input.AddBindings(kNumControls, pad, pad_out, nullptr);

  DWORD last = timeGetTime(), printed = 0;
  for (int frame = 0; !g_quit && (frames < 0 || frame < frames); ++frame) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    const DWORD now = timeGetTime();
    input.Update(static_cast<float>(now - last) / 1000.0f);
    last = now;
    if (input.KeyPressedThisFrame(1)) g_quit = true;  // Escape
    Draw(hwnd, key_out, pad_out);
    if (frames >= 0 || now - printed >= 100) {
      Print(key_out, pad_out);
      printed = now;
    }
    if (frames < 0) std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  input.RemoveBindings(nullptr);
  DestroyWindow(hwnd);
  return 0;
}
