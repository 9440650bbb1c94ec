/*
 * Passes a sun angle on to a flare texture's frame table.
 */
#include "engine/world/scene/effect_texture.h"

#include "engine/world/scene/flare_table.h"

bool CEffectTexture::SetFlareParam(float angle) {
  if ((iFlags & ~kFlare) != 0 || !pFlare) return false;
  pFlare->fSunElevation = angle;
  return true;
}
