/*
 * Checks the camera's view, projection and inverse matrices, and the viewport that turns a camera
 * into screen values and frustum planes. Camera fields are plain data: after a change, update or
 * update_view has to run before the matrices are read. viewport::prepare does this for a whole
 * view, setting the camera's aspect and range, rebuilding the matrices and frustum, and writing
 * the shared values in view_projection and the render context. The outcode tests depend on that
 * order, since they read both the camera's clip matrix and the viewport's frustum.
 */
#include "engine/models/geometry/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/models/geometry/polygon_fan.h"
#include "engine/world/render_context.h"
#include "engine/world/view_projection.h"

namespace {

// Treats the point as a row vector, so translation sits in elements 12 to 14 and products read
// left to right: view first, then projection.
vec4 times(const vec4& p, const mat4& m) {
  const float* a = m.m;
  return {p.x * a[0] + p.y * a[4] + p.z * a[8] + p.w * a[12],
          p.x * a[1] + p.y * a[5] + p.z * a[9] + p.w * a[13],
          p.x * a[2] + p.y * a[6] + p.z * a[10] + p.w * a[14],
          p.x * a[3] + p.y * a[7] + p.z * a[11] + p.w * a[15]};
}

bool finite(const mat4& m) {
  for (float e : m.m)
    if (!std::isfinite(e)) return false;
  return true;
}

void expect_mat(const mat4& got, const mat4& want, float tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << "element " << i;
}

// Uses the clip matrix as it stands, so update or prepare must have run on the camera.
clip_vertex to_clip(const camera& c, float x, float y, float z) {
  const vec4 q = times({x, y, z, 1.0f}, c.clip);
  clip_vertex v{};
  v.v[kCvX] = q.x, v.v[kCvY] = q.y, v.v[kCvZ] = q.z, v.v[kCvW] = q.w;
  return v;
}

TEST(Camera, Defaults) {
  camera c;
  EXPECT_EQ(c.mode, kCameraLookAt);
  EXPECT_EQ(c.target.z, -1.0f);
  EXPECT_EQ(c.base_depth, 1000.0f);
  EXPECT_EQ(c.depth, 1000.0f);
  EXPECT_EQ(c.aspect, 1.33f);
  EXPECT_EQ(c.shear_x, 0.0f);
  EXPECT_FLOAT_EQ(c.fov, 1.0471976f);
  EXPECT_FLOAT_EQ(c.half_angle, 0.5235988f);
  EXPECT_NEAR(c.focal, 1.7320508f, 1e-6f);
  // Masks the low two bits, so other ownership bits may be set without failing the test.
  EXPECT_EQ(c.own & 3u, kOwnShared);
}

// Both setters change the angle terms; set_fov also copies base_depth over depth, which is why 123
// survives the first call and becomes 500 after the second.
TEST(Camera, FovAngleKeepsDepthAndFovResetsIt) {
  camera c;
  c.base_depth = 500.0f;
  c.depth = 123.0f;
  c.set_fov_angle(1.0f);
  EXPECT_EQ(c.depth, 123.0f);
  EXPECT_FLOAT_EQ(c.half_angle, 0.5f);
  EXPECT_FLOAT_EQ(c.focal, 1.0f / std::tan(0.5f));
  c.set_fov(1.0f);
  EXPECT_EQ(c.depth, 500.0f);
}

TEST(Camera, RangeTerms) {
  camera c;
  c.set_range_terms({1, 2, 3}, 12000.0f);
  EXPECT_EQ(c.range.y, 2.0f);
  EXPECT_FLOAT_EQ(c.range_inv, 1.0f / 12000.0f);
  // Here the range is used as given, so the term is -2 / range^2; nothing is squared beforehand.
  EXPECT_FLOAT_EQ(c.range_term, -2.0f / (12000.0f * 12000.0f));
}

// The camera looks along its own -z: a target 10 units ahead of the eye comes out at z = -10.
TEST(Camera, LookAtViewPutsTargetAheadAndInvertsCleanly) {
  camera c;
  c.position = {3, 4, 10, 0};
  c.target = {3, 4, 0, 0};
  c.update();
  const vec4 t = times({3, 4, 0, 1}, c.view);
  EXPECT_NEAR(t.x, 0.0f, 1e-4f);
  EXPECT_NEAR(t.y, 0.0f, 1e-4f);
  EXPECT_NEAR(t.z, -10.0f, 0.02f);  // the 0.001 terms shorten the axes a little
  const vec4 right = times({4, 4, 0, 1}, c.view);
  const vec4 up = times({3, 5, 0, 1}, c.view);
  EXPECT_GT(right.x, 0.9f);
  EXPECT_GT(up.y, 0.9f);
  // inverse view takes the camera origin back to the eye
  const vec4 eye = times({0, 0, 0, 1}, c.inv_view);
  EXPECT_NEAR(eye.x, 3.0f, 1e-5f);
  EXPECT_NEAR(eye.y, 4.0f, 1e-5f);
  EXPECT_NEAR(eye.z, 10.0f, 1e-5f);
  mat4 prod, id;
  mat_mul4(prod, c.view, c.inv_view);
  expect_mat(prod, mat_identity(id), 0.01f);  // axes a little short of unit length
}

TEST(Camera, RollTurnsAboutTheViewingAxis) {
  camera c;
  c.position = {0, 0, 10, 0};
  c.target = {0, 0, 0, 0};
  c.roll = 1.5707964f;
  // The view matrix is all this test reads, so the projection is not rebuilt.
  c.update_view();
  // With the camera rolled a quarter turn, world +x appears along camera -y.
  const vec4 p = times({1, 0, 0, 1}, c.view);
  EXPECT_NEAR(p.x, 0.0f, 1e-4f);
  EXPECT_LT(p.y, -0.9f);
}

// Two cases leave a look-at basis without a direction: eye and target in one place, and a view
// straight down, parallel to the up axis. The first would give a zero-length forward axis, the
// second a zero-length side axis.
TEST(Camera, DegenerateLookAtStaysFinite) {
  camera c;
  c.position = c.target = {1, 2, 3, 0};
  c.update();
  EXPECT_TRUE(finite(c.view));
  EXPECT_TRUE(finite(c.clip));
  EXPECT_TRUE(finite(c.unclip));
  c.position = {0, 50, 0, 0};
  c.target = {0, 0, 0, 0};  // straight down
  c.update();
  EXPECT_TRUE(finite(c.view));
  EXPECT_TRUE(finite(c.inv_view));
}

TEST(Camera, EulerModeOrderAndInverse) {
  camera c;
  c.mode = kCameraEuler;
  c.position = {1, 2, 3, 0};
  c.angles = {0, 1.5707964f, 0, 0};  // turned a quarter about y: looks along world -x
  c.update();
  // The point lies 5 units along world -x from the eye, so it has to come out straight ahead at z
  // = -5.
  const vec4 p = times({1 - 5, 2, 3, 1}, c.view);
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  EXPECT_NEAR(p.z, -5.0f, 1e-5f);
  // Rz x Rx x Ry: compare with the product built by hand.
  c.angles = {0.3f, -0.7f, 1.1f, 0};
  c.update_view();
  mat4 r, t, want;
  mat_rot_z(r, 1.1f);
  mat_mul_rot_x(r, r, 0.3f);
  mat_mul_rot_y(r, r, -0.7f);
  mat_identity(t);
  mat_set_translation(t, vec3{1, 2, 3});
  // The inverse view is the camera's placement in the world: rotate first, then move to the
  // position. Swapping the two factors would turn the position as well.
  expect_mat(c.inv_view, mat_mul4(want, r, t), 1e-6f);
  mat4 prod, id;
  expect_mat(mat_mul4(prod, c.view, c.inv_view), mat_identity(id), 1e-5f);
}

TEST(Camera, ProjectionAndItsInverse) {
  camera c;
  c.mode = kCameraEuler;  // view = identity at the origin
  c.aspect = 320.0f / 240.0f;
  c.shear_x = 0.1f;
  c.shear_y = -0.2f;
  c.update();
  // The fourth clip component is -z * tan(half angle), so for z = -10 it grows with the distance
  // ahead, and the side boundaries lie at plus and minus this value.
  const float w = 10.0f * std::tan(c.half_angle);
  const vec4 q = times({2, 3, -10, 1}, c.clip);
  // With shear 0.1 and -0.2 at z = -10, x becomes 2 - 1 = 1 and y becomes 4/3 * 3 + 2 = 6.
  EXPECT_NEAR(q.x, 2 + 0.1f * -10, 1e-5f);
  EXPECT_NEAR(q.y, c.aspect * 3 + -0.2f * -10, 1e-5f);
  EXPECT_EQ(q.z, -10.0f);
  EXPECT_NEAR(q.w, w, 1e-5f);
  // inv_proj undoes shear and aspect on x, y, z (not the w column).
  const vec4 back = times(times({2, 3, -10, 1}, c.proj), c.inv_proj);
  EXPECT_NEAR(back.x, 2.0f, 1e-5f);
  EXPECT_NEAR(back.y, 3.0f, 1e-5f);
  EXPECT_NEAR(back.z, -10.0f, 1e-5f);
  mat4 u;
  expect_mat(c.unclip, mat_mul4(u, c.inv_proj, c.inv_view), 0.0f);
}

TEST(Viewport, RectangleAndFreshFrustum) {
  viewport v(nullptr, 0, 0, nullptr, 0, 0, 640, 480);
  // The centre is the left edge plus half the width minus one: 0 + 320 - 1 = 319.
  EXPECT_EQ(v.centre_x, 319);
  EXPECT_EQ(v.centre_y, 239);
  EXPECT_EQ(v.half_w, 320);
  EXPECT_EQ(v.half_h, 240);
  EXPECT_EQ(v.aspect, 1.33f);
  EXPECT_EQ(v.frust.near_z, -0.1f);
  EXPECT_EQ(v.frust.far_z, -1.0f);  // far comes from the depth argument, 1.0 here
  // 30 degrees without a camera: c = cot h.
  EXPECT_NEAR(v.frust.right.x, 1.7320508f, 1e-5f);
  EXPECT_NEAR(v.frust.left.x, -1.7320508f, 1e-5f);
  EXPECT_NEAR(v.frust.top.y, 1.7320508f, 1e-5f);
  EXPECT_NEAR(v.frust.bottom.y, -1.7320508f, 1e-5f);
  EXPECT_NEAR(v.frust.left.z, 0.5f, 1e-6f);

  viewport odd(nullptr, 0, 0, nullptr, 10, 20, 641, 3);
  // Halves are rounded down: 641 gives 320 and 3 gives 1, so centre_y is 20 + 1 - 1 = 20.
  EXPECT_EQ(odd.half_w, 320);
  EXPECT_EQ(odd.centre_x, 10 + 319);
  EXPECT_EQ(odd.half_h, 1);
  EXPECT_EQ(odd.centre_y, 20);

  camera c;
  c.set_fov(1.0f);
  viewport with_cam(nullptr, 0, 0, &c, 0, 0, 100, 100);
  EXPECT_NEAR(with_cam.frust.right.x, 1.0f / std::tan(0.5f), 1e-5f);
}

// Shared set-up for the prepare tests. The viewport is built without a camera and gets its pointer
// in SetUp, once the camera has its mode and angle.
class ViewSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.set_mode(kModeCollect);
    cam.mode = kCameraEuler;  // view = identity, so world points are camera points
    cam.set_fov(1.5707964f);  // 90 degrees: w = -z
    vp.cam = &cam;
  }
  render_context ctx;
  camera cam;
  viewport vp{nullptr, 0, 0, nullptr, 0, 0, 640, 480};
};

TEST_F(ViewSetUp, PrepareSetsScreenValuesCameraAndFrustum) {
  // The counter, the clip pointer and the eye point get stale values first, so the checks below
  // prove that prepare resets them.
  ctx.vertex_count = 77;
  ctx.clip_array = ctx.clip_base + 50;
  view_projection::eye_point = {1, 2, 3};
  vp.prepare(4);
  EXPECT_EQ(view_projection::Cx, 319.0f);
  EXPECT_EQ(view_projection::Cy, 239.0f);
  EXPECT_EQ(view_projection::Sx, 319.0f);
  EXPECT_EQ(view_projection::Sy, 239.0f);
  EXPECT_EQ(view_projection::near_z, -0.1f);
  EXPECT_EQ(view_projection::far_z, -1000.0f);
  EXPECT_NEAR(view_projection::k, -1.0f, 1e-6f);
  EXPECT_EQ(view_projection::eye_point.x, 0.0f);
  EXPECT_EQ(ctx.cur_camera, &cam);
  // The aspect comes from the half sizes, 320 / 240, and replaces the default 1.33.
  EXPECT_FLOAT_EQ(cam.aspect, 320.0f / 240.0f);
  EXPECT_FLOAT_EQ(cam.range_inv, 1.0f / 12000.0f);
  EXPECT_EQ(vp.frust.far_z, -cam.depth);
  EXPECT_EQ(g_clip_viewport.width, 640.0f);
  EXPECT_EQ(g_clip_viewport.height, 480.0f);
  EXPECT_EQ(ctx.vertex_count, 0);
  EXPECT_EQ(ctx.clip_array, ctx.clip_base);
  // Matrices are current: clip = view x proj with the new aspect.
  mat4 want;
  // Zero tolerance: the clip matrix must be rebuilt after the aspect changes, since a product with
  // the old aspect would differ in the y column.
  expect_mat(cam.clip, mat_mul4(want, cam.view, cam.proj), 0.0f);
  EXPECT_FLOAT_EQ(cam.proj.m[5], 320.0f / 240.0f);
}

TEST_F(ViewSetUp, PointsEitherSideOfEachPlane) {
  vp.prepare(4);
  // At z = -10 the side boundaries are x = +-10 and y = +-10 / aspect.
  const float yb = 10.0f / cam.aspect;
  // With a 90 degree view w equals -z, so at z = -10 the x limit is 10. Clip y is scaled by the
  // aspect 4/3, which puts the y limit at 7.5. For the point behind the eye w is -1, so y = 0 lies
  // both below -w = 1 and above w = -1, and just the bottom bit is expected.
  struct Case {
    const char* name;
    float x, y, z;
    int code;
  } cases[] = {
      {"centre", 0, 0, -10, 0},
      {"inside left", -9.9f, 0, -10, 0},
      {"outside left", -10.1f, 0, -10, kOutLeft},
      {"inside right", 9.9f, 0, -10, 0},
      {"outside right", 10.1f, 0, -10, kOutRight},
      {"inside top", 0, yb - 0.1f, -10, 0},
      {"outside top", 0, yb + 0.1f, -10, kOutTop},
      {"inside bottom", 0, -yb + 0.1f, -10, 0},
      {"outside bottom", 0, -yb - 0.1f, -10, kOutBottom},
      {"inside near", 0, 0, -0.2f, 0},
      {"outside near", 0, 0, -0.05f, kOutNear},
      {"inside far", 0, 0, -999, 0},
      {"outside far", 0, 0, -1001, kOutFar},
      // Behind the eye w < 0: left wins over right and bottom over top.
      {"behind", -5, 0, 1, kOutNear | kOutLeft | kOutBottom},
      {"far corner", 2000, -2000, -1500, kOutFar | kOutRight | kOutBottom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(camera::outcode(vp.frust, to_clip(cam, c.x, c.y, c.z)), c.code);
  }
  // The side planes are the same boundaries: -c X + z = 0 at X = -w, and so on.
  const clip_vertex edge = to_clip(cam, -10, 0, -10);
  // Worked out: left.x is -1 and both X and Z are -10, so -1 * -10 - 10 = 0.
  EXPECT_NEAR(vp.frust.left.x * edge.v[kCvX] + edge.v[kCvZ], 0.0f, 1e-4f);
}

TEST_F(ViewSetUp, BillboardFacesTheEye) {
  cam.mode = kCameraLookAt;
  cam.position = {10, 5, 0, 0};
  cam.target = {0, 0, 0, 0};
  vp.prepare(4);
  // +z of the billboard points from the target to the eye, horizontally.
  EXPECT_NEAR(cam.billboard.m[8], 1.0f, 1e-3f);
  // The eye stands 5 above the target, yet the y part must be exactly 0: the billboard turns about
  // the vertical and stays upright.
  EXPECT_NEAR(cam.billboard.m[9], 0.0f, 0.0f);
  EXPECT_NEAR(cam.billboard.m[10], 0.0f, 1e-6f);
  EXPECT_NEAR(cam.billboard.m[5], 1.0f, 0.0f);
  mat4 prod, id;
  expect_mat(mat_mul4(prod, cam.billboard, cam.inv_billboard), mat_identity(id), 0.003f);

  cam.mode = kCameraEuler;
  cam.angles = {0.4f, -0.9f, 2.0f, 0};
  vp.prepare(4);
  mat4 want, ry;
  mat_rot_x(want, 0.4f);
  mat_mul4(want, want, mat_rot_y(ry, -0.9f));
  // In Euler mode the billboard is Rx times Ry; the roll angle of 2.0 must not appear in it.
  expect_mat(cam.billboard, want, 0.0f);
}

TEST_F(ViewSetUp, FlatViewKeepsTheLastAspect) {
  // A height of 1 halves to 0, so no aspect can be formed from the half sizes; the camera keeps
  // 1.25 and the inverse projection stays finite.
  viewport flat(nullptr, 0, 0, &cam, 0, 0, 640, 1);
  cam.aspect = 1.25f;
  flat.prepare(4);
  EXPECT_EQ(cam.aspect, 1.25f);
  EXPECT_TRUE(std::isfinite(cam.inv_proj.m[5]));
}

TEST_F(ViewSetUp, WithoutCameraOnlyScreenValues) {
  viewport none(nullptr, 0, 0, nullptr, 100, 50, 200, 100);
  ctx.cur_camera = &cam;  // left by an earlier view
  none.prepare(4);
  // 100 + 100 - 1 = 199 across, and half the height less one, 50 - 1 = 49, for the vertical scale.
  EXPECT_EQ(view_projection::Cx, 199.0f);
  EXPECT_EQ(view_projection::Sy, 49.0f);
  // Clearing the pointer matters because a camera from an earlier view would otherwise still look
  // current.
  EXPECT_EQ(ctx.cur_camera, nullptr);
}

}  // namespace
