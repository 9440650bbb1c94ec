// The CPU rider on the generated circuit's racing line: the lateral choice among 24 bikes
// ahead, and one tick of riding (a look-ahead every fourth tick) with that pack ahead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"

namespace {

// Pack sets up the race's globals and a closed ring of 25 CPU bikes on the racing line, and the
// two benches time bike 0 alone, through CpuLookahead or DriveCpu. The other 24 are there to be
// looked at. Neither bench integrates the bodies, so the layout made by the constructor serves the
// whole run.
class Pack {
 public:
  Pack() {
    ResetRaceLibraryForTest();
    const std::vector<stBikeModel> models = fixtures::SampleBikes();
    std::copy(models.begin(), models.end(), g_race.asBikeModels);
    for (float& l : g_race.afCpuLeanLimit) l = 1.2f;
    for (const auto& s : fixtures::CircuitPaths(fixtures::SampleCircuit()))
      if (s.name == "Trajectory") {
        line_.SetSegments(s.segments);
        line_.PerMetre() = s.metres;
      }
    const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
    line_.Build(&ai, nullptr);
    SetTrackPaths(&line_, nullptr, nullptr, nullptr);
    g_raceLibrary.fRaceTime = 30.0f;
    g_raceLibrary.fCpuFactor = 1.1f;
    // Bike 0 at 60 m/s, 24 bikes at 10 m/s spread over the 144 m ahead of it.
    for (int i = 0; i < 25; ++i) {
      CBike& b = bikes_[i];
      entries_[i].iBike = i % 6;
      b.SetPlayer(&entries_[i]);
      b.iNumber = i;
      b.SetAutopilot(true);
      b.sFront.psGround = b.sRear.psGround = &ground_;
      b.sFront.fAdhesion = b.sRear.fAdhesion = 1.0f;
      b.sEngine.fClutch = 1.0f;
      // Bike 7, for example, stands at 342 m with an offset of 7 % 5 - 2 = 0.
      Place(b, 300.0f + 6.0f * static_cast<float>(i), static_cast<float>(i % 5) - 2.0f, i == 0 ? 60.0f : 10.0f);
      // Read after Place, whose UpdateTrackPosition call brings the track position up to date.
      b.fCpuLateral = b.sRaceLine.fOffset;
    }
    for (int i = 0; i < 25; ++i) {
      bikes_[i].psNext = &bikes_[(i + 1) % 25];
      // The last bike's next is bike 0, so its gap is the rest of the lap: 24 gaps of 6 m make the
      // 144.
      bikes_[i].fGapToNext = i < 24 ? 6.0f : line_.Length() - 144.0f;
    }
  }
  ~Pack() { ResetTrackPaths(); }
  void Place(CBike& b, float distance, float offset, float speed) {
    stVector3 p, d;
    const float h = line_.PointAt(distance, &p, &d);
    // With the line running along +z, d is {0, 0, 1} and an offset of 2 moves the bike 2 m towards
    // +x.
    b.sBody.vPosition = {p.x + d.z * offset, 0.6f, p.z - d.x * offset};
    b.sBody.qOrientation = {std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f};
    b.sBody.vLinearMomentum = {std::sin(h) * speed * b.sBody.fMass, 0.0f, std::cos(h) * speed * b.sBody.fMass};
    // Comes after orientation and momentum are set and before the track position is taken from the
    // body.
    b.sBody.UpdateDerived();
    b.UpdateTrackPosition();
  }
  CBike& Lead() { return bikes_[0]; }

 private:
  CTrajectory line_;
  coColliInfo ground_ = {};
  stBikeEntry entries_[25] = {};
  CBike bikes_[25];
};

void BM_CpuLookahead24Ahead(benchmark::State& state) {
  Pack pack;
  CBike& b = pack.Lead();
  for (auto _ : state) {
    // Set again each time, so a value left by the previous look-ahead cannot carry over.
    b.fTargetSpeed = 1000.0f;
    b.CpuLookahead();
    benchmark::DoNotOptimize(b.fCpuLateral);
  }
}
BENCHMARK(BM_CpuLookahead24Ahead);

void BM_DriveCpu(benchmark::State& state) {
  Pack pack;
  CBike& b = pack.Lead();
  for (auto _ : state) {
    // Moves on as in a race, since DriveCpu looks ahead only on some ticks.
    ++g_raceLibrary.iTickCount;
    b.fTargetSpeed = 70.0f;
    b.DriveCpu();
    benchmark::DoNotOptimize(b.fThrottle);
  }
}
BENCHMARK(BM_DriveCpu);

}  // namespace

BENCHMARK_MAIN();
