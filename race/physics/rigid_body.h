#pragma once
// One rigid body (a bike with its rider, a knocked-over prop), advanced in fixed steps of
// 0.01 s: semi-implicit Euler on the momenta, orientation as a unit quaternion. World axes have
// y up; body axes are x to the side, y up, z forward.
//
// The state is 13 floats (position, orientation, linear and angular momentum), back to back in
// that order; everything after them is derived from it and the mass properties. The owner sets
// the mass properties and the state, and clears the force and torque accumulators before each
// tick's forces are added: the integrator leaves them as they are.
#include "race/maths/vector_maths.h"

class CRigidBody {
 public:
  static constexpr int kStateFloats = 13;
  static constexpr float kStep = 0.01f;

  float fMass = 0.0f;
  float fInvMass = 0.0f;
  stMatrix3 mInertia = {};
  stMatrix3 mInvInertia = {};

  stVector3 vPosition = {};      // of the centre of mass
  stQuaternion qOrientation = {};
  stVector3 vLinearMomentum = {};
  stVector3 vAngularMomentum = {};

  stMatrix3 mRotation = {};  // world = mRotation x body
  stVector3 vVelocity = {};
  stVector3 vAngularVelocity = {};
  stMatrix3 mInvInertiaWorld = {};

  stVector3 vForce = {};   // world axes
  stVector3 vTorque = {};  // world axes, about the centre of mass

  // Velocity, rotation matrix, world inverse inertia and angular velocity from the mass
  // properties, the orientation and the momenta.
  void UpdateDerived();
  // One step of kStep: the orientation turns by the angular velocity of the previous step, the
  // momenta take the accumulated force and torque, then the position moves by the new velocity.
  void Integrate();

  // The 13 state floats in their stored order. After SetState call UpdateDerived.
  void GetState(float* out) const;
  void SetState(const float* in);
};
