/*
 * Checks how a CBike reads its place on a small built track: speed and heading tests, distances to
 * the finish and the next bend, damage, events and shortcut penalties. The fixture builds a racing
 * line and a finish line and puts rules and an event recorder into g_race. Each test that needs
 * paths hands them over with SetTrackPaths, sets the bike's fields directly, calls one method and
 * compares the result or the recorded events. The rules, the entry flags and the track paths have
 * to be in place before the call, because the methods take no such arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "race/bike/bike.h"
#include "race/dunvik.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/recording_race.h"

namespace {

constexpr float kPi = 3.14159265358979f;

using fixtures::RecordingRace;

// A 4000 m stadium: 1000 m straight heading +z, a 1000 m left half circle, the straight back
// and the second half circle. Track edges 5 m left and 6 m right of the line.
class BikeOnTrack : public ::testing::Test {
 protected:
  // The resets come first so nothing from an earlier test survives in the globals. The per-metre
  // records are filled after Build because their count comes from the built line. SetTrackPaths is
  // left to the tests, as some of them need a bike without paths.
  void SetUp() override {
    ResetRaceLibraryForTest();
    ResetTrackPaths();
    const float r = 1000.0f / kPi;
    line_.SetSegments(fixtures::ChainSegments({{1000.0f, 0.0f}, {1000.0f, r}, {1000.0f, 0.0f}, {1000.0f, r}}));
    line_.Build(nullptr, nullptr);
    line_.PerMetre().assign(static_cast<std::size_t>(line_.NumPerMetre()), stPerMetre{0, 0, 4.0f, 5.0f, 5.0f, 6.0f});
    finish_.SetSegments({fixtures::Point(-6.0f, 0.0f, 0.0f), fixtures::Point(6.0f, 0.0f, 0.0f)});
    finish_.Build(nullptr, nullptr);
    g_race.sRules = {2.0f, 0.8f, 2, 4000.0f, 1.0f};
    g_race.psEventSink = &race_;
    entry_.dwFlags = ENTRY_RULES | ENTRY_CRASH_DAMAGE;
    bike_.psEntry = &entry_;
    bike_.iNumber = 4;
  }
  // The global paths were set from trajectories that are members of this fixture, so they are
  // dropped before those members are destroyed.
  void TearDown() override { ResetTrackPaths(); }
  // At `distance` along the line, `offset` to its right, at `speed` against a target of 50.
  void Place(float distance, float offset, float speed) {
    bike_.sRaceLine.fDistance = distance;
    bike_.sRaceLine.fOffset = offset;
    bike_.fSpeed = speed;
    bike_.fTargetSpeed = 50.0f;
  }
  // Out beyond the edge at `offset` and back onto the line.
  void Cut(float distance, float offset, float speed = 60.0f) {
    // CheckShortcut keeps state in dwFlags between calls, so a cut takes two checks: one beyond
    // the edge and one back on the line. After the second the bike is ready for another cut.
    Place(distance, offset, speed);
    bike_.CheckShortcut();
    Place(distance, 0.0f, speed);
    bike_.CheckShortcut();
  }
  CTrajectory line_, finish_;
  RecordingRace race_;
  stBikeEntry entry_ = {};
  CBike bike_;
};

TEST_F(BikeOnTrack, AccessorsAnswerFromTheBikesState) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  const struct {
    float speed, target;
    float overSpeed;
  } speeds[] = {{50, 50, 0}, {52, 50, 0.6f}, {60, 50, 1}, {40, 50, 0}};
  // The result is held between 0 and 1: 2 over a target of 50 gives 0.6, 10 over is already full,
  // and 10 under gives 0 rather than a negative value.
  for (const auto& c : speeds) {
    bike_.fSpeed = c.speed;
    bike_.fTargetSpeed = c.target;
    EXPECT_FLOAT_EQ(bike_.GetOverSpeed(), c.overSpeed) << c.speed;
  }
  const struct {
    float heading, lineHeading;
    bool wrongWay;
  } headings[] = {{0, 0, false},          {kPi / 2 - 0.01f, 0, false}, {kPi / 2 + 0.01f, 0, true},
                  {-kPi / 2 - 0.01f, 0, true}, {3 * kPi, 0, true},     {2 * kPi + 0.1f, 0, false},
                  {0.1f, 2 * kPi - 0.1f, false}, {-7.0f, 0, false}, {-4.0f, 0, true}};
  // The difference is wrapped to half a turn before it is compared with a quarter turn. Thus 0.1
  // against 2 pi - 0.1 is only 0.2 apart, while -4 wraps to about 2.28, beyond 1.57, and is the
  // wrong way.
  for (const auto& c : headings) {
    bike_.fHeading = c.heading;
    bike_.sRaceLine.fHeading = c.lineHeading;
    EXPECT_EQ(bike_.IsWrongWay(), c.wrongWay) << c.heading << " " << c.lineHeading;
  }
  bike_.SetOut(true);
  EXPECT_TRUE(bike_.IsOut());
  EXPECT_EQ(bike_.sInput.bButtons, 0x80);
  bike_.SetOut(false);
  EXPECT_FALSE(bike_.IsOut());
  bike_.dwFlags = BIKE_HELD_BACK;
  EXPECT_TRUE(bike_.IsHeldBack());
  // The flat view runs through the rows of two, so [3][1] is byte 3 * 2 + 1 = 7.
  bike_.abContact[3][1] = 9;
  EXPECT_EQ(bike_.GetWheelFlags()[7], 9);
}

TEST_F(BikeOnTrack, DistanceToFinishIsHalfALapFromEitherSide) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  EXPECT_NEAR(g_trackPaths.fFinishDistance, 0.0f, 0.01f);
  // The distance is measured forwards only, even when the finish is nearer behind: 1999.5 gives
  // 2000.5, not 1999.5. On the finish itself the answer is 0, not a whole lap.
  const struct {
    float at, toFinish;
  } cases[] = {{2000.0f, 2000.0f}, {1999.5f, 2000.5f}, {2000.5f, 1999.5f}, {3990.0f, 10.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    bike_.sRaceLine.fDistance = c.at;
    EXPECT_NEAR(bike_.DistanceToFinish(), c.toFinish, 0.02f) << c.at;
  }
}

// With no bend to report the method returns 1000000, and a null info pointer is accepted.
TEST_F(BikeOnTrack, NextBendIsTheFirstAheadAndWrapsToTheNextLap) {
  bike_.sRaceLine.fDistance = 100.0f;
  EXPECT_EQ(bike_.DistanceToNextBend(nullptr), 1000000.0f);  // no paths at all
  CTrajectory none;
  SetTrackPaths(&line_, nullptr, &finish_, &none);
  EXPECT_EQ(bike_.DistanceToNextBend(nullptr), 1000000.0f);  // an empty bend list

  // The bends given out of order: at 3500 m (on the second half circle) and at 1500 m.
  const float r = 1000.0f / kPi;
  CTrajectory bends;
  bends.SetSegments({fixtures::Point(-r, -r, kPi / 2, 0.0f), fixtures::Point(-r, 1000.0f + r, 0.0f, 0.0f)});
  // The points carry only place and heading here, so speed and user value are edited in a copy
  // that is set again before the bends are handed over.
  std::vector<stPathSegment> s = bends.Segments();
  s[0].fSpeed = 70.9f;
  s[0].fUser = 2.0f;
  s[1].fSpeed = 45.0f;
  s[1].fUser = 1.0f;
  bends.SetSegments(s);
  SetTrackPaths(&line_, nullptr, &finish_, &bends);
  // SetTrackPaths projects the bends onto the line and sorts them by distance, which puts the 1500
  // m bend first.
  ASSERT_EQ(g_trackPaths.asBends.size(), 2u);
  EXPECT_NEAR(g_trackPaths.asBends[0].fDistance, 1500.0f, 0.05f);
  EXPECT_NEAR(g_trackPaths.asBends[1].fDistance, 3500.0f, 0.05f);

  // A bend at the bike's own distance counts as passed, so 1500 reports the one at 3500. Past the
  // last bend the search wraps: 4000 - 3600 + 1500 = 1900. The speed is cut to a whole number,
  // 70.9 becoming 70.
  const struct {
    float at, ahead;
    int speed, value;
  } cases[] = {{100.0f, 1400.0f, 45, 1}, {1500.0f, 2000.0f, 70, 2}, {3600.0f, 1900.0f, 45, 1}, {3500.0f, 2000.0f, 45, 1}};
  for (const auto& c : cases) {
    bike_.sRaceLine.fDistance = c.at;
    stBendInfo info = {};
    EXPECT_NEAR(bike_.DistanceToNextBend(&info), c.ahead, 0.05f) << c.at;
    EXPECT_EQ(info.sSpeed, c.speed) << c.at;
    EXPECT_EQ(info.bValue, c.value) << c.at;
  }
}

TEST_F(BikeOnTrack, DamageCountsOnlyWithDamageOnAndEndsAtOne) {
  entry_.dwFlags = ENTRY_DAMAGE;  // engine damage only
  bike_.AddDamage(1000.0f);
  EXPECT_EQ(bike_.fDamage, 0.0f);
  entry_.dwFlags = ENTRY_CRASH_DAMAGE;
  bike_.AddDamage(1000.0f);
  // Damage is a share of the rules' 4000: 1000 / 4000 = 0.25. The next 3500 would bring it to
  // 1.125, so it stops at 1 and reports the destruction once.
  EXPECT_FLOAT_EQ(bike_.fDamage, 0.25f);
  EXPECT_TRUE(race_.events.empty());
  bike_.AddDamage(3500.0f);
  EXPECT_EQ(bike_.fDamage, 1.0f);
  ASSERT_EQ(race_.events.size(), 1u);
  EXPECT_EQ(race_.events[0].code, BIKE_EVENT_DESTROYED);
  EXPECT_EQ(race_.events[0].Word(), 4);
  bike_.AddDamage(1000.0f);  // already destroyed
  EXPECT_EQ(race_.events.size(), 1u);
}

TEST_F(BikeOnTrack, EventsAreMutedOrDroppedWithoutARace) {
  int data[2] = {77, 5};  // a contact's record: this bike, then the other
  // With a record the event carries that record's first word; without one it falls back to the
  // bike number.
  bike_.SendEvent(BIKE_EVENT_CONTACT, data);
  bike_.SendEvent(BIKE_EVENT_STOPPED);
  ASSERT_EQ(race_.events.size(), 2u);
  EXPECT_EQ(race_.events[0].Word(), 77);
  EXPECT_EQ(race_.events[1].Word(), 4);  // the bike number
  bike_.dwFlags = BIKE_EVENTS_MUTED;
  bike_.SendEvent(BIKE_EVENT_STOPPED);
  bike_.dwFlags = 0;
  g_race.psEventSink = nullptr;
  // With no sink the call simply has to return; the two events counted below are the earlier ones.
  bike_.SendEvent(BIKE_EVENT_STOPPED);
  EXPECT_EQ(race_.events.size(), 2u);
}

// On the first half circle (1000 .. 2000 m) the centre lies left: the outer edge is the right.
TEST_F(BikeOnTrack, CutsWarnTwiceThenPenaliseOnce) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  // An offset of 8.5 lies beyond the 6 m edge plus the 2 m border distance. Two shortcuts are
  // allowed, so the third brings the penalty, and the fourth is still counted but sends nothing.
  for (int i = 0; i < 4; ++i) Cut(1500.0f + 10.0f * static_cast<float>(i), 8.5f);
  ASSERT_EQ(race_.events.size(), 3u);
  EXPECT_EQ(race_.events[0].code, BIKE_EVENT_SHORTCUT_WARNING);
  EXPECT_EQ(race_.events[0].Word(), 4);
  EXPECT_EQ(race_.events[0].data[4], 0);
  EXPECT_EQ(race_.events[1].code, BIKE_EVENT_SHORTCUT_WARNING);
  EXPECT_EQ(race_.events[1].data[4], 1);  // the last warning
  EXPECT_EQ(race_.events[2].code, BIKE_EVENT_PENALTY);
  EXPECT_EQ(race_.events[2].Word(), 4);
  EXPECT_EQ(bike_.iShortcuts, 4);
  EXPECT_TRUE(bike_.dwFlags & BIKE_PENALISED);
  EXPECT_EQ(entry_.bPenalty, 1);
  EXPECT_FALSE(bike_.dwFlags & BIKE_CUTTING);
}

TEST_F(BikeOnTrack, RunsThatDoNotCountAsCuts) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  // Each case misses one condition narrowly: 39 is under 0.8 * 50 = 40, 7.9 is under 6 + 2, and
  // -7.5 is past 5 + 2 but on the inside of the bend.
  const struct {
    const char* what;
    float distance, offset, speed;
    std::uint32_t flags;
  } cases[] = {
      {"slower than the speed check", 1500.0f, 8.5f, 39.0f, 0},
      {"within the border distance", 1500.0f, 7.9f, 60.0f, 0},
      {"beyond the inner edge", 1500.0f, -7.5f, 60.0f, 0},
      {"on a straight", 500.0f, 8.5f, 60.0f, 0},
      {"on the pit line", 1500.0f, 8.5f, 60.0f, 0x20},
      {"just out of the pit lane", 1500.0f, 8.5f, 60.0f, BIKE_LEFT_PIT},
  };
  for (const auto& c : cases) {
    bike_.dwFlags = c.flags;
    Place(c.distance, c.offset, c.speed);
    bike_.CheckShortcut();
    Place(c.distance, 0.0f, c.speed);
    // The pit states end before the return, so the second check also shows that nothing was left
    // pending by the first.
    bike_.dwFlags &= ~BIKE_PIT_STATES;
    bike_.CheckShortcut();
    EXPECT_EQ(bike_.iShortcuts, 0) << c.what;
    EXPECT_FALSE(bike_.dwFlags & (BIKE_CUTTING | BIKE_LEFT_PIT)) << c.what;
  }
  EXPECT_TRUE(race_.events.empty());
}

// The edges come from the per-metre record at the whole metre modulo the record count.
TEST_F(BikeOnTrack, EdgesAreReadPerMetreAcrossTheLap) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  // Only metre 1500 gets the wider edge, 12 + 2 = 14. The distance 1500.7 must be cut down to
  // 1500; rounding up would read the 6 m edge of 1501 and count a cut.
  line_.PerMetre()[1500].fTrackDx = 12.0f;
  Cut(1500.7f, 8.5f);
  EXPECT_EQ(bike_.iShortcuts, 0);  // within this metre's wider edge
  Cut(1500.0f + static_cast<float>(line_.NumPerMetre()), 8.5f);  // a lap on: the same metre
  EXPECT_EQ(bike_.iShortcuts, 0);
  Cut(1501.0f, 8.5f);
  EXPECT_EQ(bike_.iShortcuts, 1);
}

TEST_F(BikeOnTrack, WithoutRulesTheThirdCutIsNotPenalised) {
  SetTrackPaths(&line_, nullptr, &finish_, nullptr);
  // Warnings do not depend on the entry's rules flag, so two are still sent; only the penalty
  // needs it.
  entry_.dwFlags = 0;
  for (int i = 0; i < 3; ++i) Cut(1500.0f, 8.5f);
  EXPECT_EQ(race_.events.size(), 2u);
  EXPECT_FALSE(bike_.dwFlags & BIKE_PENALISED);
  EXPECT_EQ(entry_.bPenalty, 0);
}

}  // namespace
