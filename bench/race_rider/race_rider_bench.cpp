// The rider's two per-tick steps with the sample animation table: riding (the state machine
// over changing posture, steering and look-back) and off the bike on the generated circuit
// (crash, tumble, get-up, walk back and boarding, over and over).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/rider/rider.h"
#include "tests/fixtures/race/animations_writer.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

// Each benchmark times one per-tick method of a single CRider against state shared through g_race
// and the global animation table. Each resets the race library, loads the table, loads the rider
// and then makes one call per iteration, with a little input code inside the timed loop. The table
// is freed after the loop. The tumble run also needs a decoded track published in g_race before
// its first step.
constexpr stQuaternion kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

bool LoadSampleTable() {
  fixtures::TempDir dir;
  dir.WriteFile("Data/Animations.dat", fixtures::AnimationsFileBytes(fixtures::SampleAnimations()));
  return LoadAnimationTable();
}

void BM_UpdateAnimation(benchmark::State& state) {
  ResetRaceLibraryForTest();
  if (!LoadSampleTable()) state.SkipWithError("no animation table");
  CRider rider;
  rider.Load(nullptr, nullptr, 0, 0);
  // The rider keeps a pointer to this zeroed contact, so it has to outlive the loop.
  coColliInfo ground = {};
  rider.psBikeGround = &ground;
  int tick = 0;
  for (auto _ : state) {
    const float t = 0.01f * static_cast<float>(tick);
    // The sine term spans -0.2 to 1.2 before the clamp, so posture rests at 0 and at 1 for part of
    // each swing.
    const float posture = std::fmin(1.0f, std::fmax(0.0f, 0.5f + 0.7f * std::sin(0.5f * t)));
    // True for 300 ticks out of 1200: tick 900 gives 900 / 300 = 3, tick 1200 gives 4 % 4 = 0.
    const bool lookBack = (tick / 300) % 4 == 3;
    const bool ended = rider.UpdateAnimation(0.5f + 0.4f * std::sin(t), posture, lookBack ? 1u : 0u, {0.0f, 1.0f, t},
                                             kIdentity, {0.0f, 0.0f, 40.0f}, false);
    benchmark::DoNotOptimize(ended);
    ++tick;
  }
  FreeAnimationTable();
}
BENCHMARK(BM_UpdateAnimation);

void BM_UpdateTumble(benchmark::State& state) {
  ResetRaceLibraryForTest();
  const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(fixtures::SampleCircuit()).track);
  stStaticScene scene("", "described");
  std::string why;
  if (!scene.DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  scene.FinishLoad();
  g_race.psScene = &scene;
  if (!LoadSampleTable()) state.SkipWithError("no animation table");
  CRider rider;
  rider.Load(nullptr, nullptr, 0, 0);
  const stVector3 boarding = {-3.0f, 0.0f, 118.0f};
  const stVector3 seat = {-3.6f, 0.8f, 118.0f};
  auto crash = [&] {
    rider.PlayAnimation(ANIM_CRASH_HIGH);
    rider.vPosition = {2.0f, 4.0f, 100.0f};
    rider.vVelocity = {0.5f, 0.0f, 22.0f};
    // The position has just jumped, so the polygon found at the old place is dropped.
    rider.sColli.pPolygon = nullptr;
  };
  crash();
  std::int64_t crashes = 0;
  for (auto _ : state) {
    std::uint8_t status = 0;
    rider.UpdateTumble(boarding, kIdentity, seat, kIdentity, {0.0f, 0.0f, 0.4f}, &status);
    if (status == 1) {
      crash();
      ++crashes;
    }
  }
  state.counters["crashes"] = static_cast<double>(crashes);
  FreeAnimationTable();
  // The scene is a local, so the global must stop pointing at it before it is destroyed.
  g_race.psScene = nullptr;
}
BENCHMARK(BM_UpdateTumble);

}  // namespace

BENCHMARK_MAIN();
