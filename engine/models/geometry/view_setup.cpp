// The per-view set-up: screen values, camera, frustum and matrices of one view.
#include <cmath>

#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/polygon_fan.h"
#include "engine/world/render_context.h"
#include "engine/world/view/scene_pipeline.h"
#include "engine/world/view_projection.h"

void (*g_pModelSceneStage)(viewport& vp) = nullptr;

namespace {

void write_screen_values(const viewport& vp) {
  view_projection::Cx = static_cast<float>(vp.centre_x);
  view_projection::Cy = static_cast<float>(vp.centre_y);
  view_projection::Sx = static_cast<float>(vp.half_w - 1);
  view_projection::Sy = static_cast<float>(vp.half_h - 1);
}

void write_depth_values(const viewport& vp) {
  view_projection::near_z = vp.frust.near_z;
  view_projection::far_z = vp.frust.far_z;
  if (vp.cam) view_projection::k = -1.0f / vp.cam->focal;
}

void make_current(camera* cam) {
  if (current_render_context) current_render_context->cur_camera = cam;
}

void rebuild(viewport& vp) {
  camera& c = *vp.cam;
  build_frustum_plane(vp.frust, c.half_angle, vp.frust.near_z, vp.frust.far_z, c.depth);
  c.update();
}

// Rotation that turns geometry towards the camera; its inverse is the transpose.
void fill_billboard(camera& c) {
  mat4& b = c.billboard;
  if (c.mode & kCameraLookAt) {
    float dx = c.position.x - c.target.x, dz = c.position.z - c.target.z;
    const float n = std::sqrt(dx * dx + dz * dz) + 0.001f;
    dx /= n, dz /= n;
    mat_identity(b);
    b.m[0] = dz, b.m[2] = -dx;
    b.m[8] = dx, b.m[10] = dz;
  } else {
    mat4 ry;
    mat_rot_x(b, c.angles.x);
    mat_mul4(b, b, mat_rot_y(ry, c.angles.y));
  }
  mat_transpose(c.inv_billboard, b);
}

}  // namespace

void viewport::update_screen() {
  write_screen_values(*this);
  if (!cam) return;
  make_current(cam);
  rebuild(*this);
  write_depth_values(*this);
}

void viewport::prepare(int mode) {
  write_screen_values(*this);
  view_projection::eye_point = {0.0f, 0.0f, 0.0f};
  SetClipViewport(static_cast<float>(half_w * 2), static_cast<float>(half_h * 2));
  if (current_render_context && current_render_context->mode == kModeCollect)
    current_render_context->reset_collect();
  // A view without a camera leaves no camera of an earlier view current.
  make_current(cam);
  if (!cam) return;
  camera& c = *cam;
  // A view of less than two rows has no aspect; keep the last one rather than divide by 0.
  if (half_h > 0) c.aspect = static_cast<float>(half_w) / static_cast<float>(half_h);
  c.set_range_terms(vec3{1.0f, 1.0f, 1.0f}, 12000.0f);
  rebuild(*this);
  fill_billboard(c);
  write_depth_values(*this);
  if (mode == 2 && g_pModelSceneStage) g_pModelSceneStage(*this);
}
