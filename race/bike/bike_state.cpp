// The bike's state snapshots: the 300-byte state record (replay and ghost files store it as it
// is, so its layout is fixed), the contact record that keeps a re-simulated tick on the same
// polygons, and the input word.
#include <cmath>
#include <cstring>

#include "race/bike/bike.h"
#include "race/bike/bike_state.h"
#include "race/globals/stored_contact.h"
#include "race/globals/state_bytes.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"

// The engine, the wheels and the projections write their words in host order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored records are little-endian");

using namespace state_bytes;

namespace {

// Offsets of stBikeState.
enum : int {
  // Byte offsets, one 4-byte word per value. The body takes 52 bytes from 4, the engine 24, each
  // wheel 32 and the rider the rest. Moving one breaks stored files.
  kFlags = 0,
  kBody = 4,
  kLeanTarget = 56,
  kPosture = 60,
  kSteerAngle = 64,
  kSteerRate = 68,
  kDamage = 72,
  kLineKeeping = 76,
  kPitTimer = 80,
  kStopGoTimer = 84,
  kShortcuts = 88,
  kRejoinTime = 92,
  kRival = 96,
  kSpareZeros = 100,
  kLookAhead = 104,
  kCpuLateral = 108,
  kRaceLine = 112,
  kPitLine = 120,
  kPrevLineDistance = 128,
  kWobbleTimer = 132,
  kWeavePhase = 136,
  kThrottle = 140,
  kLaps = 144,
  kLapCounter = 148,
  kLapTime = 152,
  kMaxRaceDistance = 156,
  kLastCelebration = 160,
  kEngine = 164,
  kFrontWheel = 188,
  kRearWheel = 220,
  kRider = 252,
};
static_assert(kRider + kRiderStateSize == kStoredBikeStateSize, "state record");

// These bits belong to whoever is watching, not to the race: SaveState strips them and LoadState
// keeps the bike's current ones.
constexpr std::uint32_t kViewBits = BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA;
constexpr int kEngineGear = kEngine + 8;

// Word offsets of stBikeState holding i32 or flag words; every other word is an f32.
bool IsWholeWord(int offset) {
  // An integer's bits can look like a non-finite float: a rival of -1 is 0xFFFFFFFF, which reads
  // as NaN. Such words must skip the finiteness check in CheckState.
  switch (offset) {
    case kFlags: case kShortcuts: case kRival: case kSpareZeros: case kRaceLine: case kPitLine:
    case kLaps: case kLapCounter: case kEngine: case kEngineGear: case kFrontWheel: case kRearWheel:
    case kRider + kRiderAnimation:
      return true;
    default:
      return false;
  }
}

// Segment 0 passes even without a path. Otherwise the number must lie inside the path: with 10
// segments, 1 to 9 are accepted.
bool SegmentFits(std::int32_t segment, const CTrajectory* path) {
  const std::int32_t count = path ? std::int32_t(path->Segments().size()) : 0;
  return segment == 0 || (segment > 0 && segment < count);
}

}  // namespace

// Checks a record without changing the bike. Non-finite floats and numbers that later serve as an
// index or select a gear, animation or segment are refused here, before LoadState writes anything.
bool CBike::CheckState(const unsigned char* in, std::int32_t numBikes) {
  for (int offset = 4; offset < int(kStoredBikeStateSize); offset += 4) {
    if (!IsWholeWord(offset) && !std::isfinite(GetF32(in + offset))) return false;
  }
  const std::int32_t rival = GetI32(in + kRival);
  // -1 stands for no rival.
  if (rival < -1 || rival >= numBikes) return false;
  const std::int32_t gear = GetI32(in + kEngineGear);
  if (gear < 0 || gear > 6) return false;
  const std::int32_t animation = GetI32(in + kRider + kRiderAnimation);
  if (animation < 0 || animation >= kNumAnimations) return false;
  return SegmentFits(GetI32(in + kRaceLine), g_trackPaths.psRacingLine) &&
         SegmentFits(GetI32(in + kPitLine), g_trackPaths.psPitLine);
}

// Writes one fixed-size record and returns the position just after it, so records can be written
// back to back.
unsigned char* CBike::SaveState(unsigned char* out) {
  PutU32(out + kFlags, dwFlags & ~kViewBits);
  float body[CRigidBody::kStateFloats];
  sBody.GetState(body);
  for (int i = 0; i < CRigidBody::kStateFloats; ++i) PutF32(out + kBody + 4 * i, body[i]);
  // Written to consecutive words from kLeanTarget, so the order must match the offsets and the
  // assignments in LoadControls.
  const float controls[] = {fLeanTarget, fPosture,     sSteering.fPos, sSteering.fVel, fDamage,
                            fLineKeeping, fPitTimer,   fStopGoTimer};
  for (int i = 0; i < 8; ++i) PutF32(out + kLeanTarget + 4 * i, controls[i]);
  PutI32(out + kShortcuts, iShortcuts);
  PutF32(out + kRejoinTime, fRejoinTime);
  // A pointer would mean nothing in a file, so the rival is stored by number and looked up again
  // on loading.
  PutI32(out + kRival, psRival ? psRival->iNumber : -1);
  PutU32(out + kSpareZeros, 0);
  PutF32(out + kLookAhead, fLookAhead);
  PutF32(out + kCpuLateral, fCpuLateral);
  sRaceLine.Save(out + kRaceLine);
  sPitLine.Save(out + kPitLine);
  const float track[] = {fPrevLineDistance, fWobbleTimer, fWeavePhase, fThrottle};
  for (int i = 0; i < 4; ++i) PutF32(out + kPrevLineDistance + 4 * i, track[i]);
  // A bike without an entry stores zeros for laps and lap time, which keeps the layout the same.
  PutI32(out + kLaps, psEntry ? psEntry->iLaps : 0);
  PutI32(out + kLapCounter, iLap);
  PutF32(out + kLapTime, psEntry ? psEntry->fLapTime : 0.0f);
  PutF32(out + kMaxRaceDistance, fMaxRaceDistance);
  PutF32(out + kLastCelebration, fLastCelebration);
  sEngine.SaveState(out + kEngine);
  // The shift flag is cleared by per-frame code: stored, it would tie the bytes to frame timing.
  PutU32(out + kEngine, GetU32(out + kEngine) & ~std::uint32_t{ENGINE_SHIFTED});
  sFront.SaveState(out + kFrontWheel);
  sRear.SaveState(out + kRearWheel);
  sRider.SaveState(out + kRider);
  return out + kStoredBikeStateSize;
}

const unsigned char* CBike::LoadState(const unsigned char* in) {
  // Refused before the first write, so after a null result the bike still has its old state.
  if (!CheckState(in, g_race.iNumBikes)) return nullptr;
  dwFlags = (dwFlags & kViewBits) | (GetU32(in + kFlags) & ~kViewBits);
  sSkidTrail.Forget();  // no mark joins the old position to the new one
  LoadBody(in + kBody);
  LoadControls(in);
  if (psEntry) {
    psEntry->iLaps = GetI32(in + kLaps);
    psEntry->fLapTime = GetF32(in + kLapTime);
  }
  // The record has this flag cleared, so the live value is set aside and put back after the engine
  // loads.
  const std::uint32_t shifted = sEngine.dwFlags & ENGINE_SHIFTED;
  sEngine.LoadState(in + kEngine);
  sEngine.dwFlags = (sEngine.dwFlags & ~std::uint32_t{ENGINE_SHIFTED}) | shifted;
  sFront.LoadState(in + kFrontWheel);
  sRear.LoadState(in + kRearWheel);
  sRider.LoadState(in + kRider);
  // The old polygons belong to the position before the load. LoadContactState can fill them again,
  // so it has to run after this.
  for (auto& contact : asContacts) contact.pPolygon = nullptr;
  SetVisible((dwFlags & BIKE_RETIRED) == 0);
  return in + kStoredBikeStateSize;
}

void CBike::LoadBody(const unsigned char* in) {
  float body[CRigidBody::kStateFloats];
  for (int i = 0; i < CRigidBody::kStateFloats; ++i) body[i] = GetF32(in + 4 * i);
  sBody.SetState(body);
  // The stored floats are the body's basic state; the values derived from them must be recomputed
  // or they would describe the old one.
  sBody.UpdateDerived();
}

void CBike::LoadControls(const unsigned char* in) {
  fLeanTarget = GetF32(in + kLeanTarget);
  fPosture = GetF32(in + kPosture);
  sSteering.fPos = GetF32(in + kSteerAngle);
  sSteering.fVel = GetF32(in + kSteerRate);
  fDamage = GetF32(in + kDamage);
  fLineKeeping = GetF32(in + kLineKeeping);
  fPitTimer = GetF32(in + kPitTimer);
  fStopGoTimer = GetF32(in + kStopGoTimer);
  iShortcuts = GetI32(in + kShortcuts);
  fRejoinTime = GetF32(in + kRejoinTime);
  const std::int32_t rival = GetI32(in + kRival);
  // The number becomes a pointer into the race's bikes; -1 becomes null.
  psRival = (rival >= 0 && rival < g_race.iNumBikes) ? &g_race.psBikes[rival] : nullptr;
  fLookAhead = GetF32(in + kLookAhead);
  fCpuLateral = GetF32(in + kCpuLateral);
  sRaceLine.Load(in + kRaceLine);
  sPitLine.Load(in + kPitLine);
  fPrevLineDistance = GetF32(in + kPrevLineDistance);
  fWobbleTimer = GetF32(in + kWobbleTimer);
  fWeavePhase = GetF32(in + kWeavePhase);
  fThrottle = GetF32(in + kThrottle);
  iLap = GetI32(in + kLapCounter);
  fMaxRaceDistance = GetF32(in + kMaxRaceDistance);
  fLastCelebration = GetF32(in + kLastCelebration);
}

// Writes the rider's contact and then the bike's, each call returning the advanced position.
// LoadContactState reads in the same order, so the two must change together.
unsigned char* CBike::SaveContactState(unsigned char* out) {
  out = sRider.SaveContact(out);
  for (const auto& contact : asContacts) out = EncodeContactInfo(contact, out);
  return out;
}

const unsigned char* CBike::LoadContactState(const unsigned char* in) {
  in = sRider.LoadContact(in);
  // Decodes into the array in place, replacing the null polygons that LoadState left.
  for (auto& contact : asContacts) in = DecodeContactInfo(in, &contact);
  return in;
}
