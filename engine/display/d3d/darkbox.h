#pragma once
// A translucent coloured rectangle that the display object creates, draws and destroys by handle.
#include <cstdint>

#include "engine/display/d3d/d3d_textures.h"

class CDarkbox {
 public:
  // Components 0-1. Valid once it has a one-colour texture slot, and always in the software mode.
  CDarkbox(float red, float green, float blue, float alpha);
  // Frees the box's texture slot; the caller then deletes the object.
  void Release();
  // False when the box is not valid, else true after drawing.
  bool Draw(int x, int y, int width, int height);

  std::int32_t valid;
  std::uint32_t color;  // 0xAARRGGBB
  stTextureSlot* slot;
};
