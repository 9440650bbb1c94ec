#pragma once
// Sprites that draw into textures take the pixel layout of the texture surface, once per sprite
// at texture-load time: 16-bit surfaces get their pixels re-packed, 8-bit palettised surfaces
// (and every texture of the software rasteriser) the nearest palette index of each pixel.
#include <array>
#include <vector>

#include "engine/world/front/pixel_repack.h"

class CLib2dSprite;

// A palette colour with 8-bit components.
struct Rgb8 {
  int r, g, b;
};
using Palette8 = std::array<Rgb8, 256>;

// The nearest palette index (1-255) by squared distance; the first nearest wins.
std::uint8_t NearestIndex(const Rgb8& c, const Palette8& palette);

// Every frame surface of the sprite in place: 16-bit pixels from one layout to another, or
// 16-bit pixels of layout `from` to one index byte per pixel at the start of each row.
void ConvertFrames16(CLib2dSprite* sprite, const Masks16& from, const Masks16& to);
void ConvertFrames8(CLib2dSprite* sprite, const Masks16& from, const Palette8& palette);

// Every sprite in the loaded state that has a texture to draw into is converted into that
// texture's layout and becomes converted; the others are left for a later call.
void ConvertLoadedSprites(const std::vector<CLib2dSprite*>& sprites);
