// Race loading and unloading: progress reports, the message queue, the terrain heights, the
// effect samples and giving everything back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/message_box.h"
#include "platform/win32/window.h"
#include "race/camera/camera_mng.h"
#include "race/environment/flag_mng.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/race/track_engine.h"
#include "tests/fixtures/race/race_tuning_writer.h"
#include "tests/fixtures/race/test_race.h"

namespace {

// Copies every report into two vectors, so that a test can compare the whole sequence once the
// load is over. Each report comes as event 0 with one stLoadProgress as its data.
class ProgressListener : public CComponentBase {
 public:
  void OnEvent(std::int32_t event, void* data) override {
    stLoadProgress p;
    std::memcpy(&p, data, sizeof(p));
    EXPECT_EQ(event, 0);
    done.push_back(p.iDone);
    totals.push_back(p.iTotal);
  }
  std::vector<std::int32_t> done, totals;
};

// A race of `bikes` with the environment files in place, an engine with the test's track.
struct Loading {
  // The members are built in the order they are declared below, and each needs the one before it:
  // the group takes the scene of t, the world the group, the engine the world. Keep that order
  // when adding a member. Options is static because it runs before t exists.
  explicit Loading(int bikes) : t(Options(bikes)), group(t.Scene()), world(&group), engine(&world) {
    t.Dir().WriteFile("Gfx/Tracks/Sample/Sample.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
    t.Dir().WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  }
  static fixtures::TestRaceOptions Options(int bikes) {
    fixtures::TestRaceOptions o;
    o.bikes = bikes;
    return o;
  }
  fixtures::TestRace t;
  fixtures::TrackGroup group;
  fixtures::TrackWorld world;
  fixtures::TrackEngine engine;
};

// Turns the amounts of single steps into the running sums a listener sees: 100, 20, 20 become 100,
// 120, 140.
std::vector<std::int32_t> Steps(std::vector<std::int32_t> amounts) {
  std::vector<std::int32_t> done;
  std::int32_t sum = 0;
  for (std::int32_t a : amounts) done.push_back(sum += a);
  return done;
}

TEST(RaceLoad, WithoutCamerasProgressCountsTrackBikesAndDataOnly) {
  Loading l(25);
  CRace& r = l.t.Race();
  ProgressListener progress;
  r.SetProgressListener(&progress);
  // With no window given, the message goes to this thread's own queue and waits there until
  // something inside Load takes it out.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 0, 0));
  EXPECT_TRUE(r.Load(&l.engine));
  // The track counts 100, each of the 25 bikes 20 and the data 5: 100 + 500 + 5 = 605.
  std::vector<std::int32_t> amounts = {100};
  for (int i = 0; i < 25; ++i) amounts.push_back(20);
  amounts.push_back(5);
  EXPECT_EQ(progress.done, Steps(amounts));
  EXPECT_EQ(progress.done.back(), 605);
  for (std::int32_t total : progress.totals) EXPECT_EQ(total, 605);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // the queue was drained
  EXPECT_EQ(l.world.trackPath, "Gfx\\Tracks\\Sample\\Sample");
  EXPECT_EQ(g_race.psScene, l.t.Scene());
  // No props, no sounds, no effects, no race line; the sound is not suspended.
  EXPECT_EQ(r.iNumProps, 0);
  EXPECT_EQ(l.t.Host().log.Count("CreateSample"), 0);
  EXPECT_FALSE(r.IsSoundSuspended());
  EXPECT_EQ(r.psEnvironment->szBasePath, std::string("Gfx\\Tracks\\Sample\\Sample"));
  // Without a listener nothing is reported.
  r.SetProgressListener(nullptr);
  // Emptied first, so that a report from the second load would show.
  progress.done.clear();
  r.Load(&l.engine);
  EXPECT_TRUE(progress.done.empty());
}

TEST(RaceLoad, WithCamerasAndSoundTheSamplesLoadInTheirGroups) {
  Loading l(2);
  CRace& r = l.t.Race();
  CameraMng cameras[1];
  // The array lives on this test's stack and goes away before l does, so the race's pointer to it
  // is taken back at the end.
  r.psCameras = cameras;
  r.iNumCameras = 1;
  ProgressListener progress;
  r.SetProgressListener(&progress);
  l.t.Dir().WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
  l.t.Dir().WriteFile("Gfx/Tracks/Sample/Sample.ifx", fixtures::ColorFileBytes(fixtures::SampleColorSequences()));
  fixtures::MessageBoxRecorder boxes;  // camera files are missing
  boxes.Script(std::vector<int>(20, IDIGNORE));
  r.Load(&l.engine);
  // Track, two bikes and data make 145; then come 14 steps of 1, up to 159, and two of 10, up to
  // 179.
  std::vector<std::int32_t> amounts = {100, 20, 20, 5};
  for (int i = 0; i < 14; ++i) amounts.push_back(1);
  amounts.push_back(10);
  amounts.push_back(10);
  EXPECT_EQ(progress.done, Steps(amounts));
  for (std::int32_t total : progress.totals) EXPECT_EQ(total, 100 + 40 + 5 + 14 + 20);
  EXPECT_TRUE(r.IsSoundSuspended());
  for (int i = 0; i < kNumEffectSamples; ++i) EXPECT_NE(r.apSamples[i], nullptr) << i;
  const std::vector<std::string> loads = l.t.Host().log.Named("Load");
  const char* first[] = {"Crowd_gen.wav", "crowd_var0.wav", "crowd_var1.wav", "crowd_var2.wav", "crowd_var3.wav",
                         "crowd_var4.wav", "grunt_00.wav", "grunt_01.wav", "grunt_02.wav", "grunt_03.wav",
                         "grunt_04.wav", "GroundCrash_00.wav", "GroundCrash_01.wav", "GroundCrash_02.wav",
                         "BikeCrash_00.wav", "BikeCrash_01.wav", "skid_00.wav", "skid_01.wav", "skid_02.wav",
                         "gskid_00.wav", "sskid_00.wav", "tslide.wav", "sslide.wav", "gslide.wav",
                         "GearBox1.wav", "GearBox2.wav", "Rumble.wav"};
  // Stops the test when the counts differ, since the loop below indexes first with the size of
  // loads. Names are compared by position, so the order of loading counts too.
  ASSERT_EQ(loads.size(), sizeof(first) / sizeof(first[0]));
  for (std::size_t i = 0; i < loads.size(); ++i)
    EXPECT_NE(loads[i].find(first[i]), std::string::npos) << loads[i];
  EXPECT_EQ(l.t.Host().log.Count("ShareData"), 10);
  EXPECT_EQ(l.t.Host().log.Count("LoadEngineBank"), 6);
  EXPECT_EQ(l.t.Host().log.Count("SetParams"), kNumEffectSamples);
  // Unloading gives every sample back and destroys the world.
  r.Unload(&l.engine);
  for (int i = 0; i < kNumEffectSamples; ++i) EXPECT_EQ(r.apSamples[i], nullptr) << i;
  // A count equal to the number of slots catches a sample left behind as well as one given back
  // twice.
  EXPECT_EQ(l.t.Host().log.Count("DeleteSample"), kNumEffectSamples);
  EXPECT_EQ(l.t.Host().log.Count("ReleaseSamples"), 1);
  EXPECT_EQ(l.engine.destroyed, 1);
  r.psCameras = nullptr;
  r.iNumCameras = 0;
}

TEST(RaceLoad, TerrainHeightsComeWholeOrNotAtAll) {
  std::vector<float> ramp(kTerrainHeights);
  // Entry i holds i thousandths, so a full read shows as 1.023 in entry 1023.
  for (int i = 0; i < kTerrainHeights; ++i) ramp[i] = 0.001f * static_cast<float>(i);
  std::vector<float> bad = ramp;
  // The bad value sits in the middle, while the checks look at entries 0 and 1023. A reader that
  // copied values as it went would already have changed entry 0 and be caught.
  bad[500] = std::nanf("");
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    bool read;
  };
  const std::string whole = fixtures::HeightsFileBytes(ramp);
  const Case cases[] = {
      {"whole", whole, true},
      {"one byte short", whole.substr(0, whole.size() - 1), false},
      {"not finite", fixtures::HeightsFileBytes(bad), false},
      {"missing", "", false},
  };
  for (const Case& c : cases) {
    Loading l(1);
    if (!c.bytes.empty()) l.t.Dir().WriteFile("Data/Heights.dat", c.bytes);
    // Filled after the race is built and before it loads. 7 differs from both expected values, 0
    // and 1.023, so it marks an array left untouched.
    for (float& h : g_race.afTerrainHeights) h = 7.0f;
    l.t.Race().Load(&l.engine);
    EXPECT_FLOAT_EQ(g_race.afTerrainHeights[1023], c.read ? 1.023f : 7.0f) << c.name;
    EXPECT_FLOAT_EQ(g_race.afTerrainHeights[0], c.read ? 0.0f : 7.0f) << c.name;
  }
}

TEST(RaceLoad, UnloadDestroysTheWorldAndTheTrackComesBack) {
  Loading l(2);
  CRace& r = l.t.Race();
  r.Load(&l.engine);
  r.Unload(&l.engine);
  EXPECT_EQ(l.engine.destroyed, 1);
  EXPECT_EQ(r.psTrackGroup, nullptr);
  EXPECT_EQ(g_race.psScene, nullptr);
  // Cleared by hand, so that a true value afterwards must come from the second Load.
  l.world.loaded = false;
  r.Load(&l.engine);
  EXPECT_TRUE(l.world.loaded);
  EXPECT_EQ(g_race.psScene, l.t.Scene());
}

}  // namespace
