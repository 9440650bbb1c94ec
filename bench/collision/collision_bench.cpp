// Collision queries of a race field on a generated circuit of about 4000 polygons, and the
// loading of that circuit's track and grid files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

constexpr int kBikes = 25;
constexpr int kPointsPerBike = 9;
constexpr double kStep = 0.01;

// 400 segments of 8 lanes: 3200 road quads and 800 wall quads, segments about 5 m long.
fixtures::CircuitParams BenchCircuit() {
  fixtures::CircuitParams p;
  p.segments = 400;
  p.lanes = 8;
  p.radius = 318.0f;
  p.width = 12.0f;
  p.hill_height = 4.0f;
  p.hills = 5;
  p.segments_per_group = 10;
  p.cell_size = 50.0f;
  return p;
}

class Field {
 public:
  explicit Field(const fixtures::CircuitParams& p) : p_(p), dir_(true) {
    const fixtures::Circuit c = fixtures::GenerateCircuit(p);
    dir_.WriteFile("bench.trk", fixtures::WriteTrk(c.track));
    dir_.WriteFile("bench.map", fixtures::WriteMap(c.grid));
    ok_ = scene_.Load(false);
    for (int b = 0; b < kBikes; ++b) {
      Bike bike;
      bike.speed = 60.0 + 23.0 * b / (kBikes - 1);  // up to 83 m/s, 300 km/h
      bike.angle = 2.0 * M_PI * b / kBikes;
      bike.lateral = p.radius + p.width * (0.2 + 0.6 * (b % 5) / 4.0);
      for (int k = 0; k < kPointsPerBike; ++k) {
        std::memset(&bike.points[k], 0, sizeof(coColliInfo));
        const vec3 at = PointOf(bike, k);
        ok_ = ok_ && _InitCollision(&bike.points[k], &scene_, at.x, at.z);
      }
      bikes_.push_back(bike);
    }
  }

  bool Ok() const { return ok_; }
  std::uint32_t Polygons() const { return scene_.dwPolygonCount; }

  // One 10 ms step of the field: every contact point moved and walked. Returns the walls met.
  int Step() {
    int walls = 0;
    for (Bike& bike : bikes_) {
      bike.angle += bike.speed * kStep / bike.lateral;
      for (int k = 0; k < kPointsPerBike; ++k) {
        const vec3 at = PointOf(bike, k);
        bike.points[k].vPos.x = at.x;
        bike.points[k].vPos.z = at.z;
        walls += !_CollisionDetect(&bike.points[k]);
      }
    }
    return walls;
  }

 private:
  struct Bike {
    double speed, angle, lateral;
    coColliInfo points[kPointsPerBike];
  };

  // Wheels, body and rider points spread 1.4 m along and 0.6 m across the bike.
  static vec3 PointOf(const Bike& b, int k) {
    const double along = 0.7 * ((k % 3) - 1), across = 0.3 * ((k / 3) - 1);
    const double a = b.angle + along / b.lateral, r = b.lateral + across;
    return vec3{float(r * std::cos(a)), 0.0f, float(r * std::sin(a))};
  }

  fixtures::CircuitParams p_;
  fixtures::TempDir dir_;
  stStaticScene scene_{"", "bench"};
  std::vector<Bike> bikes_;
  bool ok_ = false;
};

void BM_CollisionDetectField(benchmark::State& state) {
  Field field(BenchCircuit());
  if (!field.Ok()) {
    state.SkipWithError("the circuit did not load");
    return;
  }
  int walls = 0;
  for (auto _ : state) walls += field.Step();
  const double calls = double(state.iterations()) * kBikes * kPointsPerBike;
  state.SetItemsProcessed(std::int64_t(calls));
  state.counters["polygons"] = field.Polygons();
  state.counters["walls"] = walls;
}
// The time per iteration is one step of the whole field: its share of the 10 ms step is that
// time / 10 ms; real time needs 22,500 walks a second.
BENCHMARK(BM_CollisionDetectField)->Unit(benchmark::kMicrosecond);

void BM_TrackLoad(benchmark::State& state) {
  const fixtures::CircuitParams p = BenchCircuit();
  fixtures::TempDir dir(true);
  const fixtures::Circuit c = fixtures::GenerateCircuit(p);
  dir.WriteFile("load.trk", fixtures::WriteTrk(c.track));
  dir.WriteFile("load.map", fixtures::WriteMap(c.grid));
  for (auto _ : state) {
    stStaticScene scene("", "load");
    if (!scene.Load(false)) {
      state.SkipWithError("the circuit did not load");
      return;
    }
    benchmark::DoNotOptimize(scene.dwPolygonCount);
  }
}
BENCHMARK(BM_TrackLoad)->Unit(benchmark::kMillisecond);

}  // namespace
