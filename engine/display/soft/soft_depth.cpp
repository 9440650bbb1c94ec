// The software rasteriser's state record, detail modes, depth buffer and screen tables.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/display/soft/soft_raster.h"
#include "engine/models/geometry/camera.h"

SoftRasterState g_SoftState{};
std::uint16_t g_SoftBlendWeights[3][16][64];
std::uint16_t g_SoftDarken[3][16][64];

SoftScreen SoftScreenFromMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  // The 555 masks 0x7C00, 0x3E0 and 0x1F add up to 0x7FFF, while the 565 ones reach 0xFFFF. Red
  // has to be tested first because the sum cannot tell which end of the pixel red occupies.
  if (red == 31) return kSoftScreenBgr565;
  if (red + green + blue == 0x7FFF) return kSoftScreen555;
  return kSoftScreen565;
}

void SoftBuildScreenTables(SoftScreen screen) {
  const bool wide_green = screen != kSoftScreen555;
  const int shift[3] = {screen == kSoftScreenBgr565 ? 0 : (screen == kSoftScreen555 ? 10 : 11), 5,
                        screen == kSoftScreenBgr565 ? 11 : 0};
  for (int c = 0; c < 3; ++c) {
    const bool six = c == 1 && wide_green;
    const std::uint32_t width_mask = six ? 63 : 31;
    const std::uint32_t weight_mask = six ? 0x3FFF : 0x1FFF;
    for (int k = 0; k < 16; ++k)
      for (int x = 0; x < 64; ++x) {
        // Level k keeps 1 - k/15 of a channel: all of it at 0, nothing at 15. Weights carry 8
        // fraction bits (16128 is 63 x 256), so x = 30 at level 5 gives about 5120, which is 20
        // after the span's shift by 8. Darken entries are whole values already shifted into their
        // channel's place, so a span only has to OR three of them.
        const float keep = 1.0f - float(k) / 15.0f;
        g_SoftBlendWeights[c][k][x] = std::uint16_t(std::uint32_t(float(x) / 63.0f * keep * 16128.0f) & weight_mask);
        g_SoftDarken[c][k][x] =
            std::uint16_t((std::uint32_t(float(x) / 63.0f * keep * 63.0f) & width_mask) << shift[c]);
      }
  }
}

void SoftSetFrameBuffer(std::uint16_t* pixels, std::int32_t pitch, std::int32_t height, SoftScreen screen) {
  g_SoftState.frameBuffer = pixels;
  // The pitch also fixes the depth buffer's row length, both here and in the spans, so a depth
  // buffer must be sized for the pitch in force.
  g_SoftState.pitch = pitch;
  g_SoftState.displayHeight = height;
  g_SoftState.screen = screen;
}

void SoftSetDetail(int mode) {
  g_SoftState.pixelDouble = mode <= 0 ? 1 : 0;
  g_SoftState.lowDetail = mode <= 1 ? 1 : 0;
}

std::uint16_t* SoftAllocDepth(std::int32_t count) {
  // The old buffer goes first, so a count of 0 or less, or a failed malloc, leaves a null pointer
  // and not a stale one.
  SoftFreeDepth();
  if (count > 0) g_SoftState.depthBuffer = static_cast<std::uint16_t*>(std::malloc(std::size_t(count) * 2));
  return g_SoftState.depthBuffer;
}

void SoftFreeDepth() {
  std::free(g_SoftState.depthBuffer);
  g_SoftState.depthBuffer = nullptr;
}

namespace {

void FillFar(std::uint16_t* p, std::int64_t n) { std::fill(p, p + n, std::uint16_t(0xFFFF)); }

}  // namespace

void SoftClearDepth(const viewport* view) {
  std::uint16_t* const depth = g_SoftState.depthBuffer;
  if (!view || !depth) return;
  const std::int64_t pitch = g_SoftState.pitch;
  // The rectangle starts one past centre minus half: centre 319 with half width 320 covers columns
  // 0 to 639.
  const std::int64_t x0 = view->centre_x - view->half_w + 1, y0 = view->centre_y - view->half_h + 1;
  const std::int64_t w = 2 * std::int64_t(view->half_w), rows = 2 * std::int64_t(view->half_h);
  if (w <= 0 || rows <= 0) return;
  if (!g_SoftState.pixelDouble) {
    const std::int64_t row_entries = pitch / 2;
    // Depth rows are packed without gaps, so a rectangle as wide as a row is cleared as a single
    // run.
    if (w == row_entries) return FillFar(depth + y0 * row_entries, rows * row_entries);
    for (std::int64_t r = 0; r < rows; ++r) FillFar(depth + (y0 + r) * row_entries + x0, w);
    return;
  }
  // One entry per pixel pair, rows pitch / 2 bytes apart: the entries of every pair the
  // rectangle covers, also when it starts at an odd column.
  const std::int64_t row_entries = pitch / 4;
  if (w == pitch / 2 && (x0 & 1) == 0) return FillFar(depth + y0 * row_entries, rows * row_entries);
  // First and last covered pair: x0 = 3 with w = 4 covers pixels 3 to 6, hence pairs 1 to 3. The
  // limit keeps a full-width rectangle at an odd column from running into the next row.
  const std::int64_t p0 = x0 >> 1, p1 = std::min((x0 + w - 1) >> 1, row_entries - 1);
  for (std::int64_t r = 0; r < rows; ++r) FillFar(depth + (y0 + r) * row_entries + p0, p1 - p0 + 1);
}
