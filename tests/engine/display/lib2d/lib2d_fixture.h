#pragma once
// The global display layer in a fresh display mode over fresh stand-in hardware, a working
// folder of its own, recorded boxes, and helpers to read and write the back buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/registry.h"
#include "platform/win32/window.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace lib2dtest {

class DisplayTest : public ::testing::Test {
 protected:
  // Hardware device 1 at 640 x 480 x 16 (5-6-5) unless a test asks for another.
  void Open(int device = 1, int width = 640, int height = 480) {
    const std::string registry = dir_.Path() + "/registry";
    setenv("TARVEX_REGISTRY", registry.c_str(), 1);
    platform::ReloadRegistry();
    platform::directx::ResetHardware();
    window_ = CreateWindowExA(0, "NoxenClass", "lib2d", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(g_D3D.Init(window_, "Software\\Orvath\\Tarvex\\Zolvane"));
    ASSERT_TRUE(g_D3D.SetVideoMode(0, width, height, WINDOW_KIND_FULLSCREEN, device, 16, 0));
    g_D3D.m_bFrameValid = 1;
    ClearBack(0);
  }
  void TearDown() override {
    // A new layer for the next test: the global one is rebuilt in place.
    g_D3D.~CD3DInterface();
    new (&g_D3D) CD3DInterface();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    platform::directx::ResetHardware();
  }

  // The drawing area of the back buffer (the software target's starts one row down).
  std::uint16_t* Row(int y) {
    g_D3D.LockBackBuffer();
    std::uint8_t* base = g_D3D.m_pDrawBase;
    const long pitch = g_D3D.m_lRenderPitch;
    g_D3D.UnlockBackBuffer();
    return reinterpret_cast<std::uint16_t*>(base + std::size_t(y) * std::size_t(pitch));
  }
  std::uint16_t Pixel(int x, int y) { return Row(y)[x]; }
  void ClearBack(std::uint16_t v) {
    for (int y = 0; y < g_D3D.m_iHeight; ++y)
      for (int x = 0; x < g_D3D.m_iWidth; ++x) Row(y)[x] = v;
  }
  // Pixels different from `background` within the screen.
  int CountNot(std::uint16_t background) {
    int n = 0;
    for (int y = 0; y < g_D3D.m_iHeight; ++y)
      for (int x = 0; x < g_D3D.m_iWidth; ++x) n += Row(y)[x] != background;
    return n;
  }
  bool BoxShown(int code) const {
    for (const auto& c : boxes_.Calls())
      if (c.caption == "Lib2d Error Message" && c.text.find(Fixed(code)) != std::string::npos) return true;
    return false;
  }

  // The fixed part of a code's text (before its "%s").
  static std::string Fixed(int code) {
    const std::string t = Lib2dErrorText(code);
    return t.substr(0, t.find("%s"));
  }

  fixtures::TempDir dir_{true};
  fixtures::MessageBoxRecorder boxes_;
  HWND window_ = nullptr;
};

}  // namespace lib2dtest
