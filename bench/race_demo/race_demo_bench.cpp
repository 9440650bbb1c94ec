// The drawn race at 640 x 480 with 25 bikes under way (hardware-class device, one core), one
// view and a split screen (argument 1 or 2): a whole frame (the client's steps, frame update
// and cameras, then Clear and RenderFrame), and the two parts alone. The race's share is the
// client's part of a whole frame (counter "race_share" of BM_RaceFrame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/win32/window.h"
#include "tests/race_demo/race_world.h"

namespace {

constexpr int kWarmUpFrames = 400;  // the start is behind the field
// 20 s of racing after the warm-up: the field is still together and under way.
constexpr int kFrames = 1000;

// A window and the race in it, under way; null world when the start failed.
struct Running {
  HWND window = nullptr;
  std::unique_ptr<racedemo::RaceWorld> world;
  explicit Running(benchmark::State& state) {
    window = CreateWindowExA(0, "NoxenClass", "bench", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    racedemo::Options o;
    o.views = int(state.range(0));
    world = std::make_unique<racedemo::RaceWorld>();
    std::string error;
    if (!world->Start(window, o, &error)) {
      state.SkipWithError(error.c_str());
      world.reset();
      return;
    }
    for (int i = 0; i < kWarmUpFrames; ++i) world->Frame();
  }
  ~Running() {
    world.reset();
    DestroyWindow(window);
  }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_RaceFrame(benchmark::State& state) {
  Running run(state);
  if (!run.world) return;
  racedemo::RaceWorld* world = run.world.get();
  double race = 0.0, all = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    world->Simulate();
    const auto t1 = std::chrono::steady_clock::now();
    world->Draw();
    world->Present();
    const auto t2 = std::chrono::steady_clock::now();
    race += Seconds(t0, t1);
    all += Seconds(t0, t2);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["race_share"] = all > 0.0 ? race / all : 0.0;
}
BENCHMARK(BM_RaceFrame)->Arg(1)->Arg(2)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's update alone: 2 steps of 0.01 s, the frame update and the cameras.
void BM_RaceUpdate(benchmark::State& state) {
  Running run(state);
  if (!run.world) return;
  for (auto _ : state) run.world->Simulate();
}
BENCHMARK(BM_RaceUpdate)->Arg(1)->Arg(2)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Clear, RenderFrame and Flip alone, the race standing still.
void BM_RaceRender(benchmark::State& state) {
  Running run(state);
  if (!run.world) return;
  for (auto _ : state) {
    run.world->Draw();
    run.world->Present();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceRender)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
