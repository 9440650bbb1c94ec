// The race tick of 25 CPU bikes on the generated circuit, with and without crashed bikes, and
// the three race snapshots saved and loaded; the start with a flying start, and loading. The goal is 50 us a tick on one core (1/200 of the
// 10 ms step), so that a 2.5 s network rollback fits in a frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fixtures/race/track_engine.h"

namespace {

void BM_Tick25CpuBikes(benchmark::State& state) {
  fixtures::TestRace t;
  t.Run(1500);  // the pack spread out after the start
  for (auto _ : state) t.Race().Tick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick25CpuBikes);

// Every 50 ticks the next bike in turn crashes, so several riders tumble at any time.
void BM_Tick25CpuBikesWithCrashes(benchmark::State& state) {
  fixtures::TestRace t;
  t.Run(1500);
  int tick = 0, next = 0;
  for (auto _ : state) {
    if (++tick % 50 == 0) {
      t.Bike(next).Crash(ANIM_CRASH_LOW);
      next = (next + 1) % 25;
    }
    t.Race().Tick();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick25CpuBikesWithCrashes);

struct Buffers {
  explicit Buffers(CRace& r) : full(r.FullStateSize()), contact(r.ContactStateSize()), input(r.InputStateSize()) {}
  std::vector<unsigned char> full, contact, input;
};

void BM_SaveThreeSnapshots(benchmark::State& state) {
  fixtures::TestRace t;
  t.Run(1500);
  CRace& r = t.Race();
  Buffers b(r);
  for (auto _ : state) {
    r.SaveFullState(b.full.data());
    r.SaveContactState(b.contact.data());
    r.SaveInputState(b.input.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveThreeSnapshots);

void BM_LoadThreeSnapshots(benchmark::State& state) {
  fixtures::TestRace t;
  t.Run(1500);
  CRace& r = t.Race();
  Buffers b(r);
  r.SaveFullState(b.full.data());
  r.SaveContactState(b.contact.data());
  r.SaveInputState(b.input.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.LoadFullState(b.full.data()));
    benchmark::DoNotOptimize(r.LoadContactState(b.contact.data()));
    benchmark::DoNotOptimize(r.LoadInputState(b.input.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadThreeSnapshots);

// The race's own scripted crashes: a draw every 0.5 to 1 s that always crashes a CPU rider.
void BM_Tick25CpuBikesScriptedCrashes(benchmark::State& state) {
  fixtures::TestRaceOptions o;
  o.ai = {1.0f, 1.0f, 0.5f, 1.0f, 1.0f};
  fixtures::TestRace t(o);
  t.Run(1500);
  for (auto _ : state) t.Race().Tick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick25CpuBikesScriptedCrashes);

// Session 6: each of the 25 bikes rides in 500 m before the next is placed.
void BM_StartRaceFlyingStart(benchmark::State& state) {
  fixtures::TestRaceOptions o;
  o.session = 6;
  fixtures::TestRace t(o);
  for (auto _ : state) t.Race().StartRace();
}
BENCHMARK(BM_StartRaceFlyingStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loading a race of 25 bikes without cameras: the track (already built), the tuning files, the
// heights and the environment files.
void BM_Load(benchmark::State& state) {
  fixtures::TestRace t;
  t.Dir().WriteFile("Gfx/Tracks/Sample/Sample.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
  t.Dir().WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  fixtures::TrackGroup group(t.Scene());
  fixtures::TrackWorld world(&group);
  fixtures::TrackEngine engine(&world);
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.Race().Load(&engine));
    t.Race().Unload(&engine);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
