// One camera's frame: the tick steps of its 1/100 s and the per-frame flight, by mode, over a
// bike circling the generated circuit (terrain and ground queries on the real track), and a
// keyed camera's playback on the engine's curves.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/world/track/static_scene.h"
#include "race/bike/bike.h"
#include "race/camera/race_camera.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/circuit_track.h"
#include "tests/fixtures/race/null_engine.h"

namespace {

// Times a race camera in two ways. BM_CameraFrame moves a bike with Place, then runs two Steps and
// one Update in the mode given by the benchmark's argument; BM_KeyedPlayback fills twelve keys and
// runs Update alone, with no bike. Both call Prepare once before the loop and pass Update a
// ViewCamera, whose GetView answers with fixed parameters.
struct ViewCamera : fixtures::NullCamera {
  stCameraParams* GetView(stCameraParams* p) override {
    *p = {800.0f, -0.5f, 1.0f};
    return p;
  }
};

// Static, so the circuit is built on the first call only and its scene outlives all the modes'
// runs.
stStaticScene* Circuit() {
  static fixtures::CircuitTrack circuit;
  return circuit.scene.get();
}

// Along the main straight, weaving from wall to wall.
void Place(CBike& bike, int frame) {
  const float t = 0.02f * static_cast<float>(frame % 20000);
  const float h = 0.3f * std::sin(0.7f * t);
  // x stays within 14 m of the centre and z runs from 10 up to 490, jumping back every 16 s, which
  // is 800 frames.
  bike.sBody.vPosition = {14.0f * std::sin(0.5f * t), 0.0f, 10.0f + std::fmod(30.0f * t, 480.0f)};
  bike.sBody.mRotation = {{{std::cos(h), 0.0f, std::sin(h)}, {0.0f, 1.0f, 0.0f}, {-std::sin(h), 0.0f, std::cos(h)}}};
  bike.sBody.vVelocity = {30.0f * std::sin(h), 0.0f, 30.0f * std::cos(h)};
  bike.fSpeed = 30.0f;
  bike.fHeading = h;
  bike.fLean = 0.5f * std::sin(0.7f * t);
  bike.sRider.vPosition = bike.sBody.vPosition;
}

void BM_CameraFrame(benchmark::State& state) {
  ResetRaceLibraryForTest();
  g_race.psScene = Circuit();
  CBike bike;
  bike.dwFlags = 0x800;  // terrain avoidance on
  CRaceCamera camera;
  camera.eMode = static_cast<std::int32_t>(state.range(0));
  camera.fSpan = 100.0f;
  camera.Prepare();
  ViewCamera engineCamera;
  int frame = 0;
  for (auto _ : state) {
    Place(bike, frame++);
    const float p[3] = {bike.sBody.vPosition.x, bike.sBody.vPosition.y, bike.sBody.vPosition.z};
    // Two steps of 0.01 s make up the 0.02 s that Update is given; both see the same bike
    // position.
    camera.Step(p);
    camera.Step(p);
    camera.Update(nullptr, &engineCamera, &bike, static_cast<float>(frame % 100), 0.02f);
    benchmark::DoNotOptimize(camera.vPosition);
  }
  g_race.psScene = nullptr;
}
BENCHMARK(BM_CameraFrame)->DenseRange(0, 20);

void BM_KeyedPlayback(benchmark::State& state) {
  ResetRaceLibraryForTest();
  CRaceCamera camera;
  camera.eMode = kCameraKeyed;
  for (int k = 0; k < 12; ++k) {
    stCameraKey* key = camera.AddKey();
    *key = stCameraKey{};
    // Keys lie 0.5 rad apart on a circle of 60 m radius; the last, at 5.5 rad, stops short of
    // closing it.
    const float a = 0.5f * static_cast<float>(k);
    key->fSpeed = 15.0f;
    key->fFocalSpeed = 1.0f;
    key->fFocal = 0.8f + 0.02f * static_cast<float>(k);
    key->vPosition[0] = 60.0f * std::sin(a), key->vPosition[1] = 5.0f, key->vPosition[2] = 60.0f * std::cos(a);
  }
  ViewCamera engineCamera;
  camera.Prepare();
  for (auto _ : state) {
    // A finished sequence is rewound first, so Update has keys left to play in each iteration.
    if (camera.IsSequenceDone()) camera.Reset();
    camera.Update(nullptr, &engineCamera, nullptr, 0.0f, 0.02f);
    benchmark::DoNotOptimize(camera.vPosition);
  }
}
BENCHMARK(BM_KeyedPlayback);

}  // namespace
