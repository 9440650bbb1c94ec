#pragma once
// The object pass of a view: every visible rigid model and model-library instance, far to near,
// each with the shadow its distance calls for (projected through the shadow texture near the
// camera, a far-distance shadow model or flat quad farther away or in software mode).
#include <cstdint>

#include "engine/world/view/shadow.h"
#include "engine/world/view/visible_list.h"

class CViewObject;
class CWorld;
class CWorldObject;
struct stQuadRecord;

// Shadow positions of RenderShadowTexture.
constexpr std::int32_t kShadowLastPart = -1;
constexpr std::int32_t kShadowOnlyPart = -2;
// The marker a model-library instance sets on its shadow model when it is seen this frame.
constexpr std::uint32_t kShadowModelSeen = 0x8000u;
// Instance flag: drawn with intensity lighting (the draw mode is this bit).
constexpr std::uint32_t kInstanceLighting = 0x2u;

// Everything the pass draws goes through these calls, in the order the pass makes them; tests
// record them. The defaults draw.
class CObjectPassCalls {
 public:
  virtual ~CObjectPassCalls() = default;
  // `count` consecutive entries of one rigid model.
  virtual void DrawRigidModel(CViewObject& view, const float* sun, float level, std::int32_t first_vertex,
                              stVisibleEntry* entries, std::int32_t count);
  // One instance entry; `mode` is the instance's lighting bit.
  virtual void DrawObject(CViewObject& view, const float* sun, float level, std::int32_t first_vertex,
                          const stVisibleEntry& entry, std::int32_t mode);
  virtual void DrawFlatShadow(CViewObject& view, const float* sun, std::int32_t first_vertex, stQuadRecord& quad);
  virtual void ShadowBounds(CWorld* world, const float* sun, int mode, const stShadowPart& part, float* rect);
  virtual void RenderShadowTexture(CViewObject& view, CWorld* world, const float* sun, std::int32_t first_vertex,
                                   float* rect, std::int32_t position, const stShadowPart& part);
  virtual void DrawProjectedShadow(CViewObject& view, CWorld* world, const float* sun, std::int32_t first_vertex,
                                   const float* rect, const float* caster);
};

// Runs the pass over the view's visible list and depth buckets, appending from `first_vertex`.
void DrawObjects(CViewObject& view, CWorld* world, const float* sun, float level, std::int32_t first_vertex,
                 CObjectPassCalls& calls);
void DrawObjects(CViewObject& view, CWorld* world, const float* sun, float level, std::int32_t first_vertex);

// The handle that is drawn as a shadow beyond the shadow distance: the shadow model's second
// shadow, or the shadow model itself when it was attached alone; quads and other kinds are their
// own far shadow.
CWorldObject* FarShadow(CWorldObject* shadow);
