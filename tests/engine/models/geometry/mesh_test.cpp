#include "engine/models/geometry/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

ml_vertex vtx(float x, float y, float z) {
  ml_vertex v{};
  v.pos[0] = x, v.pos[1] = y, v.pos[2] = z;
  return v;
}

ml_polygon poly(std::vector<int> idx) {
  ml_polygon p{};
  p.count = static_cast<int>(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) p.corners[i] = static_cast<std::uint32_t>(idx[i]) * kVertexStride;
  return p;
}

struct Mesh {
  std::vector<ml_vertex> v;
  std::vector<ml_polygon> p;
  ml_mesh m;
  Mesh(std::vector<ml_vertex> vs, std::vector<ml_polygon> ps) : v(std::move(vs)), p(std::move(ps)) {
    m.vertex_count = static_cast<int>(v.size());
    m.vertices = v.data();
    m.polygon_count = static_cast<int>(p.size());
    m.polygons = p.data();
  }
};

ml_segment seg(float px, float py, float pz, float ex, float ey, float ez) {
  return {{px, py, pz, 0}, {ex, ey, ez, 0}};
}

TEST(Mesh, ConstructionAndHeader) {
  ml_mesh m;
  EXPECT_EQ(m.own, kOwnShared);
  EXPECT_EQ(m.vertex_count, 0);
  EXPECT_EQ(m.vertices, nullptr);
  EXPECT_EQ(m.tracked_dest, nullptr);
  std::uint8_t h[92] = {};
  h[0] = 8;                // vertices
  h[8] = 0x34, h[9] = 1;   // 0x134 polygons
  h[16] = 5;               // extra values
  h[24] = 1;               // sub-block present
  h[60] = 2;               // camera-aligned
  m.radius = 3.0f;
  m.from_record(h);
  EXPECT_EQ(m.vertex_count, 8);
  EXPECT_EQ(m.polygon_count, 0x134);
  EXPECT_EQ(m.extra_count, 5);
  EXPECT_EQ(m.subtype, kMeshCameraAligned);
  EXPECT_EQ(m.radius, 0.0f);
  EXPECT_EQ(m.polygons, nullptr);
}

TEST(Mesh, BoundingSphere) {
  std::vector<ml_vertex> cube;
  for (int i = 0; i < 8; ++i) cube.push_back(vtx(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
  Mesh a(cube, {});
  a.m.calc_bound_sphere();
  EXPECT_NEAR(a.m.centre.x, 0.0f, 1e-7f);
  EXPECT_NEAR(a.m.centre.y, 0.0f, 1e-7f);
  EXPECT_NEAR(a.m.centre.z, 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(a.m.radius, 1.63f * std::sqrt(0.75f));

  // The centre is the mean, not the middle of the box.
  Mesh b({vtx(0, 0, 0), vtx(0, 0, 0), vtx(0, 0, 0), vtx(4, 0, 0)}, {});
  b.m.calc_bound_sphere();
  EXPECT_FLOAT_EQ(b.m.centre.x, 1.0f);
  EXPECT_FLOAT_EQ(b.m.radius, 1.63f * 3.0f);

  Mesh same({vtx(1, 2, 3), vtx(1, 2, 3)}, {});
  same.m.calc_bound_sphere();
  EXPECT_EQ(same.m.centre.y, 2.0f);
  EXPECT_EQ(same.m.radius, 0.0f);

  Mesh empty({}, {});
  empty.m.centre = {9, 9, 9};
  empty.m.calc_bound_sphere();
  EXPECT_EQ(empty.m.radius, 0.0f);
  EXPECT_EQ(empty.m.centre.x, 0.0f);  // not 0/0
}

TEST(Mesh, FaceNormalsAndPriority) {
  Mesh a({vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0), vtx(5, 5, 5)}, {poly({0, 1, 2}), poly({0, 2, 1, 3})});
  a.m.calc_face_normals(a.v.data());
  EXPECT_EQ(a.p[0].normal[2], 1.0f);
  EXPECT_EQ(a.p[1].normal[2], -1.0f);  // a quadrilateral uses its first three corners
  EXPECT_EQ(a.p[1].normal[0], 0.0f);
  a.m.set_priority(2.9f);
  EXPECT_EQ(a.p[0].priority, 2);
  EXPECT_EQ(a.p[1].priority, 2);
  a.m.set_priority(-2.9f);
  EXPECT_EQ(a.p[1].priority, -2);
  a.m.set_priority(1e20f);
  EXPECT_EQ(a.p[0].priority, INT32_MAX);
}

TEST(Mesh, CullBackfacesKeepsFrontFacingInReverseOrder) {
  // In camera space (looking along -z) a polygon is visible when the determinant of its first
  // three corners is negative.
  Mesh a({vtx(0, 0, -5), vtx(1, 0, -5), vtx(0, 1, -5), vtx(2, 2, -5), vtx(3, 3, -5)},
         {poly({0, 1, 2}), poly({0, 2, 1}), poly({1, 0, 2, 4}), poly({0, 3, 4}), poly({0, 1, 2})});
  std::vector<ml_polygon*> out(a.p.size() + 1, reinterpret_cast<ml_polygon*>(1));
  a.m.cull_backfaces(a.v.data(), out.data());
  // Polygon 0 and 4 face the viewer; 1 and 2 face away; 3 is edge-on (collinear corners).
  EXPECT_EQ(out[0], &a.p[4]);
  EXPECT_EQ(out[1], &a.p[0]);
  EXPECT_EQ(out[2], nullptr);

  Mesh none({}, {});
  ml_polygon* only = reinterpret_cast<ml_polygon*>(1);
  none.m.cull_backfaces(none.v.data(), &only);
  EXPECT_EQ(only, nullptr);
}

class Hit : public ::testing::Test {
 protected:
  std::vector<ml_vertex> v = {vtx(0, 0, 0), vtx(0, 0, 1), vtx(1, 0, 0), vtx(1, 0, 1)};
  ml_hit out{};
};

TEST_F(Hit, VerticalSegment) {
  ml_polygon tri = poly({0, 1, 2});
  ASSERT_EQ(tri.hit_vertical(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -1, 0.2f), 1.0f), 1);
  EXPECT_FLOAT_EQ(out.t, 0.5f);
  EXPECT_FLOAT_EQ(out.point.y, 0.0f);
  EXPECT_FLOAT_EQ(out.point.x, 0.2f);
  EXPECT_EQ(out.normal.y, 1.0f);
  EXPECT_EQ(out.normal.w, 0.0f);
  EXPECT_EQ(tri.normal[1], 1.0f);  // stored in the polygon too
  // The other winding is missed.
  ml_polygon swapped = poly({0, 2, 1});
  EXPECT_EQ(swapped.hit_vertical(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -1, 0.2f), 1.0f), 0);
  // Exactly over an edge counts as inside.
  EXPECT_EQ(tri.hit_vertical(out, v.data(), seg(0.0f, 1, 0.5f, 0, -1, 0.5f), 1.0f), 1);
  // Outside the triangle, beyond t_max, or ending above the plane.
  EXPECT_EQ(tri.hit_vertical(out, v.data(), seg(0.8f, 1, 0.8f, 0.8f, -1, 0.8f), 1.0f), 0);
  EXPECT_EQ(tri.hit_vertical(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -1, 0.2f), 0.4f), 0);
  EXPECT_EQ(tri.hit_vertical(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, 0.5f, 0.2f), 1.0f), 0);
  // A quadrilateral closes through its fourth corner.
  ml_polygon quad = poly({0, 1, 3, 2});
  EXPECT_EQ(quad.hit_vertical(out, v.data(), seg(0.8f, 1, 0.8f, 0.8f, -1, 0.8f), 1.0f), 1);
}

TEST_F(Hit, VerticalDegenerateCases) {
  // A vertical wall has N.y = 0.
  std::vector<ml_vertex> wall = {vtx(0, 0, 0), vtx(0, 1, 0), vtx(1, 0, 0)};
  ml_polygon w = poly({0, 1, 2});
  EXPECT_EQ(w.hit_vertical(out, wall.data(), seg(0.2f, 1, 0, 0.2f, -1, 0), 1.0f), 0);
  // A segment of no height has no parameter: a miss, not a hit at NaN.
  ml_polygon tri = poly({0, 1, 2});
  out.t = 0.25f;
  EXPECT_EQ(tri.hit_vertical(out, v.data(), seg(0.2f, 0, 0.2f, 0.2f, 0, 0.2f), 1.0f), 0);
  EXPECT_EQ(out.t, 0.25f);
}

TEST_F(Hit, Segment) {
  ml_polygon tri = poly({0, 1, 2});
  ASSERT_EQ(tri.hit_segment(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -3, 0.2f), 1.0f), 1);
  EXPECT_FLOAT_EQ(out.t, 0.25f);
  EXPECT_NEAR(out.point.y, 0.0f, 1e-6f);
  EXPECT_EQ(out.normal.y, 1.0f);
  // A slanted segment.
  ASSERT_EQ(tri.hit_segment(out, v.data(), seg(0, 1, 0, 0.4f, -1, 0.4f), 1.0f), 1);
  EXPECT_FLOAT_EQ(out.point.x, 0.2f);
  EXPECT_FLOAT_EQ(out.point.z, 0.2f);
  // t exactly 0 and exactly 1 are hits; t_max below the parameter is a miss.
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.2f, 0, 0.2f, 0.2f, -1, 0.2f), 1.0f), 1);
  EXPECT_EQ(out.t, 0.0f);
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, 0, 0.2f), 1.0f), 1);
  EXPECT_EQ(out.t, 1.0f);
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -3, 0.2f), 0.2f), 0);
  // Crossing the plane outside the polygon.
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.9f, 1, 0.9f, 0.9f, -1, 0.9f), 1.0f), 0);
  // Both windings are hit (the edge test follows the normal).
  ml_polygon swapped = poly({0, 2, 1});
  EXPECT_EQ(swapped.hit_segment(out, v.data(), seg(0.2f, 1, 0.2f, 0.2f, -1, 0.2f), 1.0f), 1);
  ml_polygon quad = poly({0, 1, 3, 2});
  EXPECT_EQ(quad.hit_segment(out, v.data(), seg(0.9f, 1, 0.9f, 0.9f, -1, 0.9f), 1.0f), 1);
}

TEST_F(Hit, SegmentParallelToThePlaneIsRejected) {
  ml_polygon tri = poly({0, 1, 2});
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.1f, 1, 0.1f, 0.3f, 1, 0.3f), 1.0f), 0);
  // Lying in the plane: 0/0 must not pass as a hit.
  EXPECT_EQ(tri.hit_segment(out, v.data(), seg(0.1f, 0, 0.1f, 0.3f, 0, 0.3f), 1.0f), 0);
}

}  // namespace
