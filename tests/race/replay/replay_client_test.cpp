// The replay client over a whole race on the generated circuit: what a recording holds, playback
// meeting every stored keyframe, seeking, speeds, mode switches and the 3600 s limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "race/core/component_factory.h"
#include "race/globals/state_bytes.h"
#include "race/race/race.h"
#include "race/replay/replay.h"
#include "tests/fixtures/race/replay_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/race/replay/hand_header.h"

namespace {

using fixtures::FileBytes;
using fixtures::kReplayFrame;
using fixtures::RecordReplay;
using state_bytes::GetF32;
using state_bytes::GetI32;

constexpr std::int32_t K = 200;
constexpr std::int32_t S = 10;

std::vector<unsigned char> FullState(CRace& race) {
  std::vector<unsigned char> v(race.FullStateSize());
  race.SaveFullState(v.data());
  return v;
}

std::vector<unsigned char> ContactState(CRace& race) {
  std::vector<unsigned char> v(race.ContactStateSize());
  race.SaveContactState(v.data());
  return v;
}

fixtures::TestRaceOptions Bikes(int bikes, int humans = 0) {
  fixtures::TestRaceOptions o;
  o.bikes = bikes;
  o.humans = humans;
  return o;
}

// The replay client's keyframe reads, each compared before the load with the race's state.
class CheckingReplay : public CReplay {
 public:
  void ReadFrame() override {
    if (iReplayTick % iKeyInterval == 0 && iReplayTick / iInputInterval < StoredTicks()) {
      const std::size_t at = ReplayTickOffset(std::size_t(iHeaderSize), iReplayTick, iFullSize, iInputSize,
                                              iKeyInterval, iInputInterval);
      std::vector<unsigned char> live(std::size_t(iFullSize), 0);
      psRace->SaveFullState(live.data());
      met.insert(iReplayTick);
      if (std::memcmp(live.data(), pView + at, live.size()) != 0) mismatches.push_back(iReplayTick);
    }
    CReplay::ReadFrame();
  }
  std::set<std::int32_t> met;  // keyframe ticks read from the file
  std::vector<std::int32_t> mismatches;
};

// A player of the file: a playback client of the test race.
class Player {
 public:
  Player(CRace& race, const std::string& path) : race_(race) {
    replay.SetFileName(path.c_str());
    replay.SetMode(REPLAY_PLAYBACK);
    replay.AttachRace(&race, K, S);
    replay.Start();
  }
  ~Player() {
    replay.Detach();
    race_.psClient = nullptr;
  }
  // Plays at speed 1 in steps of one tick until the race reaches `tick`.
  void PlayTo(std::int32_t tick) {
    replay.SetSpeed(1.0f);
    while (race_.GetTick() < tick && replay.GetTime() < replay.GetDuration()) replay.Update(0.01f);
  }
  CheckingReplay replay;

 private:
  CRace& race_;
};

TEST(ReplayRecording, TheFactoryMakesARecorder) {
  CComponentFactory factory;
  ITaviComponent* component = factory.CreateComponent(COMPONENT_REPLAY);
  CReplay* replay = dynamic_cast<CReplay*>(component);
  ASSERT_NE(replay, nullptr);
  EXPECT_EQ(replay->GetMode(), REPLAY_RECORD);
  EXPECT_FALSE(replay->IsRecording());  // until its race starts
  component->Release();
}

TEST(ReplayRecording, OneSecondOfTwentyBikesWithOneHuman) {
  fixtures::TestRace race(Bikes(20, 1));
  RecordReplay(race.Race(), "Last.rpl", 8);
  const std::vector<unsigned char> file = FileBytes("Last.rpl");
  // Recording is on from the start: H 76 + 20 x 160 + 148, F 16 + 20 x 300, I 20 x 4; the
  // keyframe of tick 0 and the inputs of ticks 0 to 90.
  ASSERT_EQ(file.size(), 10240u);
  EXPECT_EQ(GetF32(file.data()), 1.0f);
  EXPECT_EQ(GetI32(file.data() + 4), 100);
  // The header as the table lays it out, words included.
  const std::string header = replaytest::HandHeader(1.0f, 100, race.Settings());
  ASSERT_EQ(header.size(), 3424u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin(), [](char a, unsigned char b) {
    return static_cast<unsigned char>(a) == b;
  }));
  // The keyframe's header: race time, then tick 0.
  EXPECT_EQ(GetI32(file.data() + 3424 + 4), 0);
}

TEST(ReplayRecording, ControlsOfAnEntryReadBackIntoTheClient) {
  fixtures::TestRace race(Bikes(5));
  stPlayerControls controls{};
  for (int k = 0; k < kNumControls; ++k) controls.asControl[k] = {std::uint8_t(18 + k), 1, 10, 10};
  stBikeSetup setup = race.Race().GetDefaultSetup(0) ? *race.Race().GetDefaultSetup(0) : stBikeSetup{};
  setup.fSteerDamper = 12.5f;
  race.Entry(3).psPlayer = &controls;
  race.Entry(3).psSettings = &setup;
  RecordReplay(race.Race(), "Last.rpl", 8);
  const std::vector<unsigned char> file = FileBytes("Last.rpl");
  // Entry 3's setup and controls follow it; entry 4 begins 148 bytes later.
  const std::size_t after3 = 76 + 4 * 160;
  EXPECT_EQ(GetF32(file.data() + after3 + 8), 12.5f);
  EXPECT_EQ(file[after3 + 96 + 36], 27);  // binding 9's source
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + after3 + 148 + 4), "Rider 4");
  CReplay reader;
  reader.SetFileName("Last.rpl");
  std::vector<stBikeEntry> entries(kReplayMaxBikes);
  stRaceSettings settings{};
  settings.psBikes = entries.data();
  reader.ReadHeader(&settings);
  EXPECT_EQ(settings.psBikes, entries.data());
  EXPECT_EQ(settings.iNumBikes, 5);
  EXPECT_EQ(entries[3].psPlayer, &reader.asControls[3]);
  EXPECT_EQ(entries[3].psSettings, &reader.asSetups[3]);
  EXPECT_EQ(reader.asSetups[3].fSteerDamper, 12.5f);
  EXPECT_EQ(reader.asControls[3].asControl[9].bSource, 27);
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(entries[i].psPlayer, nullptr) << i;
  EXPECT_EQ(reader.iHeaderSize, int(76 + 5 * 160 + 148));
  race.Entry(3).psPlayer = nullptr;
  race.Entry(3).psSettings = nullptr;
}

// After each keyframe it writes, the recorder has loaded it back as playback will: the bikes'
// contact points are placed afresh, as after a load.
class MeetingRecorder : public CReplay {
 public:
  void WriteFrame() override {
    const bool keyframe = iReplayTick % iKeyInterval == 0;
    if (keyframe) placedBefore += PlacedContacts();
    CReplay::WriteFrame();
    if (keyframe) placedAfter += PlacedContacts();
  }
  // Contact points of the bikes standing on a polygon (the polygon word of each of a bike's
  // contact records after the rider's).
  int PlacedContacts() {
    const std::vector<unsigned char> c = ContactState(*psRace);
    int n = 0;
    for (int b = 0; b < psRace->NumRacingBikes(); ++b)
      for (std::size_t k = 1; k * 72 < kBikeContactStateSize; ++k)
        n += GetI32(c.data() + b * kBikeContactStateSize + k * 72 + 36) != 0;
    return n;
  }
  int placedBefore = 0, placedAfter = 0;
};

TEST(ReplayRecording, TheRecorderLoadsBackEachKeyframeItWrites) {
  fixtures::TestRace race(Bikes(3));
  MeetingRecorder rec;
  rec.SetFileName("Last.rpl");
  rec.AttachRace(&race.Race(), K, S);
  rec.Start();
  for (int i = 0; i < 40; ++i) rec.Update(kReplayFrame);
  EXPECT_GT(rec.placedBefore, 0);
  EXPECT_EQ(rec.placedAfter, 0);
  rec.Detach();
  race.Race().psClient = nullptr;
}

TEST(ReplayRecording, ZeroBytesFillTheFullStateOfBikesNotRacing) {
  fixtures::TestRaceOptions o = Bikes(6);
  o.notRacing = 2;
  fixtures::TestRace race(o);
  RecordReplay(race.Race(), "Last.rpl", 2);
  const std::vector<unsigned char> file = FileBytes("Last.rpl");
  const std::size_t H = 76 + 6 * 160, F = 16 + 6 * 300;
  ASSERT_GE(file.size(), H + F);
  for (std::size_t i = 16 + 4 * 300; i < F; ++i) ASSERT_EQ(file[H + i], 0) << i;
}

TEST(ReplayRecording, StopsGrowingAt3600Seconds) {
  fixtures::TestRace race(Bikes(1));
  CReplay rec;
  rec.SetFileName("Last.rpl");
  rec.AttachRace(&race.Race(), K, S);
  rec.Start();
  for (int i = 0; i < 8; ++i) rec.Update(kReplayFrame);
  // As if the recording had run for an hour less a second (the phase kept).
  rec.fTime = 3599.0f;
  rec.iReplayTick += 359800;
  for (int i = 0; i < 16; ++i) rec.Update(kReplayFrame);
  const std::int32_t tick = rec.ReplayTick();
  const float time = rec.GetTime();
  const std::int32_t raceTick = race.Race().GetTick();
  for (int i = 0; i < 16; ++i) rec.Update(kReplayFrame);
  EXPECT_EQ(tick, kReplayMaxTicks);
  EXPECT_LT(time, kReplayMaxSeconds);
  EXPECT_EQ(rec.ReplayTick(), tick);
  EXPECT_EQ(rec.GetTime(), time);
  EXPECT_EQ(race.Race().GetTick(), raceTick + 200);  // the race goes on
  rec.Detach();
  race.Race().psClient = nullptr;
}

// A recorder of the test race that stays open between the steps of a test.
class Recorder {
 public:
  explicit Recorder(CRace& race, const char* path = "Last.rpl") : race_(race) {
    replay.SetFileName(path);
    replay.AttachRace(&race, K, S);
    replay.Start();
  }
  ~Recorder() {
    replay.Detach();
    race_.psClient = nullptr;
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) replay.Update(kReplayFrame);
  }
  CReplay replay;

 private:
  CRace& race_;
};

TEST(ReplayRecording, AModeSwitchReopensAndTheRecordingGoesOn) {
  fixtures::TestRace race(Bikes(4));
  RecordReplay(race.Race(), "Straight.rpl", 96);
  Recorder rec(race.Race());
  rec.Run(84);
  const std::vector<unsigned char> live = FullState(race.Race());
  rec.replay.SetMode(REPLAY_PLAYBACK);
  EXPECT_TRUE(rec.replay.IsPlayback());
  EXPECT_TRUE(rec.replay.IsFileOpen());
  EXPECT_EQ(rec.replay.GetDuration(), 10.5f);
  EXPECT_EQ(rec.replay.StoredTicks(), 105);
  rec.replay.SetMode(REPLAY_RECORD);
  EXPECT_TRUE(rec.replay.IsFileOpen());
  EXPECT_EQ(FullState(race.Race()), live);  // the live race is back
  EXPECT_EQ(rec.replay.ReplayTick(), 1050);
  rec.Run(12);
  rec.replay.Close();
  const std::vector<unsigned char> straight = FileBytes("Straight.rpl"), switched = FileBytes("Last.rpl");
  ASSERT_EQ(switched.size(), straight.size());
  // The same tick count and body (the headers hold the entries' results of different moments).
  EXPECT_EQ(GetI32(switched.data() + 4), GetI32(straight.data() + 4));
  const std::size_t H = 76 + 4 * 160;
  EXPECT_TRUE(std::equal(straight.begin() + H, straight.end(), switched.begin() + H));
}

TEST(ReplayRecording, RestartRecordingBeginsAFileOfTheNextSession) {
  fixtures::TestRace race(Bikes(2));
  Recorder rec(race.Race());
  rec.Run(16);
  race.Race().StartRace();  // the next session
  rec.replay.RestartRecording();
  EXPECT_TRUE(rec.replay.IsRecording());
  EXPECT_TRUE(rec.replay.IsFileOpen());
  rec.Run(8);
  rec.replay.Close();
  const std::vector<unsigned char> file = FileBytes("Last.rpl");
  EXPECT_EQ(file.size(), 76u + 2 * 160 + 616 + 10 * 8);
  EXPECT_EQ(GetF32(file.data()), 1.0f);
  EXPECT_EQ(GetI32(file.data() + 4), 100);
}

TEST(ReplayRecording, SwitchedOnAgainItContinuesFromItsLastKeyframe) {
  fixtures::TestRace race(Bikes(2));
  Recorder rec(race.Race());
  const std::size_t H = 76 + 2 * 160, F = 16 + 2 * 300, I = 8;
  rec.Run(84);  // ticks 0 to 1049: keyframes 0 to 1000, inputs 0 to 1040
  rec.replay.SetRecording(false);
  rec.Run(4);  // the race goes on unrecorded
  rec.replay.SetRecording(true);
  EXPECT_EQ(rec.replay.ReplayTick(), 1000);
  EXPECT_FLOAT_EQ(rec.replay.GetTime(), 10.0f);
  rec.replay.Close();
  EXPECT_EQ(FileBytes("Last.rpl").size(), H + 5 * F + 100 * I);
  EXPECT_EQ(GetI32(FileBytes("Last.rpl").data() + 4), 1000);
  // Reopened, it waits for the race's next keyframe tick and stores it as tick 1000.
  rec.replay.Open();
  rec.Run(24);
  rec.replay.Close();
  const std::vector<unsigned char> file = FileBytes("Last.rpl");
  const std::int32_t ticks = GetI32(file.data() + 4);
  EXPECT_GT(ticks, 1000);
  EXPECT_EQ(file.size(), ReplayTickOffset(H, S * ((ticks + S - 1) / S), F, I, K, S));
  EXPECT_EQ(GetI32(file.data() + H + 5 * F + 100 * I + 4) % K, 0);  // the race's tick of the new keyframe
}

class ReplayPlayback : public ::testing::Test {
 protected:
  // A 60 s recording of a 10-bike race, made once for the suite.
  static void SetUpTestSuite() {
    race_ = new fixtures::TestRace(Bikes(10));
    RecordReplay(race_->Race(), "Race.rpl", 480);
  }
  static void TearDownTestSuite() {
    delete race_;
    race_ = nullptr;
  }
  static fixtures::TestRace* race_;
};
fixtures::TestRace* ReplayPlayback::race_ = nullptr;

TEST_F(ReplayPlayback, MeetsEveryKeyframeAsStored) {
  CheckingReplay player;
  player.SetFileName("Race.rpl");
  player.SetMode(REPLAY_PLAYBACK);
  player.AttachRace(&race_->Race(), K, S);
  player.Start();
  EXPECT_NEAR(player.GetDuration(), 60.0f, 0.01f);
  player.SetSpeed(1.0f);
  while (player.GetTime() < player.GetDuration()) player.Update(kReplayFrame);
  EXPECT_EQ(player.met.size(), 30u);
  EXPECT_TRUE(player.mismatches.empty()) << "first at tick " << player.mismatches.front();
  player.Detach();
  race_->Race().psClient = nullptr;
}

TEST_F(ReplayPlayback, SeeksToTheSameStateThreeWays) {
  CRace& race = race_->Race();
  Player p(race, "Race.rpl");
  // Played through.
  p.PlayTo(1234);
  ASSERT_EQ(race.GetTick(), 1234);
  const std::vector<unsigned char> through = FullState(race), throughContact = ContactState(race);
  // From the keyframe of tick 1200: the cache holds another interval.
  p.replay.SetSpeed(0.0f);
  p.replay.SetTime(5.0f);
  p.replay.met.clear();
  p.replay.SetTime(12.34f);
  EXPECT_EQ(p.replay.met, std::set<std::int32_t>{1200});
  p.PlayTo(1234);
  ASSERT_EQ(race.GetTick(), 1234);
  EXPECT_EQ(p.replay.iCacheTick, 1200);
  EXPECT_EQ(FullState(race), through);
  EXPECT_EQ(ContactState(race), throughContact);
  // From the cached tick 1230: the interval played past 12.40 s.
  p.PlayTo(1245);
  p.replay.SetSpeed(0.0f);
  const std::int32_t cached = p.replay.iCacheCount;
  p.replay.met.clear();
  p.replay.SetTime(12.34f);
  EXPECT_TRUE(p.replay.met.empty());  // no keyframe read: the cached state of tick 1230
  EXPECT_EQ(p.replay.iCacheCount, cached);
  p.PlayTo(1234);
  ASSERT_EQ(race.GetTick(), 1234);
  EXPECT_EQ(FullState(race), through);
  EXPECT_EQ(ContactState(race), throughContact);
}

TEST_F(ReplayPlayback, SpeedMinusOneRunsBackAndZeroHolds) {
  CRace& race = race_->Race();
  Player p(race, "Race.rpl");
  p.PlayTo(3000);
  const std::vector<unsigned char> at30 = FullState(race);
  // Held: frames pass, nothing moves.
  p.replay.SetSpeed(0.0f);
  for (int i = 0; i < 5; ++i) p.replay.Update(0.1f);
  EXPECT_EQ(race.GetTick(), 3000);
  EXPECT_EQ(FullState(race), at30);
  // Backwards: each frame seeks 0.1 s back.
  p.replay.SetSpeed(-1.0f);
  for (int i = 0; i < 5; ++i) {
    const float before = p.replay.GetTime();
    p.replay.Update(0.1f);
    EXPECT_NEAR(p.replay.GetTime(), before - 0.1f, 1e-4f);
    EXPECT_NEAR(race.GetTick(), static_cast<int>(p.replay.GetTime() * 100.0f), 1);
  }
  // Back at the start it stays there.
  p.replay.SetTime(0.05f);
  for (int i = 0; i < 3; ++i) p.replay.Update(0.1f);
  EXPECT_EQ(p.replay.GetTime(), 0.0f);
  EXPECT_EQ(race.GetTick(), 0);
}

TEST_F(ReplayPlayback, PlaysFasterWithSpeedTwo) {
  CRace& race = race_->Race();
  Player p(race, "Race.rpl");
  p.replay.SetSpeed(2.0f);
  for (int i = 0; i < 8; ++i) p.replay.Update(kReplayFrame);
  EXPECT_EQ(p.replay.GetTime(), 2.0f);
  EXPECT_NEAR(race.GetTick(), 200, 1);
}

TEST_F(ReplayPlayback, EndsAtTheDurationTheBodyHolds) {
  CRace& race = race_->Race();
  Player p(race, "Race.rpl");
  p.replay.SetTime(59.0f);
  p.replay.SetSpeed(1.0f);
  for (int i = 0; i < 40; ++i) p.replay.Update(kReplayFrame);
  EXPECT_EQ(p.replay.GetTime(), p.replay.GetDuration());
  const std::int32_t tick = race.GetTick();
  p.replay.Update(kReplayFrame);
  EXPECT_EQ(race.GetTick(), tick);
}

}  // namespace
