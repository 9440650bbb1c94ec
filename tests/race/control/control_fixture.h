#pragma once
// A bike on an oval of two 1000 m straights and two half circles of 50 m (the racing line
// heads +z from the origin; usable edges 5 m, track edges 6 m either side), with the sample
// bike data and a lean limit of 1.2 rad on every surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"

namespace control_test {

constexpr float kPi = 3.14159265358979f;

inline stQuaternion Heading(float h) { return {std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f}; }

class RiderOnOval : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    ResetTrackPaths();
    const std::vector<stBikeModel> bikes = fixtures::SampleBikes();
    const std::vector<stBikeSetup> setups = fixtures::SampleSetups();
    std::copy(bikes.begin(), bikes.end(), g_race.asBikeModels);
    std::copy(setups.begin(), setups.end(), g_race.asDefaultSetups);
    SetLeanLimit(1.2f);
    line_.SetSegments(fixtures::ChainSegments({{1000.0f, 0.0f}, {50.0f * kPi, 50.0f}, {1000.0f, 0.0f}, {50.0f * kPi, 50.0f}}));
    line_.Build(nullptr, nullptr);
    line_.PerMetre().assign(static_cast<std::size_t>(line_.NumPerMetre()), stPerMetre{50.0f, 60.0f, 5.0f, 5.0f, 6.0f, 6.0f});
    SetTrackPaths(&line_, nullptr, nullptr, nullptr);
    g_raceLibrary.fRaceTime = 30.0f;
    g_raceLibrary.iTickCount = 1;  // not a look-ahead tick
    g_raceLibrary.fCpuFactor = 1.0f;
    ground_[0].iSurface = ground_[1].iSurface = 0;
  }
  void TearDown() override { ResetTrackPaths(); }

  static void SetLeanLimit(float limit) {
    for (float& l : g_race.afCpuLeanLimit) l = limit;
    for (stTyre& t : g_race.asTyres)
      for (float& l : t.afLeanLimit) l = limit;
  }
  // A CPU rider (or a human with `controls`) of make 1 as bike `number`.
  void Make(CBike& b, stBikeEntry& e, int number, stPlayerControls* controls = nullptr) {
    e = {};
    e.iBike = 1;
    e.psPlayer = controls;
    b.SetPlayer(&e);
    b.iNumber = number;
    b.SetAutopilot(controls == nullptr);
    b.sFront.psGround = &ground_[0];
    b.sRear.psGround = &ground_[1];
    b.sFront.fAdhesion = b.sRear.fAdhesion = 1.0f;
    b.sEngine.fClutch = 1.0f;
  }
  // The bike at `distance` along the line, `offset` to its right, heading along it plus `turn`,
  // moving at `speed`; the track position as the tick's first step leaves it.
  void Place(CBike& b, float distance, float offset, float speed, float turn = 0.0f) {
    stVector3 p, d;
    const float h = line_.PointAt(distance, &p, &d);
    b.sBody.vPosition = {p.x + d.z * offset, 0.6f, p.z - d.x * offset};
    b.sBody.qOrientation = Heading(h + turn);
    b.sBody.UpdateDerived();
    b.sBody.vLinearMomentum = VecScale(Forward(h + turn), speed * b.sBody.fMass);
    b.sBody.UpdateDerived();
    b.UpdateTrackPosition();
  }
  static stVector3 Forward(float h) { return {std::sin(h), 0.0f, std::cos(h)}; }

  CTrajectory line_;
  coColliInfo ground_[2] = {};
};

}  // namespace control_test
