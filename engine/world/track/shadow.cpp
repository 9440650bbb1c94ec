// The shadow test: the shadow polygon under a point, found through the visibility grid and
// cached by the caller, and the alpha of its texture at the point.
#include <cmath>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/collision_internal.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"

using collision::Corner;
using collision::CornerOf;

namespace {

constexpr std::uint32_t kFormat16Alpha4 = 10;

// Inside when every edge, taken in corner order, has the point on its inner side or on it.
bool Inside(const stTrackPolygon* p, std::uint32_t base, double x, double z) {
  // A negative cross product puts the point outside that edge. For an edge from (0, 0) to (0, 10)
  // in x-z it comes to 10x, so x = 2 passes, x = -2 fails and x = 0 counts as inside. Corners
  // wound the other way round would reject their own interior.
  const int n = p->Corners();
  for (int i = 0; i < n; ++i) {
    const Corner a = CornerOf(p, i, base), b = CornerOf(p, (i + 1) % n, base);
    if ((x - a.x) * (b.z - a.z) - (z - a.z) * (b.x - a.x) < 0.0) return false;
  }
  return true;
}

// Ignores the height in centre[1]. The test is strict, so a radius of 0 holds no point.
bool CircleHolds(float radius, const float* centre, double x, double z) {
  const double dx = x - centre[0], dz = z - centre[2];
  return dx * dx + dz * dz < double(radius) * radius;
}

// Searches list 0 alone, and the first polygon that holds the point wins. *base is written only on
// a hit, since the polygon's corner offsets mean nothing without it.
const stTrackPolygon* SearchGroup(const stTrackGroup* g, std::uint32_t mask, double x, double z, std::uint32_t* base) {
  if (!g || !CircleHolds(g->fRadius, g->vCentre, x, z)) return nullptr;
  for (std::uint32_t i = 0; i < g->ListEnd(0); ++i) {
    const stTrackObject* o = g->ppEntries[i];
    if (!(o->dwFlags & mask) || !(o->dwFlags & kObjShadowCarrier) || !CircleHolds(o->fRadius, o->vCentre, x, z)) continue;
    for (std::uint32_t k = 0; k < o->wPolygonCount; ++k)
      if (Inside(o->pFirstPolygon + k, o->dwVertexBase, x, z)) {
        *base = o->dwVertexBase;
        return o->pFirstPolygon + k;
      }
  }
  return nullptr;
}

// The groups of the grid cell at the point, or every group when the point is off the grid.
const stTrackPolygon* Search(stStaticScene* scene, std::uint32_t mask, double x, double z, std::uint32_t* base) {
  // The point has no height, so the grid is asked one unit above its own origin.
  const stVisCell* cell = nullptr;
  CVisMap* grid = scene->pVisMap.get();
  if (grid && grid->CellAt(float(x), grid->vOrigin[1] + 1.0f, float(z), &cell)) {
    // On the grid but without a cell, the search ends here and does not fall back to every group.
    if (!cell) return nullptr;
    const std::uint32_t count = cell->dwCountA + cell->dwCountB;
    for (std::uint32_t i = 0; i < count; ++i)
      if (const stTrackPolygon* p = SearchGroup(cell->ppGroups[i], mask, x, z, base)) return p;
    return nullptr;
  }
  for (std::uint32_t g = 0; g < scene->dwGroupCount; ++g)
    if (const stTrackPolygon* p = SearchGroup(&scene->pGroups[g], mask, x, z, base)) return p;
  return nullptr;
}

// Texture coordinates of the point, interpolated over the triangle of the polygon it lies in.
bool TexturePoint(const stTrackPolygon* p, std::uint32_t base, double x, double z, double* u, double* v) {
  // A quad is split along the diagonal between corners 0 and 2. With corners (0, 0), (0, 10), (10,
  // 10), (10, 0), the point (2, 8) gives 60 and keeps triangle 0, 1, 2, while (8, 2) gives -60 and
  // takes 0, 2, 3.
  int t[3] = {0, 1, 2};
  if (p->Corners() == 4) {
    const Corner c0 = CornerOf(p, 0, base), c2 = CornerOf(p, 2, base);
    if ((x - c2.x) * (c0.z - c2.z) - (z - c2.z) * (c0.x - c2.x) < 0.0) t[1] = 2, t[2] = 3;
  }
  const Corner a = CornerOf(p, t[0], base), b = CornerOf(p, t[1], base), c = CornerOf(p, t[2], base);
  // Twice the signed area in x-z; zero means the triangle has collapsed to a line and the weights
  // below would divide by zero. l1 and l2 weigh the second and third corners, and the first gets
  // what is left of 1.
  const double den = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
  if (den == 0.0) return false;
  const double l1 = ((x - a.x) * (c.z - a.z) - (c.x - a.x) * (z - a.z)) / den;
  const double l2 = ((b.x - a.x) * (z - a.z) - (x - a.x) * (b.z - a.z)) / den;
  *u = p->afU[t[0]] + l1 * (p->afU[t[1]] - p->afU[t[0]]) + l2 * (p->afU[t[2]] - p->afU[t[0]]);
  *v = p->afV[t[0]] + l1 * (p->afV[t[1]] - p->afV[t[0]]) + l2 * (p->afV[t[2]] - p->afV[t[0]]);
  return true;
}

// Row or column of a texel: the coordinate times the size, truncated, wrapped into the size.
std::uint32_t Wrap(double coord, std::uint32_t size) {
  // NaN and values too large for 31 bits become 0, which keeps the integer conversion defined. The
  // mask also wraps negatives: -0.25 at size 64 gives -16, then 48. The size must not be 0.
  double f = std::trunc(coord * size);
  if (!(std::fabs(f) < 2147483648.0)) f = 0.0;
  return std::uint32_t(std::int64_t(f) & std::int64_t(size - 1)) % size;
}

// Null while the polygon has no linked material, which _DetectShadow reports as no shadow.
const mtr_texture* FirstTexture(const stTrackPolygon* p) {
  const mtr_material* m = p->pMaterial;
  return m && m->pTexsets ? m->pTexsets->pFirst : nullptr;
}

// kNoSurface differs from kLit in that it also makes _DetectShadow drop the caller's cached
// polygon.
enum class Texel { kLit, kShadow, kNoSurface };

Texel HardwareTexel(const mtr_texture* texture, double u, double v) {
  const stTextureSlot* slot = texture->pSlot;
  while (slot && (slot->dwFlags & TEX_DISCARDED)) slot = slot->pNextLevel;
  if (!slot) return Texel::kLit;
  IDirectDrawSurface4* surface = slot->pVidSurface ? slot->pVidSurface : slot->pSysSurface;
  if (!surface) return Texel::kNoSurface;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // A failed lock counts as lit, so the cached polygon survives for the next call.
  if (surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return Texel::kLit;
  std::uint16_t texel = 0;
  if (desc.lpSurface && desc.dwWidth && desc.dwHeight) {
    const std::uint32_t row = Wrap(v, desc.dwHeight), col = Wrap(u, desc.dwWidth);
    // Rows are lPitch bytes apart, which may be more than the two bytes per texel times the width.
    std::memcpy(&texel, static_cast<const std::uint8_t*>(desc.lpSurface) + std::size_t(row) * desc.lPitch + 2 * col, 2);
  }
  // Reached even when the description was unusable, so a successful lock is always released; the
  // texel is then still 0 and reads as lit.
  surface->Unlock(nullptr);
  return (texel & 0xF000) ? Texel::kShadow : Texel::kLit;
}

Texel SoftwareTexel(const mtr_texture* texture, double u, double v) {
  if (texture->iFormat != int(kFormat16Alpha4) || !texture->pPixels || texture->iWidth <= 0 || texture->iHeight <= 0)
    return Texel::kNoSurface;
  const std::uint32_t row = Wrap(v, std::uint32_t(texture->iHeight)), col = Wrap(u, std::uint32_t(texture->iWidth));
  std::uint16_t texel;
  // Rows are packed without padding here: at width 64, row 2 and column 3 lie at byte 2 * (128 +
  // 3) = 262.
  std::memcpy(&texel, texture->pPixels + 2 * (std::size_t(row) * std::uint32_t(texture->iWidth) + col), 2);
  return (texel & 0x0F00) ? Texel::kShadow : Texel::kLit;
}

}  // namespace

extern "C" bool _DetectShadow(unsigned int& base, void** polygon, stStaticScene* scene, float x, float z,
                              bool visible_only) {
  const std::uint32_t mask = visible_only ? kObjInVisibleList : kObjMaterialsLinked;
  const stTrackPolygon* found = static_cast<const stTrackPolygon*>(*polygon);
  // A cached polygon that still holds the point skips the search, so scene and visible_only play
  // no part in choosing it.
  if (!(found && collision::HaveScene() && Inside(found, base, x, z))) {
    if (!scene->pX) return false;
    collision::UseScene(scene);
    std::uint32_t found_base = 0;
    found = Search(scene, mask, x, z, &found_base);
    // A miss leaves the caller's polygon and base as they were, so the old pair is tried again
    // next time.
    if (!found) return false;
    *polygon = const_cast<stTrackPolygon*>(found);
    // Must change together with *polygon, because Inside and TexturePoint read its corners from
    // this base.
    base = found_base;
  }
  double u, v;
  const mtr_texture* texture = FirstTexture(found);
  if (!texture || !TexturePoint(found, base, x, z, &u, &v)) return false;
  const Texel t = g_D3D.m_iRenderMode == D3DMODE_HARDWARE ? HardwareTexel(texture, u, v) : SoftwareTexel(texture, u, v);
  // Clearing the cache forces a fresh search on the next call; base may stay stale, as it is read
  // only beside a polygon.
  if (t == Texel::kNoSurface) *polygon = nullptr;
  return t == Texel::kShadow;
}
