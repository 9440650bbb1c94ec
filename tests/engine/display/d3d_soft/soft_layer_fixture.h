#pragma once
// The global layer over fresh stand-in hardware, in the software mode (device 0) at 640 x 480
// when asked: the box, fade and screenshot code work on the global layer.
#include <gtest/gtest.h>

#include "engine/display/soft/soft_raster.h"
#include "engine/world/view_projection.h"
#include "tests/engine/display/d3d/d3d_fixture.h"

namespace softlayer {

constexpr int kSoftwareDevice = 0;
constexpr int kHardwareDevice = 1;

class GlobalLayerTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(g_D3D.Init(window_, d3dtest::kKey));
    view_projection::near_z = -1.0f;
    SoftSetDetail(2);
  }
  void TearDown() override {
    g_D3D.Shutdown();
    LayerTest::TearDown();
  }
  void Software() {
    ASSERT_TRUE(g_D3D.SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, kSoftwareDevice, 16, 0));
    ASSERT_EQ(g_D3D.m_iRenderMode, D3DMODE_SOFTWARE);
  }
  // A pixel of the picture (the software frame buffer starts at the surface's second row).
  static std::uint16_t& At(int x, int y) {
    return reinterpret_cast<std::uint16_t*>(g_D3D.m_pRenderMem + std::ptrdiff_t(y + 1) * g_D3D.m_lRenderPitch)[x];
  }
  static void FillPicture(std::uint16_t value) {
    for (int y = 0; y < g_D3D.m_iHeight; ++y)
      for (int x = 0; x < g_D3D.m_iWidth; ++x) At(x, y) = value;
  }
};

}  // namespace softlayer
