// Polygon submission and bucket flushes of the Direct3D layer: DrawPolygon for every polygon,
// then EndFrame's flush of all buckets, over the stand-in device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/view_projection.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/registry.h"
#include "platform/win32/window.h"

namespace {

namespace dx = platform::directx;

struct Scene {
  std::unique_ptr<CD3DInterface> layer;
  std::deque<mtr_texture> textures;
  std::vector<clip_vertex> quads;  // four corners per polygon
  std::vector<mtr_texture*> polygon_texture;
  HWND window = nullptr;

  // `polygons` quads of 6x6 pixels over `texture_count` textures; `buckets` spreads them.
  Scene(int polygons, int texture_count, int buckets, bool pixels) {
    static const std::string registry = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                        "/d3ddraw-bench-registry";
    setenv("TARVEX_REGISTRY", registry.c_str(), 1);
    platform::ReloadRegistry();
    dx::ResetHardware();
    window = CreateWindowExA(0, "NoxenClass", "bench", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    layer = std::make_unique<CD3DInterface>();
    if (!layer->Init(window, "Software\\Orvath\\Tarvex\\Zolvane") ||
        !layer->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0))
      std::abort();
    view_projection::near_z = -1.0f;
    for (int i = 0; i < texture_count; ++i) {
      textures.emplace_back();
      mtr_texture& t = textures.back();
      std::snprintf(t.szName, sizeof t.szName, "t#%d#", 1 + i % buckets);
      if (buckets == 1) std::snprintf(t.szName, sizeof t.szName, "t%d", i);
      t.iWidth = t.iHeight = 32;
      t.iFormat = 1;
      t.iColorKey = -1;
      if (!layer->AllocTexture(&t, 0)) std::abort();
    }
    if (!layer->ManageTextures(100, MANAGE_NEW_ONLY)) std::abort();
    for (int p = 0; p < polygons; ++p) {
      const float x = float((p * 7) % 620), y = float((p * 13) % 460);
      const float xs[4] = {x, x + 6, x + 6, x}, ys[4] = {y, y, y + 6, y + 6};
      for (int k = 0; k < 4; ++k) {
        clip_vertex c{};
        c.v[kCvSx] = xs[k];
        c.v[kCvSy] = ys[k];
        c.v[kCvU] = float(k & 1);
        c.v[kCvV] = float(k >> 1);
        c.v[kCvZ] = -10.0f - float(p % 50);
        c.v[kCvRhw] = 0.1f;
        c.v[kCvLight] = 0.25f + float(p % 13) * 0.1f;
        quads.push_back(c);
      }
      polygon_texture.push_back(&textures[std::size_t(p % texture_count)]);
    }
    // One frame uploads every texture.
    dx::SetRasterise(pixels);
    Frame();
  }
  ~Scene() {
    layer.reset();
    DestroyWindow(window);
    dx::ResetHardware();
  }
  void Frame() {
    layer->BeginFrame(1);
    for (std::size_t p = 0; p < polygon_texture.size(); ++p)
      layer->DrawPolygon(4, &quads[p * 4], nullptr, polygon_texture[p], 0);
    layer->EndFrame();
  }
};

void Run(benchmark::State& state, int textures, int buckets, bool pixels) {
  const int polygons = int(state.range(0));
  Scene scene(polygons, textures, buckets, pixels);
  for (auto _ : state) scene.Frame();
  state.SetItemsProcessed(state.iterations() * polygons);
  state.counters["polygons/s"] = benchmark::Counter(double(polygons), benchmark::Counter::kIsIterationInvariantRate);
}

// 200 textures over 12 buckets, the device only records the calls.
void BM_SubmitAndFlush(benchmark::State& state) { Run(state, 200, 12, false); }
// More textures than bucket 0 has batches: batches are flushed early as new textures arrive.
void BM_SubmitAndFlushBucket0Overflow(benchmark::State& state) { Run(state, 100, 1, false); }
// The same frame with the stand-in device drawing its pixels.
void BM_SubmitFlushAndRasterise(benchmark::State& state) { Run(state, 200, 12, true); }

BENCHMARK(BM_SubmitAndFlush)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmitAndFlushBucket0Overflow)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmitFlushAndRasterise)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
