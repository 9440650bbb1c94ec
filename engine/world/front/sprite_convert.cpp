/*
 * Rewrites the frames of loaded sprites in place, from the screen's 16-bit layout into the pixels
 * their texture uses. ConvertLoadedSprites picks the waiting sprites, and the target follows the
 * render mode or the texture surface's format: other 16-bit masks, or one-byte palette indices
 * matched by nearest colour. Pixels pass row by row through a surface lock. A sprite is marked
 * converted only on success, so one whose texture is not ready is tried again at the next call,
 * and a converted one is skipped.
 */
#include "engine/world/front/sprite_convert.h"

#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/records/mtr_records.h"

namespace {

constexpr int kFarthest = 195075;  // 3 x 255 x 255

Rgb8 Expand(std::uint32_t p, const Masks16& from) {
  // A 5-bit 31 becomes 248, not 255, since widening adds zero bits.
  const std::uint32_t v = RepackPixel32(p, from, Masks16{0xFF0000u, 0x00FF00u, 0x0000FFu});
  return Rgb8{int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

Palette8 PaletteOf16(const std::uint16_t* colours, const Masks16& layout) {
  Palette8 p{};
  for (int i = 0; i < 256; ++i) p[std::size_t(i)] = Expand(colours[i], layout);
  return p;
}

Palette8 PaletteOfEntries(const PALETTEENTRY* entries) {
  Palette8 p{};
  for (int i = 0; i < 256; ++i) p[std::size_t(i)] = Rgb8{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
  return p;
}

Masks16 ScreenLayout() {
  const DDPIXELFORMAT& f = g_D3D.m_ScreenFormat;
  return Masks16{f.dwRBitMask, f.dwGBitMask, f.dwBBitMask};
}

// Each pixel of each frame surface through `convert(row, width)`.
template <typename Convert>
void EachFrameRow(CLib2dSprite* sprite, Convert convert) {
  for (int i = 0; i < sprite->frameCount && sprite->frames; ++i) {
    lib2d::SurfaceLock lock(sprite->frames[i].surface);
    // The converters read two bytes per pixel, so a surface of another depth is left alone, as is
    // one that gives no bits.
    if (!lock.Bits() || lock.BitsPerPixel() != 16) continue;
    for (int y = 0; y < lock.Height(); ++y) convert(lock.Bits() + std::size_t(y) * std::size_t(lock.Pitch()), lock.Width());
  }
}

// Converts into the sprite's texture; false when there is none to convert into yet.
bool ConvertSprite(CLib2dSprite* s) {
  if (!s->texture) return false;
  const Masks16 screen = ScreenLayout();
  if (g_D3D.m_iRenderMode == D3DMODE_SOFTWARE) {
    if (!g_D3D.m_pwLookup) return false;
    ConvertFrames8(s, screen, PaletteOf16(g_D3D.m_pwLookup, screen));
    return true;
  }
  stTextureSlot* slot = s->texture->pSlot;
  IDirectDrawSurface4* surface = slot ? (slot->pSysSurface ? slot->pSysSurface : slot->pVidSurface) : nullptr;
  DDSURFACEDESC2 d;
  if (!surface || !g_D3D.GetSurfaceDesc(&d, surface)) return false;
  // Frames of a display deeper than 16 bits are no 16-bit pixels: they stay as they are.
  if (g_D3D.m_ScreenFormat.dwRGBBitCount != 16) return true;
  const DDPIXELFORMAT& f = d.ddpfPixelFormat;
  if (f.dwFlags & DDPF_PALETTEINDEXED8) {
    if (slot->pPaletteEntries) ConvertFrames8(s, screen, PaletteOfEntries(slot->pPaletteEntries));
    else if (slot->pPalette) ConvertFrames8(s, screen, PaletteOf16(slot->pPalette, Masks16{0xF800u, 0x07E0u, 0x001Fu}));
    else return false;
  } else if (f.dwRGBBitCount == 16 && f.dwRBitMask != 0) {
    ConvertFrames16(s, screen, Masks16{f.dwRBitMask, f.dwGBitMask, f.dwBBitMask});
  }
  return true;
}

}  // namespace

std::uint8_t NearestIndex(const Rgb8& c, const Palette8& palette) {
  // Entry 0 is left out of the search and never returned. Of equal distances the lowest index
  // wins, and index 1 also stands when no entry is nearer than kFarthest.
  int best = kFarthest, index = 1;
  for (int i = 1; i < 256; ++i) {
    const Rgb8& e = palette[std::size_t(i)];
    const int d = (c.r - e.r) * (c.r - e.r) + (c.g - e.g) * (c.g - e.g) + (c.b - e.b) * (c.b - e.b);
    if (d < best) best = d, index = i;
  }
  return std::uint8_t(index);
}

void ConvertFrames16(CLib2dSprite* sprite, const Masks16& from, const Masks16& to) {
  if (from.r == to.r && from.g == to.g && from.b == to.b) return;
  EachFrameRow(sprite, [&](std::uint8_t* row, int width) {
    for (int x = 0; x < width; ++x) {
      std::uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      p = RepackPixel16(p, from, to);
      std::memcpy(row + 2 * x, &p, 2);
    }
  });
}

void ConvertFrames8(CLib2dSprite* sprite, const Masks16& from, const Palette8& palette) {
  EachFrameRow(sprite, [&](std::uint8_t* row, int width) {
    // Left to right, each index lands at or before the pixel it replaces.
    std::uint16_t last = 0;
    // The last colour's index is kept so that a run of equal pixels costs one palette search; it
    // starts with the index for pixel 0 to agree with last.
    std::uint8_t last_index = NearestIndex(Expand(0, from), palette);
    for (int x = 0; x < width; ++x) {
      std::uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      if (p != last) last = p, last_index = NearestIndex(Expand(p, from), palette);
      // Index x goes to byte x while the next read is at byte 2x + 2, so a row of 100 pixels ends
      // with indices in its first 100 bytes and old data in the other 100.
      row[x] = last_index;
    }
  });
}

void ConvertLoadedSprites(const std::vector<CLib2dSprite*>& sprites) {
  for (CLib2dSprite* s : sprites)
    if (s && s->state == SPRITE_STATE_LOADED && ConvertSprite(s)) s->state = SPRITE_STATE_CONVERTED;
}
