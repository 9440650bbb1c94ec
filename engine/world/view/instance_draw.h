#pragma once
// Model-library instance drawing: the instance's level-of-detail model, its meshes transformed
// (rigid, camera-facing and skinned) into the frame's arrays, then emitted texture by texture
// with an environment pass.
#include <cstdint>

#include "engine/models/geometry/maths.h"

class CViewObject;
struct stVisibleEntry;
struct ml_modelinfo;
struct ml_level;
struct ml_head;
struct mtr_material;
struct mtr_texture;
class CEffectTexture;

// Draw modes.
constexpr std::int32_t kInstanceNormal = 0;  // flat instance colour, fogged
constexpr std::int32_t kInstanceLit = 1;     // per-vertex sun intensity with the material factors
constexpr std::int32_t kInstanceSky = 2;     // flat, unfogged, clipped vertices at the far end

// Instance flags.
constexpr std::uint32_t kInstanceVisibleUndrawn = 0x4u;  // cleared when drawn
constexpr std::uint32_t kInstanceLitMeshes = 0x800u;
constexpr std::uint32_t kInstanceGhost = 0x10000u;
constexpr std::uint32_t kInstanceEnvMeshes = 0x80000u;
// Polygon flag (the model polygon's word 12).
constexpr std::uint32_t kInstancePolygonEnvironment = 0x10000u;

// Draws the instance of a visible entry (kind 1 or 3, item the ml_modelinfo) from vertex
// `first_vertex` on. The object pass advances past the entry itself.
void DrawObject(CViewObject& view, const stVisibleEntry& entry, const float* sun, float level,
                std::int32_t first_vertex, std::int32_t mode);
// The same with the instance's environment effect texture (found in the view's world by the
// form above).
void DrawObject(CViewObject& view, const stVisibleEntry& entry, const float* sun, float level,
                std::int32_t first_vertex, std::int32_t mode, const CEffectTexture* effect);

// A mesh is drawn in a view of this detail level when it carries bit 0 and bit 12 + detail.
std::uint32_t DetailMask(std::int32_t detail);
// The model drawn: the level-of-detail table's entry for the current level, else the instance.
ml_level* InstanceLevel(ml_modelinfo& instance);
// The instance colour at a light level: red, green and blue x level / 255 (truncated, held in
// 0..255), alpha kept.
std::uint32_t InstanceColour(std::uint32_t colour, float level);
// The texture of a multi-frame material at an instance frame index, held at the last frame.
mtr_texture* InstanceFrameTexture(const mtr_material* material, std::int32_t frame);

// One drawn mesh, in the order its polygons are emitted.
struct stMeshEntry {
  ml_head* pMesh;
  std::int32_t iFirst;  // its first vertex in the frame's arrays
};
// The two models whose named meshes are emitted in exchanged order; false for any other model.
bool SwapNamedMeshes(std::uint32_t model_id, stMeshEntry* entries, std::int32_t count);

// Skinned vertices in view space: every bone of the level that influences `mesh` adds weight x
// (bone skinning x view) x vertex to `out` (x, y, z, w per vertex), which starts cleared.
// Vertices no bone reaches stay at 0.
void SkinMeshPositions(const ml_level& level, const ml_head& mesh, const mat4& view, float* out);
