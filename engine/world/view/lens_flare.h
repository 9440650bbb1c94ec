#pragma once
// The sun flare of a lens-flare effect texture: sun disc, halo and glare at the sun, ghosts along
// the line from the sun through the screen centre.
#include <cstdint>

class CEffectTexture;
class CViewObject;

// The flare direction of a sun and an elevation angle: heading h of the sun's (x, z), then
// (cos h sin e, cos e, sin h sin e).
void FlareDirection(const float* sun, float elevation, float* out);
// The flare's tint 0x00RRGGBB from the track polygons counted for it and the track triangles.
std::uint32_t FlareTint(std::int32_t flare_polygons, std::int32_t track_triangles);

// Draws the flare of `effect` (type 8 only) for the world-space flare direction, appending its
// sprites at vertex `first_vertex`.
void DrawLensFlare(CViewObject& view, const CEffectTexture& effect, const float* direction,
                   std::int32_t first_vertex);
