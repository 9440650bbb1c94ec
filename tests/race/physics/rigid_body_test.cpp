// The rigid-body step: derived values, the order of the semi-implicit update, unit orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "race/physics/rigid_body.h"

namespace {

// A body with diagonal inertia (1, 2, 4) and mass 2, at rest at the origin, unturned.
CRigidBody Body() {
  CRigidBody b;
  b.fMass = 2.0f;
  b.fInvMass = 0.5f;
  b.mInertia = {{{1.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 0.0f, 4.0f}}};
  b.mInvInertia = {{{1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.25f}}};
  b.qOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
  b.UpdateDerived();
  return b;
}

bool SameBits(const stQuaternion& a, const stQuaternion& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RigidBody, DerivedValuesFollowTheOrientation) {
  CRigidBody b = Body();
  const float h = std::sqrt(0.5f);
  b.qOrientation = {h, 0.0f, h, 0.0f};  // a quarter turn about y: body z (forward) is world x
  b.vLinearMomentum = {4.0f, 0.0f, -2.0f};
  b.vAngularMomentum = {1.0f, 0.0f, 0.0f};
  b.UpdateDerived();
  EXPECT_EQ(b.vVelocity.x, 2.0f);
  EXPECT_EQ(b.vVelocity.z, -1.0f);
  EXPECT_NEAR(b.mRotation.m[0][2], 1.0f, 1e-6f);  // third column: the forward axis
  EXPECT_NEAR(b.mRotation.m[2][2], 0.0f, 1e-6f);
  // About world x the body turns about its forward axis, the stiffest one: 1 / 4.
  EXPECT_NEAR(b.mInvInertiaWorld.m[0][0], 0.25f, 1e-6f);
  EXPECT_NEAR(b.mInvInertiaWorld.m[2][2], 1.0f, 1e-6f);
  EXPECT_NEAR(b.vAngularVelocity.x, 0.25f, 1e-6f);
  EXPECT_NEAR(b.vAngularVelocity.y, 0.0f, 1e-6f);
}

TEST(RigidBody, WithoutForcesOrTurningThePositionMovesByTheVelocityAndTheOrientationKeepsItsBits) {
  CRigidBody b = Body();
  b.qOrientation = {0.9f, 0.1f, -0.3f, 0.2f};  // not quite unit: no renormalising may touch it
  b.vLinearMomentum = {3.0f, -1.0f, 7.0f};
  b.UpdateDerived();
  const stQuaternion q0 = b.qOrientation;
  for (int i = 0; i < 100; ++i) {
    const stVector3 p = b.vPosition;
    b.Integrate();
    EXPECT_EQ(b.vPosition.x, p.x + b.vVelocity.x * 0.01f);
    EXPECT_EQ(b.vPosition.y, p.y + b.vVelocity.y * 0.01f);
    EXPECT_EQ(b.vPosition.z, p.z + b.vVelocity.z * 0.01f);
    ASSERT_TRUE(SameBits(b.qOrientation, q0)) << "step " << i;
  }
}

TEST(RigidBody, PositionUsesTheNewVelocityAndOrientationTheOldSpin) {
  CRigidBody b = Body();
  b.vForce = {10.0f, 0.0f, 0.0f};
  b.vTorque = {0.0f, 20.0f, 0.0f};
  b.Integrate();
  // p = 10 x 0.01 = 0.1, v = 0.05, x = 0.0005 (not 0: the new velocity moves it).
  EXPECT_FLOAT_EQ(b.vLinearMomentum.x, 0.1f);
  EXPECT_FLOAT_EQ(b.vVelocity.x, 0.05f);
  EXPECT_FLOAT_EQ(b.vPosition.x, 0.0005f);
  // The spin before the step was 0: no turn yet, though the body now spins at 0.2 / 2 = 0.1.
  EXPECT_TRUE(SameBits(b.qOrientation, stQuaternion{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(b.vAngularVelocity.y, 0.1f);
  // The integrator leaves the accumulators to the owner.
  EXPECT_EQ(b.vForce.x, 10.0f);
  EXPECT_EQ(b.vTorque.y, 20.0f);
  b.vForce = {0.0f, 0.0f, 0.0f};
  b.vTorque = {0.0f, 0.0f, 0.0f};
  b.Integrate();
  // Now it turns by 0.1 x 0.01 about y: half of that in the quaternion.
  EXPECT_NEAR(b.qOrientation.w, std::cos(0.0005f), 1e-7f);
  EXPECT_NEAR(b.qOrientation.y, std::sin(0.0005f), 1e-7f);
  EXPECT_EQ(b.qOrientation.x, 0.0f);
  EXPECT_EQ(b.qOrientation.z, 0.0f);
}

TEST(RigidBody, TheOrientationStaysUnitWhileTumbling) {
  CRigidBody b = Body();
  b.vAngularMomentum = {3.0f, -7.0f, 11.0f};
  b.vTorque = {0.5f, 0.25f, -1.0f};
  b.UpdateDerived();
  for (int i = 0; i < 2000; ++i) {
    b.Integrate();
    const stQuaternion& q = b.qOrientation;
    const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    ASSERT_NEAR(len, 1.0f, 1e-6f) << "step " << i;
  }
  // The rotation matrix stays a rotation.
  const stMatrix3 rrt = MatMulTransposed(b.mRotation, b.mRotation);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}

TEST(RigidBody, TheStateIsThirteenFloatsInTheirStoredOrder) {
  CRigidBody b = Body();
  const float in[CRigidBody::kStateFloats] = {1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, 8, 10, 12, 1, 0, 0};
  b.SetState(in);
  EXPECT_EQ(b.vPosition.z, 3.0f);
  EXPECT_EQ(b.qOrientation.w, 0.5f);
  EXPECT_EQ(b.vLinearMomentum.x, 8.0f);
  EXPECT_EQ(b.vAngularMomentum.x, 1.0f);
  b.UpdateDerived();
  EXPECT_EQ(b.vVelocity.z, 6.0f);
  EXPECT_EQ(b.mRotation.m[1][0], 1.0f);  // (0.5, 0.5, 0.5, 0.5) turns x to y
  float out[CRigidBody::kStateFloats];
  b.GetState(out);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  const CRigidBody fresh;  // nothing indeterminate in a new body
  float zeros[CRigidBody::kStateFloats];
  fresh.GetState(zeros);
  for (float f : zeros) EXPECT_EQ(f, 0.0f);
}

}  // namespace
