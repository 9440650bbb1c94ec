// Bike against bike, and a bike's front wheel against a fallen rider.
#include <cmath>

#include "race/contact/contact.h"
#include "race/contact/contact_geometry.h"
#include "race/core/library_state.h"
#include "race/maths/motion_profile.h"
#include "race/race_globals.h"

using namespace contact;

namespace {

constexpr float kLookAhead = 10.0f;      // bikes further ahead along the line are not looked at
constexpr float kNearSq = 4.0f;          // only bikes within 2 m
constexpr float kHalfLength = 0.8f;      // each bike a segment of +-0.8 m along its forward axis
constexpr float kTouchPush = -2000.0f;   // touching without closing
constexpr float kClosingGain = 50.0f;
constexpr float kBikeCrash = 100000.0f;
constexpr float kBikeDamage = 0.0000005f;
constexpr float kSideBySide = 1.0f;      // along the line: their lateral targets split
constexpr float kSplit = 0.2f;
constexpr float kContactWobble = 0.5f;
constexpr int kMaxRing = 64;             // the ring of next bikes is walked at most this far

constexpr float kRiderMinSpeed = 2.0f;
constexpr float kRiderMass = 80.0f;
constexpr float kRiderStop = 66.66667f;  // 1 / 0.015
constexpr float kRiderKick = 1.05f;
constexpr float kRiderFast = 41.666668f;  // 150 km/h
constexpr float kRiderMedium = 13.888889f;  // 50 km/h
constexpr std::int32_t kAnimLyingHit = 91;
constexpr std::int32_t kAnimHitFront = 93;
constexpr std::int32_t kAnimHitBack = 94;
constexpr std::int32_t kAnimGestureA = 34;
constexpr std::int32_t kAnimGestureB = 35;

bool NoContact(const CBike& b) { return b.psEntry && (b.psEntry->dwFlags & ENTRY_NO_CONTACT); }

bool Boarding(std::int32_t anim) { return anim == ANIM_BOARD_RIGHT || anim == ANIM_BOARD_LEFT; }

stVector3 ForwardAxis(const CBike& b) {
  const stMatrix3& m = b.sBody.mRotation;
  return {m.m[0][2], m.m[1][2], m.m[2][2]};
}

struct Segment {
  stVector3 a, b;
};

Segment BikeSegment(const CBike& bike) {
  const stVector3 half = VecScale(ForwardAxis(bike), kHalfLength);
  return {VecSub(bike.sBody.vPosition, half), VecAdd(bike.sBody.vPosition, half)};
}

// The point of segment s nearest to p (parameter clamped to the segment) when it lies within
// the contact distance.
bool Touches(const stVector3& p, const Segment& s, stVector3* at) {
  float t = SegmentParameter(p, s.a, s.b);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const stVector3 q = VecAdd(s.a, VecScale(VecSub(s.b, s.a), t));
  if (!(VecLengthSq(VecSub(p, q)) < kBikeContactDistance * kBikeContactDistance)) return false;
  *at = q;
  return true;
}

// The contact point of two bikes: this bike's ends against the other's segment, then the
// other's ends against this one's.
bool ContactPoint(const CBike& own, const CBike& other, stVector3* c) {
  const Segment s = BikeSegment(own), o = BikeSegment(other);
  return Touches(s.b, o, c) || Touches(s.a, o, c) || Touches(o.b, s, c) || Touches(o.a, s, c);
}

// Unit vector from one bike to the other; bikes at one point push along this bike's side axis.
stVector3 Separation(const CBike& own, const CBike& other) {
  stVector3 n = VecSub(other.sBody.vPosition, own.sBody.vPosition);
  if (VecLengthSq(n) > 0.0f) {
    VecNormalise(n);
    return n;
  }
  const stMatrix3& m = own.sBody.mRotation;
  return {m.m[0][0], m.m[1][0], m.m[2][0]};
}

void Push(CBike& bike, const stVector3& at, const stVector3& f) {
  VecAddTo(bike.sBody.vForce, f);
  VecAddTo(bike.sBody.vTorque, VecCross(VecSub(at, bike.sBody.vPosition), f));
}

float AheadOnLine(const CBike& own, const CBike& other) {
  float d = other.sRaceLine.fDistance - own.sRaceLine.fDistance;
  if (d < 0.0f) d += RacingLineLength();
  return d;
}

// The lying rider's animation after a hit at `speed`.
std::int32_t RiderHitAnimation(std::int32_t anim, float speed) {
  if (speed > kRiderFast) return ANIM_CRASH_HIGH;
  if ((AnimationEntry(anim).dwFlags & ANIM_ON_FOOT) && anim != kAnimLyingHit) return kAnimLyingHit;
  if (!(speed > kRiderMedium)) return anim;
  switch (anim) {
    case 14: case 26: case 30: case 40: case 47: case 51: return kAnimHitFront;
    case 18: case 22: case 28: case 42: case 44: case 49: return kAnimHitBack;
    default: return ANIM_CRASH_SIDE;
  }
}

}  // namespace

void CBike::CollideBikes() {
  if (IsOut() || NoContact(*this)) return;
  int steps = 0;
  for (CBike* other = psNext; other && other != this && steps < kMaxRing; other = other->psNext, ++steps) {
    if (AheadOnLine(*this, *other) > kLookAhead) return;
    if (other->IsOut() || NoContact(*other)) continue;
    if (VecLengthSq(VecSub(other->sBody.vPosition, sBody.vPosition)) > kNearSq) continue;
    stVector3 c;
    if (!ContactPoint(*this, *other, &c)) continue;
    const stVector3 n = Separation(*this, *other);
    const float h = VecDot(n, VecSub(other->sBody.vLinearMomentum, sBody.vLinearMomentum));
    const float size = h >= 0.0f ? kTouchPush : kClosingGain * h;
    Push(*this, c, VecScale(n, size));
    Push(*other, c, VecScale(n, -size));
    const float force = std::fabs(size);
    afPeakContactForce[2] = std::fmax(afPeakContactForce[2], force);
    other->afPeakContactForce[2] = std::fmax(other->afPeakContactForce[2], force);
    if (force > kBikeCrash) CrashTogether(*other);
    AddDamage(force * kBikeDamage);
    other->AddDamage(force * kBikeDamage);
    if (AheadOnLine(*this, *other) < kSideBySide || AheadOnLine(*other, *this) < kSideBySide)
      SplitLateralTargets(*other);
    if (IsHuman() != other->IsHuman()) Provoke(IsHuman() ? *other : *this);
    stContactEvent e = {iNumber, other->iNumber};
    SendEvent(BIKE_EVENT_CONTACT, &e);
  }
}

void CBike::CrashTogether(CBike& other) {
  const bool right = fLeanTarget > 0.0f;
  const bool boarding = Boarding(other.sRider.iAnimation);
  const std::int32_t anim = right ? ANIM_CRASH_HIGH : ANIM_CRASH_LOW;
  Crash(anim);
  other.Crash(anim);
  if (boarding) other.sRider.PlayAnimation(right ? ANIM_CRASH_HIT : ANIM_CRASH_SIDE);
}

void CBike::SplitLateralTargets(CBike& other) {
  const float mean = 0.5f * (fCpuLateral + other.fCpuLateral);
  const bool rightOfOther = sRaceLine.fOffset > other.sRaceLine.fOffset;
  fCpuLateral = rightOfOther ? mean + kSplit : mean - kSplit;
  other.fCpuLateral = rightOfOther ? mean - kSplit : mean + kSplit;
}

void CBike::Provoke(CBike& cpu) {
  cpu.fWobbleTimer = kContactWobble;
  const std::int32_t anim = cpu.sRider.iAnimation;
  if ((g_raceLibrary.iTickCount & 1023) < 256 && anim != kAnimGestureA && anim != kAnimGestureB)
    cpu.dwFlags |= BIKE_GESTURE;
}

bool CBike::CollideRider(CBike* crashed) {
  if (!crashed || IsOut() || fSpeed < kRiderMinSpeed || NoContact(*this) || NoContact(*crashed) || crashed->IsOut())
    return false;
  CRider& rider = crashed->sRider;
  const std::int32_t anim = rider.iAnimation;
  if (anim == ANIM_CRASH_LOW || anim == ANIM_CRASH_HIGH || Boarding(anim)) return false;
  const stVector3 p = VecAdd(sBody.vPosition, sFront.vContact);
  stVector3 n = VecSub(rider.vPosition, p);
  const float distance = VecLength(n);
  if (distance > kRiderContactDistance) return false;
  // A rider right on the wheel's contact point is pushed along the bike's motion alone.
  n = distance > 0.0f ? VecScale(n, 1.0f / distance) : stVector3{};
  stVector3 heading = sBody.vVelocity;
  VecNormalise(heading);
  n = VecAdd(n, heading);
  VecNormalise(n);
  const float a = VecDot(n, VecSub(VecScale(rider.vVelocity, kRiderMass), sBody.vLinearMomentum));
  if (!(a < 0.0f)) return false;
  VecAddTo(sBody.vForce, VecScale(n, kRiderStop * a));
  rider.vVelocity = VecScale(sBody.vVelocity, kRiderKick);
  const std::int32_t next = RiderHitAnimation(anim, fSpeed);
  if (next != anim) rider.PlayAnimation(next);
  return true;
}
