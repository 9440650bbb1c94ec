// Triangle set-ups: scanline coverage, winding, the set-up choice, detail modes and the scaling
// of texture coordinates and depth.
#include "engine/display/soft/soft_spans.h"
#include "tests/engine/display/soft/soft_fixture.h"

namespace softtest {
namespace {

D3DTLVERTEX V(float x, float y, float tu = 0.0f, float tv = 0.0f, float z = 0.0f, float rhw = 0.01f,
              std::uint32_t colour = 0xFFFFFFFF) {
  return D3DTLVERTEX{x, y, z, rhw, colour, 0xFF000000u, tu, tv};
}

class SetupTest : public SoftTest {
 protected:
  void SetUp() override {
    SoftTest::SetUp();
    tex_ = Texture8(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) texels_[y * 256 + x] = std::uint8_t(1 + x + 8 * y);
  }
  template <typename F>
  void Draw(D3DTLVERTEX a, D3DTLVERTEX b, D3DTLVERTEX c, F setup, std::uint32_t flags = 0) {
    D3DTLVERTEX* v[3] = {&a, &b, &c};
    setup(v, &tex_, flags);
  }
  std::vector<int> Rows() {
    std::vector<int> rows;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (Pixel(x, y)) {
          rows.push_back(y);
          break;
        }
    return rows;
  }
  mtr_texture tex_;
};

TEST_F(SetupTest, ScanlinesRunFromTheCeilingOfTheTopToBeforeTheBottom) {
  struct Case {
    float top;
    std::vector<int> rows;
  };
  const Case cases[] = {{3.0f, {3, 4, 5, 6, 7, 8, 9}}, {3.00002f, {4, 5, 6, 7, 8, 9}}, {2.5f, {3, 4, 5, 6, 7, 8, 9}}};
  for (const Case& c : cases) {
    SetUp();
    // Top-left, bottom-left, top-right: counter-clockwise on a screen with y downwards.
    Draw(V(2, c.top), V(2, 10), V(30, c.top), SoftTriAffine);
    EXPECT_EQ(Rows(), c.rows) << c.top;
  }
}

TEST_F(SetupTest, ClockwiseFlatAndDegenerateTrianglesDrawNothing) {
  Draw(V(2, 3), V(30, 3), V(2, 10), SoftTriAffine);    // clockwise
  Draw(V(2, 3.2f), V(9, 3.4f), V(20, 3.9f), SoftTriAffine);  // one scanline after rounding
  Draw(V(2, 3), V(2, 3), V(30, 3), SoftTriAffine);     // no area
  Draw(V(0.0f / 0.0f, 3), V(2, 10), V(30, 3), SoftTriAffine);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Depth(5, 5), 0xFFFF);
}

TEST_F(SetupTest, TextureCoordinatesScaleBy65535SoTheLastTexelStaysInside) {
  // u = tu x 65535 x 8 across 8 pixels: pixel i is at i x 65535, texel i - 1 from pixel 1 on.
  Draw(V(0, 0, 0, 0), V(0, 8, 0, 1), V(8, 0, 1, 0), SoftTriAffine);
  const int expected[8] = {0, 0, 1, 2, 3, 4, 5, 6};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0), 0x100 + 1 + expected[x]) << x;
  EXPECT_EQ(Pixel(8, 0), 0);
}

TEST_F(SetupTest, DepthAtTheFarPlaneStaysFarAndHugeCoordinatesAreHeld) {
  // sz = 1 scales to 2^31, one past the 1.31 range: it is held, so the depth is 0xFFFF.
  Draw(V(0, 0, 0, 0, 1.0f), V(0, 4, 0, 0, 1.0f), V(8, 0, 0, 0, 1.0f), SoftTriAffine);
  EXPECT_NE(Pixel(2, 1), 0);
  EXPECT_EQ(Depth(2, 1), 0xFFFF);
  SetUp();
  Draw(V(0, 0, 1e9f, -1e9f, 0.5f), V(0, 4, 1e9f, 1e9f, 0.5f), V(8, 0, -1e9f, 1e9f, 0.5f), SoftTriAffine);
  EXPECT_NE(Pixel(2, 1), 0);
  EXPECT_EQ(Depth(2, 1), 0x8000);
}

TEST_F(SetupTest, DrawTriangleChoosesPerspectiveAboveTheThresholdOfTheDetail) {
  struct Case {
    int detail;
    float rhw;
    bool perspective;
  };
  const Case cases[] = {{2, 0.012f, false}, {2, 0.0121f, true}, {1, 0.0121f, false},
                        {0, 0.022f, false}, {1, 0.0221f, true}, {2, 0.0f / 0.0f, true}};
  for (const Case& c : cases) {
    SetUp();
    SoftSetDetail(c.detail);
    const std::int64_t before = g_SoftReciprocals;
    Draw(V(0, 0, 0, 0, 0, 0.01f), V(0, 8, 0, 1, 0, c.rhw), V(16, 0, 1, 0, 0, 0.01f), SoftDrawTriangle);
    EXPECT_EQ(g_SoftReciprocals != before, c.perspective) << c.detail << " " << c.rhw;
  }
}

TEST_F(SetupTest, RedBitsOf255ChooseTheUnlitSetUpAtFullBrightness) {
  for (auto& e : shade_) e = (e >> 16) * 0x10001u;  // pixels show the shade level
  Draw(V(0, 0, 0, 0, 0, 0.01f, 0x00FF0010), V(0, 4, 0, 0, 0, 0.01f, 0x00FF0010),
       V(8, 0, 0, 0, 0, 0.01f, 0x00FF0010), SoftDrawTriangle);
  EXPECT_EQ(Pixel(1, 1), 63);
  SetUp();
  for (auto& e : shade_) e = (e >> 16) * 0x10001u;
  // Lit: the intensity comes from the blue bits, 0x80 x 65535 x 0.2470588 = level 31.
  Draw(V(0, 0, 0, 0, 0, 0.01f, 0x00FE0080), V(0, 4, 0, 0, 0, 0.01f, 0x00FE0080),
       V(8, 0, 0, 0, 0, 0.01f, 0x00FE0080), SoftDrawTriangle);
  EXPECT_EQ(Pixel(1, 1), 31);
}

TEST_F(SetupTest, RgbSetUpDrawsOnlyFormat10) {
  Draw(V(0, 0), V(0, 4), V(8, 0), SoftTriAffineRGB);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Depth(1, 1), 0xFFFF);
  mtr_texture t = Texture16(1, 1, 10);
  SetTexel16(0, 0, 1, 0x0F00);
  D3DTLVERTEX a = V(0, 0, 0, 0, 0, 0.01f, 0xFFFFFFFF), b = V(0, 4, 0, 0, 0, 0.01f, 0xFFFFFFFF),
              c = V(8, 0, 0, 0, 0, 0.01f, 0xFFFFFFFF);
  D3DTLVERTEX* v[3] = {&a, &b, &c};
  SoftTriAffineRGB(v, &t, 0);
  // White levels 255 x 65535 x 0.2470588 = 62.99: red and blue 31, green 62.
  EXPECT_EQ(Pixel(1, 1), 31 << 11 | 62 << 5 | 31);
}

TEST_F(SetupTest, DetailOneDrawsSkyInPairsAndDepthTestedTrianglesInFull) {
  SoftSetDetail(1);
  Draw(V(0, 0), V(0, 4), V(9, 0), [](D3DTLVERTEX** v, const mtr_texture* t, std::uint32_t) { SoftTriAffineNoZ(v, t); });
  // Pairs write the whole shade entry: level 63 in the odd pixel.
  EXPECT_EQ(Pixel(1, 0), 63);
  SetUp();
  SoftSetDetail(1);
  Draw(V(0, 0), V(0, 4), V(9, 0), SoftTriAffine);
  EXPECT_EQ(Pixel(1, 0) & 0xFF00, 0x100);
  EXPECT_EQ(Depth(1, 0), 0);
}

TEST_F(SetupTest, TexturesWithoutTheirTablesDrawNothing) {
  tex_.pPalette = nullptr;
  Draw(V(0, 0), V(0, 4), V(8, 0), SoftTriAffine);
  Draw(V(0, 0), V(0, 4), V(8, 0), [](D3DTLVERTEX** v, const mtr_texture* t, std::uint32_t) { SoftTriAffineNoZ(v, t); });
  mtr_texture blend = Texture16(1, 1, 10);
  blend.pBlendTable = nullptr;
  D3DTLVERTEX a = V(0, 0), b = V(0, 4), c = V(8, 0);
  D3DTLVERTEX* v[3] = {&a, &b, &c};
  SoftTriAffine(v, &blend, 0);
  EXPECT_TRUE(Rows().empty());
  SetTexel16(0, 0, 1, 0x0300);
  std::fill(frame_.begin(), frame_.end(), 0xFFFF);
  SoftTriAffine(v, &blend, 1);  // darkening reads no table of the texture
  EXPECT_EQ(Pixel(1, 1), 24 << 11 | 50 << 5 | 24);  // 31, 63, 31 x 12 / 15
}

TEST_F(SetupTest, ProbeWalksWithoutDrawing) {
  Draw(V(0, 0), V(0, 8), V(16, 0), SoftTriTexel);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(g_SoftState.scanY, 8);
}

TEST_F(SetupTest, RowsAboveTheFrameBufferAreWalkedButNotDrawn) {
  Draw(V(0, -5), V(0, 3), V(16, -5), SoftTriAffine);
  EXPECT_EQ(Rows(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace softtest
