// The emitter pool: the full pool, the emission intervals, endless kinds, tint, frames, a
// particle's motion worked by hand, the models loaded through the engine, and the race without
// graphics.
#include <gtest/gtest.h>

#include <cmath>

#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/race/effects/recording_world.h"

namespace {

constexpr const char* kDir = "Gfx\\Bikes\\Effects";
constexpr const char* kColorPath = "Gfx\\Tracks\\T\\T.ifx";

// Builds an emission with velocity (10, 4, 0) and full strength. The speed is a field of its own,
// not the length of that vector: it decides whether and how often a kind releases, while the
// velocity gives the particle its start motion.
stEmission At(float speed, float x = 0.0f, float y = 1.0f, float z = 0.0f) {
  stEmission e = {};
  e.fSpeed = speed;
  e.vVelocity[0] = 10.0f;
  e.vVelocity[1] = 4.0f;
  e.vPosition[0] = x;
  e.vPosition[1] = y;
  e.vPosition[2] = z;
  e.fStrength = 1.0f;
  return e;
}

int ActiveCount() {
  int n = 0;
  for (const stEmitter& e : g_particles.asEmitters) n += e.bActive;
  return n;
}

// Writes the sample effects file before each test. A test that needs other kinds must call Write
// again before it loads. TearDown unloads with the engine even after a test that loaded without
// one or has already unloaded, so UnloadEffects must accept both.
class ParticlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    Write(fixtures::SampleEffects());
  }
  void TearDown() override { UnloadEffects(&engine); }
  void Write(const std::vector<stEffect>& kinds) {
    dir.WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(kinds));
  }
  void LoadWithModels(bool colors) {
    // The colour path is passed to LoadEffects in either case. Without the file there are no
    // sequences, and the load still succeeds.
    if (colors) dir.WriteFile("Gfx/Tracks/T/T.ifx", fixtures::ColorFileBytes(fixtures::SampleColorSequences()));
    ASSERT_TRUE(LoadEffects(&engine, kDir, kColorPath));
  }
  // Valid only after LoadWithModels, when the slot's model is an object made by the recording
  // world. The cast is unchecked.
  RecordingObject& Model(int slot) { return *static_cast<RecordingObject*>(g_particles.asEmitters[slot].psModel); }

  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  WorldEngine engine;
};

TEST_F(ParticlesTest, LoadingMakesTwoHundredModelsAndTheSkidTexture) {
  LoadWithModels(false);
  // One model for each slot of the pool, made at load time, so that emitting needs no new one.
  ASSERT_EQ(engine.world.loads.size(), 200u);
  EXPECT_EQ(engine.world.loads[0], "EFFECT Gfx\\Bikes\\Effects\\Effects");
  EXPECT_EQ(engine.world.textureLoads, std::vector<std::string>{"Gfx\\Bikes\\Effects\\Skid.tga 48"});
  EXPECT_EQ(Model(199).group, engine.world.group);
  UnloadEffects(&engine);
  EXPECT_EQ(engine.world.destroyed, std::vector<CEffectTexture*>{&engine.world.texture});
  EXPECT_EQ(g_particles.iNumKinds, 0);
}

TEST_F(ParticlesTest, AFullPoolDropsEmissionsUntilAParticleDies) {
  LoadWithModels(false);
  for (int i = 0; i < 200; ++i) {
    // A fresh timer at zero makes each call due at once. A shared one would be re-armed by the
    // first emission and hold back the next.
    float timer = 0.0f;
    EmitEffect(At(30.0f), EFFECT_GRASS, timer);
  }
  EXPECT_EQ(ActiveCount(), 200);
  float timer = 0.0f;
  // The pool is full now. The x of 5 marks this particle: the others started around 0, so finding
  // one beyond 1 would mean that it had replaced a live particle.
  EmitEffect(At(30.0f, 5.0f), EFFECT_GRASS, timer);
  EXPECT_EQ(ActiveCount(), 200);
  EXPECT_GT(timer, 0.0f);  // re-armed all the same
  for (const stEmitter& e : g_particles.asEmitters) EXPECT_LT(std::fabs(e.vPosition[0]), 1.0f) << "the dropped one took a slot";
  // Kind 2 lives 0.8 s: after 81 ticks every particle has died and its model is hidden.
  for (int t = 0; t < 81; ++t) UpdateEffects();
  EXPECT_EQ(ActiveCount(), 0);
  EXPECT_FALSE(Model(0).Shown());
  // The dropped emission re-armed the timer, so it has to go back to zero for this one to be due.
  // Slot 0 is used again because the first free slot is taken.
  timer = 0.0f;
  EmitEffect(At(30.0f), EFFECT_GRASS, timer);
  EXPECT_TRUE(g_particles.asEmitters[0].bActive);
  EXPECT_TRUE(Model(0).Shown());
}

TEST_F(ParticlesTest, IntervalsFollowTheSpeedCurve) {
  ASSERT_TRUE(LoadEffects(nullptr, kDir, nullptr));
  const stEffect& k = *EffectKind(EFFECT_WHEELSPIN_SMOKE);  // 0.08 .. 0.02, exponent 1, from 10 km/h
  // With exponent 1 the interval falls in a straight line up to 75 and then stays. At 37.5, half
  // way, it is 0.08 - 0.5 x 0.06 = 0.05, and at 120 it is still 0.02.
  struct Case {
    float speed, interval;
  } cases[] = {{0.0f, 0.08f}, {37.5f, 0.05f}, {75.0f, 0.02f}, {120.0f, 0.02f}};
  for (const Case& c : cases) EXPECT_NEAR(ReleaseInterval(k, c.speed), c.interval, 1e-6f) << c.speed;
  // One tick takes 0.01 off and carries the timer past zero, so a particle is released. The timer
  // is then set to the full interval of 0.02. The overshoot of 0.005 is not carried over, which
  // would have given 0.015.
  float timer = 0.005f;
  EmitEffect(At(75.0f), EFFECT_WHEELSPIN_SMOKE, timer);
  EXPECT_NEAR(timer, 0.02f, 1e-6f);
  EXPECT_EQ(ActiveCount(), 1);
  // Still counting down: nothing.
  timer = 0.05f;
  EmitEffect(At(75.0f), EFFECT_WHEELSPIN_SMOKE, timer);
  EXPECT_NEAR(timer, 0.04f, 1e-6f);
  EXPECT_EQ(ActiveCount(), 1);
  // Below the release speed (10 km/h = 2.78 m/s) the timer is left alone.
  timer = 0.0f;
  // The speed is tested before the countdown, so a slow emitter neither releases nor uses up its
  // timer.
  EmitEffect(At(2.7f), EFFECT_WHEELSPIN_SMOKE, timer);
  EXPECT_EQ(timer, 0.0f);
  EXPECT_EQ(ActiveCount(), 1);
}

TEST_F(ParticlesTest, EndlessKindsLiveUntilTheyLandOrAreStopped) {
  std::vector<stEffect> kinds = fixtures::SampleEffects();
  // A length of zero means no time limit. The change has to be written out and loaded to take
  // effect.
  kinds[2].fLenght = 0.0f;  // endless, no terrain collision
  Write(kinds);
  ASSERT_TRUE(LoadEffects(nullptr, kDir, nullptr));
  float t1 = 0.0f, t2 = 0.0f;
  // The order matters: dirt takes slot 0 and grass slot 1, and the checks below look at the slots
  // by number.
  EmitEffect(At(30.0f), EFFECT_DIRT, t1);   // endless, dies below its start height
  EmitEffect(At(30.0f), EFFECT_GRASS, t2);
  ASSERT_EQ(ActiveCount(), 2);
  // Dirt rises at 4 x 0.5 m/s and falls back under -9.8 m/s^2 within half a second.
  for (int t = 0; t < 100; ++t) UpdateEffects();
  // Rising at 2 m/s under -9.8, it is back at its start height after 4 / 9.8 = 0.41 s, well inside
  // the 100 ticks.
  EXPECT_FALSE(g_particles.asEmitters[0].bActive);
  for (int t = 0; t < 10000; ++t) UpdateEffects();
  EXPECT_TRUE(g_particles.asEmitters[1].bActive);
  // After 100 more seconds the grass particle is still alive, so stopping is what ends it.
  StopEffects();
  EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(ParticlesTest, ATintOnlyWithTheColourFile) {
  LoadWithModels(false);
  float timer = 0.0f;
  EmitEffect(At(30.0f), EFFECT_WHEELSPIN_SMOKE, timer);  // colour table 1
  EXPECT_FALSE(Model(0).tinted);
  EXPECT_EQ(g_particles.asEmitters[0].psSequence, nullptr);
  UnloadEffects(&engine);
  // Unloading comes first, because until then the emitters still use the models the world made.
  engine.world.objects.clear();
  LoadWithModels(true);
  timer = 0.0f;
  EmitEffect(At(30.0f), EFFECT_WHEELSPIN_SMOKE, timer);
  EXPECT_TRUE(Model(0).tinted);
  EXPECT_EQ(Model(0).extra, 0xC8C8D2B4u);  // 200 200 210 180
  timer = 0.0f;
  // Colour table 0 means no tint even though sequences are loaded. The particle before it is still
  // alive, so this one lands in slot 1.
  EmitEffect(At(30.0f), EFFECT_GRASS, timer);  // colour table 0
  EXPECT_FALSE(Model(1).tinted);
}

TEST_F(ParticlesTest, ASequenceWithoutColoursLoadsAndTintsNothing) {
  dir.WriteFile("Gfx/Tracks/T/T.ifx", "1\nEmpty\n0\n");
  ASSERT_TRUE(LoadEffects(&engine, kDir, kColorPath));
  ASSERT_EQ(g_particles.iNumSequences, 1);
  // An empty sequence is accepted at load, so the emission has to look at the number of colours
  // before it takes the first one.
  EXPECT_EQ(g_particles.psSequences[0].iNumColors, 0);
  float timer = 0.0f;
  EmitEffect(At(30.0f), EFFECT_WHEELSPIN_SMOKE, timer);  // colour table 1
  EXPECT_FALSE(Model(0).tinted);
}

TEST_F(ParticlesTest, AParticlesMotionScaleAndSpinWorkedByHand) {
  std::vector<stEffect> kinds = fixtures::SampleEffects();
  stEffect& k = kinds[0];
  // With these at zero the random draws add nothing, and the values below can be worked out
  // exactly.
  k.fPosVariation = k.fSpeedVariationH = k.fUpAccVariation = k.fZoomStartOffset = 0.0f;
  k.iDoubleX = 1;
  k.fRotating = 0.01f;  // 0.57295776 a tick once loaded
  Write(kinds);
  LoadWithModels(false);
  float timer = 0.0f;
  EmitEffect(At(30.0f, 1.0f, 2.0f, 3.0f), EFFECT_WHEELSPIN_SMOKE, timer);
  RecordingObject& m = Model(0);
  EXPECT_FLOAT_EQ(m.position[0], 1.0f);
  EXPECT_FLOAT_EQ(m.scale[0], 0.3f);
  EXPECT_EQ(m.frame, 0);
  UpdateEffects();
  // Start velocity (10 x 0.3, 4 x 0.5, 0) = (3, 2, 0); life 1.5 s; up acceleration 0.5.
  EXPECT_NEAR(m.position[0], 1.0f + 3.0f * (1.0f - 0.01f / 1.5f) * 0.01f, 1e-6f);
  // The acceleration goes into the velocity before the move: 2 + 0.5 x 0.01 = 2.005, so y becomes
  // 2.02005. Sideways the speed is damped by the share of life already used, 3 x 0.99333, so x
  // becomes about 1.0298.
  EXPECT_NEAR(m.position[1], 2.0f + (2.0f + 0.005f) * 0.01f, 1e-6f);
  EXPECT_FLOAT_EQ(m.position[2], 3.0f);
  // The scale grows with the share of life used: 0.00667 x 2 + 0.3 = 0.31333. The doubled x then
  // gives 0.62667.
  const float s = 0.01f / 1.5f * 2.0f + 0.3f;
  EXPECT_NEAR(m.scale[0], 2.0f * s, 1e-6f);
  EXPECT_NEAR(m.scale[1], s, 1e-6f);
  EXPECT_NEAR(m.rotation[2], 0.57295776f, 1e-6f);
  // Two more ticks are needed to pass the quarter turn: after two the angle is 1.1459, still below
  // 1.5708, and after three it is 1.7189, which goes back to 0.1481.
  UpdateEffects();
  UpdateEffects();
  // Past a quarter turn it goes back by one.
  EXPECT_NEAR(m.rotation[2], 3.0f * 0.57295776f - 1.5707964f, 1e-5f);
}

TEST_F(ParticlesTest, FramesStayWithinTheKindsFrames) {
  stEffect k = {};
  k.iFirstFrame = 3;
  k.iNumFrame = 4;
  struct Case {
    const char* what;
    float firstLength, life, age;
    std::int32_t frame;
  } cases[] = {
      {"even split, start", 0.0f, 2.0f, 0.0f, 3},
      {"even split, second quarter", 0.0f, 2.0f, 0.6f, 4},
      {"even split, past the life", 0.0f, 2.0f, 5.0f, 6},
      {"endless kind", 0.0f, 0.0f, 7.0f, 3},
      {"first frame held, then the rest", 0.5f, 2.0f, 0.5f, 4},
      {"first frame held, at the end", 0.5f, 2.0f, 2.0f, 6},
      {"first frame as long as the life", 2.0f, 2.0f, 2.0f, 6},
      {"first frame longer than an endless life", 0.5f, 0.0f, 1.0f, 6},
  };
  // Frames run from 3 to 6. Split evenly, each lasts 0.5 s, so age 0.6 gives 4. With the first
  // held for 0.5 s, the other three share the remaining 1.5 s, and age 0.5 already gives 4. If the
  // first frame uses up the life, no time is left to share and the last frame is the answer, which
  // must not come from a division by zero.
  for (const Case& c : cases) {
    k.fFirstFrameLength = c.firstLength;
    EXPECT_EQ(ParticleFrame(k, c.life, c.age), c.frame) << c.what;
  }
  k.iNumFrame = 1;
  EXPECT_EQ(ParticleFrame(k, 2.0f, 1.0f), 3);
}

TEST_F(ParticlesTest, WithoutGraphicsAndWithMissingKindsNothingBreaks) {
  std::vector<stEffect> kinds = fixtures::SampleEffects();
  // Leaves kinds 0 to 2, so the two named kinds in the loop below are as absent as -1 and 99.
  kinds.resize(3);
  Write(kinds);
  ASSERT_TRUE(LoadEffects(nullptr, kDir, kColorPath));
  float timer = 0.0f;
  for (int kind : {int(EFFECT_BODY_DUST), int(EFFECT_LOCKED_SMOKE), -1, 99}) EmitEffect(At(50.0f), kind, timer);
  EXPECT_EQ(ActiveCount(), 0);
  // A missing kind returns before the timer is touched, whereas an emission dropped by a full pool
  // re-arms it.
  EXPECT_EQ(timer, 0.0f);
  // Grass is kind 2 and does exist, so this particle lives and dies within the 200 ticks with no
  // engine behind it.
  EmitEffect(At(50.0f), EFFECT_GRASS, timer);
  for (int t = 0; t < 200; ++t) UpdateEffects();
  ResetEffects();
  EXPECT_EQ(ActiveCount(), 0);
  UnloadEffects(nullptr);
}

TEST_F(ParticlesTest, DrawsComeFromTheEffectsGenerator) {
  ASSERT_TRUE(LoadEffects(nullptr, kDir, nullptr));
  // Both states are taken after loading, so any change comes from the emission alone. Effects must
  // leave the race's generator untouched, or its sequence would depend on how many particles were
  // released.
  const std::uint32_t race = g_race.sRandom.State();
  const std::uint32_t effects = EffectsRandom().State();
  float timer = 0.0f;
  EmitEffect(At(50.0f), EFFECT_WHEELSPIN_SMOKE, timer);
  EXPECT_EQ(g_race.sRandom.State(), race);
  EXPECT_NE(EffectsRandom().State(), effects);
}

TEST_F(ParticlesTest, ResetTurnsTheDrySwitchesOnAndStopsEveryParticle) {
  ASSERT_TRUE(LoadEffects(nullptr, kDir, nullptr));
  g_race.dwEffectSwitches = EFFECTS_SPRAY;
  float timer = 0.0f;
  EmitEffect(At(50.0f), EFFECT_GRASS, timer);
  ResetEffects();
  // The low six switches are on after the reset and no other bit is, whatever was set before.
  EXPECT_EQ(g_race.dwEffectSwitches, 0x3Fu);
  EXPECT_EQ(ActiveCount(), 0);
}

}  // namespace
