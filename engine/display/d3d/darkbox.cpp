// CDarkbox: a translucent rectangle over the layer's one-colour texture slots.
#include "engine/display/d3d/darkbox.h"
#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/unit_range.h"

namespace {

// The whole part of 255 x the component.
std::uint32_t Byte(float component) { return std::uint32_t(UnitRange(component) * 255.0f); }

}  // namespace

// Packs the components as 0xAARRGGBB, so red 1.0 with alpha 0.5 and no green or blue gives
// 0x7FFF0000, as 127.5 loses its fraction.
CDarkbox::CDarkbox(float red, float green, float blue, float alpha)
    : valid(0),
      color(Byte(alpha) << 24 | Byte(red) << 16 | Byte(green) << 8 | Byte(blue)),
      slot(g_D3D.CreateSolidTexture(UnitRange(red), UnitRange(green), UnitRange(blue), UnitRange(alpha))) {
  // The whole "or" is the condition of the choice. Software mode accepts a null slot, which is why
  // Release returns early in that mode and has no slot to give back.
  valid = slot != nullptr || g_D3D.m_iRenderMode == D3DMODE_SOFTWARE ? 1 : 0;
}

void CDarkbox::Release() {
  if (!valid || g_D3D.m_iRenderMode == D3DMODE_SOFTWARE) return;
  g_D3D.ReleaseSolidTexture(slot);
  slot = nullptr;
}

bool CDarkbox::Draw(int x, int y, int width, int height) {
  if (!valid) return false;
  const stTranslucentBox box{valid, color, slot};
  g_D3D.DrawTranslucentBox(&box, x, y, width, height);
  return true;
}
