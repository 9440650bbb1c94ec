/*
 * Gives each test a display layer with known surroundings: its own registry file, default
 * hardware, a hidden window and a recorder for message boxes. SetUp prepares these before it
 * builds the layer, and Restart swaps in a new layer while keeping hardware and registry file,
 * which lets tests look at what survives a program start. TearDown destroys the layer and then
 * demands that no DirectX object is left.
 */
#pragma once
// A fresh layer over fresh stand-in hardware, a registry file of its own and recorded boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/window.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace d3dtest {

inline constexpr const char* kKey = "Software\\Orvath\\Tarvex\\Zolvane";

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.Path() + "/registry";
    // Has to precede the reload, which then reads this test's file.
    setenv("TARVEX_REGISTRY", registry_.c_str(), 1);
    platform::ReloadRegistry();
    platform::SetPhysicalMemoryForTest(0);
    platform::directx::ResetHardware();
    platform::directx::SetDrawHook({});
    window_ = CreateWindowExA(0, "NoxenClass", "test", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    // Built last, because the constructor already looks at the physical memory set above.
    layer_ = std::make_unique<CD3DInterface>();
  }
  void TearDown() override {
    // The layer must release its objects before they are counted, and before its window goes.
    layer_.reset();
    if (IsWindow(window_)) DestroyWindow(window_);
    EXPECT_EQ(platform::directx::LiveObjects(), 0) << "DirectX objects leaked";
    platform::directx::ResetHardware();
    platform::ReloadRegistry();
  }
  // A new start of the program: a new layer, the registry read from its file again.
  void Restart() {
    // Hardware is left alone here, so a test can change it first and have the new layer meet it.
    // The counters restart from zero and then cover the new layer alone.
    layer_.reset();
    platform::ReloadRegistry();
    platform::directx::ResetCounters();
    layer_ = std::make_unique<CD3DInterface>();
  }
  bool Init() { return layer_->Init(window_, kKey); }
  DWORD QueryDword(const char* subkey, const char* name) {
    HKEY k = nullptr;
    std::string path = std::string(kKey) + (subkey ? std::string("\\") + subkey : "");
    // The odd start value is what the caller gets back when the key or the value does not exist.
    DWORD v = 0xDEADBEEF, size = 4, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
      RegCloseKey(k);
    }
    return v;
  }

  // One 16-bit pixel of a surface.
  static std::uint16_t Pixel(IDirectDrawSurface4* s, int x, int y) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    std::uint16_t v;
    // Rows are lPitch bytes apart, which may exceed the width in bytes; a pixel takes two.
    std::memcpy(&v, static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + x * 2, 2);
    s->Unlock(nullptr);
    return v;
  }

  fixtures::TempDir dir_{false};
  std::string registry_;
  fixtures::MessageBoxRecorder boxes_;
  HWND window_ = nullptr;
  std::unique_ptr<CD3DInterface> layer_;
};

}  // namespace d3dtest
