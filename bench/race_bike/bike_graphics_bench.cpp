// The race's side of a drawn frame for 25 bikes: instruments and hands (UpdateVisuals) and
// placing the models (UpdateModel), against the recording engine so the engine's own work is
// left out. One of the bikes is in the cockpit view.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/bike_graphics_writer.h"
#include "tests/fixtures/recording_engine.h"

namespace {

constexpr int kBikes = 25;

void BM_BikeGraphicsFrame(benchmark::State& state) {
  ResetRaceLibraryForTest();
  fixtures::UseSampleBikeTables();
  auto engine = std::make_unique<fixtures::RecordingEngine>();
  engine->world.catalogue["cockpit"] = {{{"ROOT", -1}, {"LANCETTA", 0}, {"Manubrio", 0}}, {"APRDUCdisp#W#.1"}};
  stPlayerControls controls = {};
  std::vector<stBikeEntry> entries(kBikes);
  std::vector<CBike> bikes(kBikes);
  for (int i = 0; i < kBikes; ++i) {
    entries[i].iBike = i % kNumMakes;
    entries[i].fEngine = 1.0f;
    entries[i].dwFlags = ENTRY_DEFAULT_SETUP;
    entries[i].psPlayer = i == 0 ? &controls : nullptr;
    bikes[i].SetPlayer(&entries[i]);
    bikes[i].LoadGraphics(engine.get(), nullptr);
    bikes[i].sEngine.fSpeed = 800.0f + 20.0f * static_cast<float>(i);
    bikes[i].fSpeed = 40.0f;
  }
  bikes[0].dwFlags |= BIKE_COCKPIT_VIEW;
  bikes[0].SetCockpitView(true);
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.02f;
    for (CBike& b : bikes) {
      b.sEngine.fSpeed = 900.0f + 500.0f * (t - static_cast<float>(static_cast<int>(t)));
      b.UpdateVisuals(0.02f);
      b.UpdateModel();
    }
    for (auto& s : engine->renderer.sprites) s->draws.clear();
    for (auto& o : engine->world.objects) o.infos.clear(), o.frames.clear(), o.animations.clear(), o.times.clear();
  }
  bikes[0].ReleaseCockpitSprites(&engine->renderer);
}
BENCHMARK(BM_BikeGraphicsFrame);

}  // namespace
