// The race's rules on bike events, its listeners and commands, and the tick's scripted crashes,
// blue flag, catch-up, pit release and practice standings.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/test_race.h"

namespace {

// The defaults give a three-lap race, session 8, with CPU riders only. Human riders take the first
// entries.
fixtures::TestRaceOptions Options(int bikes, int session = 8, int laps = 3, int humans = 0) {
  fixtures::TestRaceOptions o;
  o.bikes = bikes;
  o.session = session;
  o.laps = laps;
  o.humans = humans;
  return o;
}

// Records what the race tells it.
class Listener : public CComponentBase {
 public:
  void OnEvent(std::int32_t event, void* data) override {
    std::int32_t words[2] = {-1, -1};
    // An overtake carries two bike numbers, the other events one, so reading 8 bytes for those
    // would run past the sender's single word. Words that are not sent stay -1.
    if (data) std::memcpy(words, data, event == RACE_EVENT_OVERTAKE ? 8 : 4);
    events.push_back({event, words[0], words[1]});
  }
  struct Event {
    std::int32_t event, a, b;
  };
  std::vector<Event> events;
  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> out;
    for (const Event& e : events) out.push_back(e.event);
    return out;
  }
};

using Codes = std::vector<std::int32_t>;

// A lap-line crossing of bike i as its counter reaches `n`, after `seconds` on the lap.
void Cross(fixtures::TestRace& t, int i, int n, float seconds) {
  // The lap counter and the lap time are set before the event is sent, because the race judges the
  // crossing by them.
  t.Bike(i).iLap = n;
  t.Entry(i).fLapTime = seconds;
  std::int32_t number = i;
  t.Race().OnEvent(BIKE_EVENT_LAP, &number);
}

TEST(RaceRules, ListenersHoldTwoAndCloseUpOnRemoval) {
  fixtures::TestRace t(Options(2));
  CRace& r = t.Race();
  Listener a, b, c;
  EXPECT_TRUE(r.AddListener(&a));
  EXPECT_TRUE(r.AddListener(&b));
  EXPECT_FALSE(r.AddListener(&c));
  std::int32_t bike = 1;
  r.OnEvent(BIKE_EVENT_CRASH, &bike);
  EXPECT_EQ(a.Codes(), Codes{RACE_EVENT_CRASH});
  EXPECT_EQ(a.events[0].a, 1);
  EXPECT_TRUE(c.events.empty());
  r.RemoveListener(&c);  // not registered: nothing changes
  EXPECT_EQ(r.iNumListeners, 2);
  r.RemoveListener(&a);
  EXPECT_EQ(r.iNumListeners, 1);
  // The second listener has moved down into the free slot, so the used slots stay at the front.
  EXPECT_EQ(r.apListeners[0], &b);
  r.OnEvent(BIKE_EVENT_ENGINE_BLOWN, &bike);
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_EQ(b.Codes(), (Codes{RACE_EVENT_CRASH, RACE_EVENT_ENGINE_BLOWN}));
}

TEST(RaceRules, PlainBikeEventsBecomeTheirRaceEvents) {
  fixtures::TestRace t(Options(2));
  Listener l;
  t.Race().AddListener(&l);
  // The second number is the race event as a plain value, which pins the numbering as well as the
  // mapping. -1 means that nothing is sent: that holds for an undone lap and for the codes 19 and
  // -1.
  const std::pair<std::int32_t, std::int32_t> table[] = {
      {BIKE_EVENT_CRASH, 6},         {BIKE_EVENT_RESPAWN, 20},     {BIKE_EVENT_LAP_UNDONE, -1},
      {BIKE_EVENT_PIT_EXIT, 5},      {BIKE_EVENT_RETIRED, 17},     {BIKE_EVENT_PLACED_BACK, 21},
      {BIKE_EVENT_ENGINE_BLOWN, 14}, {BIKE_EVENT_CONTACT, 12},     {BIKE_EVENT_SECTOR, 3},
      {BIKE_EVENT_SHORTCUT_WARNING, 15}, {BIKE_EVENT_PENALTY, 16}, {BIKE_EVENT_PIT_TIMER_START, 18},
      {BIKE_EVENT_PIT_TIMER_END, 19}, {BIKE_EVENT_DESTROYED, 13},  {BIKE_EVENT_STOP_GO_SERVED, 10},
      {19, -1},                      {-1, -1},
  };
  for (const auto& row : table) {
    // All rows share one race and one listener, so the events of the row before have to go first.
    l.events.clear();
    std::int32_t bike = 0;
    t.Race().OnEvent(row.first, &bike);
    EXPECT_EQ(l.Codes(), row.second < 0 ? Codes{} : Codes{row.second}) << row.first;
  }
}

TEST(RaceRules, JumpStartInAThreeLapRaceIsPenalisedAtTheStartOfLapThree) {
  fixtures::TestRace t(Options(2, 8, 3));
  Listener l;
  t.Race().AddListener(&l);
  t.Entry(0).dwFlags |= ENTRY_PENALTIES;
  std::int32_t bike = 0;
  t.Race().OnEvent(BIKE_EVENT_MOVING_OFF, &bike);  // the countdown runs: a jump start
  EXPECT_EQ(l.Codes(), Codes{RACE_EVENT_JUMP_START});
  // The rider still has the chance to serve his stop-and-go: it is pending, but he isn't penalised
  // yet.
  EXPECT_NE(t.Bike(0).dwFlags & BIKE_STOP_GO, 0u);
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_PENALISED, 0u);
  l.events.clear();
  Cross(t, 0, 2, 61.0f);  // lap 2 begun: still in time
  EXPECT_EQ(l.Codes(), (Codes{RACE_EVENT_BEST_LAP, RACE_EVENT_LAP}));
  l.events.clear();
  // 60 beats the 61 of the lap before, so the best lap is still reported, but the penalty comes in
  // place of the plain lap event.
  Cross(t, 0, 3, 60.0f);  // lap 3 begun: 3 > min(2, 3)
  EXPECT_EQ(l.Codes(), (Codes{RACE_EVENT_BEST_LAP, RACE_EVENT_PENALTY}));
  EXPECT_NE(t.Bike(0).dwFlags & BIKE_PENALISED, 0u);
  EXPECT_EQ(t.Entry(0).bPenalty, 1);
  // Beginning lap 3 of 3 is not the finish; that would take a fourth crossing.
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_FINISHED, 0u);
  EXPECT_FLOAT_EQ(t.Entry(0).fLastLap, 60.0f);
  EXPECT_EQ(t.Entry(0).fLapTime, 0.0f);
}

// With one lap to ride, no stop-and-go is left pending: the penalty falls with the jump start
// itself.
TEST(RaceRules, JumpStartInAOneLapRacePenalisesAtOnce) {
  struct Case {
    std::uint32_t entryFlags;
    float raceTime;
    Codes events;
  };
  const Case cases[] = {
      {ENTRY_PENALTIES, -1.0f, {RACE_EVENT_PENALTY}},
      {0, -1.0f, {}},                    // penalties off
      {ENTRY_PENALTIES, 0.5f, {}},       // after the start: no jump start
  };
  for (const Case& c : cases) {
    fixtures::TestRace t(Options(2, 8, 1));
    Listener l;
    t.Race().AddListener(&l);
    t.Entry(1).dwFlags |= c.entryFlags;
    // A time below zero is before the start, so -1 makes moving off a jump start and 0.5 does not.
    t.Race().SetRaceTime(c.raceTime);
    std::int32_t bike = 1;
    t.Race().OnEvent(BIKE_EVENT_MOVING_OFF, &bike);
    EXPECT_EQ(l.Codes(), c.events) << c.entryFlags << " " << c.raceTime;
    // The penalty is expected in just those cases where the event is, so the event list decides
    // both.
    EXPECT_EQ(t.Entry(1).bPenalty, c.events.empty() ? 0 : 1);
    EXPECT_EQ(t.Bike(1).dwFlags & BIKE_STOP_GO, 0u);
  }
}

TEST(RaceRules, FiveLapWinnerFinishesIntoLapSixAndTheRestOnTheirNextCrossing) {
  fixtures::TestRace t(Options(3, 8, 5));
  Listener l;
  t.Race().AddListener(&l);
  // Places count from 0, so bike 0 is the leader here and its finish brings out the chequered
  // flag.
  t.Entry(0).iPlace = 0;
  // The counter names the lap begun, so 5 means that the last lap still has to be ridden and 6 is
  // the finish. The two crossings add up to 60 + 59 = 119 s.
  Cross(t, 0, 5, 60.0f);
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_FINISHED, 0u);
  Cross(t, 0, 6, 59.0f);
  // The three flags come together: a finished bike is also sent to the pits and steered by the
  // autopilot.
  const std::uint32_t done = BIKE_FINISHED | BIKE_WANTS_PIT | BIKE_AUTOPILOT;
  EXPECT_EQ(t.Bike(0).dwFlags & done, done);
  EXPECT_EQ(t.Settings().bChequeredFlag & 0xFF, 1);
  EXPECT_EQ(t.Entry(0).iFinishSession8, 0);
  EXPECT_FLOAT_EQ(t.Entry(0).fTotalSession8, 119.0f);
  EXPECT_EQ(l.events.back().event, RACE_EVENT_FINISHED);
  // A bike a lap down finishes on its next crossing; a finished bike's crossings change nothing.
  t.Entry(2).iPlace = 2;
  // This counter has reached 5, not 6. The finish comes from the flag being out, and the laps
  // recorded stay at 5.
  Cross(t, 2, 5, 62.0f);
  EXPECT_EQ(t.Bike(2).dwFlags & done, done);
  EXPECT_EQ(t.Entry(2).iFinishSession8, 2);
  EXPECT_EQ(t.Entry(2).iLaps, 5);
  l.events.clear();
  Cross(t, 0, 7, 58.0f);
  EXPECT_TRUE(l.events.empty());
  // The crossing after the finish carried a 7, but the result keeps the 6 it was closed with.
  EXPECT_EQ(t.Entry(0).iLaps, 6);
}

TEST(RaceRules, PracticeTimesNeitherTheOutLapNorPitLapsAndSendsCpuRidersBackAfterLapThree) {
  // Session 2 with no laps to count down and one human rider, who is bike 0; bike 1 is the CPU
  // rider.
  fixtures::TestRace t(Options(2, 2, 0, 1));
  Listener l;
  t.Race().AddListener(&l);
  for (int i = 0; i < 2; ++i) {
    t.Entry(i).iLaps = 0;
    // Higher than any lap below, so the first lap that is timed becomes the best.
    t.Entry(i).fBestSession2 = 9999.0f;
    t.Bike(i).dwFlags &= ~(BIKE_PIT_STATES | BIKE_ON_PIT_SURFACE);
  }
  Cross(t, 1, 1, 80.0f);  // the out-lap
  EXPECT_TRUE(l.events.empty());
  EXPECT_EQ(t.Entry(1).fLastLap, 0.0f);
  // 70 s would be the best time so far; being on the pit surface at the line is what keeps it from
  // counting.
  t.Bike(1).dwFlags |= BIKE_ON_PIT_SURFACE;
  Cross(t, 1, 2, 70.0f);  // ended in the pit lane
  EXPECT_TRUE(l.events.empty());
  t.Bike(1).dwFlags &= ~BIKE_ON_PIT_SURFACE;
  Cross(t, 1, 3, 65.0f);
  EXPECT_EQ(l.Codes(), (Codes{RACE_EVENT_BEST_LAP, RACE_EVENT_LAP}));
  EXPECT_FLOAT_EQ(t.Entry(1).fBestSession2, 65.0f);
  EXPECT_FLOAT_EQ(t.Entry(1).fBestLap, 65.0f);
  EXPECT_NE(t.Bike(1).dwFlags & BIKE_WANTS_PIT, 0u);  // a CPU rider on lap 3 heads in
  // A human rider rides on.
  Cross(t, 0, 1, 80.0f);
  Cross(t, 0, 2, 70.0f);
  Cross(t, 0, 3, 66.0f);
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_WANTS_PIT, 0u);
  // The human's out-lap of 80 s isn't timed, then 70 and 66 count, and the better of these two
  // stays.
  EXPECT_FLOAT_EQ(t.Entry(0).fBestSession2, 66.0f);
}

TEST(RaceRules, PitEntryAndStopAndGo) {
  fixtures::TestRace t(Options(2, 8, 3));
  Listener l;
  t.Race().AddListener(&l);
  std::int32_t bike = 0;
  // The bit 0x10 is set beforehand to show that a stop-and-go leaves the pit state as it is,
  // whereas a finished bike is moved on to 0x40.
  t.Bike(0).dwFlags |= BIKE_STOP_GO | 0x10u;
  t.Race().OnEvent(BIKE_EVENT_PIT_ENTRY, &bike);
  EXPECT_EQ(l.Codes(), (Codes{RACE_EVENT_PIT_ENTRY, RACE_EVENT_STOP_GO}));
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_PIT_STATES, 0x10u);
  // A finished bike goes to its box.
  l.events.clear();
  t.Bike(0).dwFlags |= BIKE_FINISHED;
  t.Race().OnEvent(BIKE_EVENT_PIT_ENTRY, &bike);
  EXPECT_EQ(l.Codes(), Codes{RACE_EVENT_PIT_ENTRY});
  EXPECT_EQ(t.Bike(0).dwFlags & BIKE_PIT_STATES, 0x40u);
  // Stopped within 20 m of the pit exit with a stop-and-go pending: event 9; the timer is 0.
  const float exit = g_trackPaths.fPitExitDistance;
  // The 20 m count on both sides of the exit: 19 m before and 19.5 m after it are near enough, 21
  // m before it is not.
  const std::pair<float, bool> stops[] = {{exit - 19.0f, true}, {exit + 19.5f, true}, {exit - 21.0f, false}};
  for (const auto& s : stops) {
    l.events.clear();
    // Set again for each stop, so that no case depends on what the one before left. The timer
    // starts at 3 to make its return to 0 visible, which is expected even where no event is sent.
    t.Bike(1).dwFlags |= BIKE_STOP_GO | BIKE_ON_PIT_SURFACE;
    t.Bike(1).sPitLine.fDistance = s.first;
    t.Bike(1).fStopGoTimer = 3.0f;
    bike = 1;
    t.Race().OnEvent(BIKE_EVENT_STOPPED, &bike);
    EXPECT_EQ(l.Codes(), s.second ? Codes{RACE_EVENT_STOP_GO_DUE} : Codes{}) << s.first;
    EXPECT_EQ(t.Bike(1).fStopGoTimer, 0.0f);
  }
}

TEST(RaceCommands, SnapshotSizesAndSettings) {
  fixtures::TestRace t(Options(20));
  std::int32_t word = 0;
  // The word chooses the snapshot to measure. For 0 it is the full state, 16 bytes and 300 for
  // each of 20 bikes, 6016 in all; for 1 it is 4 bytes a bike, 80.
  EXPECT_EQ(t.Race().Command(1000, &word), 6016);
  word = 1;
  EXPECT_EQ(t.Race().Command(1000, &word), 80);
  stRaceSettings other = t.Settings();
  EXPECT_EQ(t.Race().Command(RACE_COMMAND_SETTINGS, &other), 0);
  // The race now points at the settings passed in and holds no copy of them.
  EXPECT_EQ(t.Race().psSettings, &other);
  // A number that is no command gives 0, and its null data is not touched.
  EXPECT_EQ(t.Race().Command(77, nullptr), 0);
}

TEST(RaceCommands, SnapshotCommandsGoThroughTheBufferPointer) {
  fixtures::TestRace t(Options(3));
  t.Run(150);
  std::vector<unsigned char> a(t.Race().FullStateSize()), b(a.size());
  // The command takes the address of this pointer, not the buffer itself. Loading through the same
  // p relies on the save leaving it at the start of the buffer.
  unsigned char* p = a.data();
  t.Race().Command(RACE_COMMAND_SAVE_FULL, &p);
  // These ticks move the race on, so a load that did nothing would leave b different from a.
  t.Run(50);
  t.Race().Command(RACE_COMMAND_LOAD_FULL, &p);
  t.Race().SaveFullState(b.data());
  EXPECT_EQ(a, b);
}

TEST(RaceCommands, QualifyingRanksByTheBetterSessionWithTheExchangeOrder) {
  fixtures::TestRace t(Options(4));
  // Keys 5, 3, 5, 3 (the better of sessions 3 and 5). The exchange order gives 1, 3, 2, 0:
  // entry 2 ends ahead of entry 0 though both have 5.
  const float s3[4] = {5.0f, 9.0f, 7.0f, 3.0f}, s5[4] = {8.0f, 3.0f, 5.0f, 4.0f};
  for (int i = 0; i < 4; ++i) {
    t.Entry(i).fBestSession3 = s3[i];
    t.Entry(i).fBestSession5 = s5[i];
  }
  EXPECT_EQ(t.Race().Command(RACE_COMMAND_QUALIFYING, nullptr), 0);
  // These are the places seen from the entries, counted from 1: in the order 1, 3, 2, 0, entry 0
  // comes fourth. A stable sort would give 1, 3, 0, 2 and fail here, so the sorting method is part
  // of the rule.
  const std::int32_t place[4] = {4, 1, 3, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Entry(i).iQualPlace, place[i]) << i;
  EXPECT_EQ(t.Entry(0).iInitialPosition, 0);  // the grid is command 2's
}

TEST(RaceCommands, GridAfterSessionSixRanksTheFirstFifteenByTheirBest) {
  fixtures::TestRace t(Options(3));
  // Keys 3000 (placed 16th), 60, 60: the exchanges give 1, 2, 0.
  const std::int32_t qual[3] = {16, 1, 2};
  // Entry 0 has the quickest time of all but was placed 16th, outside the first fifteen, so it
  // still ends up last.
  const float best6[3] = {50.0f, 60.0f, 60.0f};
  for (int i = 0; i < 3; ++i) {
    t.Entry(i).iQualPlace = qual[i];
    t.Entry(i).fBestSession6 = best6[i];
  }
  t.Race().Command(RACE_COMMAND_GRID_FROM_SESSION6, nullptr);
  const std::int32_t place[3] = {3, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Entry(i).iQualPlace, place[i]) << i;
    // The place counts from 1 and the grid position from 0. Unlike the qualifying command, this
    // one sets both.
    EXPECT_EQ(t.Entry(i).iInitialPosition, place[i] - 1) << i;
  }
}

TEST(RaceTickSteps, PausedTickKeepsTheClockAndGivesNoSpeed) {
  // Just after the start the engines pull hard; paused, the bikes only coast.
  float gain[2][3];
  // The same 100 ticks are run twice from the same start, once running and once paused, so that
  // the gains can be set side by side.
  for (int paused = 0; paused < 2; ++paused) {
    fixtures::TestRace t(Options(3));
    t.Run(300);
    CRace& r = t.Race();
    r.bPaused = static_cast<std::uint8_t>(paused);
    const std::int32_t tick = r.GetTick();
    const float time = g_raceLibrary.fRaceTime;
    float speeds[3];
    for (int i = 0; i < 3; ++i) speeds[i] = t.Bike(i).fSpeed;
    t.Run(100);
    EXPECT_EQ(r.GetTick(), paused ? tick : tick + 100);
    if (paused) {
      // Compared exactly, because a paused clock must not be touched at all.
      EXPECT_EQ(g_raceLibrary.fRaceTime, time);
    }
    for (int i = 0; i < 3; ++i) gain[paused][i] = t.Bike(i).fSpeed - speeds[i];
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(gain[0][i], 1.0f) << i;
    // An upper limit is enough here, since a coasting bike may also lose speed.
    EXPECT_LT(gain[1][i], 0.1f) << i;
  }
}

TEST(RaceTickSteps, LocalOnlyTickMovesTheClockAndLeavesRemoteRiders) {
  fixtures::TestRaceOptions o = Options(3, 8, 3, 1);
  o.notRacing = 1;
  fixtures::TestRace t(o);
  t.Entry(0).psPlayer->iRemotePlayer = 1;
  t.Run(300);
  const stVector3 remote = t.Bike(0).sBody.vPosition, cpu = t.Bike(1).sBody.vPosition;
  const std::int32_t tick = t.Race().GetTick();
  // Called directly, since Run would do ordinary ticks. The clock must advance just as it does in
  // those.
  for (int k = 0; k < 100; ++k) t.Race().TickLocalOnly();
  EXPECT_EQ(t.Race().GetTick(), tick + 100);
  // Compared bit for bit: the remote rider's bike may not be moved even slightly, while the CPU
  // bike must have covered more than half a metre.
  EXPECT_EQ(std::memcmp(&t.Bike(0).sBody.vPosition, &remote, sizeof(remote)), 0);
  EXPECT_GT(std::hypot(t.Bike(1).sBody.vPosition.x - cpu.x, t.Bike(1).sBody.vPosition.z - cpu.z), 0.5f);
}

TEST(RaceTickSteps, ScriptedCrashDrawsFromBikeZerosPosition) {
  struct Case {
    // The draw is the part of x behind the decimal point, without its sign: 12.75 gives 0.75 and
    // -3.2 gives 0.2. That is the f of each case.
    float x;
    int humans;
    int crashing;  // -1 none
    float f;
  };
  // Weights 1, 2, 1, 1, 1 (sum 6), fCrashProbability 0.5: r = f x 6 / 0.5.
  const Case cases[] = {
      {12.75f, 0, -1, 0.75f},  // r = 9: no draw
      {-3.2f, 0, 1, 0.2f},     // r = 2.4, 0.4 of the sum: entry 1 (1 < r <= 3)
      {-3.2f, 2, -1, 0.2f},    // entry 1 is a human: the draw has no effect
      {0.05f, 0, 0, 0.05f},    // r = 0.6: entry 0
  };
  for (const Case& c : cases) {
    fixtures::TestRaceOptions o = Options(5, 8, 3, c.humans);
    o.ai = {1.0f, 1.0f, 10.0f, 20.0f, 0.5f};
    fixtures::TestRace t(o);
    CRace& r = t.Race();
    for (int i = 0; i < 5; ++i) t.Bike(i).fLean = 0.8f;  // a scripted lapse in a lean slips the wheels
    // Doubles the weight of entry 1. The sum is kept separately by the race, so it has to be set
    // to 1 + 2 + 1 + 1 + 1 = 6 to match.
    t.Entry(1).fCrash = 2.0f;
    r.fCrashWeights = 6.0f;
    t.Bike(0).sBody.vPosition.x = c.x;
    // Far in the past, so that a draw is due in the one tick that follows.
    r.fNextCrashDraw = -100.0f;
    r.Tick();
    // All bikes are looked at, not just the chosen one, so a slip given to the wrong bike is
    // caught. With crashing at -1, none may slip.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ((t.Bike(i).sFront.dwFlags & WHEEL_SCRIPTED_SLIP) != 0, i == c.crashing) << c.x << " " << c.humans << " bike " << i;
    // The next draw: 10 + f x (20 - 10) s after this tick's -2.99 s.
    EXPECT_NEAR(r.fNextCrashDraw, -2.99f + 10.0f + c.f * 10.0f, 1e-3f) << c.x;
  }
}

TEST(RaceTickSteps, BlueFlagForABikeALapDownCloseAhead) {
  const std::pair<float, bool> cases[] = {{20.0f, true}, {40.0f, false}, {29.0f, true}};
  for (const auto& c : cases) {
    fixtures::TestRace t(Options(2));
    t.Run(400);
    // Both bikes are placed past the finish line, the leader with one lap more, so the distance
    // between them on the track is just c.first.
    t.PutOnLine(0, t.PastFinish(300.0f), 2);           // the leader
    t.PutOnLine(1, t.PastFinish(300.0f + c.first), 1);  // a lap down, just ahead on the track
    // Paused, the tick still works out neighbours and flags, but the engines don't pull the two
    // bikes apart from where they were put.
    t.Race().bPaused = 1;
    t.Race().Tick();
    EXPECT_EQ(t.Bike(0).psNext, &t.Bike(1));
    EXPECT_NEAR(t.Bike(0).fGapToNext, c.first, 0.5f);
    EXPECT_EQ((t.Bike(1).dwFlags & BIKE_HELD_BACK) != 0, c.second) << c.first;
    // The flag is for the bike being lapped; the leader behind it rides freely.
    EXPECT_EQ(t.Bike(0).dwFlags & BIKE_HELD_BACK, 0u);
  }
}

TEST(RaceTickSteps, StandingsSendOvertakesInARaceAndFollowBestLapsInPractice) {
  struct Case {
    int session;
    Codes events;
  };
  // In the race the exchange passes move bike 2 past 1, then past 0.
  for (const Case& c : {Case{8, {RACE_EVENT_OVERTAKE, RACE_EVENT_OVERTAKE}}, Case{2, {}}}) {
    fixtures::TestRace t(Options(3, c.session));
    Listener l;
    t.Race().AddListener(&l);
    t.Run(400);
    for (int i = 0; i < 3; ++i) {
      // Retired bikes are brought back and both orders set to 0, 1, 2, so that the passes of the
      // next tick start from a known order.
      t.Bike(i).dwFlags &= ~BIKE_RETIRED;
      t.Race().aiTrackOrder[i] = t.Race().aiStandings[i] = i;
    }
    // Bike 2 is ahead on the road, bike 1 has the best lap.
    t.PutOnLine(0, t.PastFinish(300.0f), 1);
    t.PutOnLine(1, t.PastFinish(200.0f), 1);
    t.PutOnLine(2, t.PastFinish(310.0f), 1);
    const float best[3] = {70.0f, 60.0f, 65.0f};
    for (int i = 0; i < 3; ++i) t.Entry(i).fBestLap = best[i];
    // The 400 ticks before may have sent events of their own; just those of the tick below count.
    l.events.clear();
    t.Race().bPaused = 1;
    t.Race().Tick();
    EXPECT_EQ(l.Codes(), c.events) << c.session;
    // In the race the road decides: 310, 300 and 200 m past the line, so 0, 1, 2 becomes 0, 2, 1
    // and then 2, 0, 1. In practice the best laps decide: 60, 65 and 70 s give 1, 2, 0, with no
    // events.
    const std::int32_t race[3] = {2, 0, 1}, practice[3] = {1, 2, 0};
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(t.Race().aiStandings[k], c.session == 8 ? race[k] : practice[k]) << c.session << " " << k;
    if (c.session == 8) {
      EXPECT_EQ(l.events[0].a, 2);  // moved up
      EXPECT_EQ(l.events[0].b, 1);  // moved down
      EXPECT_EQ(l.events[1].a, 2);
      EXPECT_EQ(l.events[1].b, 0);
    }
  }
}

TEST(RaceTickSteps, CpuCatchUp) {
  struct Case {
    int ability;
    float cpuAhead;
    // The factor falls from 1 to this value over the span: 300 m ahead is (300 - 100) / 400 = 0.5
    // of it, so 1 - 0.5 x 0.2 = 0.9. Below the span it stays at 1, beyond it at the power.
    float power;
    float factor;
  };
  // From 100, To 500: 300 m ahead is half the span.
  const Case cases[] = {
      {CPU_REAL, 300.0f, 0.8f, 0.9f},
      {CPU_REAL, 800.0f, 0.8f, 0.8f},   // beyond the span: the power itself
      {CPU_REAL, 50.0f, 0.8f, 1.0f},    // within From
      {CPU_UNREAL, 300.0f, 0.8f, 0.5f}, // ability 3: untouched
      {CPU_REAL, 300.0f, 1.0f, 0.5f},   // power 1: no catch-up
  };
  for (const Case& c : cases) {
    fixtures::TestRaceOptions o = Options(3, 8, 3, 1);
    o.cpuAbility = c.ability;
    fixtures::TestRace t(o);
    t.Run(400);
    CRace& r = t.Race();
    // The second value is one over the span, 500 - 100, so that the tick can multiply where it
    // would have to divide.
    r.sCatchUp = {100.0f, 1.0f / 400.0f, c.power};
    t.PutOnLine(0, t.PastFinish(100.0f), 1);  // the human
    t.PutOnLine(1, t.PastFinish(100.0f + c.cpuAhead), 1);
    // Bike 2 is 20 m further on, yet both are expected to get the same factor. Its own gap of 320
    // m would give 0.89, so the gap to the nearer CPU bike counts for both.
    t.PutOnLine(2, t.PastFinish(100.0f + c.cpuAhead + 20.0f), 1);
    // No catch-up in these cases gives 0.5, so finding it afterwards means that the tick left the
    // factor alone.
    for (int i = 1; i < 3; ++i) t.Bike(i).fSpeedFactor = 0.5f;
    r.bPaused = 1;
    r.Tick();
    for (int i = 1; i < 3; ++i) EXPECT_NEAR(t.Bike(i).fSpeedFactor, c.factor, 1e-3f) << c.ability << " " << c.cpuAhead;
  }
}

}  // namespace
