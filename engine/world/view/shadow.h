#pragma once
// Shadows of models. A projected shadow draws its caster from the sun into the display layer's
// render-to-texture target and lays that texture over the track polygons beneath it; a flat
// shadow is a textured blob of two quads on the ground under a quad object.
#include <cstdint>
#include <vector>

#include "engine/world/view/visible_list.h"

class CViewObject;
class CWorld;
struct ml_modelinfo;
struct mtr_material;
struct stQuadRecord;
struct stRigidModel;

// Part entries one caster part holds; nodes beyond them cast nothing.
constexpr int kShadowPartEntries = 16;
// Track objects that can receive one projected shadow; the rest get none of it.
constexpr int kShadowReceivers = 512;
// Track polygons that show projected shadows.
constexpr std::uint32_t kPolyShadowReceiver = 0x40000u;
// Extra clip bits of a receiver vertex outside the shadow texture.
constexpr std::uint32_t kClipShadowVLow = 0x200, kClipShadowVHigh = 0x400;
constexpr std::uint32_t kClipShadowULow = 0x800, kClipShadowUHigh = 0x1000;
constexpr std::uint32_t kClipShadowOutside = 0x1E00;
// Bounds modes.
constexpr int kShadowBoundsBones = 1;  // the rider's bone box
constexpr int kShadowBoundsParts = 4;  // each part entry's box

// The temporary part entries of one caster part: kind 4, the node, its level-0 polygons, their
// first vertex in the node's arrays and their count.
struct stShadowPart {
  stVisibleEntry aEntries[kShadowPartEntries];
  std::int32_t iCount = 0;
  stRigidModel* pModel = nullptr;
  // The material table of the model's library (a polygon's second word indexes it).
  const std::vector<mtr_material*>* pMaterials = nullptr;
  // The instance whose bone box bounds the part in mode 1.
  ml_modelinfo* pRider = nullptr;
};

// The level-0 polygon blocks of the model's nodes that have polygons (root first, then the node
// array), at most kShadowPartEntries of them. Returns the count.
std::int32_t CollectShadowParts(stRigidModel& model, const std::vector<mtr_material*>* materials,
                                stShadowPart& out);

// A rectangle to grow: minima at the largest float, maxima at its negative.
void ResetShadowRectangle(float* rect);
// The light-space x and y of a point (axes of the normalised sun, 0.001 added to every length).
void LightSpaceXY(const float* sun, float x, float y, float z, float* lx, float* ly);
// Grows the rectangle (min x, min y, max x, max y): mode 4 with every entry's box corners through
// its world matrix, mode 1 with the rider's bone box; other modes change nothing.
void ShadowBounds(CWorld* world, const float* sun, int mode, const stShadowPart& part, float* rect);

// Texel of a light-space coordinate: (l - c) k + 64 across, 64 - (l - c) k down, held in 1..126.
float ShadowTexelX(float lx, float cx, float kx);
float ShadowTexelY(float ly, float cy, float ky);

// Draws the part into the shadow texture: position 0 or -2 starts the texture, -1 or -2 finishes
// it and rewrites the rectangle as centre x, centre y, 1 / width, 1 / height. The main device and
// its state cache are current again on return.
void RenderShadowTexture(CViewObject& view, CWorld* world, const float* sun, std::int32_t first_vertex,
                         float* rect, std::int32_t position, const stShadowPart& part);
// Lays the shadow texture over the receiving track polygons around the caster; `rect` is the
// rewritten rectangle.
void DrawProjectedShadow(CViewObject& view, CWorld* world, const float* sun, std::int32_t first_vertex,
                         const float* rect, const float* caster);

// The six ground points of a quad's flat shadow (stored in the quad).
void FlatShadowPoints(stQuadRecord& quad, const float* sun);
// Draws the flat shadow of a quad object with its library's texture.
void DrawFlatShadow(CViewObject& view, const float* sun, std::int32_t first_vertex, stQuadRecord& quad);
