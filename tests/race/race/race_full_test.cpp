// A whole race: 25 CPU riders, three laps on the generated circuit, from the lights to the
// last rider home; run twice from fresh starts, it must come out the same to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/test_race.h"

namespace {

constexpr int kBikes = 25;
// A cap, so that a race in which a bike never finishes ends in a failed check and not in an
// endless loop.
constexpr int kMaxTicks = 40000;
constexpr int kStateEvery = 200;

// The vectors go by bike number, except states, which goes by time, and standings, which goes by
// place. A tick or lap count of -1 means that the bike has not finished.
struct RaceRun {
  std::vector<std::vector<unsigned char>> states;  // every 200 ticks
  std::vector<stBikeEntry> results;
  std::vector<std::int32_t> standings;
  std::vector<int> finishTick;
  std::vector<int> lapsAtFinish;
  int leader = -1;
  int ticks = 0;
};

bool AllFinished(fixtures::TestRace& t) {
  for (int i = 0; i < kBikes; ++i)
    if (!(t.Bike(i).dwFlags & BIKE_FINISHED)) return false;
  return true;
}

void CheckTheGrid(fixtures::TestRace& t) {
  CRace& r = t.Race();
  EXPECT_FLOAT_EQ(r.GetCountdown(), 3.0f);
  const auto& slots = r.Path(PATH_GRID).Segments();
  ASSERT_GE(slots.size(), static_cast<std::size_t>(kBikes));
  for (int i = 0; i < kBikes; ++i) {
    const auto& s = slots[static_cast<std::size_t>(i)];
    // A bike's heading is checked against the line through its slot and the one eight places away.
    // Bikes 3 and 11 both use slots 3 and 11, in that order, so the line points up the grid for
    // both.
    const auto& ahead = slots[static_cast<std::size_t>(i < 8 ? i : i - 8)];
    const auto& back = slots[static_cast<std::size_t>(i < 8 ? i + 8 : i)];
    const float column = std::atan2(ahead.vPos[0] - back.vPos[0], ahead.vPos[2] - back.vPos[2]);
    const CBike& b = t.Bike(i);
    EXPECT_LT(std::hypot(b.sBody.vPosition.x - s.vPos[0], b.sBody.vPosition.z - s.vPos[2]), 2.0f) << i;
    // remainder folds the difference into half a turn either way, so headings of 3.14 and -3.14
    // count as nearly equal.
    EXPECT_NEAR(std::remainder(b.fHeading - column, 6.2831853f), 0.0f, 1e-3f) << i;
  }
}

RaceRun RunRace() {
  fixtures::TestRaceOptions o;
  o.bikes = kBikes;
  o.session = 8;
  o.laps = 3;
  fixtures::TestRace t(o);
  CheckTheGrid(t);
  RaceRun run;
  run.finishTick.assign(kBikes, -1);
  run.lapsAtFinish.assign(kBikes, -1);
  std::vector<unsigned char> state(t.Race().FullStateSize());
  for (int tick = 0; tick < kMaxTicks && !AllFinished(t); ++tick) {
    // Taken before the tick runs, so the first state is the untouched grid and state k belongs to
    // tick 200 * k.
    if (tick % kStateEvery == 0) {
      t.Race().SaveFullState(state.data());
      run.states.push_back(state);
    }
    t.Run(1);
    for (int i = 0; i < kBikes; ++i) {
      // Each bike is recorded once, on the tick its flag first shows. If two finish on the same
      // tick, the lower number becomes leader.
      if (run.finishTick[i] >= 0 || !(t.Bike(i).dwFlags & BIKE_FINISHED)) continue;
      run.finishTick[i] = tick;
      run.lapsAtFinish[i] = t.Entry(i).iLaps;
      if (run.leader < 0) run.leader = i;
    }
    run.ticks = tick + 1;
  }
  for (int i = 0; i < kBikes; ++i) run.results.push_back(t.Entry(i));
  run.standings.assign(t.Race().aiStandings, t.Race().aiStandings + kBikes);
  EXPECT_EQ(t.Settings().bChequeredFlag & 0xFF, 1);
  return run;
}

TEST(FullRace, TwentyFiveCpuRidersThreeLapsTwiceTheSame) {
  const RaceRun a = RunRace();
  ASSERT_GE(a.leader, 0) << "nobody finished in " << kMaxTicks << " ticks";
  // The leader finishes on the crossing into lap 4; everyone else on their next crossing.
  EXPECT_EQ(a.lapsAtFinish[a.leader], 4);
  std::vector<int> places;
  for (int i = 0; i < kBikes; ++i) {
    ASSERT_GE(a.finishTick[i], 0) << "bike " << i << " did not finish";
    // The count includes the crossing just after the start, so 4 means three full laps and 3 means
    // a lapped rider with two.
    EXPECT_GE(a.lapsAtFinish[i], 3) << i;
    EXPECT_LE(a.lapsAtFinish[i], 4) << i;
    const stBikeEntry& e = a.results[i];
    EXPECT_GT(e.fBestLap, 50.0f) << i;
    EXPECT_LT(e.fBestLap, 90.0f) << i;
    EXPECT_LE(e.fRaceBestLap, e.fBestLap + 1e-3f) << i;
    // Even a lapped rider has done two full laps, neither quicker than the best one.
    EXPECT_GT(e.fTotalSession8, 2.0f * e.fBestLap - 1e-3f) << i;
    places.push_back(e.iFinishSession8);
  }
  // Places 0 to 24 once each, in the order the bikes came home; the standings agree.
  std::vector<int> byTick(kBikes);
  for (int i = 0; i < kBikes; ++i) byTick[i] = i;
  // Stable, so bikes that finish on the same tick stay in order of number.
  std::stable_sort(byTick.begin(), byTick.end(), [&](int x, int y) { return a.finishTick[x] < a.finishTick[y]; });
  for (int k = 0; k < kBikes; ++k) {
    EXPECT_EQ(a.results[byTick[k]].iFinishSession8, k) << "bike " << byTick[k];
    EXPECT_EQ(a.standings[k], byTick[k]) << k;
  }
  // Sorted places must read 0 to 24, which rules out gaps and doubles.
  std::sort(places.begin(), places.end());
  for (int k = 0; k < kBikes; ++k) EXPECT_EQ(places[k], k);

  // Run in the same process, so anything the first race left behind would show up as a difference.
  const RaceRun b = RunRace();
  ASSERT_EQ(a.states.size(), b.states.size());
  // Stops at the first state that differs; the runs parted within the 200 ticks before it.
  for (std::size_t k = 0; k < a.states.size(); ++k) ASSERT_EQ(a.states[k], b.states[k]) << "tick " << k * kStateEvery;
  EXPECT_EQ(a.ticks, b.ticks);
  EXPECT_EQ(a.finishTick, b.finishTick);
  EXPECT_EQ(a.standings, b.standings);
  for (int i = 0; i < kBikes; ++i) {
    EXPECT_EQ(a.results[i].fBestLap, b.results[i].fBestLap) << i;
    EXPECT_EQ(a.results[i].fTotalSession8, b.results[i].fTotalSession8) << i;
  }
}

}  // namespace
