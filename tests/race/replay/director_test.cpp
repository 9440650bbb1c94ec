// The replay client's TV director over a CPU race on the generated circuit: a crash out of the
// camera's sight played again from 1.5 s before and the next one only after the hold, a crash
// in sight left alone, the live race taken back exactly, the overtaking rules, the finale, the
// trackside objects' hiding, and a race cut by instant replays ending as one without them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/world/scene/trackside.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/race/race.h"
#include "race/race_globals.h"
#include "race/replay/replay.h"
#include "tests/fixtures/race/null_engine.h"
#include "tests/fixtures/race/race_states.h"
#include "tests/fixtures/race/test_race.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A view whose answer to every segment is scripted: whether the camera sees the bikes.
class ScriptedView : public fixtures::NullView {
 public:
  bool ProjectSegment(const float*, const float*, float*, float*, std::int32_t) override { return visible; }
  bool visible = true;
};

// The live race as the director must give it back: its states, results tails and standings.
struct LiveRace {
  fixtures::RaceStates states;
  std::vector<stBikeEntry> entries;
  std::vector<std::int32_t> standings;
  bool operator==(const LiveRace& o) const {
    if (!(states == o.states) || standings != o.standings) return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (std::memcmp(&entries[i].iQualPlace, &o.entries[i].iQualPlace, kEntryResultsSize) != 0) return false;
    return true;
  }
};

LiveRace Snapshot(CRace& r) {
  LiveRace s;
  s.states = fixtures::SaveRaceStates(r);
  for (int i = 0; i < r.NumBikes(); ++i) s.entries.push_back(r.psSettings->psBikes[i]);
  s.standings.assign(r.aiStandings, r.aiStandings + kMaxBikes);
  return s;
}

// The recorder with a hook after every step and the live race noted at each switch of mode.
class WatchedReplay : public CReplay {
 public:
  void Step() override {
    CReplay::Step();
    if (afterStep) afterStep();
  }
  void SetMode(std::int32_t mode) override {
    if (mode == REPLAY_PLAYBACK && iMode == REPLAY_RECORD && psRace) {
      leftLive = Snapshot(*psRace);
      leftAt = psRace->GetTick();
    }
    CReplay::SetMode(mode);
    if (mode == REPLAY_RECORD && psRace) {
      backLive = Snapshot(*psRace);
      ++returns;
    }
  }
  std::function<void()> afterStep;
  LiveRace leftLive, backLive;
  std::int32_t leftAt = -1;
  int returns = 0;
};

// A 10-bike CPU race recorded by a replay client with the director on, in frames of 0.125 s
// (whole seconds add up exactly).
class DirectedRace {
 public:
  explicit DirectedRace(bool director = true, int laps = 3, CColObjectGrid* trackside = nullptr) {
    fixtures::TestRaceOptions o;
    o.bikes = 10;
    o.laps = laps;
    race.reset(new fixtures::TestRace(o));
    race->Dir().WriteFile("Tmp/.keep", "");
    settings = race->Settings();
    client.SetFileName("Tmp\\Last.rpl");
    client.AttachRace(&race->Race(), 200, 10);
    client.SetDirector(director, false, false);
    client.Init(&settings, &race->Host().input, &race->Host().sound);
    for (int i = 0; i < 10; ++i) race->Bike(i).sRider.Load(nullptr, nullptr, 0, 0);
    Race().psObjectGroup = trackside;
    client.Start();
    race->Race().SetViews(views, 1);
  }
  ~DirectedRace() {
    client.Detach();
    race->Race().psClient = nullptr;
    race->Race().psObjectGroup = nullptr;
  }
  CRace& Race() { return race->Race(); }
  CameraMng& Cameras() { return client.psCameras[0]; }
  void Frame(float seconds = 0.125f) { client.Update(seconds); }
  // Frames until the recorded time reaches `t`.
  void RecordTo(float t) {
    while (client.GetTime() < t && !client.IsPlayback()) Frame();
  }
  // A crash of bike `n` sent by the race in the step at which the time reaches `t`.
  void CrashAt(float t, std::int32_t n) {
    client.afterStep = [this, t, n] {
      if (client.GetTime() < t || client.IsPlayback()) return;
      std::int32_t bike = n;
      Race().Notify(RACE_EVENT_CRASH, &bike);
      client.afterStep = nullptr;
    };
  }

  std::unique_ptr<fixtures::TestRace> race;
  stRaceSettings settings = {};
  WatchedReplay client;
  ScriptedView view;
  CView* views[1] = {&view};
};

// Camera manager 0 in TV mode with two television cameras over the whole track: one by the
// bike, the other 5 km away. The one in use is `near` or the far one.
void TwoTvCameras(CameraMng& m, const CBike& bike, bool near) {
  m.AddSet("TEST");
  CRaceCamera* cams[2] = {m.NewCamera(), m.NewCamera()};
  for (int k = 0; k < 2; ++k) {
    cams[k]->eMode = 0;
    cams[k]->fStartPos = -100.0f;
    cams[k]->fSpan = 10000.0f;
  }
  const stVector3& p = bike.sBody.vPosition;
  const float at[2][3] = {{p.x + 5.0f, p.y + 3.0f, p.z}, {p.x + 5000.0f, p.y, p.z}};
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) cams[k]->vPosition[c] = at[k][c];
  m.SetMode(0, "TEST");  // gives back the manager's own free camera
  m.psCurrent = cams[near ? 0 : 1];
}

TEST(Director, AHiddenCrashIsPlayedAgainFromOneAndAHalfSecondsBeforeAndTheNextOnlyAfterTheHold) {
  DirectedRace d;
  d.view.visible = false;  // line of sight: nothing is in view
  d.CrashAt(40.0f, 4);
  d.RecordTo(40.0f);
  // The frame of the crash ends in the instant replay.
  ASSERT_TRUE(d.client.IsPlayback());
  EXPECT_EQ(d.client.iInstantReplay, INSTANT_REPLAY_RUNNING);
  EXPECT_EQ(d.client.GetTime(), 38.5f);
  EXPECT_EQ(d.client.GetSpeed(), 1.0f);
  EXPECT_EQ(d.Cameras().psTarget, &d.Race().psBikes[4]);
  EXPECT_EQ(d.client.fHold, 5.0f);
  EXPECT_EQ(d.client.fNoReplayBefore, 43.5f);
  EXPECT_EQ(d.Race().GetTick(), 3850) << "the race is back at 38.5 s";

  // At the end of the recording the race goes on live, as it was when the replay began.
  int frames = 0;
  while (d.client.IsPlayback() && frames < 100) {
    d.Frame();
    ++frames;
  }
  // 1.5 s of replay, up to the last whole stored tick of the recording.
  EXPECT_GE(frames, 12);
  EXPECT_LE(frames, 14);
  ASSERT_EQ(d.client.returns, 1);
  EXPECT_TRUE(d.client.backLive == d.client.leftLive) << "states, results and standings given back";
  EXPECT_EQ(d.client.iInstantReplay, INSTANT_REPLAY_NONE);
  EXPECT_GT(d.Race().GetTick(), d.client.leftAt) << "and the frame ran on live";

  // A crash whose replay would begin at 43.375 s falls in the hold's shadow; one at 45.0 s not.
  d.CrashAt(44.875f, 6);
  d.RecordTo(44.875f);
  EXPECT_FALSE(d.client.IsPlayback());
  EXPECT_EQ(d.client.iPendingEvent, -1);
  EXPECT_EQ(d.client.psDirectorTarget, nullptr);
  d.CrashAt(45.0f, 6);
  d.RecordTo(45.0f);
  ASSERT_TRUE(d.client.IsPlayback());
  EXPECT_EQ(d.client.GetTime(), 43.5f);
  EXPECT_EQ(d.Cameras().psTarget, &d.Race().psBikes[6]);
}

TEST(Director, TheTvCameraDecidesWhetherACrashIsSeen) {
  for (bool seen : {true, false}) {
    DirectedRace d;
    d.RecordTo(20.0f);
    CBike& bike = d.Race().psBikes[3];
    TwoTvCameras(d.Cameras(), bike, seen);
    CBike* followed = d.Cameras().psTarget;
    std::int32_t n = 3;
    d.Race().Notify(RACE_EVENT_CRASH, &n);
    d.client.FollowPendingEvent();
    EXPECT_EQ(d.client.IsPlayback(), !seen) << (seen ? "seen" : "behind the camera");
    EXPECT_EQ(d.client.iPendingEvent, -1);
    if (seen) {
      EXPECT_EQ(d.Cameras().psTarget, followed) << "a crash the camera shows changes nothing";
      EXPECT_EQ(d.client.psDirectorTarget, nullptr);
      EXPECT_EQ(d.client.GetTime(), 20.0f);
    } else {
      EXPECT_EQ(d.Cameras().psTarget, &bike);
      EXPECT_EQ(d.client.GetTime(), 18.5f);
    }
  }
}

TEST(Director, OvertakesOnTheFirstLapCountOnlyIntoTheFirstThreeAfter30Seconds) {
  struct Case {
    std::int32_t laps, place;
    float raceTime;
    bool followed;
  } cases[] = {
      {1, 5, 40.0f, false},  // for sixth on the first lap
      {2, 5, 40.0f, true},   // on the second
      {1, 2, 31.0f, true},   // into third after 30 s
      {1, 2, 29.0f, false},
      {1, 3, 40.0f, false},
  };
  DirectedRace d;
  d.RecordTo(2.0f);
  for (const Case& c : cases) {
    stBikeEntry& e = d.race->Entry(7);
    e.iLaps = c.laps;
    e.iPlace = c.place;
    d.Race().SetRaceTime(c.raceTime);
    d.client.iPendingEvent = -1;
    d.client.psDirectorTarget = nullptr;
    std::int32_t moved[2] = {7, 2};
    d.client.OnEvent(RACE_EVENT_OVERTAKE, moved);
    EXPECT_EQ(d.client.iPendingEvent, c.followed ? RACE_EVENT_OVERTAKE : -1) << c.laps << " " << c.place << " " << c.raceTime;
    if (c.followed) {
      EXPECT_EQ(d.client.fPendingHold, 8.0f);
      EXPECT_EQ(d.client.psDirectorTarget, &d.Race().psBikes[7]);
    }
  }
  // While a target is set, events are not heard.
  d.client.psDirectorTarget = &d.Race().psBikes[7];
  d.client.iPendingEvent = -1;
  std::int32_t crashed = 1;
  d.client.OnEvent(RACE_EVENT_CRASH, &crashed);
  EXPECT_EQ(d.client.psDirectorTarget, &d.Race().psBikes[7]);
  EXPECT_EQ(d.client.iPendingEvent, -1);
}

TEST(Director, InTheLastThreeHundredMetresTheCameraFollowsTheLeader) {
  DirectedRace d(true, 3);
  d.RecordTo(5.0f);
  CBike* leader = d.Race().GetBikeAtPosition(0);
  ASSERT_NE(leader, nullptr);
  const int n = leader->iNumber;
  for (float before : {400.0f, 250.0f}) {
    d.race->PutOnLine(n, d.race->PastFinish(-before), 3);
    leader->psEntry->iLaps = 3;
    d.race->Run(1);
    d.Cameras().SetTarget(&d.Race().psBikes[(n + 1) % 10], true);
    d.client.psDirectorTarget = nullptr;
    // The hold running out makes the director pick.
    d.client.fHold = 0.01f;
    d.client.DirectorCountdown(0.125f);
    EXPECT_EQ(d.Cameras().psTarget == leader, before < 300.0f) << before << " m before the line";
    EXPECT_EQ(d.client.psDirectorTarget == leader, before < 300.0f);
  }
  // Whatever else happens.
  std::int32_t crashed = (n + 2) % 10;
  d.client.OnEvent(RACE_EVENT_CRASH, &crashed);
  EXPECT_EQ(d.client.iPendingEvent, -1);
}

TEST(Director, InRandomModeItFollowsAnotherOfTheFirstEightForTwentyToThirtySeconds) {
  DirectedRace d;
  d.RecordTo(8.0f);
  d.client.SetDirector(true, true, false);
  for (int k = 0; k < 20; ++k) {
    CBike* before = d.Cameras().psTarget;
    d.client.fHold = 0.01f;
    d.client.DirectorCountdown(0.125f);
    CBike* now = d.Cameras().psTarget;
    EXPECT_NE(now, before);
    int place = -1;
    for (int p = 0; p < 10; ++p)
      if (d.Race().GetBikeAtPosition(p) == now) place = p;
    EXPECT_GE(place, 0);
    EXPECT_LT(place, 8);
    EXPECT_GE(d.client.fHold, 20.0f);
    EXPECT_LE(d.client.fHold, 30.0f);
    EXPECT_EQ(d.client.psDirectorTarget, nullptr);
  }
  // Switched off, random mode remembers the bike followed last as the one to go back to.
  CBike* last = d.Cameras().psTarget;
  d.client.SetDirector(true, false, false);
  EXPECT_EQ(d.client.psFollowedBefore, last);
}

TEST(Director, KeepsTheTracksideObjectsHiddenWhileItIsOn) {
  CColObjectGrid trackside(nullptr, nullptr);  // an empty set: it only says whether it is hidden
  DirectedRace d(true, 3, &trackside);
  EXPECT_TRUE(trackside.IsHidden());
  EXPECT_EQ(d.client.iLiveStates, 1);
  d.view.visible = false;
  d.CrashAt(10.0f, 2);
  d.RecordTo(10.0f);
  ASSERT_TRUE(d.client.IsPlayback());
  EXPECT_EQ(d.client.iLiveStates, 2);
  while (d.client.IsPlayback()) d.Frame();
  EXPECT_EQ(d.client.iLiveStates, 1);
  EXPECT_TRUE(trackside.IsHidden()) << "still hidden after the replay";
  d.client.SetDirector(true, false, false);
  EXPECT_EQ(d.client.iLiveStates, 1);
  d.client.SetDirector(false, false, false);
  EXPECT_EQ(d.client.iLiveStates, 0);
  EXPECT_FALSE(trackside.IsHidden());
  EXPECT_EQ(d.Race().iNumListeners, 0);
  d.client.SetDirector(true, false, true);
  d.client.SetDirector(true, false, true);
  EXPECT_EQ(d.Race().iNumListeners, 1) << "registered once";
}

// Runs a two-lap race to the end; with the director every crash and overtaking is out of
// sight, so it is played again.
struct Outcome {
  Bytes full;
  std::vector<stBikeEntry> entries;
  std::vector<std::int32_t> standings;
  int returns = 0;
  std::int32_t ticks = 0;
  bool finished = false;
};

bool AllFinished(CRace& r) {
  for (int i = 0; i < r.NumBikes(); ++i)
    if (!(r.psBikes[i].dwFlags & BIKE_FINISHED)) return false;
  return true;
}

Outcome RunToTick(bool director, std::int32_t lastTick) {
  DirectedRace d(director, 2);
  d.view.visible = false;
  for (float t : {20.0f, 40.0f}) {
    d.CrashAt(t, 5);
    d.RecordTo(t);
    while (d.client.IsPlayback()) d.Frame();
  }
  int frames = 0;
  while (frames++ < 200000) {
    const bool live = !d.client.IsPlayback();
    const bool done = lastTick >= 0 ? d.Race().GetTick() >= lastTick : AllFinished(d.Race());
    if (live && done) break;
    // One step a frame, so both runs stop at the same tick.
    d.Frame(0.01f);
  }
  Outcome o;
  o.full.resize(d.Race().FullStateSize());
  d.Race().SaveFullState(o.full.data());
  for (int i = 0; i < 10; ++i) o.entries.push_back(d.race->Entry(i));
  o.standings.assign(d.Race().aiStandings, d.Race().aiStandings + kMaxBikes);
  o.returns = d.client.returns;
  o.ticks = d.Race().GetTick();
  o.finished = AllFinished(d.Race());
  return o;
}

TEST(Director, ARaceCutByInstantReplaysEndsAsOneWithout) {
  const Outcome plain = RunToTick(false, -1);
  ASSERT_EQ(plain.returns, 0);
  ASSERT_TRUE(plain.finished);
  const Outcome cut = RunToTick(true, plain.ticks);
  EXPECT_GE(cut.returns, 2) << "instant replays were cut in";
  ASSERT_EQ(cut.ticks, plain.ticks);
  EXPECT_EQ(cut.full, plain.full);
  EXPECT_EQ(cut.standings, plain.standings);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::memcmp(&cut.entries[i].iQualPlace, &plain.entries[i].iQualPlace, kEntryResultsSize), 0)
        << "results of " << i;
    EXPECT_EQ(cut.entries[i].iLaps, plain.entries[i].iLaps);
  }
}

}  // namespace
