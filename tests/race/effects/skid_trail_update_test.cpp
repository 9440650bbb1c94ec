// What a bike's wheels, body points and tumbling rider throw up in one tick, by surface, slide
// and switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "race/bike/bike.h"
#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "race/effects/skid_trail.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Loads the sample effects into the global particle state and puts a bike at 20 m/s with both
// wheels on the ground. Each test then changes just the surface, wheel motion, contact or switch
// it is about, calls Update once or more, and reads the live emitters.
class SkidTrailUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    dir.WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
    ASSERT_TRUE(LoadEffects(nullptr, "Gfx\\Bikes\\Effects", nullptr));
    ResetEffects();
    // All six low switch bits on. The tests take bits away: 0x3E turns the effects off, 0x1F the
    // spray, 0x31 the grass.
    g_race.dwEffectSwitches = 0x3F;
    trail.Bind(&bike, &bike.sFront, &bike.sRear);
    trail.Reset();
    bike.sBody.vVelocity = {0.0f, 0.0f, 20.0f};
    bike.fSpeed = 20.0f;
    for (CWheel* w : {&bike.sFront, &bike.sRear}) {
      w->psGround = &ground;
      w->fAdhesion = 1.0f;
      w->vRolling = {0.0f, 0.0f, 1.0f};
      w->vContactVelocity = {0.0f, 0.0f, 20.0f};
      // With 0.305 as the radius this is about 65.6 rad/s, which makes the tread run at the bike's
      // 20 m/s, so the wheel doesn't slip.
      w->fAngularSpeed = 20.0f / 0.305f;  // rolling with the bike
    }
    // The rear gets its own ground record, so that a test can change the surface under the front
    // wheel alone.
    bike.sRear.psGround = &rearGround;
  }
  void TearDown() override { UnloadEffects(nullptr); }
  // The kinds of the live particles, in slot order.
  static std::vector<int> Kinds() {
    std::vector<int> k;
    for (const stEmitter& e : g_particles.asEmitters)
      if (e.bActive) k.push_back(static_cast<int>(e.psKind - g_particles.psKinds));
    return k;
  }

  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  CBike bike;
  CSkidTrail trail;
  coColliInfo ground = {};
  coColliInfo rearGround = {};
};

// The rolling factor scales the tread speed against the 20 m/s of the ground: 1 rolls, 0.5 drags
// at 10 m/s, 0 is locked and 3 spins at 60 m/s.
TEST_F(SkidTrailUpdateTest, EachSurfaceThrowsUpItsKinds) {
  struct Case {
    const char* what;
    std::int32_t surface;
    float contactSpeed, adhesion, rollingFactor;
    std::uint32_t switches;
    std::vector<int> kinds;  // of the front wheel; the rear rolls on gravel
  } cases[] = {
      {"grass 4 rolling: no dust", 4, 20.0f, 1.0f, 1.0f, 0x3F, {}},
      {"grass 4 sliding: dust", 4, 20.0f, 1.0f, 0.5f, 0x3F, {EFFECT_DUST}},
      {"sand 6 rolling: grass", 6, 20.0f, 1.0f, 1.0f, 0x3F, {EFFECT_GRASS}},
      {"sand 6 dragging: grass and dust", 6, 20.0f, 1.0f, 0.5f, 0x3F, {EFFECT_GRASS, EFFECT_VERGE_DUST}},
      {"sand 6 spinning: the sliding grass", 6, 20.0f, 1.0f, 3.0f, 0x3F, {EFFECT_GRASS_SLIDE, EFFECT_VERGE_DUST}},
      {"sand without grass switch", 6, 20.0f, 1.0f, 0.5f, 0x31, {EFFECT_VERGE_DUST}},
      {"tarmac gripping: nothing", 0, 20.0f, 1.0f, 1.0f, 0x3F, {}},
      {"tarmac locked", 0, 20.0f, 0.5f, 0.0f, 0x3F, {EFFECT_LOCKED_SMOKE}},
      {"tarmac spinning", 0, 20.0f, 0.5f, 2.0f, 0x3F, {EFFECT_WHEELSPIN_SMOKE}},
      {"no adhesion: nothing", 4, 20.0f, 0.0f, 0.5f, 0x3F, {}},
      {"effects off", 4, 20.0f, 1.0f, 0.5f, 0x3E, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emitters and timers outlive an Update, so both are cleared; otherwise one case would show in
    // the next.
    StopEffects();
    trail.Reset();
    rearGround.iSurface = 5;  // gravel: no dust, no marks while it grips
    ground.iSurface = c.surface;
    g_race.dwEffectSwitches = c.switches;
    bike.sFront.fAdhesion = c.adhesion;
    bike.sFront.fNormalForce = 2000.0f;
    bike.sFront.fAppliedForce = 800.0f;
    bike.sFront.vContactVelocity = {0.0f, 0.0f, c.contactSpeed};
    bike.sFront.fAngularSpeed = c.rollingFactor * 20.0f / 0.305f;
    trail.Update();
    std::vector<int> kinds = Kinds();
    // The rear on gravel throws spray while the spray switch is on.
    kinds.erase(std::remove(kinds.begin(), kinds.end(), int(EFFECT_SPRAY)), kinds.end());
    // The vectors are compared in slot order, so the order in which the kinds are emitted counts
    // too: grass before dust.
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(SkidTrailUpdateTest, SprayBehindTheRearAtThirtyPercentAndUp) {
  rearGround.iSurface = 0;
  bike.fSpeed = 50.0f;
  trail.Update();
  ASSERT_EQ(Kinds(), std::vector<int>{EFFECT_SPRAY});
  for (const stEmitter& e : g_particles.asEmitters) {
    if (e.bActive) {
      EXPECT_FLOAT_EQ(e.fStrength, 0.8f);
    }
  }
  g_race.dwEffectSwitches = 0x1F;
  StopEffects();
  trail.Reset();
  trail.Update();
  EXPECT_TRUE(Kinds().empty());
}

// The first Update emits dust and arms timer 0 of the front wheel. After the second, on tarmac,
// the timer must be exactly 0, not merely run down by one tick.
TEST_F(SkidTrailUpdateTest, TimersOfKindsNotEmittedReturnToZero) {
  ground.iSurface = 4;
  bike.sFront.fAngularSpeed = 10.0f / 0.305f;  // dragging: the dust speed is the 10 m/s slide
  trail.Update();  // dust, the timer re-armed
  EXPECT_GT(trail.asWheels[0].afTimers[0], 0.0f);
  ground.iSurface = 0;
  trail.Update();
  EXPECT_EQ(trail.asWheels[0].afTimers[0], 0.0f);
}

TEST_F(SkidTrailUpdateTest, BodyPointsOnSandAndATumblingRider) {
  rearGround.iSurface = 5;
  // With both wheels off the ground, what is emitted can't come from tyres; contacts 3 and 4 are
  // the only ones the test switches on.
  bike.sFront.psGround = nullptr;
  bike.sRear.psGround = nullptr;
  bike.asContacts[3].iSurface = 6;
  bike.abContact[3][1] = 1;
  bike.asContacts[4].iSurface = 0;
  bike.abContact[4][1] = 1;
  trail.Update();
  EXPECT_EQ(Kinds(), (std::vector<int>{EFFECT_DIRT, EFFECT_BODY_DUST}));
  // Slot 1 is the second kind in the list above, the body dust: 20 x 0.25 = 5 m/s upwards.
  EXPECT_FLOAT_EQ(g_particles.asEmitters[1].vStartVelocity[1], 20.0f * 0.25f);  // |v| x kind 4's override
}

}  // namespace
