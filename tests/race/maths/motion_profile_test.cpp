// Motion profiles and the segment parameter.
#include <gtest/gtest.h>

#include "race/maths/maths_state.h"
#include "race/maths/motion_profile.h"
#include "race/maths/race_random.h"

namespace {

CMotionProfile Profile(float p, float v, float a) {
  CMotionProfile m;
  m.fPos = p;
  m.fVel = v;
  m.fMaxAccel = a;
  return m;
}

TEST(MotionProfile, StartsAtRestAtZeroWithAccelerationOne) {
  const CMotionProfile m;
  EXPECT_EQ(m.fPos, 0.0f);
  EXPECT_EQ(m.fVel, 0.0f);
  EXPECT_EQ(m.fMaxAccel, 1.0f);
}

TEST(MotionProfile, TimeToTarget) {
  // Worked out from the kinematics: accelerate for s, then brake to rest on the target.
  const struct {
    float p, v, a, target, time, switchTime;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 100.0f, 20.0f, 10.0f},
      {0.0f, 0.0f, 1.0f, -100.0f, -20.0f, 10.0f},           // the other way round
      {0.0f, 4.0f, 1.0f, 10.0f, 4.48528137f, 0.24264069f},  // already moving towards it
      {0.0f, 10.0f, 1.0f, 10.0f, -22.6491106f, 16.3245553f},  // too fast: brakes first, overshoots, comes back
      {5.0f, 0.0f, 2.0f, 5.0f, 0.0f, 0.0f},                 // at rest on it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " v " << c.v << " to " << c.target);
    float s = -1.0f;
    const CMotionProfile m = Profile(c.p, c.v, c.a);
    EXPECT_NEAR(m.TimeToTarget(c.target, &s), c.time, 1e-4f);
    EXPECT_NEAR(s, c.switchTime, 1e-4f);
  }
}

TEST(MotionProfile, StepsBeforeAfterAndPastTheSwitch) {
  const struct {
    float dt, pos, vel, accel;
  } cases[] = {
      {0.2f, 0.82f, 4.2f, 1.0f},                      // before the switch: constant +a
      {2.0f, 6.91168825f, 2.48528137f, -0.75735931f},  // after it: braking, mean acceleration over dt
      {5.0f, 10.0f, 0.0f, -0.89180581f},              // long enough: on the target, at rest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    CMotionProfile m = Profile(0.0f, 4.0f, 1.0f);
    const float r = m.Step(10.0f, c.dt);
    EXPECT_EQ(r, m.fPos);
    EXPECT_NEAR(m.fPos, c.pos, 1e-5f);
    EXPECT_NEAR(m.fVel, c.vel, 1e-5f);
    EXPECT_NEAR(LastProfileAcceleration(), c.accel, 1e-5f);
  }
  CMotionProfile m = Profile(0.0f, 4.0f, 1.0f);
  m.Step(10.0f, 5.0f);
  EXPECT_EQ(m.fPos, 10.0f);  // exactly
  EXPECT_EQ(m.fVel, 0.0f);
  // Too fast: it brakes at -a first.
  CMotionProfile fast = Profile(0.0f, 10.0f, 1.0f);
  fast.Step(10.0f, 1.0f);
  EXPECT_EQ(fast.fPos, 9.5f);
  EXPECT_EQ(fast.fVel, 9.0f);
  EXPECT_EQ(LastProfileAcceleration(), -1.0f);
}

TEST(MotionProfile, FixedStepsLandExactlyOnTheTargetAndStay) {
  CMotionProfile m = Profile(0.0f, 0.0f, 10.0f);
  int ticks = 0;
  while ((m.fPos != 0.35f || m.fVel != 0.0f) && ticks < 1000) {
    m.Step(0.35f, 0.01f);
    ++ticks;
  }
  EXPECT_EQ(m.fPos, 0.35f);
  EXPECT_EQ(m.fVel, 0.0f);
  EXPECT_LT(ticks, 40);  // about 2 sqrt(0.35 / 10) s
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(m.Step(0.35f, 0.01f), 0.35f);
    EXPECT_EQ(m.fVel, 0.0f);
    EXPECT_EQ(LastProfileAcceleration(), 0.0f);
  }
  // No time passing changes nothing and reports no acceleration.
  CMotionProfile moving = Profile(1.0f, 2.0f, 1.0f);
  moving.Step(50.0f, 0.01f);
  EXPECT_NE(LastProfileAcceleration(), 0.0f);
  const float p = moving.fPos;
  EXPECT_EQ(moving.Step(50.0f, 0.0f), p);
  EXPECT_EQ(LastProfileAcceleration(), 0.0f);
  moving.Step(50.0f, 0.01f);
  ResetRaceMathsState();
  EXPECT_EQ(LastProfileAcceleration(), 0.0f);
}

// Braking onto the target puts a profile where the two rules meet with discriminants of about
// 0. At camera accelerations rounding can make both miss; the profile must still arrive.
TEST(MotionProfile, BrakingOntoTheTargetNeverFreezes) {
  CMotionProfile m = Profile(0x1.577b72p+4f, 0x1.f9b73cp+5f, 0x1.91c4bp+7f);  // both rules miss here
  const float target = 0x1.f69f18p+4f;
  float s = -1.0f;
  const float t = m.TimeToTarget(target, &s);
  EXPECT_NEAR(t, -m.fVel / m.fMaxAccel, 1e-6f);  // braking at once
  EXPECT_EQ(s, 0.0f);
  const float before = m.fPos;
  m.Step(target, 0.01f);
  EXPECT_GT(m.fPos, before);

  CRaceRandom r(5);
  auto uniform = [&r](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(r.Next()) / 32767.0f; };
  int arrived = 0;
  constexpr int kRuns = 3000;
  for (int run = 0; run < kRuns; ++run) {
    CMotionProfile p = Profile(uniform(-300.0f, 300.0f), uniform(-40.0f, 40.0f), uniform(190.0f, 210.0f));
    const float goal = uniform(-300.0f, 300.0f);
    for (int i = 0; i < 1000 && !(p.fPos == goal && p.fVel == 0.0f); ++i) p.Step(goal, 0.01f);
    if (p.fPos == goal && p.fVel == 0.0f) ++arrived;
  }
  EXPECT_EQ(arrived, kRuns);
}

TEST(SegmentParameter, HorizontalProjection) {
  const stVector3 a = {1.0f, 0.0f, 1.0f};
  const stVector3 b = {5.0f, 9.0f, 1.0f};  // height plays no part
  const struct {
    stVector3 p;
    float expected;
  } cases[] = {
      {{3.0f, 100.0f, 7.0f}, 0.5f},
      {{1.0f, 0.0f, -4.0f}, 0.0f},
      {{11.0f, 0.0f, 1.0f}, 2.5f},  // beyond b: above 1, callers clamp
      {{-1.0f, 0.0f, 1.0f}, -0.5f},
  };
  for (const auto& c : cases) EXPECT_EQ(SegmentParameter(c.p, a, b), c.expected);
  EXPECT_EQ(SegmentParameter({3.0f, 0.0f, 3.0f}, a, {1.0f, 8.0f, 1.0f}), 0.0f);  // a over b
}

}  // namespace
