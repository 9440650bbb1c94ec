/*
 * Loads the bike models, the track's default setups and the race rules into g_race, and writes the
 * models back on request. Loaders read into local copies that begin with the current values, and
 * store them only after the checks pass, so a refused file leaves its target as it was. Models
 * come first because the fallback setups are worked out from their ranges; the track's own setups
 * then replace those if they can be read. The checks mostly protect later divisions.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/structfile/struct_file.h"
#include "engine/models/model/name_code.h"
#include "race/bike/bike.h"
#include "race/maths/race_reader.h"
#include "race/race_globals.h"
#include "race/vehicle/data_check.h"

// The last member stays 0 until LoadBikes fills it with the code made from the name.
stHandAnimation g_handAnimations[kNumHandAnimations] = {
    {"accellera", 1.0f, 0},   {"prendi_freno", 0.2f, 0}, {"premi_freno", 1.0f, 0}, {"lascia_freno", 0.2f, 0},
    {"prendi_friz", 0.2f, 0}, {"premi_friz", 1.0f, 0},   {"lascia_friz", 0.2f, 0},
};

namespace {

constexpr const char* kBikesFile = "Data\\Bikes.dat";
constexpr const char* kRulesFile = "Data\\Rules.dat";

float Mid(float low, float high) { return (low + high) * 0.5f; }

// Range ends the setup fractions divide by.
bool CheckRange(int i, const char* field, float low, float high) {
  // Only equal ends are refused, since their difference would be a zero divisor.
  return low != high || RefuseData(kBikesFile, i, field, "range ends must differ");
}

bool CheckSuspension(int i, const stSuspensionModel& s, const char* mass, const char* inertia) {
  return CheckPositive(kBikesFile, i, mass, s.fMass) && CheckPositive(kBikesFile, i, inertia, s.fInertia);
}

bool CheckEngine(int i, const stEngineModel& e) {
  const char* f = kBikesFile;
  // The chain stops at the first field that fails, so later ones are not looked at in that run.
  if (!(CheckPositive(f, i, "fIEngine", e.fIEngine) && CheckPositive(f, i, "fIPrim", e.fIPrim) &&
        CheckPositive(f, i, "fREngine", e.fREngine) && CheckPositive(f, i, "afRGearsMin", e.afRGearsMin) &&
        CheckPositive(f, i, "afRGearsMax", e.afRGearsMax) && CheckPositive(f, i, "afRFinalMin", e.afRFinalMin) &&
        CheckPositive(f, i, "afRFinalMax", e.afRFinalMax)))
    return false;
  // Above the limiter the engine reads the curve entry below it.
  const float top = 20.0f * static_cast<float>(kTorqueCurvePoints + 1);
  // The curve is stepped in units of 20: with 1000 points the limiter may be 20 up to, but not
  // including, 20020.
  return (e.fRpmLimiter >= 20.0f && e.fRpmLimiter < top) || RefuseData(f, i, "fRpmLimiter", "lies outside the torque curve");
}

bool CheckModel(int i, const stBikeModel& b) {
  return CheckPositive(kBikesFile, i, "fMass", b.fMass) && CheckPositive(kBikesFile, i, "vInertia", b.vInertia[0]) &&
         CheckPositive(kBikesFile, i, "vInertia", b.vInertia[1]) &&
         CheckPositive(kBikesFile, i, "vInertia", b.vInertia[2]) &&
         CheckSuspension(i, b.sFront, "sFront.fMass", "sFront.fInertia") &&
         CheckSuspension(i, b.sRear, "sRear.fMass", "sRear.fInertia") && CheckEngine(i, b.sEngine) &&
         CheckRange(i, "afRakeMin", b.afRakeMin, b.afRakeMax) && CheckRange(i, "afTrailMin", b.afTrailMin, b.afTrailMax);
}

bool CheckSetup(const char* file, int i, const stBikeSetup& s) {
  // Gear 0 is left out because its ratio is 0 in the fallback setup and would fail a positive
  // check.
  for (int g = 1; g <= 6; ++g)
    if (!CheckPositive(file, i, "afRGears", s.sEngine.afRGears[g])) return false;
  return CheckPositive(file, i, "fRFinal", s.sEngine.fRFinal);
}

// The setup of the middle of every range, with the gears spread evenly from first to sixth.
void FallbackSetup(const stBikeModel& b, stBikeSetup& s) {
  s.fRake = Mid(b.afRakeMin, b.afRakeMax);
  s.fTrail = Mid(b.afTrailMin, b.afTrailMax);
  s.fSteerDamper = Mid(b.afSteerDamperMin, b.afSteerDamperMax);
  const stSuspensionModel* models[2] = {&b.sFront, &b.sRear};
  stSuspensionSetup* setups[2] = {&s.sFront, &s.sRear};
  for (int k = 0; k < 2; ++k) {
    setups[k]->fK = Mid(models[k]->afKMin, models[k]->afKMax);
    setups[k]->fDampComp = Mid(models[k]->afCompMin, models[k]->afCompMax);
    setups[k]->fDampRebound = Mid(models[k]->afReboundMin, models[k]->afReboundMax);
    setups[k]->fPreload = Mid(models[k]->afPreloadMin, models[k]->afPreloadMax);
    setups[k]->fHelp = 0.0f;
  }
  s.sEngine.afRGears[0] = 0.0f;
  // First gear gets the minimum and sixth the maximum: with a range of 1.0 to 2.0, third is (2 *
  // 2.0 + 3 * 1.0) / 5 = 1.4.
  for (int g = 1; g <= 6; ++g)
    s.sEngine.afRGears[g] = (static_cast<float>(g - 1) * b.sEngine.afRGearsMax +
                             static_cast<float>(6 - g) * b.sEngine.afRGearsMin) / 5.0f;
  // Unlike the other values, the final ratio takes the upper end of its range.
  s.sEngine.fRFinal = b.sEngine.afRFinalMax;
}

bool ReadDefaultSetups(const char* track, stBikeSetup* setups) {
  char path[64];
  std::snprintf(path, sizeof(path), "Data\\Tracks\\%s\\Default.set", track);
  stBikeSetup read[kNumMakes];
  // Starting from the fallback setups means anything the reader leaves untouched keeps a usable
  // value.
  std::memcpy(read, setups, sizeof(read));
  if (!ReadRecords(path, nullptr, read, sizeof(stBikeSetup), kNumMakes, &kBikeSetupDesc)) return false;
  for (int i = 0; i < kNumMakes; ++i)
    if (!CheckSetup(path, i, read[i])) return false;
  // One bad record refuses the whole set, so track setups and fallbacks are never mixed by make.
  std::memcpy(setups, read, sizeof(read));
  return true;
}

}  // namespace

bool LoadBikes(const char* track) {
  stBikeModel models[kNumMakes];
  std::memcpy(models, g_race.asBikeModels, sizeof(models));
  if (!ReadRecords(kBikesFile, nullptr, models, sizeof(stBikeModel), kNumMakes, &kBikeModelDesc)) return false;
  for (int i = 0; i < kNumMakes; ++i)
    if (!CheckModel(i, models[i])) return false;
  std::memcpy(g_race.asBikeModels, models, sizeof(models));

  for (int i = 0; i < kNumMakes; ++i) FallbackSetup(models[i], g_race.asDefaultSetups[i]);
  const bool setups = ReadDefaultSetups(track, g_race.asDefaultSetups);
  for (stHandAnimation& a : g_handAnimations) a.iCode = NameToCode(a.szName);
  // False can also mean that only the track's setups failed; by then the new models, the fallback
  // setups and the animation codes are in place.
  return setups;
}

bool LoadRules(const char* section) {
  stRules rules = g_race.sRules;
  if (!ReadRecords(kRulesFile, section, &rules, sizeof(rules), 1, &kRulesDesc)) return false;
  // AddDamage divides by this value, so zero must not get through.
  if (!CheckPositive(kRulesFile, 0, "fMaxDamage", rules.fMaxDamage)) return false;
  g_race.sRules = rules;
  // RaceChecks reads this separate copy for the engine limit, so it has to be renewed along with
  // the rules.
  g_race.fMaxEngineDamage = rules.fMaxEngineDamage;
  return true;
}

bool SaveBikes() {
  // The reader writes into a hidden file and renames it over the old one when it closes.
  CStructFile& writer = RaceReader();
  const int slot = writer.OpenWrite(kBikesFile, 2);
  if (slot < 0) return false;
  // Records go out in array order, the same order by which LoadBikes matches them to makes.
  for (const stBikeModel& b : g_race.asBikeModels) writer.Write(slot, &b, &kBikeModelDesc, 0);
  writer.Close(slot);
  return true;
}
