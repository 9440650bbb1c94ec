// Vertex normals and unsharing of the track's vertices, for drawing.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "engine/world/track/static_scene.h"
#include "platform/win32/message_box.h"

namespace {

// Positions are widened to double for the arithmetic, and only the finished normal is narrowed to
// float.
struct V3 {
  double x, y, z;
};

V3 Sub(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back as zero, which callers use as the sign of a degenerate face or a
// missing normal.
V3 Unit(V3 a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0.0 ? V3{a.x / l, a.y / l, a.z / l} : V3{0, 0, 0};
}

constexpr double kNear = 0.05;
constexpr double kRootBias = 0.001;  // added under the root of every distance test
// With the bias under the root, the true limit is a length of about 0.0387, as 0.05 squared less
// 0.001 is 0.0015. A zero vector measures about 0.032 and still counts as short.
bool Short(V3 a) { return std::sqrt(Dot(a, a) + kRootBias) < kNear; }

// Builds a vertex normal by summing the face normals of polygons that touch the vertex's position,
// across all track objects whose spheres overlap. Matching by position lets separately stored
// vertices at the same place blend.
class NormalBuilder {
 public:
  explicit NormalBuilder(stStaticScene& s) : s_(s) {}

  V3 Vertex(std::uint32_t i) const { return V3{s_.pX[i], s_.pY[i], s_.pZ[i]}; }
  V3 Corner(const stTrackPolygon& p, int c, std::uint32_t base) const { return Vertex(base + p.awCorner[c]); }

  // Near a corner, or on an edge: the offset lies along the edge (for every non-zero edge
  // component, the offset is that component's fraction 0..1 of it) and points the same way.
  bool Adjacent(V3 v, const stTrackPolygon& p, std::uint32_t base) const {
    // The edge test also finds a vertex lying partway along a neighbour's edge, where no corner
    // matches. The modulo closes the outline from the last corner to the first.
    const int n = p.Corners();
    for (int c = 0; c < n; ++c)
      if (Short(Sub(v, Corner(p, c, base)))) return true;
    for (int c = 0; c < n; ++c) {
      const V3 a = Corner(p, c, base), e = Sub(Corner(p, (c + 1) % n, base), a), o = Sub(v, a);
      if (OnEdge(o, e)) return true;
    }
    return false;
  }

  static bool OnEdge(V3 o, V3 e) {
    const double oc[3] = {o.x, o.y, o.z}, ec[3] = {e.x, e.y, e.z};
    bool any = false;
    for (int k = 0; k < 3; ++k) {
      // An offset along an axis where the edge has no extent is caught by the cross product below.
      // For edge (2, 0, 0), offset (1, 0, 0) passes, while (1, 1, 0) gives a cross product of
      // length 0.71 and fails.
      if (ec[k] == 0.0) continue;
      const double f = oc[k] / ec[k];
      if (!(f >= 0.0 && f <= 1.0)) return false;
      any = true;
    }
    // An edge of no length never sets any, so it matches nothing. Both vectors are unit length, so
    // the tolerance is an angle and the allowed distance grows away from the corner.
    return any && Short(Cross(Unit(o), Unit(e)));
  }

  // Uses the first three corners only, and their order decides which way the normal points.
  // Corners in one line give a zero normal.
  V3 FaceNormal(const stTrackPolygon& p, std::uint32_t base) const {
    const V3 c0 = Corner(p, 0, base);
    return Unit(Cross(Sub(Corner(p, 1, base), c0), Sub(Corner(p, 2, base), c0)));
  }

  const char* Name(const stTrackObject& o, const char* table) const { return table ? table + std::size_t(o.dwCode) * 64 : ""; }
  bool Fronda(const stTrackObject& o) const { return std::strstr(Name(o, s_.pNameTable1), "fronda") != nullptr; }

  static bool Overlap(const stTrackObject& a, const stTrackObject& b) {
    const V3 d{double(a.vCentre[0]) - b.vCentre[0], double(a.vCentre[1]) - b.vCentre[1], double(a.vCentre[2]) - b.vCentre[2]};
    // An object overlaps itself whenever its radius is above zero, which is how its own polygons
    // enter the sum. Spheres that merely touch do not overlap.
    return double(a.fRadius) + b.fRadius > std::sqrt(Dot(d, d));
  }

  // The first polygon of the track object that uses the vertex.
  const stTrackPolygon* OwnPolygon(const stTrackObject& o, std::uint32_t v) const {
    for (std::uint32_t k = 0; k < o.wPolygonCount; ++k) {
      const stTrackPolygon& p = o.pFirstPolygon[k];
      for (int c = 0; c < p.Corners(); ++c)
        if (o.dwVertexBase + p.awCorner[c] == v) return &p;
    }
    return nullptr;
  }

  void VertexNormal(const stTrackObject& own, std::uint32_t v) {
    const stTrackPolygon* mine = OwnPolygon(own, v);
    // A vertex that no polygon of the object uses keeps the normal it had.
    if (!mine) return;
    const V3 at = Vertex(v);
    // A zero reference switches off the angle test below, so a "fronda" object accepts every
    // touching face.
    const V3 reference = Fronda(own) ? V3{0, 0, 0} : FaceNormal(*mine, own.dwVertexBase);
    V3 sum{0, 0, 0};
    for (std::uint32_t j = 0; j < s_.dwObjectCount; ++j) {
      const stTrackObject& other = s_.pObjects[j];
      if (!Overlap(own, other)) continue;
      const bool marked = Fronda(other);
      for (std::uint32_t k = 0; k < other.wPolygonCount; ++k) {
        const stTrackPolygon& p = other.pFirstPolygon[k];
        if (!Adjacent(at, p, other.dwVertexBase)) continue;
        // Faces of "fronda" objects add nothing to any sum. Their own vertices therefore get a
        // normal only from other objects they touch, and the rest stay zero for LendFrondaNormals
        // to fill.
        const V3 n = marked ? V3{0, 0, 0} : FaceNormal(p, other.dwVertexBase);
        // A face counts when it lies within about 78 degrees of the reference (cosine above 0.2),
        // which keeps sharp creases from being smoothed. The other two cases let zero normals and
        // a missing reference through.
        if (Dot(n, reference) > 0.2 || Dot(n, n) < 0.01 || Dot(reference, reference) < 0.01)
          sum = V3{sum.x + n.x, sum.y + n.y, sum.z + n.z};
      }
    }
    // Each face weighs the same whatever its area. If nothing was added or the faces cancel out,
    // the result is zero.
    const V3 u = Unit(sum);
    float* out = &s_.pNormals[std::size_t(v) * 3];
    out[0] = float(u.x), out[1] = float(u.y), out[2] = float(u.z);
  }

  // A "fronda" track object's short normals take the first usable normal of the object.
  bool LendFrondaNormals(const stTrackObject& o) {
    float* n = s_.pNormals.get();
    auto len2 = [&](std::uint32_t v) { return n[3 * v] * n[3 * v] + n[3 * v + 1] * n[3 * v + 1] + n[3 * v + 2] * n[3 * v + 2]; };
    // One past the last vertex means that no donor has been found yet.
    std::uint32_t donor = o.dwVertexBase + o.wVertexCount;
    // Stored normals have length one or zero, so 0.01 on the squared length separates the two
    // cleanly.
    for (std::uint32_t v = o.dwVertexBase; v < o.dwVertexBase + o.wVertexCount && donor == o.dwVertexBase + o.wVertexCount; ++v)
      if (len2(v) >= 0.01f) donor = v;
    if (donor == o.dwVertexBase + o.wVertexCount) {
      const std::string text = std::string("fronda volante ") + Name(o, s_.pNameTable1) + "-" + Name(o, s_.pNameTable2);
      // The user sees which object has no usable normal, and the false result makes ComputeNormals
      // stop.
      MessageBoxA(nullptr, text.c_str(), "Calcolo Normali", MB_OK);
      return false;
    }
    for (std::uint32_t v = o.dwVertexBase; v < o.dwVertexBase + o.wVertexCount; ++v)
      if (len2(v) < 0.01f) std::memcpy(&n[3 * v], &n[3 * donor], 3 * sizeof(float));
    return true;
  }

 private:
  stStaticScene& s_;
};

}  // namespace

// Needs a decoded scene, with the objects' polygon pointers resolved, and an allocated normal
// array.
bool stStaticScene::ComputeNormals() {
  if (!pVertexBlock || !pNormals || !pObjects) return false;
  NormalBuilder b(*this);
  for (std::uint32_t i = 0; i < dwObjectCount; ++i) {
    const stTrackObject& o = pObjects[i];
    for (std::uint32_t v = o.dwVertexBase; v < o.dwVertexBase + o.wVertexCount; ++v) b.VertexNormal(o, v);
  }
  // Lending waits until every object is done, because objects may share vertices and a later one
  // could still write a normal that lending reads.
  for (std::uint32_t i = 0; i < dwObjectCount; ++i)
    if (b.Fronda(pObjects[i]) && !b.LendFrondaNormals(pObjects[i])) return false;
  return true;
}

// Gives each polygon corner a vertex of its own, copying position, colour and normal, and
// renumbers the corners to match. All refusals come before the first change, so false leaves the
// scene as it was.
bool stStaticScene::UnshareVertices() {
  if (!pVertexBlock || !pObjects) return false;
  // Offsets and counts are 16-bit: a track object with more corners cannot be unshared.
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < dwObjectCount; ++i) {
    std::size_t corners = 0;
    for (std::uint32_t k = 0; k < pObjects[i].wPolygonCount; ++k) corners += pObjects[i].pFirstPolygon[k].Corners();
    if (corners > 0xFFFF) return false;
    total += corners;
  }
  if (total > 0xFFFFFFFFu - 8) return false;
  // A temporary scene holds the new arrays while the old ones are still being read.
  stStaticScene fresh(nullptr, nullptr);
  fresh.AllocateVertices(std::uint32_t(std::max<std::size_t>(total, std::size_t(dwPolygonCount) * 4)));
  // Zeroed, so a scene without normals ends up with an array of zero normals.
  std::unique_ptr<float[]> normals(new float[std::max<std::size_t>(total, 1) * 3]());
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < dwObjectCount; ++i) {
    stTrackObject& o = pObjects[i];
    const std::uint32_t first = next;
    for (std::uint32_t k = 0; k < o.wPolygonCount; ++k) {
      stTrackPolygon& p = o.pFirstPolygon[k];
      for (int c = 0; c < p.Corners(); ++c, ++next) {
        // Reads the old offset and old base, so the offset may be overwritten only further down
        // and the base only after the object's last polygon.
        const std::uint32_t from = o.dwVertexBase + p.awCorner[c];
        fresh.pX[next] = pX[from], fresh.pY[next] = pY[from], fresh.pZ[next] = pZ[from];
        fresh.pColour[next] = pColour[from];
        if (pNormals) std::memcpy(&normals[std::size_t(next) * 3], &pNormals[std::size_t(from) * 3], 3 * sizeof(float));
        // Offsets count from the object's first new vertex: if the object starts at 10, the corner
        // copied to 12 gets 2.
        p.awCorner[c] = std::uint16_t(next - first);
      }
    }
    o.dwVertexBase = first;
    o.wVertexCount = std::uint16_t(next - first);
  }
  // The block and the four pointers into it must change hands together, or the pointers would
  // refer to freed memory.
  pVertexBlock = std::move(fresh.pVertexBlock);
  pX = fresh.pX, pY = fresh.pY, pZ = fresh.pZ, pColour = fresh.pColour;
  // Counts the vertices in use, which can be fewer than were allocated above.
  dwVertexCount = next;
  pNormals = std::move(normals);
  return true;
}
