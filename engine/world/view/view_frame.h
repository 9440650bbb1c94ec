#pragma once
// The engine's per-frame loop over its views and the picking that runs the same passes.
#include <cstdint>

#include "engine/world/zolvane.h"

class CViewObject;
struct stRigidModel;

// The handle of a rigid model of the world (models of one id share the id); null when none.
CWorldObject* RigidPickHandle(CWorld* world, const stRigidModel* model);

// Draws every active view with a camera, in list order (ascending priority).
void RenderViews(CViewObject* views, CWorld* world);
// The engine's frame counter for the frame being drawn, handed over before its views are drawn:
// the model passes alternate their environment lists by its parity.
void SetDrawnFrame(std::int32_t counter);
std::int32_t DrawnFrame();

// The object under a screen point, the nearest of the track's polygons and the rigid models':
// for the track the group's handle and the track object, for a rigid model its handle and the
// node; the polygon's number when asked. False when nothing lies under it.
bool PickObjectInView(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y, CWorldObject** object,
                      void** part, std::int32_t* polygon, std::int32_t* fourth);
// The track polygon under a screen point, its number in the track and its corner nearest to
// the point (-1 when its first three corners are one vertex).
bool PickPolygonInView(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y, void** model,
                       void** polygon, std::int32_t* index, std::int32_t* corner);
