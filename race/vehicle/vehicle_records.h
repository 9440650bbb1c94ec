#pragma once
// The tuning records of a bike's running gear as the data files hold them: the suspension and
// engine parts of a bike model ("Data\Bikes.dat"), the tyres ("Data\Tyres.dat") and the track's
// surfaces ("Terrains.dat"). Lengths in metres, masses in kilograms, engine speeds in rad/s.
#include <cstdint>

struct stStructDesc;

// One suspension of a bike model, with the ranges a setup may choose from.
struct stSuspensionModel {
  float fMass;     // unsprung mass
  float fInertia;  // wheel moment of inertia
  float vPivot[3];      // body coordinates
  float vDirection[3];
  float afKMin, afKMax;
  float afCompMin, afCompMax;
  float afReboundMin, afReboundMax;
  float afPreloadMin, afPreloadMax;
};
static_assert(sizeof(stSuspensionModel) == 64, "suspension model");

constexpr int kTorqueCurvePoints = 90;  // one per 20 rad/s

struct stEngineModel {
  float fIEngine;
  float fREngine;
  float fIPrim;
  float fISec;
  float fIWheel;
  float fRpmChangeUp;
  float fRpmChangeDown;
  float fRpmLimiter;
  float fMaxDamage;
  float fRpmDamageCheck;
  float fRpmDamageSub;
  float afCouple[kTorqueCurvePoints];  // relative torque
  float fMaxCouple;
  float afRGearsMin;
  float afRGearsMax;
  float afRFinalMin;
  float afRFinalMax;
};
static_assert(sizeof(stEngineModel) == 424, "engine model");

constexpr int kNumSurfaces = 7;
constexpr int kNumTyres = 10;  // 0-4 front, 5-9 rear; 4 and 9 for rain
constexpr int kTyreSlipPoints = 20;
constexpr int kTyreFileSize = 68;  // the part of stTyre the file holds

struct stTyre {
  char szName[16];
  float fB;  // stiffness factor of the force curve
  float fC;  // shape factor
  float faD1;  // grip per newton of load
  float faD2;  // grip at zero load
  float fSgom;
  float fKgom;
  float fKcont;
  float fKcons;  // wear resistance; its reciprocal once loaded
  float fPiFact;
  float fSpess;
  float fSpessLimit;
  float fSpessFactor;
  float fTemperature;
  // Derived at load.
  float afSlip[kTyreSlipPoints];  // slip at force levels 0, 0.05, ... 0.95
  float afLeanLimit[kNumSurfaces];
};
static_assert(sizeof(stTyre) == 176, "tyre");

struct stTerrain {
  float fGripFactor;
  float fFrequency;  // amplitude of the bump profile
  float fSlowerizerSlow;
  float fSlowerizerFast;
  float fSpeedThreshold;
  float fSlipperyFactor;
  float fBikeCrashGrip;
  float fWheelCrashGrip;
  float fSag;
};
static_assert(sizeof(stTerrain) == 36, "terrain");

extern const stStructDesc kSuspensionModelDesc;
extern const stStructDesc kEngineModelDesc;
extern const stStructDesc kTyreDesc;  // the 68 bytes of the file
extern const stStructDesc kTerrainDesc;
