#pragma once
// Bikes on the generated circuit with the real collision functions, for the contact tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "race/bike/bike.h"
#include "race/dunvik.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/circuit_track.h"
#include "tests/fixtures/race/recording_race.h"

namespace contact_test {

constexpr float kPi = 3.14159265358979f;

using fixtures::RecordingRace;

constexpr int kBikes = 4;

// The circuit's track and racing line, four CPU bikes on the grid and the sample bike data.
class ContactOnCircuit : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Puts bike i at `distance` along the racing line, `offset` to its right, turned by `turn`
  // from the line's heading, standing on its wheels, moving with `velocity`; then runs its
  // track-position step (the tick's start pose, accumulators cleared).
  void Place(int i, float distance, float offset, float turn = 0.0f, stVector3 velocity = {});
  // Lateral offset of the track's right (side > 0) or left edge at a distance along the line.
  float EdgeOffset(float distance, float side) const;
  // The world point at `offset` to the right of the racing line at `distance`.
  stVector3 LinePoint(float distance, float offset) const;
  float LineHeading(float distance) const;
  // Height of the ground under (x, z); NaN off the track.
  float GroundAt(float x, float z) const;

  static fixtures::CircuitTrack* circuit_;
  RecordingRace race_;
  stBikeEntry entries_[kBikes] = {};
  stPlayerControls human_ = {};
  CBike bikes_[kBikes];
};

}  // namespace contact_test
