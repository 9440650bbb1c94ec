#pragma once
// The collision functions the engine exports by name: a point in the x-z plane is held on a
// current track polygon, walked across polygon edges when it moves, given the height and
// normal of the polygon under it, and stopped by edges without a neighbour (walls).
//
// The functions keep the vertex arrays of the scene last given to _InitCollision or to an
// uncached _DetectShadow, so they serve one scene at a time and are not reentrant.
#include <cstdint>

#include "engine/models/geometry/maths.h"

struct stTrackPolygon;
class stStaticScene;

// The marker fHeight holds while a walk is under way, and after one that computed no height.
constexpr std::uint32_t kCollisionNoHeightBits = 0x49466F94u;
constexpr float kCollisionNoHeight = 812793.25f;

// The caller-owned state of one moving point. The field order is the contract; pointers have
// the platform's size, so a stored copy of this record needs a form of its own.
struct coColliInfo {
  vec3 vPos;                    // x, z written by the caller before each call; y gets the height
  vec3 vPrevPos;                // where the last completed call left the point
  vec3 vNormal;                 // surface normal under the point, or the normal of the wall hit
  stTrackPolygon* pPolygon;     // null: not placed yet
  float fHeight;                // height, or kCollisionNoHeight
  stTrackPolygon* pPrevPolygon; // the polygon left by the last edge crossing
  std::int32_t iSurface;        // surface type of pPolygon, -1 .. 6
  stTrackPolygon* apRing[3];    // the last three polygons the walk stepped out of
  std::int32_t iRingIndex;      // next ring slot to write, 0-2
  std::int32_t iDepth;          // nested steps of the walk under way; 0 between calls
};

// The record of _CollisionSearchPath, laid out as coColliInfo: vPos is the target (moved to
// where the path stops), vPrevPos the start, pPolygon the polygon holding the start.
struct coColliPath : coColliInfo {};

// Depth at which a walk stops as if it had found no wall.
constexpr int kCollisionMaxDepth = 256;

extern "C" {
// Places the point (x, z) on the first polygon of the scene that holds it; false when none does.
bool _InitCollision(coColliInfo* info, stStaticScene* scene, float x, float z);
// Moves the point to vPos (x, z) with height and normal; false when a wall stopped it or the
// polygon under it gives no height (then fHeight keeps the marker).
bool _CollisionDetect(coColliInfo* info);
// The same walk without height and surface normal.
bool _CollisionDetectNoHeight(coColliInfo* info);
bool _InitCollisionLog();
// True when the straight path from the start reaches the target.
bool _CollisionSearchPath(coColliPath* path);
// Whether (x, z) lies in shadow; `polygon` and `base` are the caller's cache of the last shadow
// polygon and its vertex base. `visible_only` looks at the track objects of the view being
// built (flag 0x8000) rather than those linked by their model group (flag 1).
bool _DetectShadow(unsigned int& base, void** polygon, stStaticScene* scene, float x, float z, bool visible_only);
}
