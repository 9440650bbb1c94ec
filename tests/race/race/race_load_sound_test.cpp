// A full load with one camera manager and sound: the progress of 25 bikes, the 37 effect
// samples with their files, shares and parameters (against a table written out by hand), the
// race line laid every 2 m in a real skid-mark set, and the order Unload gives things back in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/zolvane.h"
#include "platform/win32/message_box.h"
#include "race/camera/camera_mng.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/race/circuit_grid.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fixtures/race/track_engine.h"

namespace {

// Keeps the numbers of each progress event in order. It reads data as a stLoadProgress whatever
// the event code, so it may listen only while a load is running.
class ProgressListener : public CComponentBase {
 public:
  void OnEvent(std::int32_t, void* data) override {
    stLoadProgress p;
    std::memcpy(&p, data, sizeof(p));
    done.push_back(p.iDone);
    totals.push_back(p.iTotal);
  }
  std::vector<std::int32_t> done, totals;
};

// A world with a race-line set over the whole circuit and effect textures, logging what it
// gives back into the race's host log.
class LineWorld : public fixtures::TrackWorld {
 public:
  // The grid is made to cover the circuit before the marks are created on it. The 16 is only a
  // first capacity; the load is expected to set its own, which the race-line test checks.
  LineWorld(CModelGroup* group, fixtures::HostLog& log) : TrackWorld(group), log_(log), grid_("none", nullptr, 0) {
    fixtures::CoverCircuit(grid_);
    line_.reset(CSkidMarks::Create(16, &grid_));
  }
  CSkidMarks* GetRaceLine() override { return line_.get(); }
  CEffectTexture* LoadEffectTexture(const char* name, std::int32_t) override {
    // Each texture has its own allocation, so the pointers handed out stay good when the vector
    // grows.
    textures_.push_back(std::make_unique<CEffectTexture>());
    std::snprintf(textures_.back()->szName, sizeof(textures_.back()->szName), "%s", name);
    return textures_.back().get();
  }
  // Only writes to the log. The texture itself lives until this world is destroyed, so its name
  // can still be read here.
  void DestroyEffectTexture(CEffectTexture* t) override { log_.Add("world", "DestroyEffectTexture", t->szName); }
  CSkidMarks& Line() { return *line_; }

 private:
  fixtures::HostLog& log_;
  // Declared before line_, which is built on it, and so destroyed after it.
  CVisMap grid_;
  std::unique_ptr<CSkidMarks> line_;
  std::vector<std::unique_ptr<CEffectTexture>> textures_;
};

class LoggingEngine : public fixtures::TrackEngine {
 public:
  LoggingEngine(CWorld* world, fixtures::HostLog& log) : TrackEngine(world), log_(log) {}
  void DestroyWorld() override {
    // Logged before the base class acts, so the entry stands ahead of anything the base might log.
    log_.Add("engine", "DestroyWorld", "");
    TrackEngine::DestroyWorld();
  }

 private:
  fixtures::HostLog& log_;
};

fixtures::TestRaceOptions Bikes(int n) {
  fixtures::TestRaceOptions o;
  o.bikes = n;
  return o;
}

// 25 bikes, one camera manager, the sound system, the effect and environment files.
struct FullLoad {
  FullLoad()
      : t(Bikes(25)), group(t.Scene()), world(&group, t.Host().log), engine(&world, t.Host().log) {
    // The files have to be in place before Load is called below.
    t.Dir().WriteFile("Gfx/Tracks/Sample/Sample.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
    t.Dir().WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
    t.Dir().WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
    CRace& r = t.Race();
    r.psCameras = cameras;
    r.iNumCameras = 1;
    r.SetProgressListener(&progress);
    // Twenty answers set up in advance for the message boxes that the load raises.
    boxes.Script(std::vector<int>(20, IDIGNORE));  // no camera files
    t.Host().log.Clear();
    r.Load(&engine);
    // Taken off at once: the listener is a member that is destroyed before the race.
    r.SetProgressListener(nullptr);
  }
  ~FullLoad() {
    // Runs before the members go, so the race, destroyed last, does not keep a pointer to the
    // cameras.
    t.Race().psCameras = nullptr;
    t.Race().iNumCameras = 0;
  }
  fixtures::TestRace t;
  fixtures::TrackGroup group;
  LineWorld world;
  LoggingEngine engine;
  CameraMng cameras[1];
  ProgressListener progress;
  fixtures::MessageBoxRecorder boxes;
};

TEST(RaceLoadSound, ProgressOf25BikesAddsUpTo639) {
  FullLoad l;
  // The expected steps: 100, then 20 for each of the 25 bikes (600), then 5 (605), fourteen of 1
  // (619) and two of 10 (639).
  std::vector<std::int32_t> amounts = {100};
  for (int i = 0; i < 25; ++i) amounts.push_back(20);
  amounts.push_back(5);
  for (int i = 0; i < 14; ++i) amounts.push_back(1);
  amounts.push_back(10);
  amounts.push_back(10);
  std::vector<std::int32_t> done;
  std::int32_t sum = 0;
  for (std::int32_t a : amounts) done.push_back(sum += a);
  EXPECT_EQ(l.progress.done, done);
  EXPECT_EQ(l.progress.done.back(), 639);
  // The total is known from the start: each event carries 639, not a figure that grows.
  EXPECT_EQ(l.progress.totals, std::vector<std::int32_t>(done.size(), 639));
}

// Index by index: the file each sample loads, or the sample whose data it shares; then its
// parameters: 3D, loop count, volume (loop block, pan and rate always -1, reverb mix 0).
TEST(RaceLoadSound, TheSamplesLoadTheirFilesShareTheirDataAndTakeTheirParameters) {
  // Exactly one of file and shares is used: a null file means that shares holds the index of the
  // sample that owns the data, otherwise shares is -1.
  struct Row {
    const char* file;  // null: shares
    int shares;
    int is3D, loops, volume;
  };
  const Row rows[kNumEffectSamples] = {
      {"Crowd_gen.wav", -1, 1, 0, 100},     {nullptr, 0, 1, 0, 100},             {nullptr, 0, 1, 0, 100},
      {"crowd_var0.wav", -1, 1, 1, 127},    {"crowd_var1.wav", -1, 1, 1, 127},   {"crowd_var2.wav", -1, 1, 1, 127},
      {"crowd_var3.wav", -1, 1, 1, 127},    {"crowd_var4.wav", -1, 1, 1, 127},   {"skid_00.wav", -1, 1, 1, 127},
      {"skid_01.wav", -1, 1, 1, 127},       {"skid_02.wav", -1, 1, 1, 127},      {nullptr, 8, 1, 1, 127},
      {nullptr, 9, 1, 1, 127},              {nullptr, 10, 1, 1, 127},            {"gskid_00.wav", -1, 1, 1, 127},
      {nullptr, 14, 1, 1, 127},             {"sskid_00.wav", -1, 1, 1, 127},     {nullptr, 16, 1, 1, 127},
      {"grunt_00.wav", -1, 1, 1, 127},      {"grunt_01.wav", -1, 1, 1, 127},     {"grunt_02.wav", -1, 1, 1, 127},
      {"grunt_03.wav", -1, 1, 1, 127},      {"grunt_04.wav", -1, 1, 1, 127},     {"tslide.wav", -1, 1, 1, 127},
      {nullptr, 23, 1, 1, 127},             {"sslide.wav", -1, 1, 1, 127},       {nullptr, 25, 1, 1, 127},
      {"gslide.wav", -1, 1, 1, 127},        {nullptr, 27, 1, 1, 127},            {"GearBox1.wav", -1, 0, 1, 80},
      {"GearBox2.wav", -1, 0, 1, 80},       {"GroundCrash_00.wav", -1, 1, 1, 127}, {"GroundCrash_01.wav", -1, 1, 1, 127},
      {"GroundCrash_02.wav", -1, 1, 1, 127}, {"BikeCrash_00.wav", -1, 1, 1, 127}, {"BikeCrash_01.wav", -1, 1, 1, 127},
      {"Rumble.wav", -1, 0, 0, 80},
  };
  FullLoad l;
  CRace& r = l.t.Race();
  // Each sample's own calls: Load("file") or ShareData(sampleK), then SetParams.
  std::vector<std::string> named(kNumEffectSamples);
  // The names are gathered first, so a sharing sample's call can be checked against its owner's
  // name.
  for (int i = 0; i < kNumEffectSamples; ++i) {
    ASSERT_NE(r.apSamples[i], nullptr) << i;
    named[i] = static_cast<fixtures::FakeSoundSample*>(r.apSamples[i])->Name();
  }
  for (int i = 0; i < kNumEffectSamples; ++i) {
    const Row& row = rows[i];
    std::vector<std::string> calls;
    for (const fixtures::HostCall& c : l.t.Host().log.Calls()) {
      if (c.object == named[i]) calls.push_back(c.name + "(" + c.args + ")");
    }
    // Two calls and no more: one to get the data, one to set the parameters. It also guards the
    // index below.
    ASSERT_EQ(calls.size(), 2u) << i;
    if (row.file) EXPECT_EQ(calls[0], std::string("Load(\"") + row.file + "\")") << i;
    else EXPECT_EQ(calls[0], "ShareData(" + named[row.shares] + ")") << i;
    const stSampleParams& p = static_cast<fixtures::FakeSoundSample*>(r.apSamples[i])->params;
    EXPECT_EQ(p.b3D, row.is3D) << i;
    EXPECT_EQ(p.iLoopCount, row.loops) << i;
    EXPECT_EQ(p.iVolume, row.volume) << i;
    EXPECT_EQ(p.iLoopStart, -1) << i;
    EXPECT_EQ(p.iLoopEnd, -1) << i;
    EXPECT_EQ(p.iPan, -1) << i;
    EXPECT_EQ(p.iRate, -1) << i;
    EXPECT_EQ(p.fReverbMix, 0.0f) << i;
  }
  // The engine banks, by make, before the effect samples' directory.
  const std::vector<std::string> banks = l.t.Host().log.Named("LoadEngineBank");
  // The position in this list is the bank number that the load call must carry.
  const char* makes[] = {"Dovrac", "Halvec", "Yskarn", "Kelvora", "Suveran", "Arvella"};
  ASSERT_EQ(banks.size(), 6u);
  for (int b = 0; b < 6; ++b)
    EXPECT_EQ(banks[b], std::string("sound.LoadEngineBank(\"Sfx\\Engines\\") + makes[b] + ".eng\", " +
                            std::to_string(b) + ")");
  // The directory is set twice, and the order counts: engines first, then effects.
  EXPECT_EQ(l.t.Host().log.Named("SetSampleDirectory"),
            (std::vector<std::string>{"sound.SetSampleDirectory(\"Sfx\\Engines\\\")",
                                      "sound.SetSampleDirectory(\"Sfx\\Effects\\\")"}));
}

TEST(RaceLoadSound, TheRaceLineIsLaidEvery2mAndClosedByABridge) {
  FullLoad l;
  CRace& r = l.t.Race();
  CSkidMarks& line = l.world.Line();
  const float length = r.Path(PATH_RACING_LINE).Length();
  ASSERT_GT(length, 100.0f);
  // For a length of 101 this gives 51 points, the last at 100 m.
  const int points = static_cast<int>(std::ceil(length / 2.0f));  // 0, 2, ... below the length
  // For the same 101 m: (101 + 4) / 2 is 52.5, cut to 52, plus 10 is 62.
  EXPECT_EQ(line.iCapacity, static_cast<int>((std::ceil(length) + 4.0f) / 2.0f) + 10);
  EXPECT_GT(line.iCapacity, points);  // every piece and the bridge stay in the ring
  EXPECT_FLOAT_EQ(line.fWidth, 0.3f);
  // Quads 0 .. points - 2 are the pieces, then the bridge; all in use, tile 3.
  for (int q = 0; q < points; ++q) {
    EXPECT_EQ(line.pQuads[q].dwFlags & 1u, 1u) << q;
    EXPECT_EQ(line.pQuads[q].iTile, 3) << q;
  }
  // The quad after the bridge is unused, so nothing was laid beyond it.
  EXPECT_EQ(line.pQuads[points].dwFlags & 1u, 0u);
  for (int q = 0; q + 1 < points; q += 37) {
    float centre[4];
    line.GetCentre(centre, &line.pQuads[q]);
    stVector3 p;
    r.Path(PATH_RACING_LINE).PointAt(2.0f * static_cast<float>(q), &p, nullptr);
    EXPECT_NEAR(centre[0], p.x, 1e-3f) << q;
    EXPECT_NEAR(centre[2], p.z, 1e-3f) << q;
  }
  // The bridge runs from the last piece's far edge to the first piece's near edge.
  const stSkidQuad& bridge = line.pQuads[points - 1];
  const stSkidQuad& last = line.pQuads[points - 2];
  const stSkidQuad& first = line.pQuads[0];
  // The bridge's corners 0 and 1 meet the last piece's 3 and 2, and its corners 2 and 3 meet the
  // first piece's 1 and 0. The values are compared exactly, as the edges must join without a gap.
  EXPECT_EQ(line.pX[bridge.awCorner[0]], line.pX[last.awCorner[3]]);
  EXPECT_EQ(line.pZ[bridge.awCorner[1]], line.pZ[last.awCorner[2]]);
  EXPECT_EQ(line.pX[bridge.awCorner[2]], line.pX[first.awCorner[1]]);
  EXPECT_EQ(line.pZ[bridge.awCorner[3]], line.pZ[first.awCorner[0]]);
}

TEST(RaceLoadSound, UnloadGivesTheSamplesBackInItsOrderThenTheEffectsAndTheWorld) {
  FullLoad l;
  CRace& r = l.t.Race();
  std::vector<std::string> named(kNumEffectSamples);
  // Read before Unload, which leaves the array full of nulls.
  for (int i = 0; i < kNumEffectSamples; ++i) named[i] = static_cast<fixtures::FakeSoundSample*>(r.apSamples[i])->Name();
  l.t.Host().log.Clear();
  r.Unload(&l.engine);
  // Not simply ascending: the ground and bike crashes (31 to 35) go before the skids from 14 on,
  // and 14 to 17 and 23 to 28 go in a mixed order. The rumble, 36, is last.
  const int order[kNumEffectSamples] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 18, 19, 20, 21, 22,
                                        31, 32, 33, 34, 35, 14, 16, 15, 17, 23, 25, 27, 24, 26, 28, 29, 30, 36};
  std::vector<std::string> want;
  for (int i : order) want.push_back("sound.DeleteSample(" + named[i] + ")");
  want.push_back("sound.ReleaseSamples()");
  want.push_back("world.DestroyEffectTexture(Gfx\\Bikes\\Effects\\Skid.tga)");
  want.push_back("world.DestroyEffectTexture(Gfx\\Bikes\\Effects\\RaceLine.tga)");
  want.push_back("engine.DestroyWorld()");
  std::vector<std::string> got;
  for (const std::string& text : l.t.Host().log.Texts()) {
    // What is left are the calls on the sound system, the world and the engine. They are compared
    // as one list, so the order between the three is checked as well.
    if (text.rfind("sample", 0) != 0) got.push_back(text);  // the samples' own calls aside
  }
  EXPECT_EQ(got, want);
  for (CSoundSample* s : r.apSamples) EXPECT_EQ(s, nullptr);
}

}  // namespace
