#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/polygon_fan.h"
#include "engine/models/geometry/polygon_sink.h"

namespace {

// A 90-degree frustum (w = -z, cot h = 1), near -1, far -100.
frustum test_frustum() {
  frustum f;
  build_frustum_plane(f, 0.78539816f, -1.0f, 0.0f, 100.0f);
  return f;
}

// A camera-space point as a clip record with w = -z; u, v and light follow x, y, z so that
// interpolation can be checked.
clip_vertex cv(float x, float y, float z) {
  clip_vertex v;
  for (float& e : v.v) e = -7.0f;  // fields the clipper must not invent
  v.v[kCvX] = x, v.v[kCvY] = y, v.v[kCvZ] = z, v.v[kCvW] = -z;
  v.v[kCvU] = x + 1, v.v[kCvV] = y + 2;
  v.v[kCvLight] = z, v.v[kCvExtra0] = 2 * x, v.v[kCvExtra1] = 3 * y;
  return v;
}

struct Pt {
  float x, y, z;
};

void expect_polygon(const clip_vertex* got, int n, const std::vector<Pt>& want,
                    bool untouched_fields = true) {
  ASSERT_EQ(n, static_cast<int>(want.size()));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].v[kCvX], want[i].x, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvY], want[i].y, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvZ], want[i].z, 1e-4f);
    // Carried fields follow the position linearly.
    EXPECT_NEAR(got[i].v[kCvU], want[i].x + 1, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvV], want[i].y + 2, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvLight], want[i].z, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvExtra0], 2 * want[i].x, 1e-4f);
    EXPECT_NEAR(got[i].v[kCvExtra1], 3 * want[i].y, 1e-4f);
    if (untouched_fields) {
      EXPECT_EQ(got[i].v[5], -7.0f);
    }
  }
}

struct Clip {
  clip_vertex in[kClipWorkRecords];
  clip_vertex out[kClipWorkRecords];
  int n = 0;
  clip_vertex* run(std::vector<clip_vertex> poly, int flags, const frustum& f = test_frustum()) {
    n = static_cast<int>(poly.size());
    for (int i = 0; i < n; ++i) in[i] = poly[i];
    for (clip_vertex& v : out) v = cv(0, 0, 0), v.v[kCvW] = -7.0f;
    return camera::clip_polygon(f, in, out, n, flags);
  }
};

int or_codes(const std::vector<clip_vertex>& p) {
  int c = 0;
  for (const clip_vertex& v : p) c |= camera::outcode(test_frustum(), v);
  return c;
}

TEST(Outcode, StrictTestsAndPrecedence) {
  const frustum f = test_frustum();
  struct Case {
    const char* name;
    clip_vertex v;
    int code;
  } cases[] = {
      {"inside", cv(0, 0, -10), 0},
      {"on right plane", cv(10, 0, -10), 0},
      {"on left and top planes", cv(-10, 10, -10), 0},
      {"on near plane", cv(0, 0, -1), 0},
      {"on far plane", cv(0, 0, -100), 0},
      {"left", cv(-11, 0, -10), kOutLeft},
      {"right", cv(11, 0, -10), kOutRight},
      {"top", cv(0, 11, -10), kOutTop},
      {"bottom", cv(0, -11, -10), kOutBottom},
      {"near", cv(0, 0, -0.5f), kOutNear},
      {"far and corner", cv(200, 200, -101), kOutFar | kOutRight | kOutTop},
  };
  for (const Case& c : cases) EXPECT_EQ(camera::outcode(f, c.v), c.code) << c.name;
  // With a negative w both side tests would hold: left and bottom win.
  clip_vertex odd = cv(0, 0, -10);
  odd.v[kCvW] = -1.0f;
  EXPECT_EQ(camera::outcode(f, odd), kOutLeft | kOutBottom);
}

TEST(Outcode, PolygonClassification) {
  const frustum f = test_frustum();
  clip_vertex a = cv(0, 0, -10), b = cv(1, 0, -10), c = cv(0, 1, -10), d = cv(-20, 0, -10),
              e = cv(-30, 0, -10), g = cv(-25, 5, -10), h = cv(0, 0, -0.5f);
  clip_vertex* inside[] = {&a, &b, &c};
  clip_vertex* left[] = {&d, &e, &g};
  clip_vertex* crossing[] = {&a, &d, &h, &b};
  EXPECT_EQ(camera::clipping(f, inside, 3), kOutInside);
  EXPECT_EQ(camera::clipping(f, left, 3), kOutOutside);
  EXPECT_EQ(camera::clipping(f, crossing, 4), kOutLeft | kOutNear);
}

TEST(OutcodeDeathTest, FiveVerticesEndTheProcess) {
  const frustum f = test_frustum();
  clip_vertex a = cv(0, 0, -10);
  clip_vertex* five[] = {&a, &a, &a, &a, &a};
  EXPECT_EXIT(camera::clipping(f, five, 5), ::testing::ExitedWithCode(1), "camera!.*clipping");
}

TEST(ClipPolygon, NearPlane) {
  Clip c;
  // One vertex in front of near: a quadrilateral whose new corners lie on z = -1.
  clip_vertex* r = c.run({cv(0, 0, -0.5f), cv(4, 0, -5), cv(0, 4, -5)}, kOutNear);
  ASSERT_EQ(r, c.out);  // one plane: the work array holds the result
  expect_polygon(r, c.n, {{4.0f / 9, 0, -1}, {4, 0, -5}, {0, 4, -5}, {0, 4.0f / 9, -1}});
  // Two in front: a smaller triangle.
  r = c.run({cv(0, 0, -3), cv(0.4f, 0, -0.5f), cv(0, 0.4f, -0.5f)}, kOutNear);
  expect_polygon(r, c.n, {{0, 0, -3}, {0.32f, 0, -1}, {0, 0.32f, -1}});
  // The same shape wider: the new corners are past the side planes, which run after near.
  r = c.run({cv(0, 0, -3), cv(4, 0, -0.5f), cv(0, 4, -0.5f)}, kOutNear);
  ASSERT_EQ(c.n, 4);
  EXPECT_NEAR(r[1].v[kCvX], 24.0f / 13, 1e-4f);  // x = w = -z on the right plane
  EXPECT_NEAR(r[1].v[kCvZ], -24.0f / 13, 1e-4f);
  // All in front: nothing left, and no side plane runs after it.
  c.n = 3;
  r = c.run({cv(0, 0, -0.5f), cv(40, 0, -0.2f), cv(0, 40, -0.2f)}, kOutNear | kOutRight);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c.n, 0);
}

TEST(ClipPolygon, OnlyFlaggedPlanesUnlessNearWasClipped) {
  Clip c;
  // Crosses the right plane (x = 10 at z = -10) and the top plane.
  const std::vector<clip_vertex> tri = {cv(0, 0, -10), cv(20, 0, -10), cv(0, 16, -10)};
  clip_vertex* r = c.run(tri, kOutRight);
  expect_polygon(r, c.n, {{0, 0, -10}, {10, 0, -10}, {10, 8, -10}, {0, 16, -10}});
  // A near pass that removes nothing still makes every side plane run.
  r = c.run(tri, kOutNear | kOutRight);
  expect_polygon(r, c.n, {{0, 0, -10}, {10, 0, -10}, {10, 8, -10}, {7.5f, 10, -10}, {0, 10, -10}});
  // No plane named: the input comes back untouched.
  r = c.run(tri, 0);
  EXPECT_EQ(r, c.in);
  EXPECT_EQ(c.n, 3);
}

TEST(ClipPolygon, VerticesOnAPlanePassUnchanged) {
  Clip c;
  clip_vertex* r = c.run({cv(10, 0, -10), cv(0, 0, -1), cv(0, -10, -10)}, kOutRight | kOutNear |
                                                                             kOutBottom);
  expect_polygon(r, c.n, {{10, 0, -10}, {0, 0, -1}, {0, -10, -10}});
}

TEST(ClipPolygon, OneTwoAndAllPlanes) {
  Clip c;
  // One plane: left.
  std::vector<clip_vertex> p = {cv(-20, 0, -10), cv(5, 0, -10), cv(5, 5, -10)};
  clip_vertex* r = c.run(p, or_codes(p));
  expect_polygon(r, c.n, {{-10, 0, -10}, {5, 0, -10}, {5, 5, -10}, {-10, 2, -10}});
  // Two planes: far and right.
  p = {cv(0, 0, -50), cv(300, 0, -150), cv(0, 0, -150)};
  ASSERT_EQ(or_codes(p), kOutFar | kOutRight);
  r = c.run(p, or_codes(p));
  expect_polygon(r, c.n, {{0, 0, -50}, {75, 0, -75}, {100, 0, -100}, {0, 0, -100}});
  // A triangle far larger than the view at one depth leaves exactly the view square.
  p = {cv(-100, -100, -10), cv(100, -100, -10), cv(0, 100, -10)};
  r = c.run(p, or_codes(p));
  expect_polygon(r, c.n, {{10, -10, -10}, {10, 10, -10}, {-10, 10, -10}, {-10, -10, -10}});
  // Crossing all six planes: every vertex of the result is inside (on the boundary at most).
  p = {cv(-30, -30, -0.5f), cv(300, -10, -200), cv(-10, 300, -200)};
  ASSERT_EQ(or_codes(p), 63);
  r = c.run(p, or_codes(p));
  ASSERT_NE(r, nullptr);
  EXPECT_GE(c.n, 3);
  EXPECT_LE(c.n, 10);
  const frustum f = test_frustum();
  for (int i = 0; i < c.n; ++i) {
    const float* v = r[i].v;
    EXPECT_LE(std::fabs(v[kCvX]), v[kCvW] * 1.0001f + 1e-4f);
    EXPECT_LE(std::fabs(v[kCvY]), v[kCvW] * 1.0001f + 1e-4f);
    EXPECT_LE(v[kCvZ], f.near_z + 1e-4f);
    EXPECT_GE(v[kCvZ], f.far_z - 1e-3f);
  }
}

// Records what reaches the display back end.
struct Submission {
  int count;
  bool by_pointer;
  std::vector<clip_vertex> corners;
  std::vector<clip_vertex*> pointers;
  mtr_texture* texture;
  int priority;
};
std::vector<Submission> g_seen;

bool record(int count, clip_vertex* records, clip_vertex** pointers, mtr_texture* texture,
            int priority) {
  Submission s{count, pointers != nullptr, {}, {}, texture, priority};
  for (int i = 0; i < count; ++i) {
    s.corners.push_back(pointers ? *pointers[i] : records[i]);
    if (pointers) s.pointers.push_back(pointers[i]);
  }
  g_seen.push_back(s);
  return true;
}

class Submit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_polygon_sink.draw_polygon = record;
    g_polygon_sink.outline_switch = &outline;
    vp.frust = test_frustum();
  }
  void TearDown() override { g_polygon_sink = polygon_sink{}; }
  std::int32_t outline = 0;
  viewport vp{nullptr, 0, 0, nullptr, 0, 0, 640, 480};
  mtr_texture* tex = reinterpret_cast<mtr_texture*>(0x1234);
};

TEST_F(Submit, InsideTriangleIsProjectedInPlaceAndSentByPointer) {
  clip_vertex a = cv(5, 0, -5), b = cv(0, 2.5f, -5), c = cv(-5, -5, -5);
  clip_vertex* v[] = {&a, &b, &c};
  ClipDrawPolygon(v, 3, tex, vp);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_TRUE(g_seen[0].by_pointer);
  EXPECT_EQ(g_seen[0].pointers, (std::vector<clip_vertex*>{&a, &b, &c}));
  EXPECT_EQ(g_seen[0].texture, tex);
  EXPECT_EQ(g_seen[0].priority, 0);
  // x / w = 1 lands on centre + 319; y / w = 0.5 on centre - 239 / 2.
  EXPECT_FLOAT_EQ(a.v[kCvSx], 319.0f + 319.0f);
  EXPECT_FLOAT_EQ(a.v[kCvSy], 239.0f);
  EXPECT_FLOAT_EQ(a.v[kCvRhw], 0.2f);
  EXPECT_FLOAT_EQ(b.v[kCvSy], 239.0f - 0.5f * 239.0f);
  EXPECT_FLOAT_EQ(c.v[kCvSx], 0.0f);
}

TEST_F(Submit, NearCrossingTriangleAsFanOrOutline) {
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    g_seen.clear();
    outline = on;
    clip_vertex a = cv(0, 0, -0.5f), b = cv(4, 0, -5), c = cv(0, 4, -5);
    const clip_vertex a0 = a;
    clip_vertex* v[] = {&a, &b, &c};
    ClipDrawPolygon(v, 3, tex, vp);
    EXPECT_EQ(a.v[kCvSx], a0.v[kCvSx]);  // the caller's records are left alone
    const std::vector<Pt> quad = {{4.0f / 9, 0, -1}, {4, 0, -5}, {0, 4, -5}, {0, 4.0f / 9, -1}};
    std::vector<std::vector<int>> want = on ? std::vector<std::vector<int>>{{0, 1, 2, 3}}
                                            : std::vector<std::vector<int>>{{0, 1, 2}, {0, 2, 3}};
    ASSERT_EQ(g_seen.size(), want.size());
    for (size_t s = 0; s < want.size(); ++s) {
      EXPECT_EQ(g_seen[s].by_pointer, on == 1);
      std::vector<Pt> corners;
      for (int i : want[s]) corners.push_back(quad[i]);
      expect_polygon(g_seen[s].corners.data(), g_seen[s].count, corners, false);
      for (const clip_vertex& r : g_seen[s].corners) {
        EXPECT_FLOAT_EQ(r.v[kCvRhw], 1.0f / r.v[kCvW]);
        EXPECT_FLOAT_EQ(r.v[kCvSx], r.v[kCvX] / r.v[kCvW] * 319.0f + 319.0f);
      }
    }
  }
}

TEST_F(Submit, WhollyOutsideDrawsAndProjectsNothing) {
  clip_vertex a = cv(-20, 0, -10), b = cv(-30, 0, -10), c = cv(-25, 5, -10);
  clip_vertex* v[] = {&a, &b, &c};
  ClipDrawPolygon(v, 3, tex, vp);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(a.v[kCvSx], -7.0f);
}

TEST_F(Submit, FanOrderAndPriority) {
  clip_vertex five[5];
  for (int i = 0; i < 5; ++i) five[i] = cv(static_cast<float>(i), 0, -5);
  DrawPolygonFan(five, 5, tex, 42);
  ASSERT_EQ(g_seen.size(), 3u);
  const int want[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  for (int s = 0; s < 3; ++s) {
    EXPECT_FALSE(g_seen[s].by_pointer);
    EXPECT_EQ(g_seen[s].priority, 42);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g_seen[s].corners[k].v[kCvX], float(want[s][k]));
  }
  g_seen.clear();
  DrawPolygonFan(five, 3, tex, 0);
  EXPECT_EQ(g_seen.size(), 1u);
  g_seen.clear();
  DrawPolygonFan(five, 2, tex, 0);
  outline = 1;
  DrawPolygonFan(five, 2, tex, 0);  // a point or an edge is no outline either
  EXPECT_TRUE(g_seen.empty());
  DrawPolygonFan(five, 5, tex, 0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].count, 5);
  EXPECT_EQ(g_seen[0].pointers[4], &five[4]);
}

TEST_F(Submit, NoSinkDrawsNothing) {
  g_polygon_sink = polygon_sink{};
  clip_vertex a = cv(5, 0, -5), b = cv(0, 2.5f, -5), c = cv(-5, -5, -5);
  clip_vertex* v[] = {&a, &b, &c};
  ClipDrawPolygon(v, 3, tex, vp);
  EXPECT_TRUE(g_seen.empty());
}

// Taken before any test runs a view set-up.
const clip_viewport_state kClipViewportAtStart = g_clip_viewport;

TEST(ClipViewport, KeepsTheScreenSize) {
  EXPECT_EQ(kClipViewportAtStart.width_whole, 640);
  EXPECT_EQ(kClipViewportAtStart.half_width, 320);
  EXPECT_EQ(kClipViewportAtStart.half_w_minus1, 319.0f);
  EXPECT_EQ(kClipViewportAtStart.half_h_minus1, 0.0f);
  SetClipViewport(801.5f, 600.0f);
  EXPECT_EQ(g_clip_viewport.width_whole, 801);
  EXPECT_EQ(g_clip_viewport.half_width, 400);
  EXPECT_FLOAT_EQ(g_clip_viewport.half_w_minus1, 801.5f / 2 - 1);
  EXPECT_EQ(g_clip_viewport.half_h_minus1, 299.0f);
}

}  // namespace
