// Colour tables: the packed TGQ tables, the clamped tables, the clamp table and the TGV lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/game/movie/movie_test_util.h"

using movie_test::DecoderStream;

namespace {

struct Rgb16 {
  int r, g, b;
};
Rgb16 Split565(std::uint16_t p) { return {p >> 11, (p >> 5) & 63, p & 31}; }
Rgb16 Split555(std::uint16_t p) { return {(p >> 10) & 31, (p >> 5) & 31, p & 31}; }

// BT.601 with full-range luma, as the TGQ tables mean it.
void Reference(int y, int cb, int cr, double* r, double* g, double* b) {
  *r = y + 1.402 * (cr - 128);
  *g = y - 0.3441 * (cb - 128) - 0.7141 * (cr - 128);
  *b = y + 1.772 * (cb - 128);
}

int Fix(int c, int f) { return (c * f + 32768) >> 16; }
int Rnd(int v, int n) { return std::min((v + (1 << (7 - n))) >> (8 - n), (1 << n) - 1); }
int Trn(int v, int n) { return v >> (8 - n); }

// The sum of one entry of each table is the pixel whose fields are the sums of the parts, each
// reduced to the field's precision (rounded in the low half, truncated in the high half), and
// close to the colour itself.
TEST(MovieColour, PackedTablesAddUpToThePixel) {
  for (bool is555 : {false, true}) {
    DecoderStream d(is555 ? movie_test::Format555() : movie_test::Format565());
    const stMovieTables& t = d.stream.sTables;
    const int gb = is555 ? 5 : 6;
    for (int sy : {-40, -5, 0, 20, 45}) {
      for (int su : {-10, 0, 7}) {
        for (int sv : {-9, 0, 6}) {
          SCOPED_TRACE(testing::Message() << is555 << " " << sy << " " << su << " " << sv);
          int cy = 2 * sy + 1, cu = 2 * su + 1, cv = 2 * sv + 1;
          int grey = 128 + cy, cb_g = Fix(-cu, 22550), cb_b = Fix(cu, 116129), cr_r = Fix(cv, 91881),
              cr_g = Fix(-cv, 46799);
          DWORD sum = t.adwLuma[sy & 127] + t.adwCb[su & 127] + t.adwCr[sv & 127];
          Rgb16 lo = is555 ? Split555(static_cast<std::uint16_t>(sum)) : Split565(static_cast<std::uint16_t>(sum));
          EXPECT_EQ(lo.r, Rnd(grey, 5) + Rnd(cr_r, 5));
          EXPECT_EQ(lo.g, Rnd(grey, gb) + Rnd(cb_g, gb) + Rnd(cr_g, gb));
          EXPECT_EQ(lo.b, Rnd(grey, 5) + Rnd(cb_b, 5));
          Rgb16 hi = is555 ? Split555(static_cast<std::uint16_t>(sum >> 16)) : Split565(static_cast<std::uint16_t>(sum >> 16));
          EXPECT_EQ(hi.r, Trn(grey, 5) + Trn(cr_r, 5));
          EXPECT_EQ(hi.g, Trn(grey, gb) + Trn(cb_g, gb) + Trn(cr_g, gb));
          EXPECT_EQ(hi.b, Trn(grey, 5) + Trn(cb_b, 5));
          // 5-5-5 pixels carry the spare top bit in both halves.
          if (is555) {
            EXPECT_EQ(sum & 0x80008000u, 0x80008000u);
          }
          double r, g, b;
          Reference(grey, 128 + cu, 128 + cv, &r, &g, &b);
          EXPECT_NEAR(lo.r, r / 8, 1.6);
          EXPECT_NEAR(lo.g, g / (1 << (8 - gb)), 1.6);
          EXPECT_NEAR(lo.b, b / 8, 1.6);
        }
      }
    }
  }
}

TEST(MovieColour, PackedTableEdgeValues) {
  DecoderStream d565(movie_test::Format565());
  // Level 255: white in both halves.
  EXPECT_EQ(d565.stream.sTables.adwLuma[63], 0xFFFFFFFFu);
  DecoderStream d555(movie_test::Format555());
  const stMovieTables& t5 = d555.stream.sTables;
  // The spare bits come in once, with the luma entry, so the sum carries nothing between halves.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(t5.adwLuma[i] & 0x80008000u, 0x80008000u);
  // Near white (level 255, chroma levels 1): 31, 31, 31 rounded; the truncated green borrows one.
  EXPECT_EQ(t5.adwLuma[63] + t5.adwCb[0] + t5.adwCr[0], 0xFFDFFFFFu);
  // 32-bit targets: bytes blue, green, red and 255 on top.
  DecoderStream d32(movie_test::Format888());
  const stMovieTables& t = d32.stream.sTables;
  EXPECT_EQ(t.adwLuma[0], 0xFF818181u);
  EXPECT_EQ(t.adwLuma[0] + t.adwCb[0] + t.adwCr[0], 0xFF818181u + 0x00000002u + 0x00010000u - 0x00000100u);
  // Brightness leaves these tables alone.
  DecoderStream dim(movie_test::Format565(), 0, 50);
  EXPECT_EQ(dim.stream.sTables.adwLuma[63], 0xFFFFFFFFu);
}

TEST(MovieColour, ClampedPathAndBrightness) {
  DecoderStream d(movie_test::Format888());
  // y = 127, u = v = 64 gives 241, 239, 241.
  EXPECT_EQ(ClampedPixel(d.stream.sTables, 127, 64, 64), (241u << 16) | (239u << 8) | 241u);
  // y = 0 limits at black; levels outside 0..127 are limited first.
  EXPECT_EQ(ClampedPixel(d.stream.sTables, 0, 64, 64) >> 16, 0u);
  EXPECT_EQ(ClampedPixel(d.stream.sTables, 500, 64, 64), ClampedPixel(d.stream.sTables, 127, 64, 64));
  DecoderStream half(movie_test::Format888(), 0, 50);
  EXPECT_EQ(ClampedPixel(half.stream.sTables, 127, 64, 64), (120u << 16) | (119u << 8) | 120u);
  // 5-6-5: the rounded pixel low, the truncated one high.
  DecoderStream d565(movie_test::Format565());
  DWORD w = ClampedPixel(d565.stream.sTables, 127, 64, 64);
  EXPECT_EQ(w & 0xFFFF, ((241u + 4) / 8 << 11) | ((239u + 2) / 4 << 5) | ((241u + 4) / 8));
  EXPECT_EQ(w >> 16, (241u / 8 << 11) | (239u / 4 << 5) | (241u / 8));
}

TEST(MovieColour, ClampTable) {
  DecoderStream d(movie_test::Format565());
  const BYTE* c = d.stream.sTables.abClamp;
  EXPECT_EQ(c[128], 0);    // v = -512
  EXPECT_EQ(c[640], 128);  // v = 0
  EXPECT_EQ(c[767], 255);  // v = 127
  EXPECT_EQ(c[0], 255);    // v = 384
  EXPECT_EQ(c[127], 255);  // v = 511
  EXPECT_EQ(c[512], 0);    // v = -128
}

TEST(MovieColour, TgvLookup) {
  DecoderStream d(movie_test::Format565(), MOVIE_DOUBLE_WIDTH);
  d.params.abPalette[3] = 255;
  d.params.abPalette[4] = 128;
  d.params.abPalette[5] = 8;
  BuildColourLookup(&d.stream);
  DWORD px = (31u << 11) | (32u << 5) | 1u;
  EXPECT_EQ(d.params.adwColourLookup[1], px | (px << 16));
  DecoderStream d32(movie_test::Format888(), MOVIE_DOUBLE_WIDTH);
  d32.params.abPalette[3] = 255;
  d32.params.abPalette[4] = 128;
  d32.params.abPalette[5] = 8;
  BuildColourLookup(&d32.stream);
  EXPECT_EQ(d32.params.adwColourLookup[1], 0xFF8008u);
}

}  // namespace
