#pragma once
// What the collision walk and the shadow test share: the current vertex arrays and corners.
#include <cstdint>

struct stTrackPolygon;
class stStaticScene;

namespace collision {

// The vertex arrays of the scene last given to _InitCollision or an uncached _DetectShadow.
extern const float* g_x;
extern const float* g_y;
extern const float* g_z;

void UseScene(const stStaticScene* scene);
bool HaveScene();

struct Corner {
  double x, y, z;
  double At(int k) const { return k == 0 ? x : k == 1 ? y : z; }
};

// Corner i of a polygon, its offset taken from `base`.
Corner CornerOf(const stTrackPolygon* p, int i, std::uint32_t base);

}  // namespace collision
