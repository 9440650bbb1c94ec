// Per-tick costs of the racing line, the wheels and the engine. A race of 25 bikes at 100 ticks
// a second within 1/200 of 10 ms leaves about 2 us per bike and tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/world/track/collision.h"
#include "race/physics/rigid_body.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "race/vehicle/engine.h"
#include "race/vehicle/wheel.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"

namespace {

// A closed line of 6 km in 300 segments: straights and bends of 20 m, one full turn in all.
CTrajectory SixKilometres() {
  std::vector<fixtures::CircuitParams::Piece> pieces;
  // About 0.0628 rad for each bend, which makes its radius 20 / 0.0628, or about 318 m.
  const float turn = 2.0f * 3.14159265f / 100.0f;  // 100 bends of 20 m make one full turn
  // Pieces 2, 5, 8 up to 299 are the 100 bends; radius 0 marks a straight.
  for (int i = 0; i < 300; ++i) pieces.push_back({20.0f, i % 3 == 2 ? 20.0f / turn : 0.0f});
  CTrajectory t;
  t.SetSegments(fixtures::ChainSegments(pieces));
  t.Build(nullptr, nullptr);
  return t;
}

void BM_Project(benchmark::State& state) {
  const CTrajectory t = SixKilometres();
  std::vector<stVector3> points;
  for (int i = 0; i < 1024; ++i) {
    stVector3 p, d;
    // The last point lies at 1023 * 5.86 = 5995 m, so the samples cover almost the whole 6000 m
    // line without passing its end.
    t.PointAt(5.86f * static_cast<float>(i), &p, &d);
    // (d.z, -d.x) is perpendicular to the direction in the ground plane, so the query points lie
    // beside the line rather than on it.
    points.push_back({p.x + 3.0f * d.z, 0.0f, p.z - 3.0f * d.x});
  }
  std::size_t i = 0;
  stPathProjection out;
  for (auto _ : state) {
    // The mask wraps the index only because there are exactly 1024 points, a power of two.
    benchmark::DoNotOptimize(t.Project(points[i++ & 1023], &out));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Project);

void BM_BuildProfiles(benchmark::State& state) {
  CTrajectory t = SixKilometres();
  const stAiRecord a = {1.0f, 1.0f, 0, 0, 0};
  const stAiRecord b = {1.1f, 1.2f, 0, 0, 0};
  for (auto _ : state) {
    t.Build(&a, &b);
    benchmark::DoNotOptimize(t.PerMetre().data());
  }
}
BENCHMARK(BM_BuildProfiles)->Unit(benchmark::kMillisecond);

void BM_WheelStep(benchmark::State& state) {
  ResetRaceLibraryForTest();
  const std::vector<stTerrain> terrains = fixtures::SampleTerrains();
  // std::copy checks no bounds, so the sample lists must not be longer than the arrays in g_race.
  std::copy(terrains.begin(), terrains.end(), g_race.asTerrains);
  const std::vector<stTyre> tyres = fixtures::SampleTyres();
  std::copy(tyres.begin(), tyres.end(), g_race.asTyres);
  // Gives each tyre a linear slip table, 0.01 per point, and inverts fKcons in place. It must run
  // once after the copy: a second pass would turn fKcons back.
  for (stTyre& t : g_race.asTyres) {
    for (int k = 0; k < kTyreSlipPoints; ++k) t.afSlip[k] = 0.01f * static_cast<float>(k);
    t.fKcons = 1.0f / t.fKcons;
  }
  g_race.fCpuFriction = 1.35f;
  g_race.fGripEasing = 0.03f;
  const stBikeModel model = fixtures::SampleBikes()[0];
  const stBikeSetup setup = fixtures::SampleSetups()[0];
  CRigidBody body;
  body.fMass = model.fMass;
  body.fInvMass = 1.0f / model.fMass;
  body.qOrientation = {1, 0, 0, 0};
  // Momentum is 40 times the mass, so with the inverse mass above the body moves at 40 along z.
  body.vLinearMomentum = {0.0f, 0.0f, 40.0f * model.fMass};
  coColliInfo ground = {};
  ground.vNormal = {0.0f, 1.0f, 0.0f};
  CWheel rear;
  rear.SetSuspensionModel(&model.sRear);
  rear.Setup(&setup.sRear, WHEEL_TEMPERATURE, 0.0f, 0.0f);
  // Update takes no body, so the wheel works on the body and ground handed over here.
  rear.Reset(&body, &ground);
  // The rim speed equals the body's 40, so the wheel starts out rolling without slip.
  rear.fAngularSpeed = 40.0f / kWheelRadius;
  float t = 0.0f;
  for (auto _ : state) {
    // Height swings between 0.58 and 0.60, which keeps the suspension load changing from step to
    // step.
    body.vPosition = {0.0f, 0.62f - 0.03f + 0.01f * std::sin(t), 0.0f};
    body.UpdateDerived();
    // Cleared each step, or the forces of earlier iterations would stay in the sums.
    body.vForce = body.vTorque = {};
    rear.fAppliedForce = 900.0f;
    // The last argument grows by 40 * 0.01 = 0.4 per step, the way covered in one tick at this
    // speed.
    rear.Update({0, 0, 0}, 0.0f, 40.0f * t);
    t += 0.01f;
    benchmark::DoNotOptimize(body.vForce);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WheelStep);

void BM_EngineStep(benchmark::State& state) {
  ResetRaceLibraryForTest();
  g_race.fMaxEngineDamage = 1.0f;
  const stBikeModel model = fixtures::SampleBikes()[0];
  stBikeSetup setup = fixtures::SampleSetups()[0];
  setup.sEngine.fEngine = 1.0f;
  CBikeEngine engine;
  engine.SetModel(model.sEngine);
  engine.SetGearing(&setup.sEngine, ENGINE_AUTOMATIC | ENGINE_DAMAGE);
  float wheel = 20.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.DriveTorque(0.9f));
    engine.Shift(100.0f);
    // Sweeps from 20 to 290 in about 900 steps and then drops back to 20, so that the engine is
    // stepped over the whole range again and again.
    wheel = wheel > 290.0f ? 20.0f : wheel + 0.3f;
    engine.UpdateSpeed(wheel * 1.0752688f);
    engine.fDamage = 0.0f;  // keep it running
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineStep);

}  // namespace
