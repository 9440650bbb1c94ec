#include <gtest/gtest.h>

#include <cmath>

#include "race/maths/race_random.h"
#include "tests/race/control/control_fixture.h"

namespace {

using control_test::kPi;
using control_test::RiderOnOval;

class CpuRider : public RiderOnOval {
 protected:
  void SetUp() override {
    RiderOnOval::SetUp();
    Make(bike_, entry_, 0);
    Place(bike_, 100.0f, 0.0f, 30.0f);
    bike_.fLookAhead = 20.0f;
    bike_.fTargetSpeed = 50.0f;
  }
  stBikeEntry entry_;
  CBike bike_;
};

TEST_F(CpuRider, TargetSpeedIsAShareOfTheProfileByAbilityAndRecklessness) {
  stPlayerControls controls = {};
  const struct {
    const char* what;
    bool human;
    float ability, reckless;
    float want;
  } cases[] = {
      {"ability 0", false, 1.3f, 0.0f, 37.0f},  // 74 % of 50
      {"ability 3", false, 1.0f, 0.0f, 40.0f},  // 80 %
      {"reckless", false, 1.3f, 1.0f, 50.0f},
      {"human: the brake aid's profile", true, 1.3f, 0.0f, 60.0f},
  };
  for (const auto& c : cases) {
    g_raceLibrary.fCpuFactor = c.ability;
    entry_.psPlayer = c.human ? &controls : nullptr;
    bike_.SetAutopilot(!c.human);
    entry_.fReckless = c.reckless;
    bike_.UpdateTrackPosition();
    EXPECT_FLOAT_EQ(bike_.fTargetSpeed, c.want) << c.what;
  }
  // On the pit line: its own profile, at most 85 km/h.
  CTrajectory pit;
  pit.SetSegments({fixtures::Line(-15.0f, 0.0f, 0.0f, 300.0f), fixtures::Point(-15.0f, 300.0f, 0.0f)});
  const stAiRecord neutral = {1.0f, 1.0f, 0, 0, 0};
  pit.Build(&neutral, nullptr);
  SetTrackPaths(&line_, &pit, nullptr, nullptr);
  bike_.dwFlags |= 0x10u;
  bike_.UpdateTrackPosition();
  EXPECT_FLOAT_EQ(bike_.fTargetSpeed, 23.611113f);
  for (stPerMetre& m : pit.PerMetre()) m.fSpeedA = 12.0f;
  bike_.UpdateTrackPosition();
  EXPECT_FLOAT_EQ(bike_.fTargetSpeed, 12.0f);
}

TEST_F(CpuRider, SlowAndFacingAwayItPaddlesRound) {
  const struct {
    float speed, turn;
    bool paddling, was;
  } cases[] = {
      {2.0f, 1.2f, true, false},   // more than 60 degrees off at under 3 m/s
      {2.0f, -1.2f, true, false},
      {4.0f, 1.2f, false, false},  // fast enough to ride round
      {2.0f, 0.5f, false, false},
      {2.0f, 0.4f, true, true},    // once paddling, until within 18 degrees
      {2.0f, 0.2f, false, true},
  };
  for (const auto& c : cases) {
    Place(bike_, 100.0f, 0.0f, c.speed, c.turn);
    bike_.dwFlags = (bike_.dwFlags & ~BIKE_PADDLING) | (c.was ? BIKE_PADDLING : 0u);
    bike_.fThrottle = bike_.fBrake = 0.5f;
    bike_.fLeanTarget = 0.3f;
    bike_.DriveCpu();
    EXPECT_EQ((bike_.dwFlags & BIKE_PADDLING) != 0, c.paddling) << c.speed << " " << c.turn;
    if (!c.paddling) continue;
    // The aim lies to the left of a bike turned right: backing up, it leans a little to the
    // right so that its front comes round to the left.
    EXPECT_FLOAT_EQ(bike_.fLeanTarget, c.turn > 0.0f ? 0.05f : -0.05f);
    EXPECT_EQ(bike_.fThrottle, 0.0f);
    EXPECT_EQ(bike_.fBrake, 0.0f);
  }
}

TEST_F(CpuRider, TargetSpeedRules) {
  CTrajectory pit;
  pit.SetSegments({fixtures::Line(-15.0f, 0.0f, 0.0f, 300.0f), fixtures::Point(-15.0f, 300.0f, 0.0f)});
  pit.Build(nullptr, nullptr);
  const float lap = line_.Length();
  const struct {
    const char* what;
    std::uint32_t flags;
    float lineDistance, pitDistance, target, limit;
    float want;
  } cases[] = {
      {"blue flag", BIKE_HELD_BACK, 100.0f, 0.0f, 50.0f, 1.2f, 35.0f},
      {"blue flag, finished", BIKE_HELD_BACK | BIKE_FINISHED, 0.0f, 0.0f, 50.0f, 1.2f, 50.0f},
      {"at least 20 km/h", 0, 100.0f, 0.0f, 2.0f, 1.2f, 5.555556f},
      // Past the flag: a third of a lap on, the cool-down speed of bike 0 at 1000 m.
      {"cool-down", BIKE_FINISHED, 1000.0f, 0.0f, 50.0f, 1.2f, 22.222223f + 4.166667f * std::sin(10.0f)},
      {"cool-down starts", BIKE_FINISHED, lap / 6.0f, 0.0f, 50.0f, 1.2f,
       0.5f * (22.222223f + 4.166667f * std::sin(0.01f * lap / 6.0f)) + 25.0f},
      {"box 20 m on", 0x40 | BIKE_ON_PIT_SURFACE, 0.0f, 80.0f, 50.0f, 1.2f, 10.0f + 0.59027785f * 20.0f},
      {"box 50 m on", 0x40 | BIKE_ON_PIT_SURFACE, 0.0f, 50.0f, 50.0f, 1.2f, 50.0f},
      {"box passed", 0x40 | BIKE_ON_PIT_SURFACE, 0.0f, 100.5f, 50.0f, 1.2f, 0.0f},
      {"stop-and-go point", BIKE_STOP_GO | 0x10 | BIKE_ON_PIT_SURFACE, 0.0f, 190.0f, 50.0f, 1.2f, 10.0f + 0.59027785f * 10.0f},
      {"lean over the limit", 0, 100.0f, 0.0f, 50.0f, 0.1f, 8.333334f},
  };
  for (const auto& c : cases) {
    SetLeanLimit(c.limit);
    if (c.flags & BIKE_PIT_STATES) {
      SetTrackPaths(&line_, &pit, nullptr, nullptr);
      SetPitExitReference({-15.0f, 0.0f, 200.0f});
      bike_.fPitBoxDistance = 100.0f;
      bike_.dwFlags = BIKE_AUTOPILOT | c.flags;
      bike_.sBody.vPosition = {-15.0f, 0.6f, c.pitDistance};
      bike_.ProjectOnPitLine();
      bike_.fCpuLateral = 0.0f;
    } else {
      SetTrackPaths(&line_, nullptr, nullptr, nullptr);
      Place(bike_, c.lineDistance, 0.0f, 30.0f);
      bike_.dwFlags = BIKE_AUTOPILOT | c.flags;
      bike_.fCpuLateral = c.limit < 1.0f ? 4.0f : 0.0f;  // aims 4 m right: a lean of about 1 rad
    }
    bike_.fTargetSpeed = c.target;
    bike_.DriveCpu();
    EXPECT_NEAR(bike_.fTargetSpeed, c.want, 1e-4f) << c.what;
  }
}

// Now and then, with a rival close behind, the rider looks back: every 512 ticks (offset by
// 8 x the bike number), below z = 0.1 (the oval's lower half circle), flat out and upright.
TEST_F(CpuRider, LooksBackAtARivalCloseBehindEvery512Ticks) {
  stBikeEntry rivalEntry;
  CBike rival;
  Make(rival, rivalEntry, 1);
  bike_.iNumber = 2;
  const struct {
    int tick;
    float bikeAt, rivalBehind, throttle;
    bool rivalSet, lookBack;
  } cases[] = {
      {512 - 16, 2235.0f, 20.0f, 0.95f, true, true},
      {512 - 15, 2235.0f, 20.0f, 0.95f, true, false},  // not a look-back tick
      {512 - 16, 2235.0f, 35.0f, 0.95f, true, false},  // too far behind
      {512 - 16, 2235.0f, 20.0f, 0.8f, true, false},   // not flat out
      {512 - 16, 500.0f, 20.0f, 0.95f, true, false},   // z above 0.1
      {512 - 16, 2235.0f, 20.0f, 0.95f, false, false},
  };
  for (const auto& c : cases) {
    g_raceLibrary.iTickCount = c.tick;
    Place(bike_, c.bikeAt, 0.0f, 25.0f);
    Place(rival, c.bikeAt - c.rivalBehind, 0.0f, 25.0f);
    bike_.psRival = c.rivalSet ? &rival : nullptr;
    bike_.dwFlags &= ~BIKE_LOOK_BACK;
    bike_.fThrottle = c.throttle;
    bike_.DriveCpu();
    EXPECT_EQ((bike_.dwFlags & BIKE_LOOK_BACK) != 0, c.lookBack) << c.tick << " " << c.bikeAt << " " << c.rivalBehind;
  }
  // Once the look-back has played and the rival is gone, the flag clears.
  bike_.dwFlags |= BIKE_LOOK_BACK;
  bike_.psRival = nullptr;
  bike_.DriveCpu();
  EXPECT_FALSE(bike_.dwFlags & BIKE_LOOK_BACK);
}

TEST_F(CpuRider, SpeedControlOpensBrakesAndEasesTheThrottle) {
  const struct {
    const char* what;
    float raceTime, speed, clutch, rearAdhesion;
    float throttle, brake;
  } cases[] = {
      {"well below", 30.0f, 40.0f, 1.0f, 1.0f, 1.0f - 0.986f * 0.986f, 0.0f},  // eased at (1 + 0.4) x 0.01
      {"clutch slipping", 30.0f, 48.0f, 0.5f, 1.0f, 1.0f - 0.986f * 0.986f, 0.0f},
      {"near", 30.0f, 48.0f, 1.0f, 1.0f, 0.4f - (std::sqrt(0.4f) - 0.014f) * (std::sqrt(0.4f) - 0.014f), 0.0f},
      {"just over", 30.0f, 50.5f, 1.0f, 1.0f, 0.0f, 0.5f},
      {"too fast", 30.0f, 52.0f, 1.0f, 1.0f, 0.0f, 1.0f},
      {"before the start", -1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f},
      {"rear in the air", 30.0f, 52.0f, 1.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    g_raceLibrary.fRaceTime = c.raceTime;
    Place(bike_, 100.0f, 0.0f, c.speed);
    bike_.fTargetSpeed = 50.0f;
    bike_.sEngine.fClutch = c.clutch;
    bike_.sRear.fAdhesion = c.rearAdhesion;
    bike_.fThrottle = 0.0f;
    bike_.DriveCpu();
    EXPECT_NEAR(bike_.fThrottle, c.throttle, 1e-5f) << c.what;
    EXPECT_NEAR(bike_.fBrake, c.brake, 1e-5f) << c.what;
  }
  // A lower wanted throttle is taken at once.
  g_raceLibrary.fRaceTime = 30.0f;
  Place(bike_, 100.0f, 0.0f, 49.0f);
  bike_.fTargetSpeed = 50.0f;
  bike_.fThrottle = 1.0f;
  bike_.DriveCpu();
  EXPECT_NEAR(bike_.fThrottle, 0.2f, 1e-5f);
}

TEST_F(CpuRider, ResetAndWeavePhase) {
  Place(bike_, 100.0f, 1.5f, 30.0f);
  bike_.ResetCpuTargets();
  EXPECT_FLOAT_EQ(bike_.fLookAhead, 0.45f * 30.0f + 6.0f);
  EXPECT_EQ(bike_.fTargetSpeed, 1000.0f);
  EXPECT_NEAR(bike_.fCpuLateral, 1.5f, 1e-4f);
  bike_.dwFlags |= 0x20u;  // on the pit line: the line's middle
  bike_.ResetCpuTargets();
  EXPECT_EQ(bike_.fCpuLateral, 0.0f);

  bike_.dwFlags = BIKE_AUTOPILOT;
  bike_.iNumber = 1;  // weave rate 0.4
  const struct {
    float edge, lateral, time;
    float phase;
  } cases[] = {
      {2.5f, 1.25f, 0.0f, std::asin(0.5f)},
      {2.5f, 1.25f, 10.0f, std::asin(0.5f) - 4.0f},
      {2.5f, -9.0f, -2.0f, -0.5f * kPi},  // held to the edge; no countdown time
      {4.0f, 1.0f, 0.0f, std::asin(0.4f)},  // width at most 5
      {0.0f, 0.0f, 0.0f, 0.0f},             // no usable width, no offset: 0/0 taken as 0
      {0.0f, 1.0f, 0.0f, 0.5f * kPi},
  };
  for (const auto& c : cases) {
    for (stPerMetre& m : line_.PerMetre()) m.fDistSx = m.fDistDx = c.edge;
    g_raceLibrary.fRaceTime = c.time;
    bike_.SetWeavePhase(c.lateral);
    EXPECT_NEAR(bike_.fWeavePhase, c.phase, 1e-5f) << c.edge << " " << c.lateral;
  }
}

TEST_F(CpuRider, RejoinTimeComesFromTheRaceGeneratorOnce) {
  g_raceLibrary.fRaceTime = 100.0f;
  g_race.sRandom.Seed(77);
  CRaceRandom copy = g_race.sRandom;
  for (int i = 0; i < 50; ++i) EffectsRandom().Next();  // drawing effects changes nothing
  bike_.fRejoinTime = -1.0f;
  EXPECT_FALSE(bike_.ReadyToRejoin());
  const float want = 100.0f + static_cast<float>(copy.Next()) * 0.030518509f;
  EXPECT_FLOAT_EQ(bike_.fRejoinTime, want);
  EXPECT_LE(bike_.fRejoinTime, 100.0f + 1000.0f);
  EXPECT_EQ(g_race.sRandom.State(), copy.State());
  g_raceLibrary.fRaceTime = want;  // not yet passed; no new draw
  EXPECT_FALSE(bike_.ReadyToRejoin());
  g_raceLibrary.fRaceTime = want + 0.01f;
  EXPECT_TRUE(bike_.ReadyToRejoin());
  EXPECT_EQ(g_race.sRandom.State(), copy.State());
  // The largest draw lies 1000 s on.
  EXPECT_NEAR(32767.0f * 0.030518509f, 1000.0f, 0.001f);

  stPlayerControls controls = {};
  entry_.psPlayer = &controls;
  bike_.fRejoinTime = -1.0f;
  EXPECT_FALSE(bike_.ReadyToRejoin());
  EXPECT_EQ(bike_.fRejoinTime, -1.0f);
}

// Two CPU bikes on the generated circuit's racing line; the test links them in race order with
// their gaps as the race's standings step does.
class CpuOvertaking : public RiderOnOval {
 protected:
  void SetUp() override {
    RiderOnOval::SetUp();
    for (const fixtures::PathSection& s : fixtures::CircuitPaths(fixtures::SampleCircuit()))
      if (s.name == "Trajectory") {
        line_.SetSegments(s.segments);
        line_.Build(nullptr, nullptr);
        line_.PerMetre() = s.metres;
      }
    SetTrackPaths(&line_, nullptr, nullptr, nullptr);
    Make(leader_, leaderEntry_, 1);
    Make(follower_, followerEntry_, 2);
    Make(other_, otherEntry_, 3);
  }
  static void Link(CBike& a, CBike& b, float lap) {
    a.psNext = &b;
    b.psNext = &a;
    a.fGapToNext = WrapLap(b.sRaceLine.fDistance - a.sRaceLine.fDistance, lap);
    b.fGapToNext = WrapLap(a.sRaceLine.fDistance - b.sRaceLine.fDistance, lap);
  }
  static float WrapLap(float d, float lap) { return d < 0.0f ? d + lap : d; }
  // The interval the follower must keep out of: the leader's offset and lateral target widened
  // by the clearance, shut on the far side.
  static void Blocked(const CBike& f, const CBike& l, float* lo, float* hi) {
    const float d = 2.4f + 0.005f * f.fSpeed;  // aligned with its line, caught in over a second
    const float a = std::fmin(l.sRaceLine.fOffset, l.fCpuLateral), b = std::fmax(l.sRaceLine.fOffset, l.fCpuLateral);
    *lo = l.sRaceLine.fOffset < f.sRaceLine.fOffset ? -10000.0f : a - d;
    *hi = l.sRaceLine.fOffset < f.sRaceLine.fOffset ? b + d : 10000.0f;
  }
  stBikeEntry leaderEntry_, followerEntry_, otherEntry_;
  CBike leader_, follower_, other_;
};

TEST_F(CpuOvertaking, TheFollowerAimsOutsideTheLeadersIntervalAllRoundTheLap) {
  const float lap = line_.Length();
  for (float d = 10.0f; d < lap; d += 25.0f) {
    for (float offset : {-3.0f, 0.0f, 3.0f}) {
      Place(leader_, d, offset, 30.0f);
      leader_.fCpuLateral = offset;
      Place(follower_, d - 8.0f, 0.0f, 40.0f);
      follower_.fCpuLateral = 0.0f;
      Link(follower_, leader_, lap);
      for (int i = 0; i < 300; ++i) {
        follower_.fTargetSpeed = 1000.0f;
        follower_.CpuLookahead();
      }
      float lo, hi;
      Blocked(follower_, leader_, &lo, &hi);
      const float aim = follower_.fCpuLateral;
      EXPECT_FALSE(aim > lo + 1e-3f && aim < hi - 1e-3f) << d << " " << offset << ": " << aim << " in " << lo << " .. " << hi;
      EXPECT_EQ(follower_.fTargetSpeed, 1000.0f);  // the band leaves room: no slowing
      EXPECT_GE(aim, -5.5f - 1e-3f);
      EXPECT_LE(aim, 5.7f + 1e-3f);
    }
  }
}

TEST_F(CpuOvertaking, WithNoRoomItRidesBehindTheSlowerAtMostJMinus03AndNeverUnder40) {
  const float lap = line_.Length();
  for (float j : {25.0f, 15.0f, 8.0f}) {
    Place(leader_, 300.0f, -3.0f, j);
    leader_.fCpuLateral = -3.0f;
    Place(other_, 300.5f, 3.0f, j + 2.0f);
    other_.fCpuLateral = 3.0f;
    Place(follower_, 294.0f, 0.0f, 40.0f);
    follower_.psNext = &leader_;
    follower_.fGapToNext = 6.0f;
    leader_.psNext = &other_;
    leader_.fGapToNext = 0.5f;
    other_.psNext = &follower_;
    other_.fGapToNext = lap - 6.5f;
    follower_.fTargetSpeed = 1000.0f;
    follower_.CpuLookahead();
    EXPECT_FLOAT_EQ(follower_.fTargetSpeed, std::fmax(j - 0.3f, 11.111112f)) << j;
    EXPECT_GE(follower_.fTargetSpeed, 11.111112f);
    EXPECT_EQ((follower_.dwFlags & BIKE_LOOK_AHEAD) != 0, j < 10.0f) << j;
  }
  // A bike in the pit lane is no obstacle: room again.
  other_.dwFlags |= 0x10u;
  follower_.fTargetSpeed = 1000.0f;
  follower_.CpuLookahead();
  EXPECT_EQ(follower_.fTargetSpeed, 1000.0f);
}

// Riding their lateral targets, the faster bike gets by without the two ever side by side
// closer than a metre.
TEST_F(CpuOvertaking, AFasterBikeGetsByWithoutTouching) {
  const float lap = line_.Length();
  float dl = 400.0f, df = 360.0f;
  Place(leader_, dl, 0.0f, 30.0f);
  Place(follower_, df, 0.0f, 40.0f);
  leader_.ResetCpuTargets();
  follower_.ResetCpuTargets();
  float closest = 1e9f;
  for (int tick = 0; tick < 1500; ++tick) {
    g_raceLibrary.iTickCount = tick;
    g_raceLibrary.fRaceTime = 30.0f + 0.01f * static_cast<float>(tick);
    dl += 0.3f;
    df += 0.4f;
    Place(leader_, dl, leader_.fCpuLateral, 30.0f);
    Place(follower_, df, follower_.fCpuLateral, 40.0f);
    const bool followerBehind = df < dl;
    if (followerBehind) Link(follower_, leader_, lap);
    else Link(leader_, follower_, lap);
    if (tick % 4 == 0) {
      leader_.CpuLookahead();
      follower_.CpuLookahead();
    }
    if (std::fabs(df - dl) < 2.0f) closest = std::fmin(closest, std::fabs(follower_.sRaceLine.fOffset - leader_.sRaceLine.fOffset));
  }
  EXPECT_GT(df, dl + 50.0f);
  EXPECT_GE(closest, 1.0f);
  EXPECT_LT(closest, 1e9f);  // they did ride side by side
}

// The line-keeping aid of a human with the steering aid: aiming 3 m right of the line 20 m on
// (atan2(3, 20), capped at 0.1), at lean 0.3 the momentum turns by 0.1 x 0.3 x 0.02.
TEST_F(CpuRider, LineKeepingAidTurnsTheMomentumAndBrakesAboveTheTarget) {
  stPlayerControls controls = {};
  stBikeEntry entry;
  CBike human;
  Make(human, entry, 1, &controls);
  const float m = human.sBody.fMass;
  const struct {
    const char* what;
    std::uint32_t entryFlags, flags;
    float speed;
    float x, z;
  } cases[] = {
      {"aid", 0x4, 0, 40.0f, 100.0f * m * 40.0f * std::sin(0.0006f), 0.0f},
      {"above the target", 0x4, 0, 55.0f, 100.0f * m * 55.0f * std::sin(0.0006f), -(1.0f - 0.97f * 0.97f) * m * 11.772f},
      {"below 0.7 of it", 0x4, 0, 30.0f, 0.0f, 0.0f},
      {"no aid", 0, 0, 40.0f, 0.0f, 0.0f},
      {"crashed", 0x4, BIKE_CRASHED, 40.0f, 0.0f, 0.0f},
      {"autopilot", 0x4, BIKE_AUTOPILOT, 40.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    entry.dwFlags = c.entryFlags;
    Place(human, 100.0f, 0.0f, c.speed);
    human.dwFlags = c.flags;
    human.fTargetSpeed = 50.0f;
    human.fLookAhead = 20.0f;
    human.fCpuLateral = 3.0f;
    human.fLean = 0.3f;
    human.fLineKeeping = 0.0f;
    human.sBody.vForce = {};
    human.LineKeepingAid();
    EXPECT_NEAR(human.sBody.vForce.x, c.x, 1e-3f * m) << c.what;
    EXPECT_NEAR(human.sBody.vForce.z, c.z, 1e-3f * m) << c.what;
  }
}

// Random input words and extreme states: every output stays a number.
TEST_F(CpuRider, RandomWordsAndExtremeStatesStayFinite) {
  stPlayerControls controls = {};
  stBikeEntry humanEntry;
  CBike human;
  Make(human, humanEntry, 1, &controls);
  humanEntry.dwFlags = 0x4 | 0x8;
  CRaceRandom r(5);
  auto pick = [&r](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(r.Next()) / 32767.0f; };
  const float extremes[] = {0.0f, 1e-30f, 1e30f, -1e30f};
  for (int i = 0; i < 20000; ++i) {
    for (CBike* b : {&bike_, &human}) {
      Place(*b, pick(-5000.0f, 5000.0f), pick(-20.0f, 20.0f), pick(0.0f, 120.0f), pick(-kPi, kPi));
      b->sInput = InputWordFromBits(static_cast<std::uint32_t>(r.Next()) << 17 ^ static_cast<std::uint32_t>(r.Next()));
      b->sInput.bButtons &= 0x7F;
      b->fLean = pick(-1.5f, 1.5f);
      b->fRollRate = pick(-20.0f, 20.0f);
      b->fLeanTarget = pick(-1.5f, 1.5f);
      b->fCpuLateral = i % 7 == 0 ? extremes[i % 4] : pick(-30.0f, 30.0f);
      b->fTargetSpeed = i % 5 == 0 ? extremes[(i / 5) % 4] : pick(0.0f, 100.0f);
      b->fLookAhead = pick(0.0f, 60.0f);
      b->sFront.fAdhesion = (i & 1) ? 0.0f : 1.0f;
      b->sRear.fAdhesion = (i & 2) ? 0.01f : pick(0.0f, 1.0f);
      ground_[0].iSurface = r.Next() % 7;
      b->dwFlags |= (i & 4) ? BIKE_AT_REST : 0u;
    }
    human.ApplyControls();
    human.LineKeepingAid();
    bike_.psNext = &human;
    bike_.fGapToNext = pick(0.0f, 50.0f);
    human.psNext = &bike_;
    human.fGapToNext = 100.0f;
    g_raceLibrary.iTickCount = i;
    g_raceLibrary.fRaceTime = pick(-3.0f, 3000.0f);
    bike_.DriveCpu();
    for (CBike* b : {&bike_, &human}) {
      ASSERT_TRUE(std::isfinite(b->fLeanTarget)) << i;
      ASSERT_TRUE(b->fThrottle >= 0.0f && b->fThrottle <= 1.0f) << i << " " << b->fThrottle;
      ASSERT_TRUE(b->fBrake >= 0.0f && b->fBrake <= 1.0f) << i << " " << b->fBrake;
      ASSERT_TRUE(std::isfinite(b->fWeavePhase)) << i;
      ASSERT_TRUE(std::isfinite(b->sBody.vForce.x) && std::isfinite(b->sBody.vTorque.y)) << i;
    }
    ASSERT_TRUE(std::isfinite(bike_.fCpuLateral)) << i;
  }
}

}  // namespace
