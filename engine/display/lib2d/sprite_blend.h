#pragma once
// The pixel arithmetic of sprite drawing on 16-bit targets, kept apart from the surfaces so
// each rule can be checked on its own.
#include <cstdint>

#include "engine/display/lib2d/pixel_format.h"

namespace lib2d {

// Row 0 of the drawing area and its pitch in bytes.
struct BlendTarget {
  std::uint16_t* base;
  long pitch;
  Layout layout;
  std::uint16_t* Row(int y) const {
    return reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(base) + std::size_t(y) * std::size_t(pitch));
  }
};

// Part of a frame of ARGB4444 pixels: destination, source start, size.
struct PixelSpan {
  const std::uint8_t* pixels;
  int frameWidth;
  int dx, dy, sx, sy, w, h;
};

// Alpha frames: opacity = pixel alpha / 15 x colour alpha / 63, optionally tinted. With `mmx`
// groups of four go through the 1/1024 weights and the rest of a row through the tables.
void DrawAlpha(const BlendTarget& t, const PixelSpan& s, std::uint32_t colour, std::uint32_t tint, bool mmx,
               const CD3DInterface& tables);
// Alpha frames drawn opaque: pixels with alpha are written with their 4-bit components on top.
void DrawOpaqueAlpha(const BlendTarget& t, const PixelSpan& s);

// One alpha pixel both ways (the MMX weights, and the display layer's tables).
std::uint16_t AlphaPixelWeights(std::uint16_t argb, std::uint16_t dest, int alpha, int tint_level,
                                std::uint32_t colour, Layout layout);
std::uint16_t AlphaPixelTables(std::uint16_t argb, std::uint16_t dest, int alpha, int tint_level,
                               std::uint32_t colour, Layout layout, const CD3DInterface& tables);

// Keyed frame pixel blended at weight A = alpha x 1024 / 63 (tinted first when tint_level > 0).
std::uint16_t KeyedBlend(std::uint16_t frame, std::uint16_t dest, int alpha, int tint_level, std::uint32_t colour,
                         Layout layout);
// Cross-fade of two pixels at level 0-63 (63 gives `a`).
std::uint16_t CrossFadePixel(std::uint16_t a, std::uint16_t b, int level, Layout layout);
// Bilinear mix of four pixels with 16-bit fractions.
std::uint16_t Bilinear(std::uint16_t p00, std::uint16_t p01, std::uint16_t p10, std::uint16_t p11, unsigned fx,
                       unsigned fy, Layout layout);

}  // namespace lib2d
