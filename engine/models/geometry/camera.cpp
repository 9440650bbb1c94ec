/*
 * Turns an eye position, with either a target or angles, into view and projection matrices and the
 * matrices that lead back, and sets up a viewport's rectangle and frustum planes. The camera's
 * setters store values without touching the matrices, so update has to follow a change. The
 * viewport constructor reads the camera's half angle once; set_fov alone does not change the
 * planes.
 */
#include "engine/models/geometry/camera.h"

#include <cmath>
#include <initializer_list>

namespace {

mat4 translation(float x, float y, float z) {
  mat4 t;
  mat_identity(t);
  mat_set_translation(t, vec3{x, y, z});
  return t;
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

// h must not be 0, because its cosine is divided by its sine.
void build_frustum_plane(frustum& f, float h, float near_z, float /*far_z*/, float depth) {
  const float s = std::sin(h);
  const float c = std::cos(h) / s;
  f.left = {-c, 0.0f, s};
  f.right = {c, 0.0f, s};
  f.top = {0.0f, c, s};
  f.bottom = {0.0f, -c, s};
  f.near_z = near_z;
  f.far_z = -depth;
}

camera::camera() {
  own = kOwnShared;
  mode = kCameraLookAt;
  position = {0.0f, 0.0f, 0.0f, 0.0f};
  target = {0.0f, 0.0f, -1.0f, 0.0f};
  angles = {0.0f, 0.0f, 0.0f, 0.0f};
  roll = 0.0f;
  base_depth = 1000.0f;
  aspect = 1.33f;
  shear_x = 0.0f;
  shear_y = 0.0f;
  range = {0.0f, 0.0f, 0.0f};
  range_inv = 0.0f;
  range_term = 0.0f;
  for (mat4* m : {&view, &inv_view, &proj, &inv_proj, &clip, &unclip, &billboard, &inv_billboard})
    mat_identity(*m);
  // Comes after base_depth is set, since set_fov copies that into depth. The angle is 60 degrees,
  // giving a half angle of 0.5236 and a focal of about 1.732.
  set_fov(1.0471976f);
}

void camera::set_fov(float angle) {
  set_fov_angle(angle);
  depth = base_depth;
}

void camera::set_fov_angle(float angle) {
  fov = angle;
  half_angle = angle * 0.5f;
  focal = 1.0f / std::tan(half_angle);
}

void camera::set_range_terms(const vec3& r, float d) {
  range = r;
  range_inv = 1.0f / d;
  range_term = -2.0f / (d * d);
}

void camera::update() {
  update_view();
  update_projection();
  // Both products need the matrices just rebuilt above. unclip takes the inverses in reverse
  // order, since the last step has to be undone first.
  mat_mul4(clip, view, proj);
  mat_mul4(unclip, inv_proj, inv_view);
}

void camera::update_view() {
  const mat4 to_eye = translation(-position.x, -position.y, -position.z);
  const mat4 from_eye = translation(position.x, position.y, position.z);
  if (mode & kCameraLookAt) {
    // Points from the target back to the eye, because the camera looks along -z. An eye at (0, 0,
    // 5) looking at the origin gets axes close to x, y and z themselves.
    float fx = position.x - target.x, fy = position.y - target.y, fz = position.z - target.z;
    // The 0.001 keeps the divisions finite when the eye sits on the target or looks straight
    // up or down; the axes are then not unit length.
    float n = length3(fx, fy, fz) + 0.001f;
    fx /= n, fy /= n, fz /= n;
    float rx = fz, ry = 0.0f, rz = -fx;
    n = length3(rx, ry, rz) + 0.001f;
    rx /= n, ry /= n, rz /= n;
    float ux = fy * rz - fz * ry, uy = fz * rx - fx * rz, uz = fx * ry - fy * rx;
    n = length3(ux, uy, uz) + 0.001f;
    ux /= n, uy /= n, uz /= n;
    mat4 r;
    mat_identity(r);
    r.m[0] = rx, r.m[1] = ux, r.m[2] = fx;
    r.m[4] = ry, r.m[5] = uy, r.m[6] = fy;
    r.m[8] = rz, r.m[9] = uz, r.m[10] = fz;
    mat4 rr;
    mat_mul_rot_z(rr, r, -roll);
    mat_mul4(view, to_eye, rr);
    mat4 rt;
    // For a rotation the transpose serves as the inverse. The 0.001 above shortens the axes a
    // little, so inv_view is very close to the inverse but not exact.
    mat_transpose(rt, rr);
    mat_mul4(inv_view, rt, from_eye);
  } else {
    mat4 r, t;
    mat_rot_z(r, angles.z);
    mat_mul_rot_x(r, r, angles.x);
    mat_mul_rot_y(r, r, angles.y);
    // The angles describe the camera's own turn in the world, so r gives camera to world directly
    // and the view takes its transpose.
    mat_mul4(inv_view, r, from_eye);
    mat_transpose(t, r);
    mat_mul4(view, to_eye, t);
  }
}

void camera::update_projection() {
  mat_identity(proj);
  proj.m[5] = aspect;
  proj.m[8] = shear_x;
  proj.m[9] = shear_y;
  // Makes w = -z / focal: at z = -10 and focal 1.732, w is about 5.77. Clearing m[15] below
  // removes the constant 1 that the identity would add.
  proj.m[11] = -1.0f / focal;
  proj.m[15] = 0.0f;
  mat_identity(inv_proj);
  inv_proj.m[5] = 1.0f / aspect;
  inv_proj.m[8] = -shear_x;
  // Divided by aspect because y was scaled before the shear was added: y = (y' - shear_y * z) /
  // aspect.
  inv_proj.m[9] = -shear_y / aspect;
}

viewport::viewport(void* owner_, std::int32_t a, std::int32_t b, camera* cam_, std::int32_t x0,
                   std::int32_t y0, std::int32_t w, std::int32_t h)
    : owner(owner_), cam(cam_), user_a(a), user_b(b), spare{0, 0, 0, 0}, own(kOwnShared) {
  set_rect(x0, y0, w, h);
  aspect = 1.33f;
  // Without a camera the half angle is 30 degrees, the same as that of a default camera.
  set_frustum(cam ? cam->half_angle : 0.5235988f, -0.1f, -255.0f);
}

void viewport::set_rect(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
  half_w = w / 2;
  half_h = h / 2;
  // The centre is a pixel index counted from x0: x0 = 0 and w = 640 give half_w 320 and centre_x
  // 319. An odd width of 641 gives the same values.
  centre_x = x0 + half_w - 1;
  centre_y = y0 + half_h - 1;
}

void viewport::set_frustum(float half_angle, float near_z, float far_z) {
  build_frustum_plane(frust, half_angle, near_z, far_z, 1.0f);
}
