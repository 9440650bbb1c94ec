// RenderFrame at 640 x 480 (hardware-class device, one core) with the 25 bikes and riders of the
// grid in view, the sun, skid marks, race line, sky and lens flare, shadows on (argument 1) and
// off (0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/win32/window.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/track_demo/demo_world.h"

namespace {

void BM_RenderFrameGrid(benchmark::State& state) {
  fixtures::TempDir dir(true);
  demo::WriteData(".", false, true);
  HWND window = CreateWindowExA(0, "NoxenClass", "bench", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  demo::Options options;
  options.bikes = 25;
  options.effects = true;
  std::string error;
  auto world = std::make_unique<demo::DemoWorld>();
  if (!world->Start(window, options, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  world->SetShadows(state.range(0) != 0);
  // Behind the grid on the centre line, looking along it: every bike is in view.
  float eye[3], target[3], heading;
  demo::CentreLine(12.0f, &eye[0], &eye[2], &heading);
  demo::CentreLine(40.0f, &target[0], &target[2], &heading);
  eye[1] = 2.0f, target[1] = 0.5f;
  double triangles = 0, batches = 0;
  for (auto _ : state) {
    world->RenderFrom(eye, target);
    world->Present();
    const stRenderStats* s = world->Renderer()->GetStatistics();
    triangles += s->aiCounter[2] + s->aiCounter[9] + s->aiCounter[24];
    batches += s->aiCounter[6] + s->aiCounter[21] + s->aiCounter[28];
  }
  state.counters["triangles"] = benchmark::Counter(triangles / double(state.iterations()));
  state.counters["batches"] = benchmark::Counter(batches / double(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  world.reset();
  DestroyWindow(window);
}
BENCHMARK(BM_RenderFrameGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
