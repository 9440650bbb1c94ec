// Body points against the walls and the ground, the re-steps out of a wall, the crash start,
// and the lying bike's pose.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/win32/message_box.h"
#include "race/contact/contact.h"
#include "race/race_globals.h"
#include "race/rider/rider.h"
#include "tests/race/contact/contact_circuit.h"

namespace contact_test {
namespace {

constexpr float kStraight = 200.0f;   // along the racing line, on the main straight
constexpr float kNose = 0.85f;        // the frontmost body point (6) ahead of the centre of mass

stVector3 Forward(const CBike& b) { return {b.sBody.mRotation.m[0][2], b.sBody.mRotation.m[1][2], b.sBody.mRotation.m[2][2]}; }
stVector3 Normal(const coColliInfo& c) { return {c.vNormal.x, c.vNormal.y, c.vNormal.z}; }

class WallContact : public ContactOnCircuit {
 protected:
  // Bike 0 facing the right wall with its nose 2 cm short of it, moving at `into` m/s towards
  // it and `along` m/s along the line; its contact records are placed there. Then its body
  // moves on by `step` metres towards the wall (the tick's start pose stays where it was).
  void FaceWall(float into, float along, float step) {
    const float edge = EdgeOffset(kStraight, 1.0f);
    const float h = LineHeading(kStraight);
    const stVector3 towards = {std::cos(h), 0.0f, -std::sin(h)};  // the right of the line
    const stVector3 ahead = {std::sin(h), 0.0f, std::cos(h)};
    Place(0, kStraight, edge - kNose - 0.02f, 0.5f * kPi, VecAdd(VecScale(towards, into), VecScale(ahead, along)));
    CBike& b = bikes_[0];
    ASSERT_FALSE(b.WallContact());  // clear of the wall: the records are placed
    VecAddTo(b.sBody.vPosition, VecScale(towards, step));
  }
  CBike& bike() { return bikes_[0]; }
};

TEST_F(WallContact, ABrushIsPushedOutWithExactly1000NAlongTheWallsNormal) {
  FaceWall(0.02f, 0.0f, 0.05f);  // stopping it takes about 470 N
  entries_[0].dwFlags |= ENTRY_CRASH_DAMAGE;
  CBike& b = bike();
  const stVector3 saved = b.vSavedPosition;
  stVector3 r = MatMulVec(b.sBody.mRotation, b.avContactPoints[6]);
  r.y = 0.0f;
  ASSERT_TRUE(b.WallContact());
  const stVector3 n = Normal(b.asContacts[6]);
  EXPECT_LT(VecDot(n, Forward(b)), -0.9f);  // back towards the track
  EXPECT_EQ(b.sBody.vForce.x, 1000.0f * n.x);
  EXPECT_EQ(b.sBody.vForce.y, 1000.0f * n.y);
  EXPECT_EQ(b.sBody.vForce.z, 1000.0f * n.z);
  const stVector3 torque = VecCross(r, VecScale(n, 1000.0f));
  EXPECT_NEAR(b.sBody.vTorque.x, torque.x, 1e-3f);
  EXPECT_NEAR(b.sBody.vTorque.y, torque.y, 1e-3f);
  EXPECT_NEAR(b.sBody.vTorque.z, torque.z, 1e-3f);
  EXPECT_EQ(b.abContact[6][0], 1);
  EXPECT_FLOAT_EQ(b.afPeakContactForce[0], 1000.0f);
  EXPECT_FLOAT_EQ(b.fDamage, 1000.0f * 0.00000015f);
  // Back to the pose of the tick's start.
  EXPECT_EQ(b.sBody.vPosition.x, saved.x);
  EXPECT_EQ(b.sBody.vPosition.z, saved.z);
  EXPECT_FALSE(b.dwFlags & BIKE_CRASHED);
}

TEST_F(WallContact, AHitAbove800000NCrashesTheBike) {
  struct Case {
    float speed, lean;
    bool crash;
    std::int32_t animation;
  };
  for (const Case& c : {Case{20.0f, 0.3f, false, ANIM_RIDE_UPRIGHT}, Case{50.0f, 0.3f, true, ANIM_CRASH_HIGH},
                        Case{50.0f, -0.3f, true, ANIM_CRASH_LOW}}) {
    SCOPED_TRACE(c.speed * c.lean);
    SetUp();
    FaceWall(c.speed, 0.0f, 0.05f);
    CBike& b = bike();
    b.fLean = c.lean;
    ASSERT_TRUE(b.WallContact());
    // Head-on the wall takes the whole momentum into it within one step.
    EXPECT_NEAR(b.afPeakContactForce[0], b.sBody.fMass * c.speed / 0.01f, 0.02f * b.sBody.fMass * c.speed / 0.01f);
    EXPECT_EQ((b.dwFlags & BIKE_CRASHED) != 0, c.crash);
    EXPECT_EQ(b.sRider.iAnimation, c.animation);
    EXPECT_EQ(race_.Count(BIKE_EVENT_CRASH), c.crash ? 1 : 0);
    EXPECT_EQ(b.fDamage, 0.0f);  // the entry has no damage
    if (c.crash) {
      EXPECT_TRUE(b.dwFlags & BIKE_LEFT_PIT);
      EXPECT_TRUE(b.sFront.dwFlags & WHEEL_CRASHED);
      EXPECT_TRUE(b.sRear.dwFlags & WHEEL_CRASHED);
    }
  }
}

TEST_F(WallContact, AGlancingHitKeepsLittleFrictionAndACrashedBikeAtMost04OfThePush) {
  for (bool crashed : {false, true}) {
    SCOPED_TRACE(crashed);
    SetUp();
    FaceWall(1.0f, 30.0f, 0.05f);
    CBike& b = bike();
    if (crashed) b.dwFlags |= BIKE_CRASHED;
    const stVector3 u = b.sBody.vVelocity;
    ASSERT_TRUE(b.WallContact());
    const stVector3 n = Normal(b.asContacts[6]);
    const stVector3 f = b.sBody.vForce;
    const float push = VecDot(f, n);
    const float friction = VecLength(VecSub(f, VecScale(n, push)));
    EXPECT_GT(push, 1000.0f);
    // The friction opposes the slide along the wall.
    EXPECT_LT(VecDot(VecSub(f, VecScale(n, push)), u), 0.0f);
    if (crashed) {
      EXPECT_NEAR(friction, 0.4f * push, 0.001f * push);
    } else {
      EXPECT_LT(friction, 0.4f * push);
      EXPECT_NEAR(friction, 0.01f * b.sBody.fMass * 30.0f / 0.01f, 0.1f * 0.01f * b.sBody.fMass * 30.0f / 0.01f);
    }
  }
}

TEST_F(WallContact, PostStepStepsAgainSoThePointStopsAtTheWall) {
  FaceWall(10.0f, 5.0f, 0.0f);
  CBike& b = bike();
  b.sBody.Integrate();  // the tick's step carries the nose through the wall
  b.PostStep();
  const stVector3 n = Normal(b.asContacts[6]);
  EXPECT_NEAR(VecDot(b.sBody.vVelocity, n), 0.0f, 0.2f);  // stopped against the wall
  EXPECT_GT(VecLength(b.sBody.vVelocity), 4.0f);          // still sliding along it
  EXPECT_NE(b.sBody.vPosition.x, b.vSavedPosition.x);     // moved on from the start pose
}

TEST_F(WallContact, ABikeDrivenIntoACornerEndsItsTickAtTheStartPose) {
  FaceWall(5.0f, 0.0f, 0.08f);
  CBike& b = bike();
  // The tick started with the nose already beyond the wall: every step hits it again.
  b.vSavedPosition = b.sBody.vPosition;
  b.PostStep();
  EXPECT_EQ(b.sBody.vPosition.x, b.vSavedPosition.x);
  EXPECT_EQ(b.sBody.vPosition.y, b.vSavedPosition.y);
  EXPECT_EQ(b.sBody.vPosition.z, b.vSavedPosition.z);
  EXPECT_GT(b.afPeakContactForce[0], 0.0f);
  EXPECT_TRUE(std::isfinite(b.sBody.vLinearMomentum.x) && std::isfinite(b.sBody.vLinearMomentum.z));
}

TEST_F(ContactOnCircuit, PostStepRunsTheRidersUpdateOnTheBike) {
  // A timed animation of the default kind that ends at once.
  const stAnimation saved = g_animations[60];
  g_animations[60].fLength = 0.01f;
  struct Case {
    const char* what;
    std::int32_t animation;
    bool lookBack, out;
    std::int32_t after;
    float leanTarget;
  };
  const Case cases[] = {{"timed animation ends", 60, false, false, ANIM_RIDE_UPRIGHT, 0.0f},
                        {"looking back sitting up, steering 0.6", ANIM_RIDE_UPRIGHT, true, false, 54, -0.2f},
                        {"rider out", 60, false, true, 60, -0.2f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    CBike& b = bikes_[0];
    Place(0, 200.0f, 0.0f);
    b.sRider.PlayAnimation(c.animation);
    b.fLeanTarget = -0.2f;  // steering phase 0.5 + 0.1
    b.fPosture = 1.0f;
    if (c.lookBack) b.dwFlags |= BIKE_LOOK_BACK;
    b.SetOut(c.out);
    b.PostStep();
    EXPECT_EQ(b.sRider.iAnimation, c.after);
    EXPECT_FLOAT_EQ(b.fLeanTarget, c.leanTarget);
  }
  g_animations[60] = saved;
}

class BodyContact : public ContactOnCircuit {};

TEST_F(BodyContact, AnUprightBikeTouchesWithItsBodyOnlyWhenLowered) {
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f);
  b.BodyContacts();
  EXPECT_TRUE(b.sFront.dwFlags & WHEEL_UPRIGHT);
  EXPECT_TRUE(b.sRear.dwFlags & WHEEL_UPRIGHT);
  EXPECT_EQ(b.sBody.vForce.y, 0.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.abContact[i][1], 0) << i;

  // At rest with the lowest body point (6) 1 cm into the ground: only the depth penalty acts.
  const stVector3 p6 = VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.avContactPoints[6]));
  b.sBody.vPosition.y += GroundAt(p6.x, p6.z) - 0.01f - p6.y;
  b.sBody.vForce = b.sBody.vTorque = {};
  b.BodyContacts();
  const stVector3 n = Normal(b.asContacts[6]);
  EXPECT_NEAR(b.sBody.vForce.x, 300.0f * n.x, 0.05f);
  EXPECT_NEAR(b.sBody.vForce.y, 300.0f * n.y, 0.05f);
  EXPECT_NEAR(b.sBody.vForce.z, 300.0f * n.z, 0.05f);
  const stVector3 torque = VecCross(MatMulVec(b.sBody.mRotation, b.avContactPoints[6]), b.sBody.vForce);
  EXPECT_NEAR(b.sBody.vTorque.x, torque.x, 0.05f);
  EXPECT_NEAR(b.sBody.vTorque.z, torque.z, 0.05f);
  EXPECT_NEAR(b.afPeakContactForce[1], 300.0f, 0.05f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.abContact[i][1], i == 6 ? 1 : 0) << i;
}

TEST_F(BodyContact, ALyingBikeSlidesOnAllEightPointsWithFrictionWithinTheCrashGrip) {
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f, 0.0f, {0.0f, -1.0f, 0.0f});
  const float h = LineHeading(kStraight);
  const stVector3 ahead = {std::sin(h), 0.0f, std::cos(h)};
  b.sBody.vLinearMomentum = VecScale(VecAdd(VecScale(ahead, 20.0f), {0.0f, -1.0f, 0.0f}), b.sBody.fMass);
  const stQuaternion roll = {std::cos(0.65f), 0.0f, 0.0f, std::sin(0.65f)};  // 1.3 about forward
  b.sBody.qOrientation = QuatMul(b.sBody.qOrientation, roll);
  b.sBody.vPosition.y -= 0.45f;
  b.sBody.UpdateDerived();
  b.UpdateTrackPosition();
  b.dwFlags |= BIKE_CRASHED;
  ASSERT_GT(std::fabs(b.fLean), 1.1f);
  b.BodyContacts();
  EXPECT_FALSE(b.sFront.dwFlags & WHEEL_UPRIGHT);
  EXPECT_FALSE(b.sRear.dwFlags & WHEEL_UPRIGHT);
  const stVector3 f = b.sBody.vForce;
  ASSERT_GT(f.y, 0.0f);
  const float sideways = std::hypot(f.x, f.z);
  EXPECT_LT(VecDot(f, ahead), 0.0f);  // friction against the slide
  EXPECT_LE(sideways, 0.6f * f.y + 0.02f * f.y);
  EXPECT_LE(b.afPeakContactForce[1], 10000.0f + 30000.0f * 0.5f + VecLength(f));
}

TEST_F(BodyContact, APointOffTheTrackPutsTheBikeBackOnItsLine) {
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f);
  b.BodyContacts();  // records placed
  race_.events.clear();
  for (coColliInfo& c : b.asContacts) c.pPolygon = nullptr;
  b.sBody.vPosition.x += 500.0f;  // far off the track
  b.sBody.UpdateDerived();
  b.BodyContacts();
  EXPECT_EQ(race_.Count(BIKE_EVENT_RESPAWN), 1);
  EXPECT_FALSE(std::isnan(GroundAt(b.sBody.vPosition.x, b.sBody.vPosition.z)));
}

TEST_F(ContactOnCircuit, CrashStartsOnce) {
  CBike& b = bikes_[1];
  b.dwFlags |= BIKE_PADDLING;
  b.Crash(ANIM_CRASH_SIDE);
  b.Crash(ANIM_CRASH_HIGH);
  EXPECT_EQ(b.dwFlags & (BIKE_CRASHED | BIKE_LEFT_PIT | BIKE_PADDLING), BIKE_CRASHED | BIKE_LEFT_PIT);
  EXPECT_EQ(b.sRider.iAnimation, ANIM_CRASH_SIDE);
  EXPECT_TRUE((b.sFront.dwFlags & WHEEL_CRASHED) && (b.sRear.dwFlags & WHEEL_CRASHED));
  ASSERT_EQ(race_.events.size(), 1u);
  EXPECT_EQ(race_.events[0].code, BIKE_EVENT_CRASH);
  EXPECT_EQ(race_.events[0].Word(0), 1);
}

class LyingPose : public ContactOnCircuit {
 protected:
  void SetUp() override {
    ContactOnCircuit::SetUp();
    platform::SetMessageBoxHook([this](const platform::MessageBoxCall& call) {
      boxes_.push_back(call);
      return IDOK;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    ContactOnCircuit::TearDown();
  }
  std::vector<platform::MessageBoxCall> boxes_;
};

TEST_F(LyingPose, TheProbeOffsetsAreThereFromLibraryStart) {
  ResetRaceLibraryForTest();
  EXPECT_EQ(g_race.avLyingProbe[0].x, -1.8146358f);
  EXPECT_EQ(g_race.avLyingProbe[0].y, 0.0f);
  EXPECT_EQ(g_race.avLyingProbe[0].z, 0.4216463f);
  EXPECT_EQ(g_race.avLyingProbe[1].x, 2.039036f);
  EXPECT_EQ(g_race.avLyingProbe[1].y, 0.0f);
  EXPECT_EQ(g_race.avLyingProbe[1].z, 0.66487122f);
}

TEST_F(LyingPose, AFallenBikeLiesOnItsLeansSide) {
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f);
  const float h = b.fHeading;
  const stVector3 right = {std::cos(h), 0.0f, -std::sin(h)}, ahead = {std::sin(h), 0.0f, std::cos(h)};
  const stVector3 pivot = VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.sRear.vPivot));
  struct Case {
    float lean;
    stVector3 probe;
    float facing;  // towards the bike
  };
  for (const Case& c : {Case{0.8f, {2.039036f, 0.0f, 0.66487122f}, h - 0.5f * kPi},
                        Case{-0.8f, {-1.8146358f, 0.0f, 0.4216463f}, h + 0.5f * kPi}}) {
    SCOPED_TRACE(c.lean);
    b.fLean = c.lean;
    stVector3 at;
    stQuaternion q;
    b.FallenPose(pivot, &at, &q);
    const stVector3 d = VecSub(at, pivot);
    EXPECT_NEAR(VecDot(d, right), c.probe.x, 1e-3f);
    EXPECT_NEAR(VecDot(d, ahead), c.probe.z, 1e-3f);
    EXPECT_NEAR(at.y, GroundAt(at.x, at.z), 1e-3f);
    const stMatrix3 m = QuatToMatrix(q);
    EXPECT_NEAR(std::atan2(m.m[0][2], m.m[2][2]), std::remainder(c.facing, 2.0f * kPi), 1e-3f);
    EXPECT_GT(m.m[1][1], 0.99f);  // up along the ground's normal
    EXPECT_EQ(b.amLying[0][12], pivot.x);
    EXPECT_EQ(b.amLying[0][14], pivot.z);
  }
  EXPECT_NE(b.amLying[0][0], b.amLying[1][0]);  // the previous frame is kept
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LyingPose, AProbeOffTheTrackShowsItsBoxOncePerRace) {
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f);
  const stVector3 outside = LinePoint(kStraight, EdgeOffset(kStraight, 1.0f) - 0.5f);  // probe beyond the edge
  b.fLean = 0.8f;
  stVector3 at;
  stQuaternion q;
  for (int i = 0; i < 3; ++i) b.FallenPose(outside, &at, &q);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Mega GRAVE");
  EXPECT_EQ(boxes_[0].text, "Mega CASINO");
  // The heading's turn alone.
  const stMatrix3 m = QuatToMatrix(q);
  EXPECT_FLOAT_EQ(m.m[1][1], 1.0f);
  ResetLyingPoseReport();
  b.FallenPose(outside, &at, &q);
  EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(ContactOnCircuit, ATumbleThatEndsStandsTheBikeUpWhereItLies) {
  // A crash animation that gives way to 98 (getting up) at once.
  std::int32_t next[] = {ANIM_GET_UP};
  const stAnimation saved = g_animations[ANIM_CRASH_SIDE];
  g_animations[ANIM_CRASH_SIDE].fLength = 0.01f;
  g_animations[ANIM_CRASH_SIDE].dwFlags = ANIM_TUMBLING;
  g_animations[ANIM_CRASH_SIDE].iNumNext = 1;
  g_animations[ANIM_CRASH_SIDE].piNext = next;
  CBike& b = bikes_[0];
  Place(0, kStraight, 0.0f, 0.3f);
  b.Crash(ANIM_CRASH_SIDE);
  const stVector3 pivot = VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.sRear.vPivot));
  b.PostStep();
  g_animations[ANIM_CRASH_SIDE] = saved;
  EXPECT_FALSE(b.dwFlags & BIKE_CRASHED);
  EXPECT_EQ(b.sRider.iAnimation, ANIM_GET_UP);
  EXPECT_EQ(race_.Count(BIKE_EVENT_RESPAWN), 1);
  const stVector3 now = VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.sRear.vPivot));
  EXPECT_NEAR(now.x, pivot.x, 0.05f);
  EXPECT_NEAR(now.z, pivot.z, 0.05f);
}

}  // namespace
}  // namespace contact_test
