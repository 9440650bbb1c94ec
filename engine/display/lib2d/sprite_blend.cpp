/*
 * Mixes 16-bit frame pixels into 16-bit target pixels with integer weights. A pixel is split into
 * red, green and blue by the layout's field positions, mixed channel by channel and joined again;
 * the span functions do this over rows that must already be clipped to frame and target, as no
 * bounds are tested here. Alpha, tint and fade levels run from 0 to 63. The route through tables
 * needs the display object's blend tables filled beforehand.
 */
#include "engine/display/lib2d/sprite_blend.h"

#include <algorithm>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"

namespace lib2d {

namespace {

struct Rgb {
  int c[3];  // red, green, blue in their field widths
};

int GreenMax(const Fields& f) { return f.gBits == 6 ? 63 : 31; }

Rgb Split(std::uint16_t p, const Fields& f) {
  return Rgb{{(p >> f.rShift) & 31, (p >> f.gShift) & GreenMax(f), (p >> f.bShift) & 31}};
}

std::uint16_t Join(const Rgb& v, const Fields& f) {
  return std::uint16_t((v.c[0] << f.rShift) | (v.c[1] << f.gShift) | (v.c[2] << f.bShift));
}

// The colour word's red, green and blue as 6-bit values.
void TintColour(std::uint32_t colour, int out[3]) {
  // The top six bits of each byte are taken: 0xFF804020 gives 32, 16 and 8.
  out[0] = int(colour >> 18) & 63;
  out[1] = int(colour >> 10) & 63;
  out[2] = int(colour >> 2) & 63;
}

std::uint16_t ReadPixel(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

std::uint16_t AlphaPixelWeights(std::uint16_t argb, std::uint16_t dest, int alpha, int tint_level,
                                std::uint32_t colour, Layout layout) {
  const Fields f = FieldsOf(layout);
  const int k = argb >> 12;
  // 15 * 63 = 945 is the greatest product of pixel and sprite alpha. The constants make both ends
  // exact: alpha 63 gives a step of 2185, and 15 * 2185 = 32775, so the weights become 1024 and 0;
  // a pixel alpha of 0 gives 0 and 1024 and leaves the target as it was.
  const int f_step = (alpha * 32768 + 944) / 945;
  const int ws = (k * f_step) >> 5, wd = (32775 - k * f_step) >> 5;
  int tc[3];
  TintColour(colour, tc);
  const int c4[3] = {(argb >> 8) & 15, (argb >> 4) & 15, argb & 15};
  const Rgb d = Split(dest, f);
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    int c6 = c4[i] * 4;
    if (tint_level) c6 = (c6 * (63 - tint_level) + tc[i] * tint_level) / 63;
    // Colours are held on a six-bit scale, which fits a six-bit green; five-bit fields take half,
    // so 15 becomes 60 and then 30.
    const int src = (i == 1 && f.gBits == 6) ? c6 : c6 >> 1;
    out.c[i] = std::max(0, (src * ws + d.c[i] * wd) >> 10);
  }
  return Join(out, f);
}

std::uint16_t AlphaPixelTables(std::uint16_t argb, std::uint16_t dest, int alpha, int tint_level,
                               std::uint32_t colour, Layout layout, const CD3DInterface& t) {
  const int level = t.m_awBlendLevel[alpha][argb >> 12] >> 9;
  if (level == 0) return dest;
  const Fields f = FieldsOf(layout);
  int tc[3];
  TintColour(colour, tc);
  int c4[3] = {(argb >> 8) & 15, (argb >> 4) & 15, argb & 15};
  if (tint_level)
    for (int i = 0; i < 3; ++i) c4[i] = (c4[i] * (63 - tint_level) + (tc[i] >> 2) * tint_level) / 63;
  const Rgb d = Split(dest, f);
  return std::uint16_t(t.m_awBlendRed[level][c4[0]][d.c[0]] | t.m_awBlendGreen[level][c4[1]][d.c[1]] |
                       t.m_awBlendBlue[level][c4[2]][d.c[2]]);
}

void DrawAlpha(const BlendTarget& t, const PixelSpan& s, std::uint32_t colour, std::uint32_t tint, bool mmx,
               const CD3DInterface& tables) {
  const int alpha = int(colour >> 26), level = int(tint >> 2) & 63;
  // Whole groups of four go by weights and the rest of the row by tables: 10 pixels split into 8
  // and 2. The split counts from the span's left edge, so clipping can move it.
  const int grouped = mmx ? s.w & ~3 : 0;
  for (int y = 0; y < s.h; ++y) {
    std::uint16_t* row = t.Row(s.dy + y) + s.dx;
    const std::uint8_t* src = s.pixels + (std::size_t(s.sy + y) * s.frameWidth + s.sx) * 2;
    for (int x = 0; x < s.w; ++x) {
      const std::uint16_t p = ReadPixel(src + x * 2);
      row[x] = x < grouped ? AlphaPixelWeights(p, row[x], alpha, level, colour, t.layout)
                           : AlphaPixelTables(p, row[x], alpha, level, colour, t.layout, tables);
    }
  }
}

void DrawOpaqueAlpha(const BlendTarget& t, const PixelSpan& s) {
  const Fields f = FieldsOf(t.layout);
  for (int y = 0; y < s.h; ++y) {
    std::uint16_t* row = t.Row(s.dy + y) + s.dx;
    const std::uint8_t* src = s.pixels + (std::size_t(s.sy + y) * s.frameWidth + s.sx) * 2;
    for (int x = 0; x < s.w; ++x) {
      const std::uint16_t p = ReadPixel(src + x * 2);
      if ((p >> 12) == 0) continue;
      // The nibbles are shifted up to the field width without filling the low bits: 15 becomes 30
      // in five bits and 60 in six.
      const Rgb v{{((p >> 8) & 15) << 1, ((p >> 4) & 15) << (f.gBits - 4), (p & 15) << 1}};
      row[x] = Join(v, f);
    }
  }
}

std::uint16_t KeyedBlend(std::uint16_t frame, std::uint16_t dest, int alpha, int tint_level, std::uint32_t colour,
                         Layout layout) {
  const Fields f = FieldsOf(layout);
  // The two weights add up to 1024, so no channel can overflow its field: alpha 32 gives 520 and
  // 504. The colour key is not tested here.
  const int a = alpha * 1024 / 63;
  int tc[3];
  TintColour(colour, tc);
  Rgb s = Split(frame, f);
  const Rgb d = Split(dest, f);
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    if (tint_level) {
      const int tcv = (i == 1 && f.gBits == 6) ? tc[i] : tc[i] >> 1;
      s.c[i] = (s.c[i] * (63 - tint_level) + tcv * tint_level) / 63;
    }
    out.c[i] = (s.c[i] * a + d.c[i] * (1024 - a)) >> 10;
  }
  return Join(out, f);
}

std::uint16_t CrossFadePixel(std::uint16_t a, std::uint16_t b, int level, Layout layout) {
  const Fields f = FieldsOf(layout);
  // Rounded up, yet both ends are exact: level 63 gives 1024, hence `a` alone, and level 0 gives
  // 0, hence `b`.
  const int w = (level * 1024 + 62) / 63;
  const Rgb pa = Split(a, f), pb = Split(b, f);
  const int max[3] = {31, GreenMax(f), 31};
  Rgb out{};
  for (int i = 0; i < 3; ++i) out.c[i] = std::min(max[i], (pa.c[i] * w + pb.c[i] * (1024 - w)) >> 10);
  return Join(out, f);
}

std::uint16_t Bilinear(std::uint16_t p00, std::uint16_t p01, std::uint16_t p10, std::uint16_t p11, unsigned fx,
                       unsigned fy, Layout layout) {
  const Fields f = FieldsOf(layout);
  const Rgb a = Split(p00, f), b = Split(p01, f), c = Split(p10, f), d = Split(p11, f);
  // The fractions run from 0 to 0xFFFF, and the four weights add up to `total`, so four equal
  // pixels come back unchanged. The sums pass 32 bits.
  const std::uint64_t wx0 = 0xFFFFu - fx, wx1 = fx, wy0 = 0xFFFFu - fy, wy1 = fy;
  const std::uint64_t total = std::uint64_t(0xFFFF) * 0xFFFF;
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t v = std::uint64_t(a.c[i]) * wx0 * wy0 + std::uint64_t(b.c[i]) * wx1 * wy0 +
                            std::uint64_t(c.c[i]) * wx0 * wy1 + std::uint64_t(d.c[i]) * wx1 * wy1;
    out.c[i] = int(v / total);
  }
  return Join(out, f);
}

}  // namespace lib2d
