// Triangles through ClipDrawPolygon per second: wholly inside, and crossing one or several
// planes. The back end is a counter, so only the geometry stage is measured.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/polygon_fan.h"
#include "engine/models/geometry/polygon_sink.h"

namespace {

long g_polygons = 0;

// Installed as the sink's draw_polygon. It reads none of its arguments, so a submitted polygon
// costs one increment.
bool count_polygon(int, clip_vertex*, clip_vertex**, mtr_texture*, int) {
  ++g_polygons;
  return true;
}

clip_vertex cv(float x, float y, float z) {
  clip_vertex v{};
  // The view looks along -z, so w = -z is the positive depth in front of the eye: z = -5 gives w =
  // 5.
  v.v[kCvX] = x, v.v[kCvY] = y, v.v[kCvZ] = z, v.v[kCvW] = -z;
  v.v[kCvU] = 0.5f, v.v[kCvV] = 0.25f, v.v[kCvLight] = 0.8f;
  return v;
}

// 1024 triangles; `spread` scales them so that they reach past the view's planes.
std::vector<clip_vertex> triangles(float spread, float near_depth) {
  std::vector<clip_vertex> t;
  // The fixed seed gives the same sequence on every run. The result is taken from bits 8 to 23
  // because the low bits of such a generator repeat after short periods; it lies in -0.5..0.5.
  unsigned s = 12345;
  auto rnd = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f - 0.5f;
  };
  for (int i = 0; i < 1024; ++i) {
    const float z = -5.0f - 10.0f * (rnd() + 0.5f);
    // Multiplying by -z makes x / w independent of depth: a spread of 1.5 reaches 0.75 to either
    // side, a spread of 4 reaches 2. A nonzero near_depth moves only this corner, so the triangle
    // runs from -0.5 to somewhere between -5 and -15.
    t.push_back(cv(rnd() * spread * -z, rnd() * spread * -z, near_depth != 0 ? near_depth : z));
    t.push_back(cv(rnd() * spread * -z, rnd() * spread * -z, z));
    t.push_back(cv(rnd() * spread * -z, rnd() * spread * -z, z));
  }
  return t;
}

void run(benchmark::State& state, std::vector<clip_vertex> tris) {
  g_polygon_sink.draw_polygon = count_polygon;
  viewport vp(nullptr, 0, 0, nullptr, 0, 0, 640, 480);
  build_frustum_plane(vp.frust, 0.78539816f, -1.0f, 0.0f, 1000.0f);
  const std::vector<clip_vertex> pristine = tris;
  long n = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < tris.size(); i += 3) {
      clip_vertex* v[3] = {&tris[i], &tris[i + 1], &tris[i + 2]};
      ClipDrawPolygon(v, 3, nullptr, vp);
    }
    n += static_cast<long>(tris.size() / 3);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(n);
  state.counters["submitted_per_triangle"] =
      static_cast<double>(g_polygons) / static_cast<double>(n > 0 ? n : 1);
  // The library may call the benchmark several times while it settles the iteration count, so the
  // global count goes back to zero to keep the ratio that of a single run.
  g_polygons = 0;
  g_polygon_sink = polygon_sink{};
}

void BM_ClipTrianglesInside(benchmark::State& state) { run(state, triangles(1.5f, 0.0f)); }
void BM_ClipTrianglesCrossingSides(benchmark::State& state) { run(state, triangles(4.0f, 0.0f)); }
void BM_ClipTrianglesCrossingNear(benchmark::State& state) { run(state, triangles(1.5f, -0.5f)); }

BENCHMARK(BM_ClipTrianglesInside);
BENCHMARK(BM_ClipTrianglesCrossingSides);
BENCHMARK(BM_ClipTrianglesCrossingNear);

}  // namespace
