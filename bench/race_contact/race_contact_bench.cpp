// The contacts of one tick on the generated circuit: a bike's body points against the ground
// and the walls, and the bike-to-bike walk of a pack of 25.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/circuit_track.h"

namespace {

constexpr int kPack = 25;

// The circuit's track and racing line with the sample bikes, as a race holds them.
struct Circuit {
  Circuit() {
    ResetRaceLibraryForTest();
    fixtures::UseSampleBikeTables();
    g_race.sRules.fMaxDamage = 1.0f;
    g_race.psScene = track.scene.get();
    SetTrackPaths(&track.line, nullptr, &track.finish, nullptr);
  }
  ~Circuit() { ResetTrackPaths(); }
  // Bike `b` at `distance` along the line, `offset` to its right, facing along it at `speed`.
  void Put(CBike& b, stBikeEntry& entry, float distance, float offset, float speed) {
    b.SetPlayer(&entry);
    stVector3 p, d;
    track.line.PointAt(distance, &p, &d);
    const stVector3 at = {p.x + d.z * offset, p.y, p.z - d.x * offset};
    b.PlaceOnGrid(0, &at, 1000.0f);
    b.sBody.vLinearMomentum = VecScale(d, speed * b.sBody.fMass);
    b.sBody.UpdateDerived();
    b.UpdateTrackPosition();
  }
  fixtures::CircuitTrack track;
};

void BM_BodyAndWallContact(benchmark::State& state) {
  Circuit c;
  stBikeEntry entry = {};
  CBike bike;
  c.Put(bike, entry, 100.0f, 0.0f, 50.0f);
  float d = 100.0f;
  for (auto _ : state) {
    // Riding on at 50 m/s: every point walks half a metre each time.
    d = std::fmod(d + 0.5f, c.track.line.Length());
    stVector3 at, dir;
    const float h = c.track.line.PointAt(d, &at, &dir);
    bike.sBody.vPosition = {at.x, at.y + 0.62f, at.z};
    bike.sBody.qOrientation = {std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f};
    bike.sBody.UpdateDerived();
    bike.vSavedPosition = bike.sBody.vPosition;
    bike.qSavedOrientation = bike.sBody.qOrientation;
    bike.sRaceLine.fDistance = d;
    bike.BodyContacts();
    benchmark::DoNotOptimize(bike.WallContact());
  }
}
BENCHMARK(BM_BodyAndWallContact);

// A pack of 25 in five rows of five, 0.9 m apart across and 1.5 m along: every bike walks
// the bikes ahead of it within 10 m, touching its neighbours.
void BM_CollideBikesPack(benchmark::State& state) {
  Circuit c;
  std::vector<stBikeEntry> entries(kPack);
  std::vector<CBike> bikes(kPack);
  for (int i = 0; i < kPack; ++i) {
    entries[i].iBike = i % kNumMakes;
    c.Put(bikes[i], entries[i], 100.0f + 1.5f * static_cast<float>(i / 5), 0.9f * static_cast<float>(i % 5 - 2), 40.0f);
  }
  for (int i = 0; i < kPack; ++i) bikes[i].psNext = &bikes[(i + 1) % kPack];
  for (auto _ : state) {
    for (CBike& b : bikes) b.sBody.vForce = b.sBody.vTorque = {};
    for (CBike& b : bikes) b.CollideBikes();
    benchmark::DoNotOptimize(bikes[0].sBody.vForce);
  }
  state.SetItemsProcessed(state.iterations() * kPack);
}
BENCHMARK(BM_CollideBikesPack);

}  // namespace

BENCHMARK_MAIN();
