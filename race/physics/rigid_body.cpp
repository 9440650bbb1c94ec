/*
 * Advances a body by one fixed step and copies its state in and out as one block of floats.
 * Momenta and orientation carry the motion, while velocities, rotation matrix and world inertia
 * are rebuilt from them by UpdateDerived. Forces gathered by the owner reach the motion only
 * through Integrate.
 */
#include "race/physics/rigid_body.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

// The 13 state floats stand back to back, so they move as one block.
static_assert(std::is_standard_layout<CRigidBody>::value, "");
static_assert(offsetof(CRigidBody, vAngularMomentum) + sizeof(stVector3) - offsetof(CRigidBody, vPosition) ==
                  CRigidBody::kStateFloats * sizeof(float),
              "the state floats must be contiguous");
static_assert(sizeof(CRigidBody) == 63 * sizeof(float), "");

namespace {

// The orientation turned through |w| x kStep about w (world axes), the turn on the left.
stQuaternion Turned(const stQuaternion& q, const stVector3& w) {
  // The quaternion takes half the turned angle: at 2 rad/s a step turns 0.02 rad, so half is 0.01.
  // Dividing the sine by |w| makes w a unit axis, which is why a body without spin must return
  // first.
  const float a = VecLength(w);
  if (a == 0.0f) return q;
  const float half = 0.005f * a;
  const float s = std::sin(half) / a;
  const stQuaternion step = {std::cos(half), s * w.x, s * w.y, s * w.z};
  stQuaternion r = QuatMul(step, q);
  QuatNormalise(r);
  return r;
}

}  // namespace

void CRigidBody::UpdateDerived() {
  vVelocity = VecScale(vLinearMomentum, fInvMass);
  mRotation = QuatToMatrix(qOrientation);
  // Rotation x inverse inertia x transposed rotation: mRotation must be fresh here, and the
  // angular velocity below needs the result.
  mInvInertiaWorld = MatMulTransposed(MatMul(mRotation, mInvInertia), mRotation);
  vAngularVelocity = MatMulVec(mInvInertiaWorld, vAngularMomentum);
}

void CRigidBody::Integrate() {
  qOrientation = Turned(qOrientation, vAngularVelocity);
  VecAddTo(vLinearMomentum, VecScale(vForce, kStep));
  VecAddTo(vAngularMomentum, VecScale(vTorque, kStep));
  UpdateDerived();
  VecAddTo(vPosition, VecScale(vVelocity, kStep));
}

void CRigidBody::GetState(float* out) const {
  std::memcpy(out, reinterpret_cast<const unsigned char*>(this) + offsetof(CRigidBody, vPosition),
              kStateFloats * sizeof(float));
}

void CRigidBody::SetState(const float* in) {
  std::memcpy(reinterpret_cast<unsigned char*>(this) + offsetof(CRigidBody, vPosition), in,
              kStateFloats * sizeof(float));
}
