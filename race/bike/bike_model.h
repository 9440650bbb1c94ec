#pragma once
// One make of bike as "Data\Bikes.dat" describes it, and the rules of "Data\Rules.dat".
#include <cstdint>

#include "race/vehicle/vehicle_records.h"

constexpr int kNumMakes = 6;

struct stBikeModel {
  char szName[16];
  char szModel[16];
  char szCockpitModel[16];
  std::int32_t iNumTextureFrames;
  float fMass;  // bike and rider
  float vInertia[3];  // about the body axes x (pitch), y (yaw), z (roll)
  float fAirDrag2;  // per unit speed; negative
  float fAirDrag1;  // negative
  stSuspensionModel sFront;
  stSuspensionModel sRear;
  stEngineModel sEngine;
  float afRakeMin, afRakeMax;
  float afTrailMin, afTrailMax;
  float afSteerDamperMin, afSteerDamperMax;
};
static_assert(sizeof(stBikeModel) == 652, "bike model");

struct stRules {
  float fBorderDistance;  // beyond the track's outer edge that counts as cutting
  float fSpeedCheck;      // fraction of the target speed above which a cut counts
  std::int32_t iNumShortcuts;
  float fMaxDamage;        // divisor of crash damage
  float fMaxEngineDamage;  // factor of the engine's own fMaxDamage
};
static_assert(sizeof(stRules) == 20, "rules");

extern const stStructDesc kBikeModelDesc;
extern const stStructDesc kRulesDesc;
