// The screen fade and the 16-bit pixel and line routines of the software frame buffer.
#include <algorithm>
#include <cstdlib>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/unit_range.h"
#include "engine/display/soft/soft_raster.h"

namespace {

// Calls f(pixel) for the first `limit` pixels of the width x height picture in row order, rows
// `pitch` bytes apart, so a padded back buffer is walked by its visible rows only.
template <typename F>
void ForPixels(std::uint8_t* base, long pitch, int width, int height, long limit, F f) {
  // Counts across rows, so the limit can end the walk in the middle of a row.
  long index = 0;
  for (int y = 0; y < height && index < limit; ++y) {
    // The pitch is in bytes, so it is applied before the cast to 16-bit pixels.
    auto* row = reinterpret_cast<std::uint16_t*>(base + std::ptrdiff_t(y) * pitch);
    for (int x = 0; x < width && index < limit; ++x, ++index) row[x] = f(row[x]);
  }
}

}  // namespace

// Looks up each channel by fade level, target colour in 16 steps and present value. The three
// results are only or-ed, so the tables must hold them already shifted to their place in the
// pixel. The target colours must be 0 to 255 to stay within the 16 steps.
std::uint16_t CD3DInterface::BlendTowards(std::uint16_t p, int level, int red, int green, int blue) const {
  const SoftScreen screen = SoftScreenFromMasks(m_ScreenFormat.dwRBitMask, m_ScreenFormat.dwGBitMask,
                                                m_ScreenFormat.dwBBitMask);
  int pr, pg, pb;
  if (screen == kSoftScreen555) pr = (p >> 10) & 31, pg = (p >> 5) & 31, pb = p & 31;
  else if (screen == kSoftScreenBgr565) pr = p & 31, pg = (p >> 5) & 63, pb = p >> 11;
  else pr = p >> 11, pg = (p >> 5) & 63, pb = p & 31;
  return std::uint16_t(m_awBlendRed[level][red >> 4][pr] | m_awBlendGreen[level][green >> 4][pg] |
                       m_awBlendBlue[level][blue >> 4][pb]);
}

// Chooses between three fades: the palette for 8-bit screens, otherwise packed arithmetic or the
// blend tables on the locked back buffer.
void CD3DInterface::FadeScreen(float alpha, int red, int green, int blue) {
  alpha = UnitRange(alpha);
  const bool windowed_only = m_i2DKind == SETWINDOWED_2D && !m_bKeep3D;
  if (!m_bColor && !windowed_only) return FadePalette(alpha, red, green, blue);
  LockBackBuffer();
  // Tested after the lock. Without a base pointer nothing is drawn, but the unlock still runs.
  if (m_pDrawBase) {
    // The table route uses these values as indices, so they are limited first.
    red = std::clamp(red, 0, 255), green = std::clamp(green, 0, 255), blue = std::clamp(blue, 0, 255);
    if (m_dwMMX) FadePacked(alpha, red, green, blue);
    else FadeThroughTables(alpha, red, green, blue);
  }
  UnlockBackBuffer();
}

// Blends in fixed point with 10 fraction bits, each channel on a 6-bit scale. The largest sum is
// 63 * 1024 = 64512, which fits 16 bits. At alpha 0.5 a red of 0 going to 255 gives 0.5 * 63 *
// 1024 = 32256, whose top five bits are 15.
void CD3DInterface::FadePacked(float alpha, int red, int green, int blue) {
  const std::uint32_t inv = std::uint32_t((1.0f - alpha) * 1024.0f);
  auto weight = [alpha](int c) { return std::uint32_t(alpha * float((c >> 2) & 63) * 1024.0f); };
  const std::uint32_t wr = weight(red), wg = weight(green), wb = weight(blue);
  const SoftScreen screen = SoftScreenFromMasks(m_ScreenFormat.dwRBitMask, m_ScreenFormat.dwGBitMask,
                                                m_ScreenFormat.dwBBitMask);
  auto mix = [inv](std::uint32_t d, std::uint32_t w) { return (d * inv + w) & 0xFFFF; };
  // Whole groups of four; the 1 to 3 pixels after the last group stay as they are.
  const long groups = long(m_iWidth) * m_iHeight / 4;
  ForPixels(m_pDrawBase, m_lRenderPitch, m_iWidth, m_iHeight, groups * 4, [&](std::uint16_t p) {
    std::uint32_t sr, sg, sb;
    if (screen == kSoftScreen555) {
      // Five-bit channels are doubled to the 6-bit scale of the weights. The result sits in the
      // upper bits of its 16-bit word, so one shift and mask put it in place.
      sr = mix(((p >> 10) & 31) << 1, wr), sg = mix(((p >> 5) & 31) << 1, wg), sb = mix((p & 31) << 1, wb);
      return std::uint16_t(((sr >> 1) & 0x7C00) | ((sg >> 6) & 0x3E0) | ((sb >> 11) & 0x1F));
    }
    if (screen == kSoftScreenBgr565) {
      sr = mix((p & 31) << 1, wr), sg = mix((p >> 5) & 63, wg), sb = mix((p >> 11) << 1, wb);
      return std::uint16_t(((sr >> 11) & 0x1F) | ((sg >> 5) & 0x7E0) | (sb & 0xF800));
    }
    sr = mix((p >> 11) << 1, wr), sg = mix((p >> 5) & 63, wg), sb = mix((p & 31) << 1, wb);
    return std::uint16_t((sr & 0xF800) | ((sg >> 5) & 0x7E0) | ((sb >> 11) & 0x1F));
  });
}

void CD3DInterface::FadeThroughTables(float alpha, int red, int green, int blue) {
  // Gives 64 levels, 0 to 63: alpha 0.5 becomes 127 >> 2 = 31. An alpha below 4/255 gives level 0
  // and leaves the picture alone.
  const int level = int(alpha * 255.0f) >> 2;
  if (level == 0) return;
  ForPixels(m_pDrawBase, m_lRenderPitch, m_iWidth, m_iHeight, long(m_iWidth) * m_iHeight,
            [&](std::uint16_t p) { return BlendTowards(p, level, red, green, blue); });
}

// Fades by changing the palette instead of the pixels. It starts from m_abPalette, which it never
// alters, so repeated fades do not add up and alpha 0 brings the loaded colours back.
void CD3DInterface::FadePalette(float alpha, int red, int green, int blue) {
  const float k = 1.0f - alpha;
  const int target[3] = {red >> 2, green >> 2, blue >> 2};
  PALETTEENTRY entries[256];
  for (int i = 0; i < 256; ++i) {
    BYTE c[3];
    for (int j = 0; j < 3; ++j) {
      // A value of 40 going to 63 at alpha 0.5 gives 51.5, cut to 51 and widened to 204.
      const float t = float(target[j]), p = float(m_abPalette[i * 3 + j]);
      // 6-bit values, widened like the screen entries LoadPalette sets.
      c[j] = BYTE(std::clamp(int(t + (p - t) * k), 0, 63) * 4);
    }
    entries[i] = PALETTEENTRY{c[0], c[1], c[2], 0};
  }
  if (m_iBpp == 8 && m_pScreenPalette) m_pScreenPalette->SetEntries(0, 0, 256, entries);
}

void CD3DInterface::PlotPixel16(int x, int y, std::uint16_t value) {
  std::uint16_t* fb = g_SoftState.frameBuffer;
  if (!fb) return;
  // The pitch is in bytes and is halved to count pixels. Nothing is clipped here, so x and y must
  // lie inside the frame.
  fb[std::ptrdiff_t(x) + std::ptrdiff_t(y) * (m_lRenderPitch / 2)] = value;
}

// Packs 0xRRGGBB by dropping low bits; the top byte is ignored. In 565 with red on top 0xFF8040
// becomes 0xFC08.
std::uint16_t CD3DInterface::ScreenColour(std::uint32_t c) const {
  const DWORD r = m_ScreenFormat.dwRBitMask, g = m_ScreenFormat.dwGBitMask, b = m_ScreenFormat.dwBBitMask;
  if (r == 31) return std::uint16_t(((c >> 19) & 0x1F) | ((c >> 5) & 0x7E0) | ((c & 0xF8) << 8));
  if (r + g + b == 0x7FFF) return std::uint16_t(((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F));
  return std::uint16_t(((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F));
}

// Integer line stepping: e tells when the shorter axis must move too. From (0,0) to (4,2) it plots
// (0,0), (1,1), (2,1), (3,2) and (4,2).
void CD3DInterface::DrawLine16(int x0, int y0, int x1, int y1, std::uint32_t color) {
  const std::uint16_t value = ScreenColour(color);
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  const bool x_major = dx >= dy;
  const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
  int e = 2 * minor - major;
  int x = x0, y = y0;
  // One more than the longer distance, so both ends are drawn and equal ends give a single pixel.
  for (int n = major + 1; n > 0; --n) {
    PlotPixel16(x, y, value);
    if (e < 0) {
      e += 2 * minor;
      x_major ? x += sx : y += sy;
    } else {
      e += 2 * (minor - major);
      x += sx;
      y += sy;
    }
  }
}
