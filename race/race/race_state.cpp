// The race's state snapshots: the full state (header and each racing bike's state record), the
// contact state (each racing bike's contact record, then the race block) and the input state.
#include <cmath>

#include "race/core/library_state.h"
#include "race/globals/state_bytes.h"
#include "race/race/race.h"
#include "race/race_globals.h"

using namespace state_bytes;

// The records carry no bike numbers: racing bikes follow one another in ascending order, so a
// snapshot can only be read back while the same bikes are racing. The result points just past the
// last byte written.
unsigned char* CRace::SaveFullState(unsigned char* out) {
  PutF32(out, g_raceLibrary.fRaceTime);
  PutI32(out + 4, g_raceLibrary.iTickCount);
  PutF32(out + 8, fNextCrashDraw);
  // Without settings the word is still written as 0, so the header keeps its layout.
  PutI32(out + 12, psSettings ? psSettings->bChequeredFlag : 0);
  out += kFullStateHeaderSize;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsRacing(i)) out = psBikes[i].SaveState(out);
  }
  return out;
}

// Works in two passes. The first walks the whole snapshot and only checks it, the second applies
// it, so a rejected snapshot gives null with the clock and the bikes as they were. The check steps
// by kBikeStateSize, which therefore has to match what LoadState consumes per bike.
const unsigned char* CRace::LoadFullState(const unsigned char* in) {
  const float raceTime = GetF32(in);
  const float nextDraw = GetF32(in + 8);
  // A NaN race time would stay NaN through each later addition of a tick, and Tick's comparison
  // with fNextCrashDraw would then be false for good.
  if (!std::isfinite(raceTime) || !std::isfinite(nextDraw)) return nullptr;
  const unsigned char* record = in + kFullStateHeaderSize;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsRacing(i)) continue;
    if (!CBike::CheckState(record, NumBikes())) return nullptr;
    record += kBikeStateSize;
  }
  // Going back in time stops the particle emitters, once the effects exist.
  g_raceLibrary.fRaceTime = raceTime;
  // SampleInputs and the pit release go by remainders of this count, so re-run ticks need it back
  // along with the time.
  g_raceLibrary.iTickCount = GetI32(in + 4);
  fNextCrashDraw = nextDraw;
  if (psSettings) psSettings->bChequeredFlag = GetI32(in + 12);
  in += kFullStateHeaderSize;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsRacing(i)) in = psBikes[i].LoadState(in);
  }
  // Cockpit views hide their bike again with the camera managers.
  return in;
}

// Gives pointers into the bike, so one list serves both saving and loading. An entry's place is
// its stored offset: vStrutDirection.x is entry 10, at byte 40. Raising kCarriedBikeFloats without
// adding an entry would leave a null pointer for the loops to dereference.
void CarriedBikeValues(CBike& b, float* out[kCarriedBikeFloats]) {
  float* v[kCarriedBikeFloats] = {&b.fBrake,           &b.fLeanOscillation,  &b.sFront.fLateralMass,
                                  &b.sFront.fSlideHeat, &b.sFront.fNormalForce, &b.sRear.fLateralMass,
                                  &b.sRear.fSlideHeat,  &b.sRear.fNormalForce,  &b.sEngine.fTorque,
                                  &b.sEngine.fDriveTorque,
                                  &b.sFront.vStrutDirection.x, &b.sFront.vStrutDirection.y, &b.sFront.vStrutDirection.z,
                                  &b.sFront.vForceBeforeTyre.x, &b.sFront.vForceBeforeTyre.y, &b.sFront.vForceBeforeTyre.z};
  for (int k = 0; k < kCarriedBikeFloats; ++k) out[k] = v[k];
}

unsigned char* CRace::SaveContactState(unsigned char* out) {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsRacing(i)) out = psBikes[i].SaveContactState(out);
  }
  // Both orders are written at their full kMaxBikes length whatever the number of bikes, which
  // keeps the offsets after them fixed.
  for (std::int32_t k = 0; k < kMaxBikes; ++k) PutI32(out + 4 * k, aiTrackOrder[k]);
  for (std::int32_t k = 0; k < kMaxBikes; ++k) PutI32(out + 4 * (kMaxBikes + k), aiStandings[k]);
  PutU32(out + 8 * kMaxBikes, g_race.sRandom.State());
  out += kRaceBlockHeaderSize;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsRacing(i)) continue;
    float* v[kCarriedBikeFloats];
    CarriedBikeValues(psBikes[i], v);
    for (int k = 0; k < kCarriedBikeFloats; ++k) PutF32(out + 4 * k, *v[k]);
    out += kCarriedBikeSize;
  }
  return out;
}

// `block` is the start of the race block, not of the snapshot. The two orders lie end to end, so
// one loop covers both. With no bikes the limit is 1, so that orders filled with 0 still pass.
bool CRace::CheckRaceBlock(const unsigned char* block) const {
  // Bike numbers outside the race would index past the bike array.
  const std::int32_t bikes = NumBikes() > 0 ? NumBikes() : 1;
  for (std::int32_t k = 0; k < 2 * kMaxBikes; ++k) {
    const std::int32_t n = GetI32(block + 4 * k);
    if (n < 0 || n >= bikes) return false;
  }
  const unsigned char* carried = block + kRaceBlockHeaderSize;
  // Treats the carried values of all racing bikes as one run of floats, which needs
  // kCarriedBikeSize to be 4 * kCarriedBikeFloats.
  for (std::int32_t k = 0; k < kCarriedBikeFloats * NumRacingBikes(); ++k) {
    if (!std::isfinite(GetF32(carried + 4 * k))) return false;
  }
  return true;
}

// The race block lies behind the contact records, so it is found by skipping one record per racing
// bike. It is checked before the first record is loaded, as nothing could be undone afterwards.
const unsigned char* CRace::LoadContactState(const unsigned char* in) {
  if (!CheckRaceBlock(in + kBikeContactStateSize * NumRacingBikes())) return nullptr;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsRacing(i)) in = psBikes[i].LoadContactState(in);
  }
  for (std::int32_t k = 0; k < kMaxBikes; ++k) aiTrackOrder[k] = GetI32(in + 4 * k);
  for (std::int32_t k = 0; k < kMaxBikes; ++k) aiStandings[k] = GetI32(in + 4 * (kMaxBikes + k));
  g_race.sRandom.SetState(GetU32(in + 8 * kMaxBikes));
  in += kRaceBlockHeaderSize;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsRacing(i)) continue;
    float* v[kCarriedBikeFloats];
    CarriedBikeValues(psBikes[i], v);
    for (int k = 0; k < kCarriedBikeFloats; ++k) *v[k] = GetF32(in + 4 * k);
    in += kCarriedBikeSize;
  }
  return in;
}

unsigned char* CRace::SaveInputState(unsigned char* out) {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsRacing(i)) continue;
    const stInputWord w = psBikes[i].GetInput();
    *out++ = w.bThrottle;
    *out++ = w.bBrake;
    *out++ = w.bSteer;
    *out++ = w.bButtons;
  }
  return out;
}

// Reads four bytes per racing bike in the order SaveInputState wrote them; three racing bikes take
// 12 bytes. There is no failure result here.
const unsigned char* CRace::LoadInputState(const unsigned char* in) {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsRacing(i)) continue;
    psBikes[i].SetInput({in[0], in[1], in[2], in[3]});
    in += 4;
  }
  return in;
}
