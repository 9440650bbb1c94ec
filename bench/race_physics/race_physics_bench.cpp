// Rigid-body steps and motion-profile steps per second: a race integrates up to 25 bikes and the
// moving props every tick, and the cameras step three profiles each.
#include <benchmark/benchmark.h>

#include "race/maths/motion_profile.h"
#include "race/physics/rigid_body.h"

namespace {

CRigidBody TumblingBody() {
  CRigidBody b;
  b.fMass = 250.0f;
  b.fInvMass = 1.0f / 250.0f;
  b.mInertia = {{{30.0f, 0.0f, 0.0f}, {0.0f, 40.0f, 0.0f}, {0.0f, 0.0f, 12.0f}}};
  b.mInvInertia = {{{1.0f / 30.0f, 0.0f, 0.0f}, {0.0f, 1.0f / 40.0f, 0.0f}, {0.0f, 0.0f, 1.0f / 12.0f}}};
  b.qOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
  b.vLinearMomentum = {0.0f, 0.0f, 250.0f * 40.0f};
  b.vAngularMomentum = {5.0f, -3.0f, 2.0f};
  b.vForce = {0.0f, -250.0f * 9.81f, 10.0f};
  b.vTorque = {1.0f, 0.5f, -2.0f};
  b.UpdateDerived();
  return b;
}

// 25 bodies stepped together, as one race tick steps its bikes.
void BM_RigidBodySteps(benchmark::State& state) {
  CRigidBody bodies[25];
  for (CRigidBody& b : bodies) b = TumblingBody();
  for (auto _ : state) {
    for (CRigidBody& b : bodies) b.Integrate();
    benchmark::DoNotOptimize(bodies);
  }
  state.SetItemsProcessed(state.iterations() * 25);
}
BENCHMARK(BM_RigidBodySteps);

// Profiles chasing a moving target in steps of 0.01 s, as a camera's aim point does.
void BM_MotionProfileSteps(benchmark::State& state) {
  CMotionProfile profiles[75];
  for (int i = 0; i < 75; ++i) profiles[i].fMaxAccel = 190.0f + i;
  float target = 0.0f;
  for (auto _ : state) {
    target += 0.37f;
    if (target > 50.0f) target = -50.0f;
    for (CMotionProfile& p : profiles) benchmark::DoNotOptimize(p.Step(target, 0.01f));
  }
  state.SetItemsProcessed(state.iterations() * 75);
}
BENCHMARK(BM_MotionProfileSteps);

}  // namespace
