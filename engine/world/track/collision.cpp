// The polygon walk, its height and wall computations, placement and the path search. All
// intermediates are doubles: the tolerances assume more precision than the stored floats.
#include "engine/world/track/collision.h"

#include <cmath>

#include "engine/world/track/collision_internal.h"
#include "engine/world/track/static_scene.h"

namespace collision {

const float* g_x = nullptr;
const float* g_y = nullptr;
const float* g_z = nullptr;

void UseScene(const stStaticScene* scene) {
  g_x = scene->pX;
  g_y = scene->pY;
  g_z = scene->pZ;
}

bool HaveScene() { return g_x && g_y && g_z; }

Corner CornerOf(const stTrackPolygon* p, int i, std::uint32_t base) {
  const std::uint32_t v = base + p->awCorner[i];
  return Corner{g_x[v], g_y[v], g_z[v]};
}

namespace {

constexpr double kInsideTolerance = 0.002;
constexpr double kSteepSlope = 1e10;
constexpr double kSlopeDx = 0.0001;
constexpr int kGuardDepth = 40;

enum class Step { kClear, kWall, kNoHeight };

double EdgeCross(const Corner& a, const Corner& b, double px, double pz) {
  return (pz - a.z) * (b.x - a.x) - (px - a.x) * (b.z - a.z);
}

double Cross2(double ux, double uz, double vx, double vz) { return ux * vz - uz * vx; }

// First edge (corner i to i + 1, the last closing to 0) beyond which (x, z) lies, or -1.
int FirstEdgeBeyond(const stTrackPolygon* q, double x, double z) {
  const int n = q->Corners();
  for (int i = 0; i < n; ++i) {
    const Corner a = CornerOf(q, i, q->dwVertexBase), b = CornerOf(q, (i + 1) % n, q->dwVertexBase);
    if (EdgeCross(a, b, x, z) >= kInsideTolerance) return i;
  }
  return -1;
}

double Slope(double dx, double dz) { return std::fabs(dx) < kSlopeDx ? kSteepSlope : dz / dx; }

// Where the line through `from` and `to` meets the line through a and b; parallel lines leave
// the point at `from`.
void CrossLines(const vec3& from, vec3* to, const Corner& a, const Corner& b) {
  const double m1 = Slope(double(to->x) - from.x, double(to->z) - from.z);
  const double m2 = Slope(b.x - a.x, b.z - a.z);
  if (m1 == m2) {
    to->x = from.x;
    to->z = from.z;
    return;
  }
  const double c1 = from.z - m1 * from.x, c2 = a.z - m2 * a.x;
  to->x = float((c1 - c2) / (m2 - m1));
  to->z = float((c1 * m2 - c2 * m1) / (m2 - m1));
}

bool LeadsTo(TrackLink link, const stTrackPolygon* target) {
  if (!LinkIsList(link)) return LinkPolygon(link) == target;
  for (stTrackPolygon* const* p = LinkList(link); *p; ++p)
    if (*p == target) return true;
  return false;
}

// Of a link-table list, the candidate whose edge back to `from` the line from `origin` through
// `toward` separates; the last candidate when none does; null for an empty list.
stTrackPolygon* ResolveList(TrackLink link, const stTrackPolygon* from, const vec3& origin, const vec3& toward) {
  const double mx = double(toward.x) - origin.x, mz = double(toward.z) - origin.z;
  stTrackPolygon* last = nullptr;
  for (stTrackPolygon* const* c = LinkList(link); *c; ++c) {
    last = *c;
    const int n = last->Corners();
    for (int j = 0; j < n; ++j) {
      if (!LeadsTo(last->apLink[j], from)) continue;
      const Corner a = CornerOf(last, j, last->dwVertexBase), b = CornerOf(last, (j + 1) % n, last->dwVertexBase);
      const double ca = Cross2(mx, mz, a.x - origin.x, a.z - origin.z);
      const double cb = Cross2(mx, mz, b.x - origin.x, b.z - origin.z);
      if (ca * cb <= 0.0) return last;
      break;
    }
  }
  return last;
}

stTrackPolygon* Follow(TrackLink link, const stTrackPolygon* from, const vec3& origin, const vec3& toward) {
  return LinkIsList(link) ? ResolveList(link, from, origin, toward) : LinkPolygon(link);
}

vec3 Unit(double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  return vec3{float(x / len), float(y / len), float(z / len)};
}

// The normalised (dz, dy, -dx) of the edge from corner e to the next one.
vec3 WallNormal(const stTrackPolygon* q, int e) {
  const Corner a = CornerOf(q, e, q->dwVertexBase), b = CornerOf(q, (e + 1) % q->Corners(), q->dwVertexBase);
  return Unit(b.z - a.z, b.y - a.y, -(b.x - a.x));
}

bool TriangleSurface(const stTrackPolygon* q, double x, double z, double* height, vec3* normal) {
  const Corner c0 = CornerOf(q, 0, q->dwVertexBase), c1 = CornerOf(q, 1, q->dwVertexBase),
               c2 = CornerOf(q, 2, q->dwVertexBase);
  const double ex = c1.x - c0.x, ey = c1.y - c0.y, ez = c1.z - c0.z;
  const double fx = c2.x - c0.x, fy = c2.y - c0.y, fz = c2.z - c0.z;
  double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(len > 0.0)) return false;
  nx /= len, ny /= len, nz /= len;
  if (!(std::fabs(ny) > 0.0)) return false;  // upright: no height over the point
  *height = -(nx * x + nz * z - (nx * c0.x + ny * c0.y + nz * c0.z)) / ny;
  *normal = vec3{float(nx), float(ny), float(nz)};
  return true;
}

// t of the quad's bilinear form through (x, z); false when there is none.
bool QuadT(double a, double b, double c, double* t) {
  if (a == 0.0 && b == 0.0) return false;
  if (a == 0.0) {
    *t = -c / b;
    return true;
  }
  const double d = b * b - 4.0 * a * c;
  if (d < 0.0) return false;
  const double root = std::sqrt(d);
  const double t1 = (root - b) / (2.0 * a), t2 = (-b - root) / (2.0 * a);
  const bool t1_in = t1 >= 0.0 && t1 <= 1.0, t2_in = t2 >= 0.0 && t2 <= 1.0;
  *t = (t1_in || (!t2_in && std::fabs(t1 - 0.5) < std::fabs(t2 - 0.5))) ? t1 : t2;
  return true;
}

bool QuadSurface(const stTrackPolygon* q, double x, double z, double* height, vec3* normal) {
  Corner c[4];
  for (int i = 0; i < 4; ++i) c[i] = CornerOf(q, i, q->dwVertexBase);
  const double ex = c[2].x - c[1].x, ez = c[2].z - c[1].z;  // E = C2 - C1
  const double fx = c[3].x - c[0].x, fz = c[3].z - c[0].z;  // F = C3 - C0
  const double gx = c[0].x - c[1].x, gz = c[0].z - c[1].z;  // G = C0 - C1
  const double px = x - c[1].x, pz = z - c[1].z;
  const double a = Cross2(fx - ex, fz - ez, gx, gz);
  const double b = Cross2(px, pz, fx - ex, fz - ez) - Cross2(gx, gz, ex, ez);
  const double cc = Cross2(px, pz, ex, ez);
  double t, s;
  if (!QuadT(a, b, cc, &t)) return false;
  const double dz = (ez - fz) * t - ez, dx = (ex - fx) * t - ex;
  if (dz != 0.0)
    s = (t * gz - pz) / dz;
  else if (dx != 0.0)
    s = (t * gx - px) / dx;
  else
    return false;
  const double y0 = c[0].y, y1 = c[1].y, y2 = c[2].y, y3 = c[3].y;
  *height = (1.0 - t) * (y1 + s * (y2 - y1)) + t * (y0 + s * (y3 - y0));
  // dP/ds and dP/dt of P(s, t) = (1 - t)(C1 + s E) + t (C0 + s F), in 3D.
  double ds[3], dt[3];
  for (int k = 0; k < 3; ++k) {
    const double v0 = c[0].At(k), v1 = c[1].At(k), v2 = c[2].At(k), v3 = c[3].At(k);
    ds[k] = (1.0 - t) * (v2 - v1) + t * (v3 - v0);
    dt[k] = (v0 + s * (v3 - v0)) - (v1 + s * (v2 - v1));
  }
  const double nx = ds[1] * dt[2] - ds[2] * dt[1], ny = ds[2] * dt[0] - ds[0] * dt[2], nz = ds[0] * dt[1] - ds[1] * dt[0];
  if (!(nx * nx + ny * ny + nz * nz > 0.0)) return false;
  *normal = Unit(nx, ny, nz);
  return true;
}

bool SurfaceAt(const stTrackPolygon* q, double x, double z, double* height, vec3* normal) {
  return q->Corners() == 4 ? QuadSurface(q, x, z, height, normal) : TriangleSurface(q, x, z, height, normal);
}

// Oscillation guard and depth cap of one level, before it steps into a neighbour: true when
// the walk ends here as if no wall had been met.
bool WalkEnds(coColliInfo* ci, stTrackPolygon* q) {
  if (ci->iRingIndex < 0 || ci->iRingIndex > 2) ci->iRingIndex = 0;
  ci->apRing[ci->iRingIndex] = q;
  if (ci->iDepth >= kCollisionMaxDepth) return true;
  if (ci->iDepth > kGuardDepth && q == ci->apRing[(ci->iRingIndex + 1) % 3]) return true;
  ci->iRingIndex = (ci->iRingIndex + 1) % 3;
  return false;
}

Step WalkLevel(coColliInfo* ci, bool with_height);

// Steps 2 to 4 of a level: the crossed edge and, through a neighbour, the deeper levels.
// `*ended` is set when the guard ended the walk; `*wall_edge` names a wall edge of this level.
Step CrossEdges(coColliInfo* ci, stTrackPolygon* q, bool with_height, bool* ended, int* wall_edge) {
  const int e = FirstEdgeBeyond(q, ci->vPos.x, ci->vPos.z);
  if (e < 0) return Step::kClear;
  const TrackLink link = q->apLink[e];
  if (!link) {
    CrossLines(ci->vPrevPos, &ci->vPos, CornerOf(q, e, q->dwVertexBase),
               CornerOf(q, (e + 1) % q->Corners(), q->dwVertexBase));
    *wall_edge = e;
    return Step::kWall;
  }
  if (WalkEnds(ci, q)) {
    *ended = true;
    return Step::kClear;
  }
  ci->pPrevPolygon = q;
  stTrackPolygon* next = Follow(link, q, ci->vPrevPos, ci->vPos);
  if (!next) {
    ci->pPolygon = q;
    return Step::kClear;
  }
  ci->pPolygon = next;
  return WalkLevel(ci, with_height);
}

Step WalkLevel(coColliInfo* ci, bool with_height) {
  ++ci->iDepth;
  stTrackPolygon* q = ci->pPolygon;
  ci->fHeight = kCollisionNoHeight;
  bool ended = false;
  int wall_edge = -1;
  const Step crossed = CrossEdges(ci, q, with_height, &ended, &wall_edge);
  if (crossed == Step::kNoHeight || ended) return crossed;
  const bool wall = crossed == Step::kWall;
  if (!with_height) {
    ci->iDepth = 0;
    if (wall_edge >= 0) ci->vNormal = WallNormal(q, wall_edge);
  } else if (ci->fHeight == kCollisionNoHeight) {
    ci->iDepth = 0;
    double height;
    vec3 normal;
    if (!SurfaceAt(q, ci->vPos.x, ci->vPos.z, &height, &normal)) return Step::kNoHeight;
    ci->fHeight = float(height);
    ci->vPos.y = ci->fHeight;
    ci->vNormal = normal;
    if (wall) {
      if (wall_edge >= 0) ci->vNormal = WallNormal(q, wall_edge);
      return Step::kWall;
    }
  }
  ci->vPrevPos = ci->vPos;
  ci->iSurface = PolygonSurface(ci->pPolygon->dwFlags);
  return wall ? Step::kWall : Step::kClear;
}

bool Walk(coColliInfo* ci, bool with_height) {
  if (!ci->pPolygon || !HaveScene()) return false;
  const Step result = WalkLevel(ci, with_height);
  ci->iDepth = 0;
  return result == Step::kClear;
}

bool CircleHolds(float radius, const float* centre, double x, double z) {
  const double dx = x - centre[0], dz = z - centre[2];
  return dx * dx + dz * dz < double(radius) * radius;
}

bool HoldsWithTolerance(const stTrackPolygon* p, double x, double z) { return FirstEdgeBeyond(p, x, z) < 0; }

// Edge parameter of the segment's crossing with the edge a-b; false when they are parallel.
bool SegmentCrossing(const Corner& a, const Corner& b, const vec3& start, const vec3& target, double* t) {
  const double dx = double(target.x) - start.x, dz = double(target.z) - start.z;
  const double den = Cross2(b.x - a.x, b.z - a.z, dx, dz);
  if (den == 0.0) return false;
  *t = Cross2(double(start.x) - a.x, double(start.z) - a.z, dx, dz) / den;
  return true;
}

bool InUnit(double t) { return t >= 0.0 && t <= 1.0; }

// A polygon of a surface the path may not enter: the target moves to where the path came in.
bool StopAtEntry(coColliPath* cp, const stTrackPolygon* q) {
  const int n = q->Corners();
  for (int i = 0; i < n; ++i) {
    const Corner a = CornerOf(q, i, q->dwVertexBase), b = CornerOf(q, (i + 1) % n, q->dwVertexBase);
    double t;
    if (!(EdgeCross(a, b, cp->vPrevPos.x, cp->vPrevPos.z) > 0.0)) continue;
    if (!SegmentCrossing(a, b, cp->vPrevPos, cp->vPos, &t) || !InUnit(t)) continue;
    cp->vPos.x = float(a.x + t * (b.x - a.x));
    cp->vPos.z = float(a.z + t * (b.z - a.z));
    return true;
  }
  return false;
}

bool SearchLevel(coColliPath* cp, int depth) {
  stTrackPolygon* q = cp->pPolygon;
  const std::int32_t surface = PolygonSurface(q->dwFlags);
  if ((surface < 0 || surface > 2) && StopAtEntry(cp, q)) return false;
  const int n = q->Corners();
  for (int i = 0; i < n; ++i) {
    const Corner a = CornerOf(q, i, q->dwVertexBase), b = CornerOf(q, (i + 1) % n, q->dwVertexBase);
    double t;
    if (EdgeCross(a, b, cp->vPos.x, cp->vPos.z) < kInsideTolerance) continue;
    if (!SegmentCrossing(a, b, cp->vPrevPos, cp->vPos, &t) || !InUnit(t)) continue;
    const TrackLink link = q->apLink[i];
    if (!link) {
      CrossLines(cp->vPrevPos, &cp->vPos, a, b);
      return false;
    }
    stTrackPolygon* next = Follow(link, q, cp->vPrevPos, cp->vPos);
    if (!next || depth + 1 >= kCollisionMaxDepth) return true;
    cp->pPolygon = next;
    return SearchLevel(cp, depth + 1);
  }
  return true;
}

}  // namespace

}  // namespace collision

using namespace collision;

extern "C" bool _InitCollision(coColliInfo* ci, stStaticScene* scene, float x, float z) {
  for (auto& r : ci->apRing) r = nullptr;
  ci->iRingIndex = 0;
  ci->iDepth = 0;
  if (!scene->pX) return false;
  UseScene(scene);
  for (std::uint32_t g = 0; g < scene->dwGroupCount; ++g) {
    const stTrackGroup& group = scene->pGroups[g];
    if (!CircleHolds(group.fRadius, group.vCentre, x, z)) continue;
    for (std::uint32_t i = 0; i < group.ListEnd(0); ++i) {
      const stTrackObject* object = group.ppEntries[i];
      if (!CircleHolds(object->fRadius, object->vCentre, x, z)) continue;
      for (std::uint32_t k = 0; k < object->wPolygonCount; ++k) {
        stTrackPolygon* p = object->pFirstPolygon + k;
        if (!PolygonLinked(p->dwFlags) || !HoldsWithTolerance(p, x, z)) continue;
        ci->vPos = ci->vPrevPos = vec3{x, 0.0f, z};
        ci->vNormal = vec3{0.0f, 1.0f, 0.0f};
        ci->pPolygon = ci->pPrevPolygon = p;
        ci->iSurface = PolygonSurface(p->dwFlags);
        ci->fHeight = 0.0f;
        return true;
      }
    }
  }
  return false;
}

extern "C" bool _CollisionDetect(coColliInfo* ci) { return Walk(ci, true); }

extern "C" bool _CollisionDetectNoHeight(coColliInfo* ci) { return Walk(ci, false); }

extern "C" bool _InitCollisionLog() { return true; }

extern "C" bool _CollisionSearchPath(coColliPath* cp) {
  if (!cp->pPolygon || !HaveScene()) return false;
  return SearchLevel(cp, 0);
}
