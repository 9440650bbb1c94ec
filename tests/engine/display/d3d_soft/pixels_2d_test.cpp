// Translucent boxes, the screen fade on both arithmetic paths and the 16-bit line drawer.
#include "engine/display/d3d/darkbox.h"
#include "tests/engine/display/d3d_soft/soft_layer_fixture.h"

namespace softlayer {
namespace {

class Pixels2DTest : public GlobalLayerTest {
 protected:
  void SetUp() override {
    GlobalLayerTest::SetUp();
    Software();
  }
  // Pixels that are not 0, as (x, y).
  std::vector<std::pair<int, int>> Lit(int w, int h) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (At(x, y)) out.emplace_back(x, y);
    return out;
  }
};

TEST_F(Pixels2DTest, BoxColoursPackTheWholePartsOfTheirComponents) {
  CDarkbox grey(0.5f, 0.5f, 0.5f, 0.5f), red(1, 0, 0, 1), over(2.0f, -1.0f, 0.0f, 1.0f), nan(0.0f / 0.0f, 0, 0, 1);
  EXPECT_EQ(grey.color, 0x7F7F7F7Fu);
  EXPECT_EQ(red.color, 0xFFFF0000u);
  EXPECT_EQ(over.color, 0xFFFF0000u);  // components outside 0-1 are held there
  EXPECT_EQ(nan.color, 0xFF000000u);
}

TEST_F(Pixels2DTest, InTheSoftwareModeABoxIsValidWithoutASlotAndBlendsThroughTheTables) {
  CDarkbox box(0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.slot, nullptr);
  At(15, 15) = 0xFFFF;
  ASSERT_TRUE(g_D3D.LockBackBuffer());
  EXPECT_TRUE(box.Draw(10, 10, 20, 20));
  g_D3D.UnlockBackBuffer();
  // Level 127 x 63 / 255 = 31 of 63 towards the target 2 x (127 >> 4) = 14 (green 28):
  // red trunc(31/63 x 14 + 32/63 x 31) = 22, green trunc(31/63 x 28 + 32/63 x 63) = 45.
  EXPECT_EQ(At(15, 15), 22 << 11 | 45 << 5 | 22);
  box.Release();  // nothing to free in this mode
  EXPECT_EQ(box.valid, 1);
}

TEST_F(Pixels2DTest, InTheHardwareModeABoxHoldsASlotUntilReleased) {
  ASSERT_TRUE(g_D3D.SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, kHardwareDevice, 16, 0));
  CDarkbox box(1, 0, 0, 1);
  ASSERT_EQ(box.valid, 1);
  ASSERT_NE(box.slot, nullptr);
  stTextureSlot* slot = box.slot;
  ASSERT_TRUE(g_D3D.BeginFrame(1));
  EXPECT_TRUE(box.Draw(10, 10, 20, 20));
  ASSERT_TRUE(g_D3D.EndFrame());
  box.Release();
  EXPECT_EQ(box.slot, nullptr);
  EXPECT_EQ(slot->iSize, 0);
  EXPECT_EQ(slot->pSysSurface, nullptr);
  CDarkbox invalid(1, 0, 0, 1);
  invalid.valid = 0;
  EXPECT_FALSE(invalid.Draw(0, 0, 4, 4));
  invalid.valid = 1;
  invalid.Release();
}

TEST_F(Pixels2DTest, FadeOnThePackedPath) {
  g_D3D.m_dwMMX = 1;
  struct Case {
    float alpha;
    int r, g, b;
    std::uint16_t before, after;
  };
  const Case cases[] = {
      {0.0f, 255, 255, 255, 0x1234, 0x1234},
      {0.0f / 0.0f, 255, 255, 255, 0x1234, 0x1234},
      {1.0f, 255, 255, 255, 0x1234, 0xFFFF},
      {0.5f, 255, 255, 255, 0xFFFF, 0xFFFF},
      // inv 768; red 40 x 768 + 0.25 x 32 x 1024 = 38912: 19; green 40 x 768 + 4096: 34; blue 7.
      {0.25f, 128, 64, 0, 20 << 11 | 40 << 5 | 10, 19 << 11 | 34 << 5 | 7},
  };
  for (const Case& c : cases) {
    FillPicture(c.before);
    g_D3D.FadeScreen(c.alpha, c.r, c.g, c.b);
    EXPECT_EQ(At(0, 0), c.after) << c.alpha;
    EXPECT_EQ(At(639, 479), c.after) << c.alpha;
  }
}

TEST_F(Pixels2DTest, FadeThroughTheBlendTablesWithoutTheFlag) {
  g_D3D.m_dwMMX = 0;
  FillPicture(0x1234);
  g_D3D.FadeScreen(3.0f / 255.0f, 255, 255, 255);  // level (3 >> 2) = 0: nothing changes
  EXPECT_EQ(At(5, 5), 0x1234);
  g_D3D.FadeScreen(1.0f, 0, 0, 0);  // level 63 towards black
  EXPECT_EQ(At(5, 5), 0);
  FillPicture(20 << 11 | 40 << 5 | 10);
  // Level 127 >> 2 = 31 towards (255, 0, 0): target 2 x 15 = 30;
  // red trunc(31/63 x 30 + 32/63 x 20) = 24, green trunc(32/63 x 40) = 20, blue trunc(32/63 x 10) = 5.
  g_D3D.FadeScreen(0.5f, 255, 0, 0);
  EXPECT_EQ(At(320, 240), 24 << 11 | 20 << 5 | 5);
}

TEST_F(Pixels2DTest, PaletteFadeLeavesTheBackBufferAlone) {
  g_D3D.m_bColor = 0;
  FillPicture(0x1234);
  g_D3D.FadeScreen(1.0f, 255, 255, 255);
  EXPECT_EQ(At(5, 5), 0x1234);
  g_D3D.m_bColor = 1;
}

TEST_F(Pixels2DTest, LinesIncludeBothEndsAndConvertTheColour) {
  g_D3D.DrawLine16(0, 0, 3, 1, 0xFF8040);
  EXPECT_EQ(Lit(8, 4), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  // 565: (c >> 8) & 0xF800 | (c >> 5) & 0x7E0 | (c >> 3) & 0x1F.
  EXPECT_EQ(At(0, 0), 0xFC08);
  FillPicture(0);
  g_D3D.DrawLine16(2, 2, 2, 2, 0xFFFFFF);
  EXPECT_EQ(Lit(8, 8), (std::vector<std::pair<int, int>>{{2, 2}}));
  FillPicture(0);
  g_D3D.DrawLine16(1, 5, 0, 0, 0xFFFFFF);  // steep, drawn from the first point upwards
  EXPECT_EQ(Lit(8, 8).size(), 6u);
  EXPECT_EQ(At(1, 5), 0xFFFF);
  EXPECT_EQ(At(0, 0), 0xFFFF);
}

}  // namespace
}  // namespace softlayer
