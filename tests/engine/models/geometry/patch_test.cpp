// Patch tessellation: segment coefficients of both bases, forward differencing, the segment
// order of open and closed grids, texture mapping, the cell facing test and the guards.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>

#include "tests/engine/models/geometry/draw_stage_fixture.h"

namespace drawtest {
namespace {

vec4 P(float x, float y, float z) { return {x, y, z, 1.0f}; }

// The point state after n steps of h = 0.5.
vec4 sample(const patch_coeffs& c, int n) {
  patch_point_state s;
  ml_grid::forward_diff(c, 0.5f, 0.25f, 0.125f, s);
  for (int i = 0; i < n; ++i) {
    s.p = {s.p.x + s.dp.x, s.p.y + s.dp.y, s.p.z + s.dp.z, 0};
    s.dp = {s.dp.x + s.ddp.x, s.dp.y + s.ddp.y, s.dp.z + s.ddp.z, 0};
    s.ddp = {s.ddp.x + s.dddp.x, s.ddp.y + s.dddp.y, s.ddp.z + s.dddp.z, 0};
  }
  return s.p;
}

TEST(PatchCurves, BSplineOfEqualPointsIsThePoint) {
  const vec4 p = P(1.5f, -2.0f, 3.25f);
  patch_coeffs c;
  ml_grid::segment_coeffs(c, &p, &p, &p, &p, 0.0f, kBasisBSpline);
  for (const vec4* r : {&c.a, &c.b, &c.c}) EXPECT_TRUE(r->x == 0 && r->y == 0 && r->z == 0);
  for (int n = 0; n <= 2; ++n) {
    const vec4 s = sample(c, n);
    EXPECT_EQ(s.x, 1.5f);
    EXPECT_EQ(s.y, -2.0f);
    EXPECT_EQ(s.z, 3.25f);
  }
}

TEST(PatchCurves, CardinalPassesThroughTheInnerPointsAndIsCatmullRomAtHalfTension) {
  const vec4 p0 = P(0, 0, 0), p1 = P(1, 2, 0), p2 = P(3, 1, 0), p3 = P(4, 4, 0);
  for (float m : {0.0f, 0.5f, 1.3f}) {
    patch_coeffs c;
    ml_grid::segment_coeffs(c, &p0, &p1, &p2, &p3, m, kBasisCardinal);
    EXPECT_FLOAT_EQ(sample(c, 0).y, 2.0f) << m;
    EXPECT_FLOAT_EQ(sample(c, 2).x, 3.0f) << m;
    EXPECT_FLOAT_EQ(sample(c, 2).y, 1.0f) << m;
  }
  patch_coeffs c;
  ml_grid::segment_coeffs(c, &p0, &p1, &p2, &p3, 0.5f, kBasisCardinal);
  // Catmull-Rom at t = 1/2: (-p0 + 9 p1 + 9 p2 - p3) / 16.
  EXPECT_FLOAT_EQ(sample(c, 1).x, (9.0f + 27.0f - 4.0f) / 16.0f);
  EXPECT_FLOAT_EQ(sample(c, 1).y, (18.0f + 9.0f - 4.0f) / 16.0f);
  // Slope state: S is the derivative at 0, one step gives it at 1/2 (by hand: C + B + 3A/4).
  patch_point_state pt;
  patch_slope_state sl;
  ml_grid::forward_diff_with_slope(c, 0.5f, 0.25f, 0.125f, pt, sl);
  EXPECT_FLOAT_EQ(sl.s.x, 0.5f * 3.0f);
  EXPECT_FLOAT_EQ(sl.s.x + sl.ds.x, c.c.x + c.b.x + 0.75f * c.a.x);
}

TEST(PatchCurvesDeathTest, UnknownBasisEndsTheProcessWithCode1) {
  const vec4 p = P(0, 0, 0);
  patch_coeffs c;
  EXPECT_EXIT(ml_grid::segment_coeffs(c, &p, &p, &p, &p, 0.5f, 4), testing::ExitedWithCode(1), "");
}

TEST(PatchCells, FlatCellFacingTable) {
  enum class cell { facing, away, edge_on };
  struct row {
    cell c;
    std::size_t triangles;
  } rows[] = {{cell::facing, 2}, {cell::away, 0}, {cell::edge_on, 0}};
  for (const row& r : rows) {
    stage s;
    recording_sink sink;
    clip_vertex g[4] = {};
    // a, b on row 0 and c, d on row 1 of a unit square at z = -5; "away" mirrors it, "edge-on"
    // stands it in the plane x = 0.5 through the eye.
    const float xs[4] = {0, 1, 0, 1}, ys[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      float* v = g[i].v;
      v[kCvX] = r.c == cell::edge_on ? 0.5f : xs[i];
      v[kCvY] = r.c == cell::facing ? -ys[i] : ys[i];
      v[kCvZ] = r.c == cell::edge_on ? -5.0f - xs[i] : -5.0f;
      v[kCvW] = 5.0f;
    }
    const vec3 eye{r.c == cell::edge_on ? 0.5f : 0.0f, 0, 0};
    ml_grid::emit_cells(2, 2, 2 * sizeof(clip_vertex), g, nullptr, &s.vp, eye);
    ASSERT_EQ(sink.polys.size(), r.triangles) << int(r.c);
    if (r.triangles == 2) {  // (d, b, a), then (a, c, d)
      EXPECT_EQ(sink.polys[0].v[0].v[kCvX], 1.0f);
      EXPECT_EQ(sink.polys[0].v[0].v[kCvY], -1.0f);
      EXPECT_EQ(sink.polys[1].v[1].v[kCvY], -1.0f);
      EXPECT_EQ(sink.polys[1].v[1].v[kCvX], 0.0f);
    }
  }
  stage s;
  recording_sink sink;
  clip_vertex one_row[3] = {};
  ml_grid::emit_cells(1, 3, 3 * sizeof(clip_vertex), one_row, nullptr, &s.vp, vec3{0, 0, 0});
  EXPECT_TRUE(sink.polys.empty());
}

// A grid of control points with its object, material and a flat camera-space surface.
struct grid_case : stage {
  recording_sink sink;
  hand_material mat{1};
  hand_object owner{0};
  ml_grid grid{};
  std::vector<vec4> pts;
  light* no_lights[1] = {nullptr};

  grid_case(int nu, int nv, bool closed_u, bool closed_v) {
    owner.materials({&mat});
    grid.rows = nu;
    grid.columns = nv;
    grid.set_word(kGridBasisU, kBasisBSpline);
    grid.set_word(kGridBasisV, kBasisBSpline);
    grid.set_word(kGridClosedU, closed_u);
    grid.set_word(kGridClosedV, closed_v);
    grid.set_word(kGridStepsU, 8);
    grid.set_word(kGridStepsV, 8);
    // Words 5..10: u from 0.5 falling by 2 x 0.25, v from 0.25 falling by 1 x 0.5.
    mat.set.aiCarried5[0] = 2, mat.set.aiCarried5[1] = 1;
    mat.set.afCarried7[0] = 0.25f, mat.set.afCarried7[1] = 0.5f;
    const float u0 = 0.5f, v0 = 0.25f;
    std::memcpy(&mat.set.adwCarried9[0], &u0, 4);
    std::memcpy(&mat.set.adwCarried9[1], &v0, 4);
    // An annulus in the plane z = -20: rows go round (u), the points of a row outwards (v), so
    // every segment, wrapped or not, faces the same way.
    for (int r = 0; r < nu; ++r)
      for (int c = 0; c < nv; ++c) {
        const float a = 6.2831853f * float(r) / float(nu), rad = 2.0f + float(c);
        pts.push_back(P(rad * std::cos(a), rad * std::sin(a), -20.0f));
      }
  }
  void run(float eye_z = 0.0f) {
    grid.TessellatePatch(rc.patch_work, pts.data(), &vp, &owner.obj, no_lights, vec3{0, 0, eye_z});
  }
  // Triangles from both sides of the plane: every flat cell faces exactly one of the two eyes.
  std::size_t triangles_seen_from_both_sides() {
    run(0.0f);
    run(-40.0f);
    return sink.polys.size();
  }
  int segments_u() const { return grid.word(kGridClosedU) ? grid.rows : grid.rows - 3; }
  // Segment row index i of every eighth triangle: its last corner is the segment's first vertex,
  // whose texture u is word 9 + i du.
  std::vector<int> segment_order() const {
    std::vector<int> out;
    const float du = -0.5f / float(segments_u());
    for (std::size_t k = 0; k < sink.polys.size(); k += 8)
      out.push_back(int(std::lround((sink.polys[k].v[2].v[kCvU] - 0.5f) / du)));
    return out;
  }
};

TEST(PatchTessellation, OpenFourByFourIsOneSegmentOfEightTriangles) {
  grid_case g(4, 4, false, false);
  g.run();
  EXPECT_EQ(g.sink.polys.size(), 8u);
  EXPECT_EQ(g.grid.word(kGridStepsU), 2);
  EXPECT_EQ(g.grid.word(kGridStepsV), 2);
  // Texture u of the first vertex is word 9; across the one segment it falls by 2 x 0.25.
  float lo = 1e9f, hi = -1e9f;
  for (const auto& p : g.sink.polys)
    for (const auto& v : p.v) lo = std::min(lo, v.v[kCvU]), hi = std::max(hi, v.v[kCvU]);
  EXPECT_FLOAT_EQ(hi, 0.5f);
  EXPECT_FLOAT_EQ(lo, 0.0f);
  // Normals are unit length and towards the eye; w is -z tan(half angle).
  const clip_vertex& v = g.sink.polys[0].v[0];
  EXPECT_NEAR(std::fabs(v.v[kCvNx + 2]), 1.0f, 1e-5f);
  EXPECT_NEAR(v.v[kCvW], 20.0f / g.cam.focal, 1e-4f);
}

TEST(PatchTessellation, ClosedInUWrapsTheLastThreeSegmentsAfterTheOpenOnes) {
  grid_case g(5, 4, true, false);
  g.run();
  ASSERT_EQ(g.sink.polys.size(), 5u * 8u);
  EXPECT_EQ(g.segment_order(), (std::vector<int>{0, 1, 2, 3, 4}));
  // Segment 4 uses rows 4, 0, 1, 2: its first vertex is the B-spline start over rows 4, 0, 1
  // and columns 0, 1, 2, worked out from the control points.
  const clip_vertex& a = g.sink.polys[32].v[2];
  const int rows[3] = {4, 0, 1};
  const float wt[3] = {1.0f / 6, 4.0f / 6, 1.0f / 6};
  float x = 0, y = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      x += wt[r] * wt[c] * g.pts[rows[r] * 4 + c].x;
      y += wt[r] * wt[c] * g.pts[rows[r] * 4 + c].y;
    }
  EXPECT_NEAR(a.v[kCvX], x, 1e-4f);
  EXPECT_NEAR(a.v[kCvY], y * g.cam.aspect, 1e-4f);
}

TEST(PatchTessellation, SegmentCountsOfOpenAndClosedGrids) {
  struct row {
    int nu, nv;
    bool cu, cv;
    std::size_t segments;
  } rows[] = {{4, 4, false, false, 1}, {5, 4, true, false, 5}, {4, 5, false, true, 5},
              {5, 4, true, true, 20},  {6, 5, false, false, 6}, {3, 4, true, false, 3}};
  for (const row& r : rows) {
    grid_case g(r.nu, r.nv, r.cu, r.cv);
    EXPECT_EQ(g.triangles_seen_from_both_sides(), 8u * r.segments) << r.nu << "x" << r.nv;
  }
}

TEST(PatchTessellation, MissingMaterialPartsDrawNothing) {
  for (int what = 0; what < 4; ++what) {
    grid_case g(4, 4, false, false);
    if (what == 0) g.grid.set_word(kGridSlot, 3);
    if (what == 1) g.owner.slots[0].material = nullptr;
    if (what == 2) g.mat.mat.pTexsets = nullptr;
    if (what == 3) g.mat.set.pFirst = nullptr;
    g.run();
    EXPECT_TRUE(g.sink.polys.empty()) << what;
  }
}

TEST(PatchTessellation, ZeroNormalStaysZero) {
  grid_case g(4, 4, false, false);
  for (auto& p : g.pts) p = P(1, 1, -20);
  g.run();
  EXPECT_TRUE(g.sink.polys.empty());
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g.rc.patch_work[i].v[kCvNx + k], 0.0f);
}

TEST(PatchTessellation, FewerThanThreePointsDrawNothing) {
  for (int n : {0, 1, 2}) {
    grid_case g(n, 4, true, true);
    EXPECT_EQ(g.triangles_seen_from_both_sides(), 0u) << n;
  }
}

}  // namespace
}  // namespace drawtest
