/*
 * Sets up a mesh from its packed header and answers geometric questions about it: bounding sphere,
 * face normals, polygons facing the eye and segment hits. Polygon corners are offsets resolved
 * against a vertex array the caller passes, so the same polygons can be tested in different
 * spaces. The stored polygon normal is shared state, rewritten by the normal pass and by both hit
 * tests. The header supplies counts but no arrays, so those must be attached before the polygon
 * loops run.
 */
#include "engine/models/geometry/mesh.h"

#include <cmath>
#include <cstring>

ml_mesh::ml_mesh()
    : vertex_count(0),
      vertices(nullptr),
      polygon_count(0),
      polygons(nullptr),
      extra_count(0),
      extra(nullptr),
      sub_block(nullptr),
      radius(0.0f),
      centre{0.0f, 0.0f, 0.0f},
      subtype(kMeshOrdinary),
      tracked_count(0),
      tracked_dest(nullptr),
      tracked_index(nullptr),
      own(kOwnShared) {}

namespace {

// Assembles the word byte by byte, lowest first, so neither alignment nor the host's byte order
// matters: bytes 16, 1, 0, 0 give 272.
std::int32_t word_at(const std::uint8_t* p, int offset) {
  std::uint32_t w = std::uint32_t(p[offset]) | std::uint32_t(p[offset + 1]) << 8 |
                    std::uint32_t(p[offset + 2]) << 16 | std::uint32_t(p[offset + 3]) << 24;
  return static_cast<std::int32_t>(w);
}

vec3 pos_of(const void* array, std::uint32_t offset) {
  const float* p = corner_position(array, offset);
  return {p[0], p[1], p[2]};
}

vec3 sub(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

vec3 cross3(const vec3& a, const vec3& b) {
  vec4 c;
  vec_cross(c, a, b);
  return {c.x, c.y, c.z};
}

// The length is left at twice the triangle's area. A four-cornered polygon is judged by its first
// three corners.
vec3 face_normal(const ml_polygon& p, const void* array) {
  const vec3 v0 = pos_of(array, p.corners[0]);
  return cross3(sub(pos_of(array, p.corners[1]), v0), sub(pos_of(array, p.corners[2]), v0));
}

void store_normal(ml_polygon& p, const vec3& n) {
  p.normal[0] = n.x, p.normal[1] = n.y, p.normal[2] = n.z;
}

// Corners of a polygon in edge order; a corner count other than 4 is taken as a triangle.
int corner_count(const ml_polygon& p) { return p.count == 4 ? 4 : 3; }

}  // namespace

// Reads up to byte 63 of the header. Old arrays are dropped without being freed, so a mesh that
// owns some needs free_arrays first.
void ml_mesh::from_record(const std::uint8_t* header) {
  vertex_count = word_at(header, 0);
  vertices = nullptr;
  polygon_count = word_at(header, 8);
  polygons = nullptr;
  extra_count = word_at(header, 16);
  extra = nullptr;
  sub_block = nullptr;
  subtype = word_at(header, 60);
  radius = 0.0f;
}

// Frees without consulting own, so the caller must know the arrays belong to this mesh. The counts
// keep their values.
void ml_mesh::free_arrays() {
  delete[] polygons;
  delete[] vertices;
  delete[] extra;
  delete[] tracked_dest;
  delete[] tracked_index;
  polygons = nullptr;
  vertices = nullptr;
  extra = nullptr;
  tracked_dest = nullptr;
  tracked_index = nullptr;
}

void ml_mesh::calc_bound_sphere() {
  if (vertex_count <= 0 || !vertices) {
    // Nothing to average: a point sphere at the origin rather than 0/0.
    centre = {0.0f, 0.0f, 0.0f};
    radius = 0.0f;
    return;
  }
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for (int i = 0; i < vertex_count; ++i) {
    sx += vertices[i].pos[0];
    sy += vertices[i].pos[1];
    sz += vertices[i].pos[2];
  }
  const float n = static_cast<float>(vertex_count);
  centre = {sx / n, sy / n, sz / n};
  float best = 0.0f;
  for (int i = 0; i < vertex_count; ++i) {
    const float dx = vertices[i].pos[0] - centre.x, dy = vertices[i].pos[1] - centre.y,
                dz = vertices[i].pos[2] - centre.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 > best) best = d2;
  }
  // The sphere extends past the farthest vertex: a distance of 2 gives a radius of 3.26.
  radius = 1.63f * std::sqrt(best);
}

void ml_mesh::calc_face_normals(const void* array) {
  for (int i = 0; i < polygon_count; ++i) store_normal(polygons[i], face_normal(polygons[i], array));
}

// Fills out from the last polygon to the first and ends it with null, so it needs room for
// polygon_count + 1 pointers.
void ml_mesh::cull_backfaces(const void* array, ml_polygon** out) const {
  int n = 0;
  for (int i = polygon_count - 1; i >= 0; --i) {
    const ml_polygon& p = polygons[i];
    const float* A = corner_position(array, p.corners[0]);
    const float* B = corner_position(array, p.corners[1]);
    const float* C = corner_position(array, p.corners[2]);
    // This is minus the dot product of the face normal and A, so it is positive when the front
    // faces the origin, where the eye must be. A (0, 0, -1), B (1, 0, -1), C (0, 1, -1) gives 1;
    // an edge-on polygon gives 0 and is dropped.
    const float d = (A[0] * B[2] - A[2] * B[0]) * C[1] + (B[0] * A[1] - A[0] * B[1]) * C[2] +
                    (A[2] * B[1] - B[2] * A[1]) * C[0];
    if (d > 0.0f) out[n++] = &polygons[i];
  }
  out[n] = nullptr;
}

void ml_mesh::emit_nothing(ml_polygon* const*, const void*, viewport*, ml_object*, light* const*) {}

void ml_mesh::set_priority(float value) {
  // Truncation towards zero; values outside the integer range are held at its ends.
  std::int32_t p;
  // The negated test also catches NaN, which becomes 0. The range checks matter because casting an
  // out-of-range float is undefined.
  if (!(value > -2147483648.0f))
    p = value != value ? 0 : INT32_MIN;
  else if (value >= 2147483648.0f)
    p = INT32_MAX;
  else
    p = static_cast<std::int32_t>(value);
  for (int i = 0; i < polygon_count; ++i) polygons[i].priority = p;
}

// Takes the segment as vertical: x and z come from its start alone. The edge test works in the xz
// plane and accepts interior points just for polygons whose normal points up; points on an edge
// pass.
int ml_polygon::hit_vertical(ml_hit& out, const void* vertices, const ml_segment& seg, float t_max) {
  const vec3 n = face_normal(*this, vertices);
  store_normal(*this, n);
  out.normal = {n.x, n.y, n.z, 0.0f};
  const int k = corner_count(*this);
  const float px = seg.start.x, pz = seg.start.z;
  for (int i = 0; i < k; ++i) {
    const vec3 a = pos_of(vertices, corners[i]);
    const vec3 b = pos_of(vertices, corners[(i + 1) % k]);
    const float ex = b.x - a.x, ez = b.z - a.z, dx = px - a.x, dz = pz - a.z;
    if (ez * dx - ex * dz < 0.0f) return 0;
  }
  if (n.y == 0.0f) return 0;
  const float dy = seg.end.y - seg.start.y;
  // A segment of no height has no parameter along it.
  if (dy == 0.0f) return 0;
  const vec3 v0 = pos_of(vertices, corners[0]);
  const vec3 p{seg.start.x, seg.start.y, seg.start.z};
  // The direction is (0, dy, 0), so the denominator reduces to n.y * dy. From y = 10 down to 0
  // against a floor at 4, t is -6 / -10 = 0.6.
  const float t = vec_dot(n, sub(v0, p)) / (n.y * dy);
  out.t = t;
  if (t > t_max || t < 0.0f || t > 1.0f) return 0;
  out.point = {p.x, p.y + t * dy, p.z, 0.0f};
  return 1;
}

int ml_polygon::hit_segment(ml_hit& out, const void* vertices, const ml_segment& seg, float t_max) {
  const vec3 n = face_normal(*this, vertices);
  store_normal(*this, n);
  const vec3 p{seg.start.x, seg.start.y, seg.start.z};
  const vec3 d = sub(vec3{seg.end.x, seg.end.y, seg.end.z}, p);
  const vec3 v0 = pos_of(vertices, corners[0]);
  const float denom = vec_dot(n, d);
  // Parallel to the plane (or a degenerate polygon): no usable parameter.
  if (denom == 0.0f) return 0;
  const float t = vec_dot(n, sub(v0, p)) / denom;
  out.t = t;
  if (t > t_max || t < 0.0f || t > 1.0f) return 0;
  const vec3 h{p.x + t * d.x, p.y + t * d.y, p.z + t * d.z};
  // Written before the edge tests, so out can change even when the result is 0.
  out.point = {h.x, h.y, h.z, 0.0f};
  out.normal = {n.x, n.y, n.z, 0.0f};
  const int k = corner_count(*this);
  for (int i = 0; i < k; ++i) {
    const vec3 a = pos_of(vertices, corners[i]);
    const vec3 b = pos_of(vertices, corners[(i + 1) % k]);
    // Measured relative to n, so a polygon can be hit from either side, unlike in hit_vertical.
    if (vec_dot(cross3(n, sub(b, a)), sub(h, a)) < 0.0f) return 0;
  }
  return 1;
}
