// After a crash: the rider who keeps his bike walks back, boards and rides on; a CPU rider
// facing away from his line paddles round.
#include <gtest/gtest.h>

#include <cmath>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/race/race/walk_back_table.h"

namespace {

constexpr float kPi = 3.14159265f;

fixtures::TestRaceOptions Bikes(int n) {
  fixtures::TestRaceOptions o;
  o.bikes = n;
  return o;
}

// Height is left out, so a rider standing above or below the pivot still counts as being at it.
float Horizontal(const stVector3& a, const stVector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The pivot is stored in the bike's own axes, so the body's rotation turns it before the position
// is added.
stVector3 RearPivot(const CBike& b) { return VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.sRear.vPivot)); }

bool Riding(const CBike& b) {
  const std::int32_t a = b.sRider.iAnimation;
  return !(b.dwFlags & BIKE_CRASHED) && (a == ANIM_RIDE_LOW || a == ANIM_RIDE_UPRIGHT || a == ANIM_RIDE_BLEND);
}

TEST(Recovery, RiderWhoKeepsHisBikeWalksBackBoardsAndRidesOn) {
  fixtures::TestRace t(Bikes(2));
  ASSERT_TRUE(race_test::UseWalkBackAnimations(t));
  t.Run(600);
  CBike& b = t.Bike(1);
  ASSERT_GT(b.fSpeed, 15.0f);
  t.Entry(1).dwFlags |= ENTRY_KEEP_80;
  b.Crash(ANIM_CRASH_LOW);
  bool walked = false, boarded = false, stoodUp = false;
  stVector3 lying = {};
  int tick = 0;
  for (; tick < 6000 && !(stoodUp && Riding(b) && b.fSpeed > 10.0f); ++tick) {
    // The flag and the pivot are taken before the tick, so that comparing them with the state
    // after it finds the very tick in which the bike stands up.
    const bool crashed = (b.dwFlags & BIKE_CRASHED) != 0;
    const stVector3 pivot = RearPivot(b);
    t.Run(1);
    const std::int32_t a = b.sRider.iAnimation;
    if (!boarded && crashed && (b.sRider.Flags() & ANIM_WALK_BACK)) walked = true;
    if (!boarded && (a == ANIM_BOARD_RIGHT || a == ANIM_BOARD_LEFT)) {
      boarded = true;
      EXPECT_TRUE(walked) << "boarded without walking back";
      EXPECT_TRUE(b.dwFlags & BIKE_CRASHED) << "the bike stands up when the boarding ends";
      EXPECT_LT(Horizontal(b.sRider.vPosition, RearPivot(b)), 0.01f);
      EXPECT_EQ(b.sRider.vVelocity.x, 0.0f);
    }
    if (!stoodUp && crashed && !(b.dwFlags & BIKE_CRASHED)) {
      stoodUp = true;
      EXPECT_TRUE(boarded) << "stood up before the rider boarded";
      EXPECT_EQ(a, ANIM_GET_UP);
      // This is the pivot from before the tick, so the half metre below is the allowance for one
      // tick's move.
      lying = pivot;
      EXPECT_LT(Horizontal(RearPivot(b), lying), 0.5f) << "the bike stands up where it lay";
    }
  }
  // The loop also ends at its tick limit, so each stage is checked again here.
  EXPECT_TRUE(walked && boarded && stoodUp);
  EXPECT_TRUE(Riding(b) && b.fSpeed > 10.0f) << "rides on: animation " << b.sRider.iAnimation << ", "
                                              << b.fSpeed << " m/s";
}

// A CPU bike standing on the line turned `turn` away from it backs up while it turns round,
// then rides off along the line.
TEST(Recovery, CpuFacingAwayFromItsLinePaddlesRoundAndRidesOff) {
  // One turn to each side and one straight back, where neither side is the shorter way round.
  for (float turn : {2.6f, -2.0f, kPi}) {
    fixtures::TestRace t(Bikes(1));
    t.Run(400);
    CBike& b = t.Bike(0);
    b.Respawn(true);
    const float heading = b.fHeading + turn;
    // A turn about the vertical axis as a quaternion, w first, with half the angle: a heading of
    // pi gives about {0, 0, 1, 0}.
    b.sBody.qOrientation = {std::cos(0.5f * heading), 0.0f, std::sin(0.5f * heading), 0.0f};
    b.sBody.UpdateDerived();
    bool paddled = false;
    int tick = 0;
    for (; tick < 4000 && !(Riding(b) && b.fSpeed > 10.0f); ++tick) {
      t.Run(1);
      paddled = paddled || (b.dwFlags & BIKE_PADDLING);
    }
    EXPECT_TRUE(paddled) << turn;
    EXPECT_LT(tick, 4000) << turn << ": still at " << b.fSpeed << " m/s, heading " << b.fHeading << " against "
                          << b.sRaceLine.fHeading;
    // Folds the difference into 0 to pi, as headings may lie on either side of a full turn: 6.2
    // against 0.1 differ by 6.1, which folds to about 0.18.
    float off = std::fmod(std::fabs(b.fHeading - b.sRaceLine.fHeading), 2.0f * kPi);
    if (off > kPi) off = 2.0f * kPi - off;
    EXPECT_LT(off, 0.5f) << turn;
  }
}

}  // namespace
