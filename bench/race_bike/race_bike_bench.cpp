// The bike's track position step on the generated circuit: one tick of a bike riding the
// racing line (projection, crossings, race distance, angles).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "engine/world/track/static_scene.h"
#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/track_writer.h"

namespace {

// Builds the racing line and the finish line from the generated circuit, hands both to the race by
// address, and times UpdateTrackPosition on one bike moved along the line. Finding and setting the
// pose happens inside the loop, so PointAt and QuatToMatrix count in the measured time too.
void BM_UpdateTrackPosition(benchmark::State& state) {
  ResetRaceLibraryForTest();
  const fixtures::CircuitParams p = fixtures::SampleCircuit();
  const std::vector<fixtures::PathSection> sections = fixtures::CircuitPaths(p);
  CTrajectory line, finish;
  for (const auto& s : sections) {
    if (s.name == "Trajectory") {
      line.SetSegments(s.segments);
      line.PerMetre() = s.metres;
    } else if (s.name == "FinishLine") {
      finish.SetSegments(s.segments);
    }
  }
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  line.Build(&ai, nullptr);
  finish.Build(nullptr, nullptr);
  SetTrackPaths(&line, nullptr, &finish, nullptr);
  CBike bike;
  float d = 0.0f;
  for (auto _ : state) {
    // The wrap keeps d on the lap: on a line of 1000 m, 999.8 goes on to 0.3.
    d = std::fmod(d + 0.5f, line.Length());  // 50 m/s
    stVector3 at, dir;
    const float h = line.PointAt(d, &at, &dir);
    bike.sBody.vPosition = at;
    // A turn by h about y, w first, hence the half angle.
    bike.sBody.mRotation = QuatToMatrix({std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f});
    bike.UpdateTrackPosition();
    benchmark::DoNotOptimize(bike.fRaceDistance);
  }
  // line and finish are locals, so the race must drop their addresses before they go.
  ResetTrackPaths();
}
BENCHMARK(BM_UpdateTrackPosition);

}  // namespace

BENCHMARK_MAIN();
