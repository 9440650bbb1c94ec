// Brings up the Direct3D layer on the stand-in and shows frames cleared in changing colours:
// in a window when a display exists (about four seconds, Escape or closing ends it earlier),
// in memory only otherwise. "--frames N" draws N frames without waiting.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/win32/window.h"

namespace {

// Set by the window procedure and tested by the loop in main. Both run on one thread, since
// messages are dispatched from that loop.
bool g_quit = false;

// Messages handled here still go on to the default procedure. WM_ACTIVATEAPP carries a nonzero wp
// when the program gains focus, hence Pause(0) then and Pause(1) on losing it.
LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_KEYDOWN && wp == WPARAM(VK_ESCAPE)) g_quit = true;
  if (message == WM_CLOSE) g_quit = true;
  if (message == WM_ACTIVATEAPP) g_D3D.Pause(wp ? 0 : 1);
  return DefWindowProcA(hwnd, message, wp, lp);
}

// Scales 8-bit channels to the width of each mask and moves them into place. With mask 0xF800,
// shift is 11 and bits is 5, so 255 becomes 31 << 11 = 0xF800. Masks must be contiguous and at
// most 8 bits wide.
DWORD Pack(const DDPIXELFORMAT& f, int r, int g, int b) {
  auto place = [](DWORD mask, int v) -> DWORD {
    // Without this the search for the lowest set bit would never end.
    if (!mask) return 0;
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return (DWORD(v) >> (8 - bits)) << shift;
  };
  return place(f.dwRBitMask, r) | place(f.dwGBitMask, g) | place(f.dwBBitMask, b);
}

}  // namespace

int main(int argc, char** argv) {
  // A negative count selects the timed run.
  int frames = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);

  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = "NoxenClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "NoxenClass", "Tarvex display", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
  if (!hwnd || !g_D3D.Init(hwnd, "Software\\Orvath\\Tarvex\\Zolvane")) return 1;
  const bool window = platform::HasDisplay();
  if (!g_D3D.SetVideoMode(0, 640, 480, window ? WINDOW_KIND_WINDOW : WINDOW_KIND_FULLSCREEN, 1, 16, 0)) return 2;
  std::printf("display: %s, %dx%d, mode %d\n", window ? "window" : "memory only", g_D3D.m_iWidth, g_D3D.m_iHeight,
              g_D3D.m_iRenderMode);

  const auto start = std::chrono::steady_clock::now();
  int drawn = 0;
  while (!g_quit) {
    // Paused passes do not raise drawn, so a run with a frame count waits until it can draw.
    if (frames >= 0 ? drawn >= frames : std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    g_D3D.RestoreSurfaces();
    // Messages are still pumped on each pass while paused, because the one that ends the pause
    // arrives that way. The sleep keeps the wait from spinning.
    if (g_D3D.m_bPaused || !g_D3D.m_pBack) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const float t = float(drawn) * 0.05f;
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // Each sine is mapped to 0..255, and the offsets of 2.1 and 4.2 set the channels about a third
    // of a cycle apart.
    fx.dwFillColor = Pack(g_D3D.m_ScreenFormat, int(127.5f + 127.5f * std::sin(t)),
                          int(127.5f + 127.5f * std::sin(t + 2.1f)), int(127.5f + 127.5f * std::sin(t + 4.2f)));
    g_D3D.m_pBack->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    if (g_D3D.m_iWindowKind == WINDOW_KIND_WINDOW) {
      // The front surface is addressed in screen coordinates, so the origin is fetched again for
      // each frame in case the window has moved.
      g_D3D.UpdateClientOrigin();
      RECT dest{g_D3D.m_ptClient.x, g_D3D.m_ptClient.y, g_D3D.m_ptClient.x + g_D3D.m_iVisibleWidth,
                g_D3D.m_ptClient.y + g_D3D.m_iVisibleHeight};
      RECT src{0, 0, g_D3D.m_iVisibleWidth, g_D3D.m_iVisibleHeight};
      g_D3D.m_pFront->Blt(&dest, g_D3D.m_pBack, &src, DDBLT_WAIT, nullptr);
    } else {
      g_D3D.m_pFront->Flip(nullptr, DDFLIP_WAIT);
    }
    ++drawn;
    if (frames < 0) std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  std::printf("frames: %d, shown: %d\n", drawn, platform::PresentCount());
  // The layer was initialised with this window, so it is shut down while the window still exists.
  g_D3D.Shutdown();
  DestroyWindow(hwnd);
  return 0;
}
