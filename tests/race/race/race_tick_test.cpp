/*
 * Exercises the race in two ways: some tests run a TestRace for hundreds of ticks and look at the
 * outcome, others write a bike's state by hand and call one method on it. The run counts follow a
 * clock of 100 ticks a second, so the 3 s countdown ends at tick 300. Race time is a global in
 * g_raceLibrary, which several tests set before the call they check. Cases share one race where
 * every input is overwritten, and get a new TestRace where a crash, a retirement or an entry flag
 * would carry over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/test_race.h"

namespace {

fixtures::TestRaceOptions Bikes(int n, int humans = 0) {
  fixtures::TestRaceOptions o;
  o.bikes = n;
  o.humans = humans;
  return o;
}

// The bike riding at `speed` along its heading, the velocity turned by `slip` from it.
void Ride(CBike& b, float speed, float slip = 0.0f) {
  const float h = b.fHeading + slip;
  // Heading 0 points along +z and a positive angle turns toward +x. The body stores momentum,
  // hence the factor of mass, and UpdateDerived must follow so that the values computed from it
  // match.
  b.sBody.vLinearMomentum = {std::sin(h) * speed * b.sBody.fMass, 0.0f, std::cos(h) * speed * b.sBody.fMass};
  b.sBody.UpdateDerived();
  // No tick runs here to refresh the bike's own speed and its inverse, so both are set by hand; a
  // standing bike gets an inverse of 0 instead of a division by zero.
  b.fSpeed = speed;
  b.fInvSpeed = speed > 0.0001f ? 1.0f / speed : 0.0f;
}

TEST(RaceStart, GridRaceCountsDownFromThreeSeconds) {
  fixtures::TestRace t(Bikes(4));
  EXPECT_FLOAT_EQ(t.Race().GetCountdown(), 3.0f);
  EXPECT_EQ(t.Race().GetRaceTime(), 0.0f);
  EXPECT_EQ(t.Race().iNumActive, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.Race().aiStandings[i], i);
    EXPECT_EQ(t.Bike(i).dwFlags & BIKE_RETIRED, 0u);
  }
}

TEST(RaceTick, OutOrRetiredBikeGetsNoForceAtAll) {
  struct Case {
    const char* what;
    bool out, retired;
  };
  for (const Case c : {Case{"rider out", true, false}, Case{"retired", false, true}}) {
    fixtures::TestRace t(Bikes(2));
    CBike& b = t.Bike(1);
    t.Run(350);  // past the start
    b.UpdateTrackPosition();
    if (c.out) b.SetOut(true);
    if (c.retired) b.dwFlags |= BIKE_RETIRED;
    // Called directly rather than through Run, so the force and torque are read straight after
    // this one step.
    b.Simulate();
    EXPECT_EQ(b.sBody.vForce.x, 0.0f) << c.what;
    EXPECT_EQ(b.sBody.vForce.y, 0.0f) << c.what;
    EXPECT_EQ(b.sBody.vForce.z, 0.0f) << c.what;
    EXPECT_EQ(b.sBody.vTorque.x, 0.0f) << c.what;
    EXPECT_EQ(b.sBody.vTorque.y, 0.0f) << c.what;
    EXPECT_EQ(b.sBody.vTorque.z, 0.0f) << c.what;
  }
}

TEST(RaceTick, CpuCountdownThrottleFollowsPositionAndTime) {
  struct Case {
    float x, time;
    float throttle;
    bool revs;  // plays animation 84
  };
  // S = trunc(time); the low byte of S AND ((X AND 2) OR 1) decides; the entry is (X - S) AND 15.
  const Case cases[] = {
      {5.5f, -2.5f, 0.0f, false},   // 0xFE & 1 = 0
      {6.5f, -2.5f, 0.3f, true},    // 0xFE & 3 = 2: entry (6 + 2) & 15 = 8
      {-1.5f, -1.5f, 0.3f, true},   // X = S = -1: 0xFF & 3 = 3: entry 0
      {9.5f, -2.0f, 0.0f, false},   // 0xFE & 1 = 0
      {11.5f, -2.0f, 0.2f, true},   // 0xFE & 3 = 2: entry (11 + 2) & 15 = 13
      {2.25f, -0.5f, 1.0f, false},  // the last second
  };
  fixtures::TestRace t(Bikes(1));
  CBike& b = t.Bike(0);
  for (const Case& c : cases) {
    // For x = 6.5 at -2.5 s: X = 6 and S = -2, the mask is (6 AND 2) OR 1 = 3, and 0xFE AND 3 = 2
    // is not zero, so entry 8 applies. At -0.5 s S is 0 and the mask test could only give 0; the
    // full throttle expected there is a rule of its own.
    g_raceLibrary.fRaceTime = c.time;
    b.sBody.vPosition.x = c.x;
    // Reset for each case, or animation 84 from the case before would count as revving in a case
    // that expects none.
    b.sRider.iAnimation = ANIM_RIDE_LOW;
    EXPECT_EQ(b.CountdownThrottle(), c.throttle) << c.x << " " << c.time;
    EXPECT_EQ(b.sRider.iAnimation == 84, c.revs) << c.x << " " << c.time;
  }
}

TEST(RaceTick, CpuHoldsTheBrakeUntilTheStartAndRevsItsEngine) {
  fixtures::TestRace t(Bikes(2));
  t.Run(100);  // settled on its wheels
  CBike& b = t.Bike(1);
  const stVector3 start = b.sBody.vPosition;
  float fastest = 0.0f;
  // Stepping tick by tick catches a short lurch that the distance between the end points would
  // miss. The loop stops at tick 295, 0.05 s before the start.
  for (int k = 0; k < 195; ++k) {
    t.Run(1);
    fastest = std::fmax(fastest, b.fSpeed);
  }
  const stVector3 now = b.sBody.vPosition;
  EXPECT_LT(std::hypot(now.x - start.x, now.z - start.z), 0.1f);
  EXPECT_LT(fastest, 0.2f);
  EXPECT_EQ(b.sEngine.iGear, 0);
  EXPECT_GT(b.sEngine.fSpeed, 1000.0f);  // revved in the last second
  t.Run(105);                              // 1 s after the start
  EXPECT_GT(b.fSpeed, 3.0f);
  EXPECT_GE(b.sEngine.iGear, 1);
}

TEST(RaceTick, HumanInThePitZoneIsBraked) {
  fixtures::TestRace t(Bikes(1, 1));
  CBike& b = t.Bike(0);
  b.dwFlags |= 0x10;  // on the pit line
  coColliInfo pit = {};
  pit.iSurface = 2;
  // The wheel keeps only a pointer to `pit`, so the local must outlive both brake calls.
  b.sFront.psGround = &pit;
  b.sFront.fAngularSpeed = 30.0f;
  b.sPitLine.fDistance = g_trackPaths.fPitExitDistance - 20.0f;
  b.sPitLine.fHeading = b.fHeading;
  Ride(b, 10.0f);
  g_raceLibrary.fRaceTime = 5.0f;
  float throttle = 1.0f;
  b.FrontBrakeForce(0.1f, &throttle);
  EXPECT_EQ(throttle, 0.0f);
  // The zone replaces the rider's brake of 0.1 with 0.8. At 10 m/s the coefficient is 0.02 - 1.6 =
  // -1.58, so the force is about -12.4 N per kg of model mass, against -1.55 with the rider's own
  // brake below.
  EXPECT_FLOAT_EQ(b.sFront.fAppliedForce, (0.002f * 10.0f - 1.6f) * b.psModel->fMass * 0.8f * 9.81f);
  // Past the zone, or on the road, the rider's own brake.
  b.sPitLine.fDistance = g_trackPaths.fPitExitDistance + 6.0f;
  // The first call wrote 0 through the pointer, so the throttle is opened again to show that this
  // one leaves it alone.
  throttle = 1.0f;
  b.FrontBrakeForce(0.1f, &throttle);
  EXPECT_EQ(throttle, 1.0f);
  EXPECT_FLOAT_EQ(b.sFront.fAppliedForce, (0.002f * 10.0f - 1.6f) * b.psModel->fMass * 0.1f * 9.81f);
}

TEST(RaceTick, CrashChecks) {
  struct Case {
    const char* what;
    // Angles are in radians. The cases bracket the limits: lean between 1.15 and 1.25, roll rate
    // between 15 and 16.5, slip between 0.35 and 0.45. The sign of the lean picks the animation:
    // LOW or SIDE when positive, HIGH or HIT when negative.
    float pitch, lean, roll, speed, slip;
    std::int32_t animation;  // -1: no crash
    bool thrown;
  };
  const Case cases[] = {
      {"pitch forward", 1.1f, 0.3f, 0.0f, 20.0f, 0.0f, ANIM_CRASH_LOW, false},
      {"pitch, leaning the other way", -1.1f, -0.3f, 0.0f, 20.0f, 0.0f, ANIM_CRASH_HIGH, false},
      {"slide at speed", 0.0f, 0.1f, 0.0f, 13.0f, 0.45f, ANIM_CRASH_LOW, false},
      {"slide below 12 m/s", 0.0f, 0.1f, 0.0f, 11.0f, 0.45f, -1, false},
      {"small slide", 0.0f, 0.1f, 0.0f, 30.0f, 0.35f, -1, false},
      {"roll rate", 0.0f, -0.2f, 16.5f, 20.0f, 0.0f, ANIM_CRASH_HIGH, false},
      {"lean over", 0.0f, 1.25f, 0.0f, 20.0f, 0.0f, ANIM_CRASH_SIDE, true},
      {"lean over the other way", 0.0f, -1.25f, 0.0f, 20.0f, 0.0f, ANIM_CRASH_HIT, true},
      {"upright", 0.0f, 1.15f, 15.0f, 20.0f, 0.3f, -1, false},
  };
  for (const Case& c : cases) {
    fixtures::TestRace t(Bikes(1));
    CBike& b = t.Bike(0);
    g_raceLibrary.fRaceTime = 10.0f;
    b.fPitch = c.pitch;
    b.fLean = c.lean;
    b.fRollRate = c.roll;
    Ride(b, c.speed, c.slip);
    // Cleared so that the sideways speed checked below can come only from the crash.
    b.sRider.vVelocity = {};
    b.CrashChecks();
    const bool crashed = (b.dwFlags & BIKE_CRASHED) != 0;
    EXPECT_EQ(crashed, c.animation >= 0) << c.what;
    if (c.animation >= 0) {
      EXPECT_EQ(b.sRider.iAnimation, c.animation) << c.what;
    }
    // First column of the rotation matrix: the bike's sideways axis in world space. The expected 3
    // m/s along it has the same sign for both directions of lean.
    const stVector3 side = {b.sBody.mRotation.m[0][0], b.sBody.mRotation.m[1][0], b.sBody.mRotation.m[2][0]};
    if (c.thrown) {
      EXPECT_NEAR(VecDot(b.sRider.vVelocity, side), 3.0f, 1e-4f) << c.what;
      const stVector3 wheel = VecAdd(b.sBody.vPosition, b.sRear.vContact);  // he starts at the rear contact
      EXPECT_EQ(b.sRider.vPosition.x, wheel.x) << c.what;
      EXPECT_EQ(b.sRider.vPosition.y, wheel.y) << c.what;
      EXPECT_EQ(b.sRider.vPosition.z, wheel.z) << c.what;
    }
  }
}

TEST(RaceTick, CrashedBikeAtRestRespawns) {
  struct Case {
    const char* what;
    float speed;
    std::int32_t rider;  // the rider's animation
    bool keeps;          // entry flag 0x80: the rider walks back himself
    bool respawns;
  };
  const Case cases[] = {
      {"at rest", 0.05f, ANIM_CRASH_LOW, false, true},
      {"sliding", 5.0f, ANIM_CRASH_LOW, false, false},
      {"the rider on his feet", 5.0f, 70, false, true},
      {"at rest, the rider keeps his bike", 0.05f, ANIM_CRASH_LOW, true, false},
      {"on his feet, keeping his bike", 5.0f, 70, true, false},
  };
  for (const Case& c : cases) {
    fixtures::TestRace t(Bikes(1));
    CBike& b = t.Bike(0);
    g_raceLibrary.fRaceTime = 10.0f;
    if (c.keeps) t.Entry(0).dwFlags |= ENTRY_KEEP_80;
    b.Crash(ANIM_CRASH_LOW);
    // Without this a crash that never happened would pass for a respawn below.
    ASSERT_NE(b.dwFlags & BIKE_CRASHED, 0u);
    // Must come after Crash, so that the case's animation replaces the one the crash was given.
    b.sRider.PlayAnimation(c.rider);
    Ride(b, c.speed);
    b.RaceChecks();
    // Either rest or animation 70 is enough to respawn, as the case at 5 m/s shows, but the keep
    // flag overrides both.
    EXPECT_EQ((b.dwFlags & BIKE_CRASHED) == 0, c.respawns) << c.what;
    if (c.respawns) {
      EXPECT_EQ(b.sRider.iAnimation, ANIM_STAND) << c.what;
      EXPECT_EQ(b.fSpeed, 0.0f) << c.what;
    }
  }
}

TEST(RaceTick, SlipstreamFactor) {
  fixtures::TestRace t(Bikes(2));
  CBike& b = t.Bike(1);
  CBike& ahead = t.Bike(0);
  struct Case {
    float gap, lateral;
    std::uint32_t flags;
    float factor;
  };
  const Case cases[] = {
      {5.0f, 0.5f, 0, 1.0f - 0.2f * std::exp(-0.2f * 5.0f - 2.0f * 0.25f)},
      {1.0f, 0.0f, 0, 1.0f - 0.2f * std::exp(-0.2f)},
      {15.0f, 0.0f, 0, 1.0f},
      {5.0f, 5.0f, 0, 1.0f},
      {5.0f, 0.0f, BIKE_EVENTS_MUTED, 1.0f},
      {5.0f, 0.0f, BIKE_SIT_UP, 1.0f},
  };
  for (const Case& c : cases) {
    b.psNext = &ahead;
    b.fGapToNext = c.gap;
    // Only the difference of the two offsets matters. A gap of 5 with 0.5 to the side gives the
    // exponent -1 - 0.5 = -1.5 and a factor of about 0.955. At a gap of 15 the formula would still
    // give 0.99, so the expected 1 means a cut-off.
    b.sRaceLine.fOffset = ahead.sRaceLine.fOffset + c.lateral;
    b.dwFlags = c.flags;
    EXPECT_FLOAT_EQ(b.SlipstreamFactor(), c.factor) << c.gap << " " << c.lateral;
  }
  // The last case left BIKE_SIT_UP set, which alone would give 1 and hide what is tested next.
  b.dwFlags = 0;
  // A bike that is its own next has no one ahead. The gap of 5 is still stored, so without that
  // check the factor would be about 0.926.
  b.psNext = &b;
  EXPECT_EQ(b.SlipstreamFactor(), 1.0f);
}


TEST(RaceTick, TrackOrderStandingsAndTheBikeAhead) {
  fixtures::TestRace t(Bikes(3));
  t.Run(400);  // past the start: standings by race distance
  CRace& r = t.Race();
  const CTrajectory& line = r.Path(PATH_RACING_LINE);
  const float at[3] = {100.0f, 300.0f, 200.0f};
  for (int i = 0; i < 3; ++i) {
    stVector3 p, d;
    const float h = line.PointAt(at[i], &p, &d);
    CBike& b = t.Bike(i);
    b.sBody.vPosition = {p.x, p.y + 0.6f, p.z};
    // Rotation about the vertical axis by the line's heading, in half angles, with the components
    // in the order w, x, y, z.
    b.sBody.qOrientation = {std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f};
    b.sBody.vLinearMomentum = b.sBody.vAngularMomentum = {};
    b.sBody.UpdateDerived();
    // The stored previous distance moves along with the bike, so no value from before the jump is
    // left.
    b.fPrevLineDistance = at[i];
  }
  r.bPaused = 1;
  // Even a paused race refreshes track order, standings, places and gaps in its tick, while the
  // bikes stand where they were put.
  r.Tick();
  const std::int32_t order[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.aiTrackOrder[k], order[k]) << k;
    EXPECT_EQ(r.aiStandings[k], order[k]) << k;
    EXPECT_EQ(t.Entry(order[k]).iPlace, k) << k;
  }
  EXPECT_EQ(t.Bike(2).psNext, &t.Bike(1));
  EXPECT_NEAR(t.Bike(2).fGapToNext, 100.0f, 0.5f);
  // The leader's bike ahead is the last on the track, a lap less the gap away.
  EXPECT_EQ(t.Bike(1).psNext, &t.Bike(0));
  // From 300 m forward over the line to 100 m is Length - 300 + 100.
  EXPECT_NEAR(t.Bike(1).fGapToNext, line.Length() - 200.0f, 0.5f);
}

}  // namespace
