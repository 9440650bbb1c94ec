// Mode 144: polygons submitted to the layer are drawn at once by the software rasteriser into
// the stand-in's DirectDraw surface, textured, shaded and depth-tested.
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "engine/display/d3d/screenshot.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/clip_vertex.h"
#include "tests/engine/display/d3d_soft/soft_layer_fixture.h"
#include "tests/fixtures/bmp_reader.h"

namespace softlayer {
namespace {

// 6-bit palette colours: 1 red, 2 green, 3 blue, 4 yellow.
constexpr std::array<std::array<int, 3>, 5> kColours = {{{0, 0, 0}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 0}}};

// The material library's shade table on a 565 screen: colour c at level i, in both halves.
std::vector<std::uint32_t> ShadeTable() {
  std::vector<std::uint32_t> t(64 * 256, 0);
  for (int i = 0; i < 64; ++i)
    for (std::size_t c = 0; c < kColours.size(); ++c) {
      const float k = float(i) / 63.0f;
      const auto ch = [&](int comp, float top) { return std::uint32_t(float(comp) / 63.0f * k * top); };
      const std::uint32_t p = ch(kColours[c][0], 31.0f) << 11 | ch(kColours[c][1], 63.0f) << 5 | ch(kColours[c][2], 31.0f);
      t[std::size_t(i) * 256 + c] = p | p << 16;
    }
  return t;
}

struct SoftTexture {
  std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(256 * 8, 0);
  mtr_texture tex;
  // An 8 x 8 texture in 256-byte rows, as the material library lays them out for this mode.
  SoftTexture(const std::vector<std::uint32_t>& shade, int colour, int other = -1, int format = 1) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) rows[y * 256 + x] = std::uint8_t(other >= 0 && ((x / 2 + y / 2) & 1) ? other : colour);
    tex.iWidth = tex.iHeight = 8;
    tex.iFormat = format;
    tex.pPixels = rows.data();
    tex.dwUMask = 7;
    tex.dwVMask = 7 * 256;
    tex.pPalette = const_cast<std::uint32_t*>(shade.data());
  }
};

using Quad = std::array<clip_vertex, 4>;

// Corners top-left, top-right, bottom-right, bottom-left at camera depth z, with a light each.
Quad Rect(float x0, float y0, float x1, float y1, float z, std::array<float, 4> light) {
  Quad q{};
  const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    q[k].v[kCvSx] = xs[k];
    q[k].v[kCvSy] = ys[k];
    q[k].v[kCvU] = us[k];
    q[k].v[kCvV] = vs[k];
    q[k].v[kCvZ] = z;
    q[k].v[kCvRhw] = 1.0f / -z;
    q[k].v[kCvLight] = light[k];
  }
  return q;
}

class SoftModeTest : public GlobalLayerTest {
 protected:
  void SetUp() override {
    GlobalLayerTest::SetUp();
    Software();
    shade_ = ShadeTable();
    SoftClearDepth(&view_);
  }
  void Draw(Quad q, SoftTexture& t) { g_D3D.DrawPolygon(4, q.data(), nullptr, &t.tex, 0); }

  std::vector<std::uint32_t> shade_;
  viewport view_{nullptr, 0, 0, nullptr, 0, 0, 640, 480};
};

TEST_F(SoftModeTest, ATexturedShadedDepthTestedSceneDrawsIntoTheSurface) {
  SoftTexture red(shade_, 1), blue(shade_, 3), checker(shade_, 4, 2);
  const std::array<float, 4> half = {0.5f, 0.5f, 0.5f, 0.5f}, full = {1, 1, 1, 1};
  Draw(Rect(20, 20, 620, 460, -100.0f, half), red);         // far background, lit at level 31
  Draw(Rect(60, 40, 300, 260, -10.0f, full), checker);      // near, unlit, perspective
  Draw(Rect(200, 100, 500, 300, -50.0f, full), blue);       // between them, drawn last
  Draw(Rect(340, 320, 600, 440, -20.0f, {0.05f, 0.95f, 0.95f, 0.05f}), checker);  // Gouraud ramp

  // 0.5 gives blue bits 128: level 31; red 31 x 31 / 63 = 15.
  EXPECT_EQ(At(30, 30), 15 << 11);
  EXPECT_EQ(At(10, 10), 0);                                // outside everything
  const std::uint16_t near = At(250, 150);                 // behind the near quad: still checker
  EXPECT_TRUE(near == (31 << 11 | 63 << 5) || near == (63 << 5)) << std::hex << near;
  EXPECT_EQ(At(400, 200), 31);                             // blue over the background
  // The ramp brightens from its left edge to its right.
  const auto level = [](std::uint16_t p) { return (p >> 5) & 63; };
  EXPECT_LT(level(At(350, 380)), level(At(470, 380)));
  EXPECT_LT(level(At(470, 380)), level(At(590, 380)));

  if (const char* keep = std::getenv("ZV_TEST_PICTURES")) {
    fixtures::TempDir out(true);
    g_iScreenshotCounter = 0;
    ASSERT_TRUE(SaveRaw());
    std::ifstream in("scre000.bmp", std::ios::binary);
    std::ofstream(std::string(keep) + "/soft_scene.bmp", std::ios::binary) << in.rdbuf();
  }
}

TEST_F(SoftModeTest, RotatedQuadsGoToTheAffineSetUp) {
  SoftTexture red(shade_, 1);
  ASSERT_TRUE(g_D3D.DrawRotatedQuad(100, 100, 104, 104, 0.0f, &red.tex));
  EXPECT_EQ(At(101, 101), 31 << 11);
  EXPECT_EQ(At(107, 107), 31 << 11);
  EXPECT_EQ(At(108, 101), 0);
  // A quarter turn about a point left of the quad puts it below that point.
  FillPicture(0);
  SoftClearDepth(&view_);
  ASSERT_TRUE(g_D3D.DrawRotatedQuad(100, 100, 90, 100, 1.5707964f, &red.tex));
  EXPECT_EQ(At(85, 112), 31 << 11);
  EXPECT_EQ(At(101, 101), 0);
}

}  // namespace
}  // namespace softlayer
