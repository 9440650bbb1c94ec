// The world's camera.
#include "engine/world/view/camera_object.h"

#include <algorithm>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/view/view_object.h"

// Wraps an engine camera as a node of a doubly linked list whose head pointer the caller owns.
// Settings go straight into the engine camera; with a view attached, a changed depth or near value
// also reaches that view's fog and viewport. SetRotation and SetTarget each switch the camera
// mode, so the later call decides how it is aimed.
CCameraObject::CCameraObject(CCameraObject** list) : list_(list) {
  camera_.mode = kCameraLookAt;
  next_ = *list_;
  if (next_) next_->previous_ = this;
  *list_ = this;
}

CCameraObject::~CCameraObject() {
  if (view_) view_->CameraGone();
  // Without a previous node the head pointer is moved on, but only if it still names this camera.
  if (previous_) previous_->next_ = next_;
  else if (*list_ == this) *list_ = next_;
  if (next_) next_->previous_ = previous_;
}

// The attached view's fog may not reach past the new depth, and its near plane follows.
void CCameraObject::FollowDepth(float depth, float near_value) {
  stViewDesc& d = view_->MutableDesc();
  d.fFogStart = std::max(d.fFogStart, -depth);
  d.fFogEnd = std::max(d.fFogEnd, -depth);
  const float r = float((d.iFogColour >> 16) & 255) / 255.0f;
  const float g = float((d.iFogColour >> 8) & 255) / 255.0f;
  const float b = float(d.iFogColour & 255) / 255.0f;
  g_D3D.SetFogColor(d.bFog ? 256 : 0, r, g, b);
  view_->Viewport().frust.near_z = near_value;
  if (depth != camera_.depth) g_D3D.SetFogRange(d.fFogDensity, d.fFogStart, d.fFogEnd, -depth);
}

void CCameraObject::SetView(const stCameraParams* p) {
  if (p->fDepth != camera_.depth || p->fNear != near_) {
    // Has to run before the new depth is stored, because FollowDepth compares it with
    // camera_.depth to decide whether to send the fog range.
    if (view_) FollowDepth(p->fDepth, p->fNear);
    camera_.depth = p->fDepth;
    camera_.base_depth = p->fDepth;  // what set_fov restores
    near_ = p->fNear;
  }
  camera_.set_fov(p->fFov);
}

stCameraParams* CCameraObject::GetView(stCameraParams* p) {
  *p = stCameraParams{camera_.depth, near_, camera_.fov};
  return p;
}

void CCameraObject::SetPosition(float x, float y, float z, float w) { camera_.position = {x, y, z, w}; }

void CCameraObject::SetRotation(float x, float y, float z, float w) {
  camera_.angles = {x, y, z, w};
  camera_.mode = kCameraEuler;
  rotation_mode_ = 1;
}

void CCameraObject::SetTarget(float x, float y, float z, float w) {
  camera_.target = {x, y, z, w};
  camera_.mode = kCameraLookAt;
  rotation_mode_ = 0;
}

float* CCameraObject::GetPositionPtr() { return &camera_.position.x; }

void CCameraObject::GetPosition(float* out) {
  out[0] = camera_.position.x, out[1] = camera_.position.y, out[2] = camera_.position.z;
  out[3] = camera_.position.w;
}

float* CCameraObject::GetRotationPtr() { return &camera_.angles.x; }
float* CCameraObject::GetTargetPtr() { return &camera_.target.x; }

const float* CCameraObject::GetMatrix() {
  // Setters only store values, so the matrix is brought up to date here.
  camera_.update();
  return camera_.view.m;
}

std::int32_t CCameraObject::IsRotationMode() { return rotation_mode_; }
float CCameraObject::GetRoll() { return camera_.roll; }

void CCameraObject::SetRoll(float angle) {
  // Kept in both places; a later SetRotation replaces angles.z but leaves roll.
  camera_.roll = angle;
  camera_.angles.z = angle;
}
