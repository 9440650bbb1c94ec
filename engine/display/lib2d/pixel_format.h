#pragma once
// The display's 16-bit layouts (and 32 bits per pixel) as the 2D library converts to them.
#include <cstdint>

#include "engine/display/d3d/d3d_interface.h"

namespace lib2d {

enum class Layout { k565, k555, kSwapped565, k32 };

inline Layout ScreenLayout(const CD3DInterface& d3d) {
  const DDPIXELFORMAT& f = d3d.m_ScreenFormat;
  if (f.dwRGBBitCount == 32 || d3d.m_iBpp == 32) return Layout::k32;
  if (f.dwRBitMask + f.dwGBitMask + f.dwBBitMask == 0x7FFF) return Layout::k555;
  if (f.dwRBitMask == 0x1F) return Layout::kSwapped565;
  return Layout::k565;
}

inline std::uint16_t SwapTopAndBottom(std::uint16_t p) {
  return std::uint16_t(((p & 0x1F) << 11) | (p & 0x07E0) | (p >> 11));
}

// An RGB565 value in the display's layout.
inline std::uint32_t From565(std::uint16_t p, Layout l) {
  switch (l) {
    case Layout::k555: return std::uint32_t(((p >> 1) & 0x7FE0) | (p & 0x1F));
    case Layout::kSwapped565: return SwapTopAndBottom(p);
    case Layout::k32: return (std::uint32_t(p >> 11) << 19) | (std::uint32_t((p >> 5) & 0x3F) << 10) | (std::uint32_t(p & 0x1F) << 3);
    default: return p;
  }
}

// Field positions of the display's 16-bit layout (red is the top field unless swapped).
struct Fields {
  int rShift, gShift, bShift;  // 16-bit positions
  int gBits;                   // 5 or 6
};
inline Fields FieldsOf(Layout l) {
  switch (l) {
    case Layout::k555: return {10, 5, 0, 5};
    case Layout::kSwapped565: return {0, 5, 11, 6};
    default: return {11, 5, 0, 6};
  }
}

}  // namespace lib2d
