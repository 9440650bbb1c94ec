// RenderFrame on the fly-through's circuit at 640 x 480 (hardware-class device, one core) for
// one view and the two views of a split screen, with the triangles and batches a frame draws;
// and the polygon clipper on its own.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/view/view_pipeline.h"
#include "platform/win32/window.h"
#include "tests/engine/world/view/pipeline_screen.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/track_demo/demo_world.h"

namespace {

// Times whole frames of the demo world and, apart from that, the clipping of a single triangle.
// The frame benchmark walks the circuit one frame per iteration, presents each, and adds up that
// frame's statistics to give averages. The clipping benchmark opens no window: it fills the shared
// view arrays by hand and then restarts a batch for each pass.
void BM_RenderFrame(benchmark::State& state) {
  fixtures::TempDir dir(true);
  demo::WriteData(".", false);
  HWND window = CreateWindowExA(0, "NoxenClass", "bench", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  demo::Options options;
  options.views = int(state.range(0));
  std::string error;
  auto world = std::make_unique<demo::DemoWorld>();
  if (!world->Start(window, options, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int frame = 0;
  double triangles = 0, batches = 0;
  for (auto _ : state) {
    // The frame number wraps at the end of the lap, so long runs repeat the circuit, while a run
    // shorter than a lap averages only its first part.
    world->Render(frame++ % options.lap_frames);
    world->Present();
    const stRenderStats* s = world->Renderer()->GetStatistics();
    triangles += s->aiCounter[2];
    batches += s->aiCounter[6];
  }
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["triangles"] = benchmark::Counter(triangles / double(state.iterations()));
  state.counters["batches"] = benchmark::Counter(batches / double(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The world is released while its window still exists.
  world.reset();
  DestroyWindow(window);
}
BENCHMARK(BM_RenderFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A triangle through the near plane (argument 0), or through near, left and top (1).
void BM_ClipEmitPolygon(benchmark::State& state) {
  viewtest::SetNinetyDegreeScreen();
  stViewArrays& a = ViewArrays();
  const float several[3][3] = {{-9, 0, -0.5f}, {1, 8, -3}, {-1, 0, -3}};
  const float near_only[3][3] = {{0, 0, -0.5f}, {1, 0, -3}, {-1, 0, -3}};
  const auto& p = state.range(0) ? several : near_only;
  std::uint32_t planes = 0;
  for (int i = 0; i < 3; ++i) {
    stViewVertex& v = a.pView[i];
    // The camera looks along -z, so the fourth value, -z, is the depth ahead: z = -0.5 gives 0.5.
    // In the 90-degree view x and y may reach that depth, so x = -9 lies outside on the left.
    v = stViewVertex{p[i][0], p[i][1], p[i][2], -p[i][2], 0, 0, 0};
    v.dwClip = ClipCode(v, false) | kClipUvSet;
    // Joins the planes that any corner lies outside of, which are the ones the clipper is told to
    // cut against.
    planes |= v.dwClip & kClipPlanes;
    // Texture corners come from the bits of i: (0, 0), (1, 0) and (0, 1).
    a.pScreen[i] = D3DTLVERTEX{0, 0, 0, 0, 0xFF808080u, 0, float(i & 1), float(i >> 1)};
  }
  stEmitContext ctx;
  std::int64_t kept = 0;
  for (auto _ : state) {
    // The clipper receives the count by pointer and writes into the batch, so batch, indices and
    // count are all set afresh; otherwise a pass could start from the previous output.
    BeginBatch(ctx, nullptr, 3);
    ctx.pIndices[0] = 0, ctx.pIndices[1] = 1, ctx.pIndices[2] = 2;
    std::int32_t count = 3;
    kept += ClipEmitPolygon(ctx, &count, planes, nullptr, false, kClipShaded);
    benchmark::DoNotOptimize(ctx.pVertices[3]);
  }
  state.SetItemsProcessed(state.iterations());  // polygons
  state.counters["kept"] = benchmark::Counter(double(kept) / double(state.iterations()));
}
BENCHMARK(BM_ClipEmitPolygon)->Arg(0)->Arg(1);

}  // namespace
