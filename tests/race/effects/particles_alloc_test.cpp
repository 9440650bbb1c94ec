// The pool is fixed: emitting into a full pool, spawning and updating allocate nothing.
#include <gtest/gtest.h>

#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "tests/fixtures/counting_allocator.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

TEST(ParticleAllocation, AFullPoolDropsRatherThanAllocates) {
  ResetRaceLibraryForTest();
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  dir.WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
  ASSERT_TRUE(LoadEffects(nullptr, "Gfx\\Bikes\\Effects", nullptr));
  stEmission e = {};
  e.fSpeed = 40.0f;
  e.vVelocity[1] = 3.0f;
  e.fStrength = 1.0f;
  int fullTicks = 0;
  fixtures::g_countAllocations = true;
  for (int t = 0; t < 2000; ++t) {
    for (int k = 0; k < kNumUsedEffects; ++k) {
      float timer = 0.0f;
      EmitEffect(e, k, timer);
    }
    int active = 0;
    for (const stEmitter& s : g_particles.asEmitters) active += s.bActive;
    fullTicks += active == kNumEmitters;
    UpdateEffects();
  }
  fixtures::g_countAllocations = false;
  EXPECT_EQ(fixtures::g_allocations.load(), 0);
  EXPECT_GT(fullTicks, 100);  // nine a tick living about a second: the pool is full, the rest dropped
  UnloadEffects(nullptr);
}

}  // namespace
