// Function-curve evaluation, path-curve building and nearest-point search.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/models/anim/anim_path.h"
#include "engine/models/anim/cfcurve.h"
#include "engine/models/anim/fcurve.h"

namespace {

// A cubic curve of 32 keys over 0..1 with cycle extrapolation, evaluated across four cycles.
void BM_FCurveCalc(benchmark::State& state) {
  const int n = 32;
  fcurve c;
  c.pre = c.post = kExtrapCycle;
  fcurve_key* keys = fcurve_key::alloc_block(n);
  for (int i = 0; i < n; ++i) {
    keys[i].prev = keys[i].next = nullptr;
    keys[i].value = std::sin(i * 0.4f);
    keys[i].out_tangent = keys[i].in_tangent = std::cos(i * 0.4f);
    // Dividing by n - 1 puts the last key at 31 / 31 = 1, so the range that calc repeats is 0..1.
    c.add_key(&keys[i], static_cast<float>(i) / (n - 1));
  }
  // The sweep gives two cycles before the first key and one after the last, so both c.pre and
  // c.post come into play. One sweep takes about 29,000 calls.
  float t = -2.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.calc(t));
    t += 0.000137f;
    if (t > 2.0f) t = -2.0f;
  }
  state.SetItemsProcessed(state.iterations());
  c.free_keys();
}
BENCHMARK(BM_FCurveCalc);

void BM_CFCurveBuild500(benchmark::State& state) {
  CFCurve* c = CreateFCurve(0);
  // The points climb a helix of radius 100; 500 steps of 0.05 rad make almost four turns.
  for (int i = 0; i < 500; ++i) {
    const float p[3] = {std::cos(i * 0.05f) * 100.0f, i * 0.5f, std::sin(i * 0.05f) * 100.0f};
    c->AddPoint(p);
  }
  for (auto _ : state) benchmark::DoNotOptimize(c->Build());
  c->Release();
}
BENCHMARK(BM_CFCurveBuild500)->Unit(benchmark::kMillisecond);

void BM_PathNearestDistance512(benchmark::State& state) {
  const int n = kNearestMaxKeys;
  anim_path path;
  path_key* keys = path.alloc_keys(n);
  for (int i = 0; i < n; ++i) {
    float a = i * 0.02f;
    vec4 p = {std::cos(a) * 500.0f, 0.0f, std::sin(a) * 500.0f, 1.0f};
    // The tangent is scaled to 3.33, a third of the 10-unit arc (500 * 0.02) between two keys, so
    // that the cubic segments stay close to the circle.
    vec4 d = {-std::sin(a) * 3.33f, 0.0f, std::cos(a) * 3.33f, 0.0f};
    keys[i].position = p;
    keys[i].in_handle = {p.x - d.x, p.y, p.z - d.z, 1.0f};
    keys[i].out_handle = {p.x + d.x, p.y, p.z + d.z, 1.0f};
    path.insert_key(&keys[i], 1100);
    // The segment starting at the previous key has an end only once key i is linked. Key 0 has no
    // predecessor, and the last key gets its own call after the loop.
    if (i > 0) path.segment_length(keys[i].prev);
  }
  path.segment_length(path.last);
  path.finish(path.first);
  int i = 0;
  for (auto _ : state) {
    float a = (i++ % 1000) * 0.0102f;
    benchmark::DoNotOptimize(path.nearest_distance(std::cos(a) * 503.0f, 2.0f, std::sin(a) * 497.0f));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathNearestDistance512)->Unit(benchmark::kMicrosecond);

}  // namespace
