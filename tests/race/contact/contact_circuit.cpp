/*
 * Builds the circuit once per suite and, before each test, resets the race globals, connects them
 * to the circuit and the event recorder, and sets four bikes on the grid. The remaining helpers
 * turn a distance and offset on the racing line into world points, ground heights and bike poses.
 */
#include "tests/race/contact/contact_circuit.h"

#include <cmath>

#include "race/race_globals.h"
#include "race/rider/rider.h"

namespace contact_test {

fixtures::CircuitTrack* ContactOnCircuit::circuit_ = nullptr;

void ContactOnCircuit::SetUpTestSuite() {
  circuit_ = new fixtures::CircuitTrack;
  ASSERT_EQ(circuit_->error, "");
}

void ContactOnCircuit::TearDownTestSuite() { delete circuit_; }

void ContactOnCircuit::SetUp() {
  ResetRaceLibraryForTest();
  ResetTrackPaths();
  fixtures::UseSampleBikeTables();
  g_race.sRules.fMaxDamage = 1.0f;
  g_race.psScene = circuit_->scene.get();
  g_race.psEventSink = &race_;
  SetTrackPaths(&circuit_->line, nullptr, &circuit_->finish, nullptr);
  for (int i = 0; i < kBikes; ++i) {
    entries_[i].iBike = i % kNumMakes;
    bikes_[i].SetPlayer(&entries_[i]);
    const stVector3 at = LinePoint(100.0f + 10.0f * static_cast<float>(i), 0.0f);
    bikes_[i].PlaceOnGrid(i, &at, 1000.0f);
    bikes_[i].sRider.PlayAnimation(ANIM_RIDE_UPRIGHT);
  }
  race_.events.clear();
}

void ContactOnCircuit::TearDown() {
  ResetTrackPaths();
  ResetRaceLibraryForTest();
}

stVector3 ContactOnCircuit::LinePoint(float distance, float offset) const {
  stVector3 p, d;
  circuit_->line.PointAt(distance, &p, &d);
  // (d.z, -d.x) is the line's direction turned to its right: heading +z gives +x.
  return {p.x + d.z * offset, p.y, p.z - d.x * offset};
}

float ContactOnCircuit::LineHeading(float distance) const {
  stVector3 p;
  return circuit_->line.PointAt(distance, &p, nullptr);
}

float ContactOnCircuit::GroundAt(float x, float z) const {
  coColliInfo c = {};
  if (!_InitCollision(&c, circuit_->scene.get(), x, z)) return NAN;
  c.vPos.x = x;
  c.vPos.z = z;
  _CollisionDetect(&c);
  return c.vPos.y;
}

// Walks outwards in 1 cm steps for a side of 1 or -1 and returns the last offset with ground under
// it. Side must not be 0, since only missing ground ends the loop.
float ContactOnCircuit::EdgeOffset(float distance, float side) const {
  float o = 0.0f;
  for (;;) {
    const stVector3 p = LinePoint(distance, o + side * 0.01f);
    if (std::isnan(GroundAt(p.x, p.z))) return o;
    o += side * 0.01f;
  }
}

void ContactOnCircuit::Place(int i, float distance, float offset, float turn, stVector3 velocity) {
  CBike& b = bikes_[i];
  const stVector3 at = LinePoint(distance, offset);
  const float h = LineHeading(distance) + turn;
  b.sBody.vPosition = {at.x, GroundAt(at.x, at.z) + 0.62f, at.z};
  b.sBody.qOrientation = {std::cos(0.5f * h), 0.0f, std::sin(0.5f * h), 0.0f};
  // Momentum is the stored state; UpdateDerived must follow to bring velocity and rotation into
  // line with it and the new orientation.
  b.sBody.vLinearMomentum = VecScale(velocity, b.sBody.fMass);
  b.sBody.vAngularMomentum = {};
  b.sBody.UpdateDerived();
  for (coColliInfo& c : b.asContacts) c.pPolygon = nullptr;
  b.UpdateTrackPosition();
}

}  // namespace contact_test
