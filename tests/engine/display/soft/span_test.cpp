// Span fillers driven directly through the state record: extents, depth rules, colour key,
// translucency and perspective steps, with expected pixels worked out by hand.
#include <set>
#include <tuple>

#include "engine/display/soft/soft_spans.h"
#include "tests/engine/display/soft/soft_fixture.h"

namespace softtest {
namespace {

// With a pitch of 128 bytes, row 2 starts at byte 256, so a filler that ignored the row would draw
// in the wrong place.
constexpr int kRow = 2;

// Tests make a texture, fill the global state with Prepare, adjust single fields and call a span
// filler, which takes no arguments. The texture comes before Prepare, because Prepare copies its
// pointers and masks into the state.
class SpanTest : public SoftTest {
 protected:
  // A span on row kRow with everything flat: u, v, z and levels constant.
  void Prepare(const mtr_texture& t, float x_left, float x_right, float z = 0.0f) {
    SoftRasterState& st = g_SoftState;
    st.scanY = kRow;
    // This offset counts bytes, not pixels.
    st.rowOffset = kRow * kPitch;
    st.xLeft = x_left;
    st.xRight = x_right;
    st.uLeft = st.vLeft = st.rLeft = st.gLeft = st.bLeft = 0.0f;
    // Depth entries are z divided by 32768, so a test wanting entry 0x0100 passes 0x0100 x 32768.
    st.zLeft = z;
    // With 1/w fixed at 1, the perspective fillers give the same texels as the affine ones unless
    // a test changes the gradients.
    st.qLeft = 1.0f;
    st.dUdx = st.dVdx = st.dZdx = st.dQdx = st.dRdx = st.dGdx = st.dBdx = 0.0f;
    // The integer steps are separate copies of the float gradients, so a test that changes a
    // gradient must keep the two in agreement.
    st.dUdxI = st.dVdxI = st.dZdxI = st.dRdxI = st.dGdxI = st.dBdxI = 0;
    st.dUdx16 = st.dVdx16 = st.dQdx16 = 0.0f;
    st.texPixels = t.pPixels;
    st.texUMask = t.dwUMask;
    st.texVMask = t.dwVMask;
    st.texRowShift = t.iRowShift;
    st.texShadeTable = static_cast<const std::uint32_t*>(t.pPalette);
    st.texBlendTable = static_cast<const std::uint32_t*>(t.pBlendTable);
  }
  std::set<int> Written() {
    std::set<int> xs;
    // Zero means unwritten, so the texture and shade entries used must not produce a black pixel.
    for (int x = 0; x < kWidth; ++x)
      if (Pixel(x, kRow) != 0) xs.insert(x);
    return xs;
  }
};

TEST_F(SpanTest, ExtentsFollowThePixelCentreRule) {
  struct Case {
    bool pairs;
    float left, right;
    std::set<int> columns;
  };
  // Columns run from ceil(left) to just before ceil(right): 10.2 to 12 gives only 11. Pair spans
  // apply the same rule to halved edges: 11 to 14 becomes 5.5 to 7, which is pair 6, columns 12
  // and 13.
  const Case cases[] = {
      {false, 10.0f, 10.0f, {}},     {false, 10.0f, 10.5f, {10}}, {false, 10.2f, 12.0f, {11}},
      {false, 12.0f, 10.0f, {}},     {true, 11.0f, 14.0f, {12, 13}}, {true, 10.0f, 11.0f, {10, 11}},
  };
  mtr_texture t = Texture8(1, 1);
  texels_[0] = 5;
  for (const Case& c : cases) {
    // Clears the frame and depth for each case. The texture made before the loop stays usable,
    // since SetUp leaves the texels alone and refills the shade table at the same size.
    SetUp();
    Prepare(t, c.left, c.right);
    c.pairs ? SpanAffinePair() : SpanAffine();
    EXPECT_EQ(Written(), c.columns) << c.left << ".." << c.right << (c.pairs ? " pairs" : "");
  }
}

TEST_F(SpanTest, PairSpansWriteTheWholeShadeEntryAndOneDepthEntryPerPair) {
  mtr_texture t = Texture8(1, 1);
  texels_[0] = 5;
  Prepare(t, 11.0f, 14.0f, float(0x1234) * 32768.0f);
  SpanAffinePair();
  EXPECT_EQ(Pixel(12, kRow), 0x105);  // low half of entry [63 x 256 + 5]
  EXPECT_EQ(Pixel(13, kRow), 63);     // its high half
  EXPECT_EQ(PairDepth(6, kRow), 0x1234);
  EXPECT_EQ(PairDepth(7, kRow), 0xFFFF);
}

TEST_F(SpanTest, DepthTestPassesOnEqualAndKeepsNearerPixels) {
  mtr_texture t = Texture8(1, 1);
  texels_[0] = 9;
  Depth(3, kRow) = 0x0100;  // equal: drawn
  Depth(4, kRow) = 0x00FF;  // nearer than the span: kept
  Pixel(4, kRow) = 0x7777;
  // Both columns get depth 0x0100: it passes against 0x0100 and fails against 0x00FF.
  Prepare(t, 3.0f, 5.0f, float(0x0100) * 32768.0f);
  SpanAffine();
  EXPECT_EQ(Pixel(3, kRow), 0x109);
  EXPECT_EQ(Depth(3, kRow), 0x0100);
  EXPECT_EQ(Pixel(4, kRow), 0x7777);
  EXPECT_EQ(Depth(4, kRow), 0x00FF);
}

TEST_F(SpanTest, TransparentTexelsLeavePixelAndDepth) {
  mtr_texture t = Texture8(2, 1, 6);
  texels_[0] = 0;
  texels_[1] = 3;
  Pixel(3, kRow) = 0x4444;
  Prepare(t, 3.0f, 5.0f, 0.0f);
  // Pixel 3 at texel 0, pixel 4 at texel 1.
  g_SoftState.dUdx = 65536.0f;
  // Coordinates are 16.16 fixed point, so 65536 moves one texel per pixel.
  g_SoftState.dUdxI = 65536;
  SpanAffineKey();
  EXPECT_EQ(Pixel(3, kRow), 0x4444);
  EXPECT_EQ(Depth(3, kRow), 0xFFFF);
  EXPECT_EQ(Pixel(4, kRow), 0x103);
  EXPECT_EQ(Depth(4, kRow), 0);
}

TEST_F(SpanTest, LitSpansTakeTheShadeLevelFromTheIntensity) {
  // Level 20 becomes 0x00140014, so the pixel reads 20 whatever the palette index.
  for (auto& e : shade_) e = (e >> 16) * 0x10001u;  // entry = its level, in both halves
  mtr_texture t = Texture8(1, 1);
  texels_[0] = 2;
  Prepare(t, 0.0f, 2.0f);
  // The level is the whole part of the intensity: 20.5 gives 20, and a step of 3 gives 23.5, hence
  // 23.
  g_SoftState.rLeft = 20.5f * 65536.0f;
  g_SoftState.dRdxI = 65536 * 3;
  SpanAffineLit();
  EXPECT_EQ(Pixel(0, kRow), 20);
  EXPECT_EQ(Pixel(1, kRow), 23);
}

// Format 10 over a 565 pixel (20, 40, 10) with palette colour 7 = (63, 31, 0).
TEST_F(SpanTest, BlendAndDarkenSpansOfFormat10) {
  struct Case {
    const char* name;
    SoftSpanFn span;
    std::uint16_t texel;
    std::uint16_t expected;
  };
  constexpr std::uint16_t kDest = 20 << 11 | 40 << 5 | 10;
  // The texel's high byte is alpha and its low byte the palette index. Darkening scales by (15 -
  // alpha) / 15 and cuts the fraction: at alpha 5, 20, 40 and 10 become 13, 26 and 6. Alpha 0x23
  // is held at 15, not masked to 3.
  const Case cases[] = {
      {"blend alpha 0", SpanAffineBlend565, 0x0007, kDest},
      {"blend alpha 15", SpanAffineBlend565, 0x0F07, 31 << 11 | 31 << 5 | 0},
      {"blend alpha past the table", SpanAffineBlend565, 0x2307, 31 << 11 | 31 << 5 | 0},
      {"darken alpha 0", SpanAffineDarken565, 0x0007, kDest},
      {"darken alpha 5", SpanAffineDarken565, 0x0507, 13 << 11 | 26 << 5 | 6},
      {"darken alpha 15", SpanAffineDarken565, 0x0F07, 0},
      {"perspective blend alpha 15", SpanPerspBlend565, 0x0F07, 31 << 11 | 31 << 5 | 0},
  };
  for (const Case& c : cases) {
    SetUp();
    mtr_texture t = Texture16(1, 1, 10);
    SetTexel16(0, 0, 1, c.texel);
    // Set after SetUp, which clears the frame.
    Pixel(4, kRow) = kDest;
    Prepare(t, 4.0f, 5.0f, 0.0f);
    c.span();
    EXPECT_EQ(Pixel(4, kRow), c.expected) << c.name;
    EXPECT_EQ(Depth(4, kRow), 0xFFFF) << c.name << ": translucent spans never write depth";
  }
}

TEST_F(SpanTest, ArgbTexelsWidenTheirNibblesByShifting) {
  struct Case {
    SoftScreen screen;
    SoftSpanFn span;
    std::uint16_t texel;
    std::uint16_t dest;
    std::uint16_t expected;
  };
  // A nibble of 15 becomes 15 << 1 = 30 in a five-bit channel and 15 << 2 = 60 in a six-bit one,
  // so full white is not reached.
  const Case cases[] = {
      {kSoftScreen565, SpanAffineArgb565, 0xFFFF, 0, 30 << 11 | 60 << 5 | 30},
      {kSoftScreen555, SpanAffineArgb555, 0xFFFF, 0, 30 << 10 | 30 << 5 | 30},
      {kSoftScreenBgr565, SpanAffineArgbBgr, 0xF00F, 0, 30 << 11},  // blue nibble 15: top bits
      {kSoftScreen565, SpanAffineArgb565, 0x0FFF, 0x1234, 0x1234},  // alpha 0 keeps the pixel
  };
  for (const Case& c : cases) {
    SetUp();
    // SetUp has just built the 565 tables, so they are rebuilt for the screen layout of this case.
    SoftBuildScreenTables(c.screen);
    mtr_texture t = Texture16(1, 1, 13);
    SetTexel16(0, 0, 1, c.texel);
    Pixel(4, kRow) = c.dest;
    Prepare(t, 4.0f, 5.0f);
    c.span();
    EXPECT_EQ(Pixel(4, kRow), c.expected) << std::hex << c.texel;
  }
}

TEST_F(SpanTest, TintSpansMixTheVertexColourByTheTexelAlpha) {
  mtr_texture t = Texture16(1, 1, 10);
  SetTexel16(0, 0, 1, 0x0F00);  // alpha 15, palette index ignored
  Prepare(t, 4.0f, 6.0f);
  g_SoftState.rLeft = 50.0f * 65536.0f;  // red 25
  g_SoftState.gLeft = 40.0f * 65536.0f;  // green 40
  g_SoftState.bLeft = 10.0f * 65536.0f;  // blue 5
  SpanAffineTintPair565();               // pair 2 only: columns 4 and 5
  EXPECT_EQ(Pixel(4, kRow), 25 << 11 | 40 << 5 | 5);
  EXPECT_EQ(Pixel(5, kRow), 25 << 11 | 40 << 5 | 5);
  EXPECT_EQ(PairDepth(2, kRow), 0xFFFF);
}

TEST_F(SpanTest, PerspectiveSpansDivideEverySixteenPixelsAndStepPastTheEnd) {
  // u/w grows by 2 texels a pixel and 1/w from 1 by 1/16: u is 0 at pixel 0, 16 at pixel 16 and
  // 21.33 at pixel 32, so pixels 16 to 19 step towards 21.33 and stay on texel 16.
  mtr_texture t = Texture8(64, 1);
  // Each texel holds its own column, so a pixel minus 0x100 tells which texel was read.
  for (int i = 0; i < 64; ++i) texels_[i] = std::uint8_t(i);
  Prepare(t, 0.0f, 20.0f);
  SoftRasterState& st = g_SoftState;
  st.dUdx = 2.0f * 65536.0f;
  st.dQdx = 1.0f / 16.0f;
  st.dUdx16 = 16.0f * st.dUdx;
  // Sixteen pixels at 1/16 each; the 16-pixel steps must match the per-pixel gradients above.
  st.dQdx16 = 1.0f;
  const std::int64_t before = g_SoftReciprocals;
  SpanPersp();
  // The count is a running total. The three divisions belong to pixels 0, 16 and 32, the last
  // lying beyond the span's end at 20.
  EXPECT_EQ(g_SoftReciprocals - before, 3);
  // From pixel 16 the step is 5.33 / 16 of a texel, or 21845 in 16.16. Three steps add 65535, one
  // short of a texel, so pixel 19 still reads texel 16.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(Pixel(x, kRow), 0x100 + std::min(x, 16)) << "pixel " << x;
  EXPECT_EQ(Pixel(20, kRow), 0);
}

TEST_F(SpanTest, NoDepthSpansUseTheRowOffsetAndIgnoreTheDepthBuffer) {
  mtr_texture t = Texture8(1, 1);
  texels_[0] = 4;
  ClearDepth(0);
  // This z is about 30517 as a depth entry, so a depth test against the cleared zeros would reject
  // both pixels.
  Prepare(t, 1.0f, 3.0f, 1e9f);
  g_SoftState.scanY = 9;  // not read: the row comes from rowOffset
  SpanNoDepth();
  EXPECT_EQ(Pixel(1, kRow), 0x104);
  EXPECT_EQ(Pixel(2, kRow), 0x104);
  EXPECT_EQ(Pixel(1, 9), 0);
}

TEST(SoftNearestTest, RoundsHalvesToEvenAndHoldsTheRangeEnds) {
  EXPECT_EQ(SoftNearest(2.5f), 2);
  EXPECT_EQ(SoftNearest(3.5f), 4);
  EXPECT_EQ(SoftNearest(-2.5f), -2);
  // 2^31 is one more than an int32 can hold, so the result stops at the maximum. Infinity does the
  // same, while NaN gives the minimum.
  EXPECT_EQ(SoftNearest(2147483648.0f), INT32_MAX);
  EXPECT_EQ(SoftNearest(-1e20f), INT32_MIN);
  EXPECT_EQ(SoftNearest(1.0f / 0.0f), INT32_MAX);
  EXPECT_EQ(SoftNearest(0.0f / 0.0f), INT32_MIN);
}

}  // namespace
}  // namespace softtest
