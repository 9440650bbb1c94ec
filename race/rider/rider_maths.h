#pragma once
// Small rotations of the rider: frames from an up axis and a facing, turns about the vertical
// and the weighted blend of two orientations.
#include <cmath>

#include "race/maths/vector_maths.h"

// The body's forward axis (its z axis) in world coordinates.
inline stVector3 ForwardAxis(const stQuaternion& q) {
  const stMatrix3 m = QuatToMatrix(q);
  return {m.m[0][2], m.m[1][2], m.m[2][2]};
}
inline stVector3 UpAxis(const stQuaternion& q) {
  const stMatrix3 m = QuatToMatrix(q);
  return {m.m[0][1], m.m[1][1], m.m[2][1]};
}

inline stVector3 Horizontal(const stVector3& v) { return {v.x, 0.0f, v.z}; }
inline float HorizontalDistance(const stVector3& a, const stVector3& b) { return VecLength(Horizontal(VecSub(a, b))); }

// A rotation matrix whose up axis is `up` and whose forward axis is `facing` squared to it;
// a facing along the up axis takes the world's forward axis (or side axis) instead.
inline stMatrix3 FrameFromUpAndFacing(stVector3 up, const stVector3& facing) {
  VecNormalise(up);
  if (VecLengthSq(up) == 0.0f) up = {0.0f, 1.0f, 0.0f};
  stVector3 forward = VecSub(facing, VecScale(up, VecDot(facing, up)));
  if (VecLengthSq(forward) < 1e-12f) {
    const stVector3 fallback = std::fabs(up.z) < 0.9f ? stVector3{0.0f, 0.0f, 1.0f} : stVector3{1.0f, 0.0f, 0.0f};
    forward = VecSub(fallback, VecScale(up, VecDot(fallback, up)));
  }
  VecNormalise(forward);
  const stVector3 side = VecCross(up, forward);
  return {{{side.x, up.x, forward.x}, {side.y, up.y, forward.y}, {side.z, up.z, forward.z}}};
}

// Rotation about the vertical by `heading` (forward = (sin heading, 0, cos heading)).
inline stQuaternion YawQuaternion(float heading) {
  return {std::cos(0.5f * heading), 0.0f, std::sin(0.5f * heading), 0.0f};
}

// (1 - t) b + t a, normalised, with b negated first when a + b is shorter than a - b: t is the
// weight of the current orientation a.
inline stQuaternion QuatNlerp(const stQuaternion& a, float t, stQuaternion b) {
  const float sum = (a.w + b.w) * (a.w + b.w) + (a.x + b.x) * (a.x + b.x) + (a.y + b.y) * (a.y + b.y) +
                    (a.z + b.z) * (a.z + b.z);
  const float diff = (a.w - b.w) * (a.w - b.w) + (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z);
  if (sum < diff) b = {-b.w, -b.x, -b.y, -b.z};
  const float u = 1.0f - t;
  stQuaternion r = {u * b.w + t * a.w, u * b.x + t * a.x, u * b.y + t * a.y, u * b.z + t * a.z};
  QuatNormalise(r);
  return r;
}
