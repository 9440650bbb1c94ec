// The race start beyond the grid: sessions without a grid, the flying start, realism, the
// track order of the slots, views and the environment hand-over.
#include <gtest/gtest.h>

#include <cmath>

#include "race/core/library_state.h"
#include "race/environment/flag_mng.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/test_race.h"

namespace {

fixtures::TestRaceOptions Options(int bikes, int session, int humans = 0) {
  fixtures::TestRaceOptions o;
  o.bikes = bikes;
  o.session = session;
  o.humans = humans;
  return o;
}

TEST(RaceStartSessions, WithoutAGridBikesWaitInTheirBoxesAndLeaveOneAtATime) {
  fixtures::TestRace t(Options(3, 3));
  CRace& r = t.Race();
  EXPECT_EQ(r.bGridStart, 0);
  EXPECT_EQ(r.GetCountdown(), -1.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(t.Bike(i).dwFlags & BIKE_RETIRED, 0u) << i;
    EXPECT_FALSE(r.IsActive(i));
    t.Bike(i).fRejoinTime = 0.001f;  // every rider's release time drawn and passed
  }
  t.Run(1024);  // the check at tick 0 comes before the clock moves: nobody yet
  for (int i = 0; i < 3; ++i) EXPECT_NE(t.Bike(i).dwFlags & BIKE_RETIRED, 0u) << i;
  t.Run(1);
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_RETIRED, 0u);
  EXPECT_NE(t.Bike(1).dwFlags & BIKE_RETIRED, 0u);
  EXPECT_NE(t.Bike(2).dwFlags & BIKE_RETIRED, 0u);
  EXPECT_NE(t.Bike(0).dwFlags & BIKE_PIT_STATES, 0u);  // it leaves through the pit lane
  // While it is in the pit lane nobody else leaves.
  t.Bike(0).dwFlags |= 0x20u;
  t.Run(1024);
  EXPECT_NE(t.Bike(1).dwFlags & BIKE_RETIRED, 0u);
}

TEST(RaceStartSessions, HumanRealismByLevelAndNoneForCpuRiders) {
  const float realism[4] = {0.01f, 0.2f, 0.35f, 1.0f};
  for (int level = 0; level < 4; ++level) {
    fixtures::TestRaceOptions o = Options(2, 8, 1);
    o.level = level;
    fixtures::TestRace t(o);
    EXPECT_FLOAT_EQ(t.Entry(0).fRealism, realism[level]) << level;
    EXPECT_EQ(t.Entry(1).fRealism, 0.0f);
    EXPECT_EQ(t.Race().iNumHumans, 1);
    EXPECT_EQ(t.Race().apHumans[0], &t.Bike(0));
  }
}

TEST(RaceStartSessions, TrackOrderTakesEachRacingEntrysRankOfItsSlot) {
  fixtures::TestRaceOptions o = Options(5, 8);
  o.notRacing = 1;  // entry 4
  fixtures::TestRace t(o);
  CRace& r = t.Race();
  // Slots 7, 3, 3, 40 (out of range) and the not-racing entry's 0: ranks 2, 0, 1, 3.
  const std::int32_t slots[5] = {7, 3, 3, 40, 0};
  for (int i = 0; i < 5; ++i) t.Entry(i).iInitialPosition = slots[i];
  for (int k = 0; k < kMaxBikes; ++k) r.aiTrackOrder[k] = r.aiStandings[k] = -1;
  r.StartRace();
  const std::int32_t order[4] = {1, 2, 0, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.aiTrackOrder[k], order[k]) << k;
    EXPECT_EQ(r.aiStandings[k], order[k]) << k;
  }
  EXPECT_EQ(t.Entry(0).iPlace, 2);
  // Slot 40 reads no grid slot: the bike stays at its box, not at a slot.
  stVector3 slot;
  const auto& grid = r.Path(PATH_GRID).Segments();
  for (const auto& s : grid) {
    slot = {s.vPos[0], s.vPos[1], s.vPos[2]};
    EXPECT_GT(std::hypot(t.Bike(3).sBody.vPosition.x - slot.x, t.Bike(3).sBody.vPosition.z - slot.z), 1.0f);
  }
  t.Run(10);  // the tick's sorts find every racing bike once
  int seen[5] = {};
  for (int k = 0; k < 4; ++k) ++seen[r.aiStandings[k]];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(RaceStartSessions, FlyingStartRidesInFromBeforeTheLine) {
  fixtures::TestRace t(Options(2, 6));
  CRace& r = t.Race();
  const float lap = r.GetTrackLength();
  auto wrap = [lap](float d) { return d < 0.0f ? d + lap : d; };
  const float target = wrap(r.GetFinishLinePosition() - 900.0f);
  EXPECT_EQ(r.bGridStart, 0);
  EXPECT_EQ(r.GetTick(), 0);
  EXPECT_GT(g_raceLibrary.fRaceTime, 5.0f);  // the run-in's seconds stay on the clock
  EXPECT_LT(g_raceLibrary.fRaceTime, 120.0f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.Bike(i).dwFlags & BIKE_RETIRED, 0u) << i;
    EXPECT_NE(t.Bike(i).dwFlags & BIKE_AUTOPILOT, 0u) << i;
    EXPECT_EQ(t.Entry(i).iLaps, 0) << i;
  }
  // The last bike ran in just now: it stands at the mark. The first rode on meanwhile.
  EXPECT_NEAR(t.Bike(1).sRaceLine.fDistance, target, 2.0f);
  EXPECT_GT(std::fabs(t.Bike(0).sRaceLine.fDistance - target), 2.0f);
}

TEST(RaceStartSessions, FlyingStartRunInStopsAfterAMinute) {
  // Without an engine the bike never reaches the mark: a minute of ticks, then it stops.
  fixtures::TestRaceOptions o = Options(1, 6);
  fixtures::TestRace t(o);
  t.Entry(0).fEngine = 0.0f;
  t.Bike(0).SetPlayer(&t.Entry(0));
  t.Race().StartRace();
  EXPECT_NEAR(g_raceLibrary.fRaceTime, 60.0f, 0.05f);
  EXPECT_EQ(t.Race().GetTick(), 0);
}

TEST(RaceStartSessions, ViewsAndEnvironment) {
  fixtures::TestRace t(Options(2, 3));
  CRace& r = t.Race();
  CView* views[2] = {reinterpret_cast<CView*>(0x10), reinterpret_cast<CView*>(0x20)};
  EXPECT_EQ(r.GetView(0), nullptr);
  r.SetViews(views, 2);
  EXPECT_EQ(r.GetView(1), views[1]);
  EXPECT_EQ(r.GetView(2), nullptr);
  EXPECT_EQ(r.GetView(-1), nullptr);
  EXPECT_EQ(r.psEnvironment->iNumViews, 2);
  // The caller's record gets the session byte and the weather; the environment keeps it.
  stConditions c = {};
  c.eWeather = WEATHER_RAINY;
  c.bSession = 0;
  c.DepthView = 700;
  r.SetEnvironment(&c);
  EXPECT_EQ(c.bSession, 1);
  EXPECT_EQ(c.eWeather, WEATHER_SUNNY);
  stConditions back = {};
  r.GetEnvironment(&back);
  EXPECT_EQ(back.DepthView, 700);
  EXPECT_EQ(back.bSession, 1);
  r.psSettings->eSession = 8;
  r.SetEnvironment(&c);
  EXPECT_EQ(c.bSession, 0);
}

}  // namespace
