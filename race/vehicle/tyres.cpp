/*
 * Loads the tyre records and prepares the grip, wear and slip values that the wheels read.
 * LoadTyres works on a local copy and replaces the shared table at the end, so a refused file
 * leaves the old tyres in place. The surfaces must be loaded first, since the lean limits multiply
 * their grip factors by the tyre's friction.
 */
#include <cmath>
#include <cstring>

#include "race/race_globals.h"
#include "race/vehicle/data_check.h"
#include "race/vehicle/wheel.h"

namespace {

constexpr const char* kTyresFile = "Data\\Tyres.dat";

bool CheckTyre(const stTyre& t, int i) {
  return CheckPositive(kTyresFile, i, "fB", t.fB) && CheckPositive(kTyresFile, i, "fC", t.fC) &&
         CheckPositive(kTyresFile, i, "fKcons", t.fKcons);
}

bool DeriveSlip(stTyre& t, int i) {
  for (int k = 0; k < kTyreSlipPoints; ++k) {
    // Inverts the force curve sin(C atan(B s)). For k = 10, C = 1.5 and B = 10, asin(0.5) / 1.5 is
    // 0.349, whose tangent over 10 gives a slip of 0.036.
    t.afSlip[k] = std::tan(std::asin(0.05f * static_cast<float>(k)) / t.fC) / t.fB;
    if (!CheckFinite(kTyresFile, i, "fC", t.afSlip[k])) return false;
  }
  return true;
}

bool IsRainTyre(int i) { return i == 4 || i == 9; }

void WetEdits(stTyre& t, int i) {
  t.fKgom *= 20.0f;
  t.fKcont *= 40.0f;
  if (IsRainTyre(i)) {
    t.fPiFact *= 10.0f;
    t.fKcons *= 1.2f;
  } else {
    t.faD2 *= 0.7f;
  }
}

// The front and rear dry tyres 0 and 5 sit between the soft and hard ones by the temperature.
void BlendDryTyres(stTyre* tyres) {
  // Temperatures that add up to 35 give f = 0, the cold tyre; 65 gives an even mix and 95 the hot
  // one.
  const float f = ((g_raceLibrary.fAirTemperature + g_raceLibrary.fTerrainTemperature) - 35.0f) / 60.0f;
  auto blend = [f](stTyre& to, const stTyre& hot, const stTyre& cold) {
    to.fTemperature = f * hot.fTemperature + (1.0f - f) * cold.fTemperature;
    to.fPiFact = f * hot.fPiFact + (1.0f - f) * cold.fPiFact;
  };
  blend(tyres[0], tyres[3], tyres[1]);
  blend(tyres[5], tyres[8], tyres[6]);
}

void LeanLimits(float friction, float* out) {
  // The tangent of the lean angle equals the friction: 1.0 allows 45 degrees.
  for (int j = 0; j < kNumSurfaces; ++j) out[j] = std::atan(g_race.asTerrains[j].fGripFactor * friction);
}

}  // namespace

bool LoadTyres() {
  stTyre tyres[kNumTyres];
  std::memcpy(tyres, g_race.asTyres, sizeof(tyres));
  if (!ReadRecords(kTyresFile, nullptr, tyres, sizeof(stTyre), kNumTyres, &kTyreDesc)) return false;
  for (int i = 0; i < kNumTyres; ++i)
    if (!CheckTyre(tyres[i], i) || !DeriveSlip(tyres[i], i)) return false;

  const bool wet = RaceIsWet();
  for (int i = 0; i < kNumTyres; ++i) {
    stTyre& t = tyres[i];
    t.fKcons = 1.0f / t.fKcons;
    if (wet)
      WetEdits(t, i);
    else if (IsRainTyre(i)) {
      t.fPiFact *= 10.0f;
      t.fKcons *= 1.5f;
    }
  }
  g_race.fTyreAmbientTemperature =
      ((g_raceLibrary.fAirTemperature + g_raceLibrary.fTerrainTemperature) - 65.0f) / 3.0f + 70.0f;
  if (!wet) BlendDryTyres(tyres);
  for (stTyre& t : tyres) LeanLimits(t.faD2, t.afLeanLimit);

  g_race.fCpuFriction = wet ? tyres[9].faD2 : tyres[5].faD2;
  LeanLimits(g_race.fCpuFriction, g_race.afCpuLeanLimit);
  if (wet) {
    // The extra 4% comes after the lean limits and the CPU friction are taken, so neither includes
    // it.
    tyres[4].faD2 *= 1.04f;
    tyres[9].faD2 *= 1.04f;
    g_race.fGripEasing = 0.03f;
  } else {
    g_race.fGripEasing = 0.03f * g_race.asTerrains[0].fGripFactor;
  }
  std::memcpy(g_race.asTyres, tyres, sizeof(tyres));
  return true;
}
