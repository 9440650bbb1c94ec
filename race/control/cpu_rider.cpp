// The CPU rider: the target speed from the racing line's profile, the lateral target chosen
// among the bikes ahead, and each tick the lean target, throttle and brake that follow them.
#include <cmath>

#include "race/bike/bike.h"
#include "race/control/control_helpers.h"
#include "race/control/lateral_choice.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"
#include "race/track/trajectory.h"

using namespace control;

namespace {

// Stands for no limit: readers of a missing record get it, and a later fmin with a real speed
// picks the real one.
constexpr float kNoTarget = 1000.0f;
constexpr float k30Kmh = 8.333334f;  // 30 km/h: a crashed blocker, a lean over the limit
constexpr float kLookBackRange = 30.0f;
constexpr float kPitApproach = 20.0f;
constexpr float kEdgeInset = 0.2f;
constexpr std::uint32_t kPitBox = 0x40;
constexpr int kMaxWalk = 25;  // bikes of a race

bool RaceRunning() { return g_raceLibrary.fRaceTime >= 0.0f; }
float RaceTime() { return g_raceLibrary.fRaceTime; }

// The record of the metre at `distance`, wrapped into a closed path's lap.
const stPerMetre* MetreAt(const CTrajectory* path, float distance) {
  // Open paths pass the distance on unchanged. On a 4000 m lap 4010 becomes 10, and -10 becomes
  // 3990, because fmod keeps the sign and the lap is added back. A null path gives null, so
  // callers need their own fallback.
  if (!path) return nullptr;
  if (path->Closed() && path->Length() > 0.0f) {
    distance = std::fmod(distance, path->Length());
    if (distance < 0.0f) distance += path->Length();
  }
  return path->PerMetreAt(distance);
}

float SpeedA(const CTrajectory* path, float distance) {
  const stPerMetre* m = MetreAt(path, distance);
  return m ? m->fSpeedA : kNoTarget;
}

float SpeedB(const CTrajectory* path, float distance) {
  const stPerMetre* m = MetreAt(path, distance);
  return m ? m->fSpeedB : kNoTarget;
}

int FrontSurface(const CBike& b) { return b.sFront.psGround ? b.sFront.psGround->iSurface : 0; }

bool InPitLane(const CBike& b) { return (b.dwFlags & (BIKE_PIT_STATES | BIKE_ON_PIT_SURFACE)) != 0; }

float WeaveRate(const CBike& b) { return static_cast<float>(b.iNumber % 4) * 0.1f + 0.3f; }

// The look-ahead point without its side effects: on the pit line while the bike rides it and
// the point stays on it, else on the racing line.
float PeekLookahead(const CBike& b, stVector3* position, stVector3* direction, const CTrajectory** path) {
  const CTrajectory* pit = g_trackPaths.psPitLine;
  if ((b.dwFlags & BIKE_PIT_STATES) && pit) {
    const float d = b.sPitLine.fDistance + b.fLookAhead;
    if (d < pit->Length()) {
      pit->PointAt(d, position, direction);
      if (path) *path = pit;
      return d;
    }
  }
  const CTrajectory* line = g_trackPaths.psRacingLine;
  const float d = b.sRaceLine.fDistance + b.fLookAhead;
  *position = {};
  *direction = {0.0f, 0.0f, 1.0f};
  // Without a racing line the point stays at the origin, facing +z.
  if (line) line->PointAt(d, position, direction);
  if (path) *path = line;
  return d;
}

// The look-ahead point moved sideways by the lateral target.
stVector3 AimPoint(const stVector3& point, const stVector3& direction, float lateral) {
  // (direction.z, -direction.x) points to the right of the direction, so a positive lateral moves
  // the aim right: facing +z, a lateral of 2 adds 2 to x.
  return {point.x + direction.z * lateral, point.y, point.z - direction.x * lateral};
}

float HeadingError(const CBike& b, const stVector3& aim) {
  // Positive when the aim lies to the right. The wrap matters near the seam: a bearing of 3.1 with
  // a heading of -3.1 differs by 6.2, which becomes about -0.08.
  return WrapPi(std::atan2(aim.x - b.sBody.vPosition.x, aim.z - b.sBody.vPosition.z) - b.fHeading);
}

}  // namespace

void CBike::UpdateTargetSpeed() {
  if (OnPitLine() && g_trackPaths.psPitLine) {
    // The pit limit also holds where the pit line has no record, since kNoTarget loses the fmin.
    fTargetSpeed = std::fmin(SpeedA(g_trackPaths.psPitLine, sPitLine.fDistance + fLookAhead), kPitSpeedLimit);
    return;
  }
  const CTrajectory* line = g_trackPaths.psRacingLine;
  const float d = sRaceLine.fDistance;
  if (dwFlags & BIKE_AUTOPILOT) {
    const float brake = psEntry ? psEntry->fBrake : 0.0f, reckless = psEntry ? psEntry->fReckless : 0.0f;
    // The entry's brake value shifts the second sample: from 20 s on, 0 reads 20 m beyond the
    // look-ahead point and 1 reads 20 m short of it. In the first 20 s the shift is half as large.
    const float c = RaceTime() >= 20.0f ? fLookAhead + 20.0f - 40.0f * brake : fLookAhead + 10.0f - 20.0f * brake;
    const float ability = g_raceLibrary.fCpuFactor > 0.0f ? g_raceLibrary.fCpuFactor : 1.0f;
    // The faster of the two samples counts, so a sample short of a corner puts off the braking and
    // one beyond it brings the acceleration forward.
    const float v = std::fmax(SpeedA(line, d + std::fmax(c, 0.0f)), SpeedA(line, d + fLookAhead));
    // A reckless value of 1 keeps the full profile speed. With 0.5 and a factor of 1 the target is
    // 1 - 0.5 * 0.2 = 0.9 of it; a larger factor takes off more.
    fTargetSpeed = v * (1.0f - (1.0f - reckless) * ability * 0.2f);
  } else {
    fTargetSpeed = std::fmax(SpeedB(line, d + std::fmax(fLookAhead - 10.0f, 0.0f)), SpeedB(line, d + fLookAhead));
  }
}

void CBike::ResetCpuTargets() {
  // Same formula as in DriveCpu, so the first look-ahead matches the later ones: 24 m at 40 m/s.
  fLookAhead = 0.45f * fSpeed + 6.0f;
  fTargetSpeed = kNoTarget;
  fWobbleTimer = 0.0f;
  // Starting from the bike's own offset keeps an autopilot bike from swerving to the middle of the
  // line at once.
  fCpuLateral = (dwFlags & BIKE_AUTOPILOT) && !OnPitLine() ? sRaceLine.fOffset : 0.0f;
}

// Inverts the weave of DefaultLateral so that it passes through `lateral` now. With a width of 5 m
// and a lateral of 1.25, s is 0.5 and the phase is asin(0.5) less the angle already run, so the
// weave's sine is 0.5 at this moment.
void CBike::SetWeavePhase(float lateral) {
  stVector3 p, d;
  const CTrajectory* path = nullptr;
  const float at = PeekLookahead(*this, &p, &d, &path);
  const stPerMetre* m = MetreAt(path, at);
  const float w = m ? std::fmin(m->fDistSx + m->fDistDx, 5.0f) : 5.0f;
  // No usable width: the sign of the offset alone (no offset at all: the middle).
  float s = w > 0.0f ? lateral / (0.5f * w) : Sign(lateral);
  // A NaN would pass through Clamp and stay in the phase, so it counts as the middle.
  if (!(s == s)) s = 0.0f;
  fWeavePhase = std::asin(Clamp(s, -1.0f, 1.0f)) - std::fmax(RaceTime(), 0.0f) * WeaveRate(*this);
}

bool CBike::ReadyToRejoin() {
  if (IsHuman()) return false;
  // A negative time means not drawn yet. The draw is made once and kept, so repeated calls wait
  // for the same moment; a draw of 1000 adds about 30.5 s.
  if (fRejoinTime < 0.0f) fRejoinTime = RaceTime() + static_cast<float>(g_race.sRandom.Next()) * 0.030518509f;
  return RaceTime() > fRejoinTime;
}

float CBike::LeanForPoint(const stVector3& point) const { return LeanForRadius(RadiusToPoint(point)); }

// Unlike PeekLookahead this can change the bike's state, by following the pit line or entering the
// pit, so code that just wants the point must use the other one.
float CBike::LookaheadPoint(stVector3* position, stVector3* direction) {
  const CTrajectory* pit = g_trackPaths.psPitLine;
  if (OnPitLine() && pit && FollowPitLine(sPitLine.fDistance + fLookAhead)) {
    const float d = sPitLine.fDistance + fLookAhead;
    pit->PointAt(d, position, direction);
    return d;
  }
  const float d = sRaceLine.fDistance + fLookAhead;
  if ((dwFlags & BIKE_WANTS_PIT) && pit) {
    // The half-lap wrap keeps the difference small across the start of the lap, so a point just
    // before the entry gives a small negative number. Even when EnterPit is called here, this call
    // still answers with the racing line's point.
    const float past = WrapHalfLap(d - g_trackPaths.fPitEntryDistance);
    if (past >= 0.0f && past <= 5.0f) EnterPit();
  }
  *position = {};
  *direction = {0.0f, 0.0f, 1.0f};
  if (g_trackPaths.psRacingLine) g_trackPaths.psRacingLine->PointAt(d, position, direction);
  return d;
}

namespace {

// Look-back: now and then a rider with a rival close behind looks over his shoulder.
void LookBack(CBike& b) {
  if (!b.psRival) {
    b.dwFlags &= ~BIKE_LOOK_BACK;
    return;
  }
  const bool want = b.sBody.vPosition.z < 0.1f && b.fSpeed > 19.444445f && b.fThrottle > 0.9f &&
                    std::fabs(b.fLean) < 0.9f && !InPitLane(b) &&
                    WrapHalfLap(b.sRaceLine.fDistance - b.psRival->sRaceLine.fDistance) < kLookBackRange &&
                    WrapHalfLap(b.sRaceLine.fDistance - b.psRival->sRaceLine.fDistance) > 0.0f;
  const std::uint32_t animation = b.sRider.psAnimation ? b.sRider.Flags() : 0u;
  // The number staggers the riders by 8 ticks each, so they do not all turn their heads together;
  // each gets one chance in 512 ticks.
  if ((g_raceLibrary.iTickCount + 8 * b.iNumber) % 512 == 0 && want && !(animation & 0x110u)) b.dwFlags |= BIKE_LOOK_BACK;
  const float length = b.sRider.psAnimation ? b.sRider.psAnimation->fLength : 0.0f;
  // The flag outlasts the reason for it until the animation is 99 % through, so the movement is
  // not cut off halfway.
  if ((b.dwFlags & BIKE_LOOK_BACK) && !want && b.sRider.fPhase >= 0.99f * length) b.dwFlags &= ~BIKE_LOOK_BACK;
}

// Slowing into the pit box or the stop-and-go point: 10 m/s plus a braking curve, 0 past it.
void PitStopSpeed(CBike& b) {
  if (!(b.dwFlags & BIKE_ON_PIT_SURFACE) || !(b.dwFlags & (BIKE_STOP_GO | kPitBox))) return;
  // The stop-and-go point takes precedence when both flags are set.
  const float e = (b.dwFlags & BIKE_STOP_GO) ? g_trackPaths.fPitExitDistance : b.fPitBoxDistance;
  const float left = e - b.sPitLine.fDistance;
  if (left >= 40.0f) return;
  // With 20 m left the cap is 10 + 11.8 = 21.8 m/s. Coming in at the 85 km/h pit limit, the cap
  // begins to bite about 23 m before the stop.
  b.fTargetSpeed = left < 0.0f ? 0.0f : std::fmin(b.fTargetSpeed, 10.0f + 0.59027785f * left);
}

// After the flag: a cool-down lap at 80 km/h, give or take 15.
void CoolDownSpeed(CBike& b) {
  if (!(b.dwFlags & BIKE_FINISHED) || (b.dwFlags & BIKE_ON_PIT_SURFACE)) return;
  const float lap = RacingLineLength();
  if (!(lap > 0.0f)) return;
  float along = b.sRaceLine.fDistance - g_trackPaths.fFinishDistance;
  if (along < 0.0f) along += lap;
  // Blends from the current target to the cool-down speed over the first third of the lap. 500 m
  // after the finish on a 3000 m lap f is 0.5, so a target of 60 and a slow speed of 22 give 41
  // m/s.
  const float f = std::fmin(3.0f * along / lap, 1.0f);
  const float slow = 22.222223f + 4.166667f * std::sin(static_cast<float>(b.iNumber) + 0.01f * along);
  b.fTargetSpeed = std::fmin(b.fTargetSpeed, f * slow + (1.0f - f) * b.fTargetSpeed);
}

// Turning on the spot: a slow rider facing away from his aim paddles round. Paddling backs the
// bike up and turns it the other way than riding does, so he leans away from the aim to bring
// the front round toward it.
bool PaddleRound(CBike& b, float error) {
  const bool paddling = (b.dwFlags & BIKE_PADDLING) != 0;
  // Two thresholds keep the rider from flickering between modes: paddling starts below 3 m/s with
  // an error over 60 degrees and goes on until the error is down to 18 degrees.
  if (!((b.fSpeed < 3.0f && std::fabs(error) > 1.0471976f) || (paddling && std::fabs(error) > 0.31415927f))) {
    b.dwFlags &= ~BIKE_PADDLING;
    return false;
  }
  b.fLeanTarget = -0.05f * Sign(error);
  b.fBrake = b.fThrottle = 0.0f;
  b.dwFlags |= BIKE_PADDLING;
  return true;
}

void SteerTowards(CBike& b, const stVector3& aim) {
  float h = b.LeanForPoint(aim);
  const float d = b.fLeanTarget - h;
  // How quickly the lean follows: upright, with no difference and no posture, at 40 m/s it is 2 *
  // 0.8 = 1.6, or 0.016 for EaseTowards. A larger gap to the wanted lean raises it; leaning and
  // speed lower it.
  float rate = std::cos(b.fLean) * (0.8f * d * d + 2.0f) * (1.0f + 0.2f * b.fPosture) * (1.0f - 0.005f * b.fSpeed);
  if (!(b.dwFlags & BIKE_PIT_STATES) && g_trackPaths.psRacingLine) rate *= g_trackPaths.psRacingLine->GetSegmentSpeed(b.sRaceLine.iSegment);
  const int surface = FrontSurface(b);
  if (surface == 4 || surface == 6) b.dwFlags &= ~BIKE_RUNNING_WIDE;
  if (b.dwFlags & BIKE_RUNNING_WIDE) h *= 0.3f;
  const float limit = b.RearLeanLimit();
  // The turn needs more lean than the rear tyre allows, so the lean is capped and the speed must
  // come down instead. ControlSpeed has to run after this to act on the lowered target.
  if (std::fabs(h) > limit) {
    h = Sign(h) * limit;
    b.fTargetSpeed = k30Kmh;
  }
  if (b.sRear.fAdhesion == 0.0f) h *= 0.4f;
  // Added after the limit, so this roll-rate term can take the lean beyond it.
  if (b.fWobbleTimer > 0.0f) h += 0.3f * b.fRollRate;
  b.fLeanTarget = EaseTowards(b.fLeanTarget, h, 0.01f * rate);
}

void ControlSpeed(CBike& b) {
  const float target = b.fTargetSpeed, cosLean = std::cos(b.fLean);
  float wanted = 0.0f;
  // With a target of 40 m/s: below 35 full throttle, at 38 a throttle of 0.4, at 40.5 a brake of
  // 0.5, above 41 full brake. A clutch value below 1 also asks for full throttle. Before the start
  // and while serving a stop-and-go the brake is held on.
  if (RaceRunning() && !(b.dwFlags & BIKE_SERVING_STOP_GO) && b.fSpeed <= target + 1.0f) {
    if (b.fSpeed < target - 5.0f || b.sEngine.fClutch < 1.0f) {
      b.fBrake = 0.0f;
      wanted = 1.0f;
    } else {
      b.fBrake = std::fmax(b.fSpeed - target, 0.0f);
      wanted = std::fmax(0.2f * (target - b.fSpeed), 0.0f);
    }
  } else {
    b.fBrake = 1.0f;
  }
  wanted *= cosLean;
  if (b.sFront.fAdhesion == 0.0f) wanted *= 0.6f;
  // Without rear adhesion the brake is released. With rear but no front adhesion it keeps its full
  // value, and with both it is eased by the lean.
  if (b.sRear.fAdhesion == 0.0f) b.fBrake = 0.0f;
  else if (b.sFront.fAdhesion > 0.0f) b.fBrake *= cosLean;
  // Throttle is fed in gradually, more slowly the further the bike leans, but it is cut at once.
  b.fThrottle = wanted > b.fThrottle ? EaseTowards(b.fThrottle, wanted, (cosLean + 0.4f) * 0.01f) : wanted;
}

}  // namespace

void CBike::DriveCpu() {
  // Scales the target in place, so UpdateTargetSpeed must set a fresh one before each call or the
  // factor compounds.
  fTargetSpeed *= fSpeedFactor;
  LookBack(*this);
  // The lateral choice is made every fourth tick of a running race, or on the next call when the
  // last choice asked for it. fLookAhead is renewed first because CpuLookahead measures from it.
  if ((RaceRunning() && g_raceLibrary.iTickCount % 4 == 0) || (dwFlags & BIKE_LOOK_AHEAD)) {
    fLookAhead = 0.45f * fSpeed + 6.0f;
    CpuLookahead();
  }
  const bool slowed = (dwFlags & BIKE_HELD_BACK) && !(dwFlags & BIKE_FINISHED);
  // The 20 km/h floor comes before PitStopSpeed and CoolDownSpeed so that the pit stop can still
  // bring the target down to 0.
  fTargetSpeed = std::fmax(slowed ? 0.7f * fTargetSpeed : fTargetSpeed, 5.555556f);
  PitStopSpeed(*this);
  CoolDownSpeed(*this);
  stVector3 point = {}, direction = {};
  LookaheadPoint(&point, &direction);
  const stVector3 aim = AimPoint(point, direction, fCpuLateral);
  // Paddling has already set lean, throttle and brake; going on would overwrite them.
  if (PaddleRound(*this, HeadingError(*this, aim))) return;
  SteerTowards(*this, aim);
  ControlSpeed(*this);
}

namespace {

// The allowed band at the look-ahead point: inside the usable edges, kept off a kerb on the
// side the bike leans away from.
void AllowedBand(const CBike& b, const stPerMetre& m, float* lo, float* hi) {
  const float left = -m.fDistSx, right = m.fDistDx;
  // The wider margin is on the side the bike leans to. With 4 m on either side and a lean to the
  // right, the band is -3.7 to 3.5.
  if (b.fLeanTarget > 0.0f) *lo = left + 0.3f, *hi = right - 0.5f;
  else *lo = left + 0.5f, *hi = right - 0.3f;
  // Where the margins cross, the band shrinks to its midpoint, so lo <= hi holds for the clamps
  // and the choice that follow.
  if (*lo > *hi) *lo = *hi = 0.5f * (*lo + *hi);
  if (FrontSurface(b) == 3) {
    const float o = b.sRaceLine.fOffset;
    if (o > 0.0f && b.fLeanTarget < 0.0f) *hi = std::fmax(*hi - 0.5f, *lo);
    if (o < 0.0f && b.fLeanTarget > 0.0f) *lo = std::fmin(*lo + 0.5f, *hi);
  }
}

// The weave about the racing line, or off the track the way back: the nearer outer edge.
float DefaultLateral(const CBike& b, const stPerMetre& m, float lo, float hi, bool* offTrack) {
  *offTrack = FrontSurface(b) >= 4;
  // Returned without the clamp to the band, since the way back leads through the outer track edge.
  if (*offTrack) return b.sRaceLine.fOffset < 0.0f ? -m.fTrackSx + kEdgeInset : m.fTrackDx - kEdgeInset;
  const float width = m.fDistSx + m.fDistDx;
  // The sine swings the target either side of the line. With a width of 8 m the swing is 2 m near
  // the target speed, 2.5 m when well below it and 4.8 m after the finish, then cut to the band.
  const float k = std::sin(WeaveRate(b) * RaceTime() + b.fWeavePhase);
  float t;
  if (b.dwFlags & BIKE_FINISHED) t = k * 0.6f * width;
  else if (1.1f * b.fSpeed >= b.fTargetSpeed) t = k * 0.4f * std::fmin(width, 5.0f);
  else t = k * 0.5f * std::fmin(width, 5.0f);
  return Clamp(t, lo, hi);
}

// The blocked interval of a bike ahead that this one may catch; false when it cannot.
bool BlockedBy(const CBike& b, const CBike& o, float gap, stBlocked* out) {
  float time = 0.0f;
  // Nearer than 6 m a bike blocks whatever its speed. Further off it must be caught within 4 s:
  // from 45 to 40 m/s a 20 m gap takes exactly 4 s and counts, 21 m does not.
  if (gap >= 6.0f) {
    const float closing = b.fSpeed - o.fSpeed;
    if (!(closing > 0.0f)) return false;
    const float g = b.fSpeed > b.fTargetSpeed ? 0.5f * (b.fSpeed - b.fTargetSpeed + 2.0f * gap) : gap;
    time = g / closing;
    if (!(time <= 4.0f)) return false;
  }
  // The clearance to keep from the other bike's offset. One in line with the track, seen at 40 m/s
  // by a rider with a reckless value of 0.4, needs 0 + 2.0 + 0.2 = 2.2 m; one standing across the
  // track needs more.
  float d = 1.4f * std::fabs(std::sin(o.fHeading - o.sRaceLine.fHeading)) + (2.4f - (b.psEntry ? b.psEntry->fReckless : 0.0f)) +
            0.005f * b.fSpeed;
  // Slow bikes get a wider berth: three times at a standstill, falling evenly to the plain value
  // at 10 m/s.
  if (o.fSpeed < 10.0f) d *= 3.0f - 0.2f * o.fSpeed;
  if (time == 0.0f) d += 0.2f;
  float low, high;
  // An autopilot bike covers the ground from where it is to where it is heading; for the others
  // just the present offset is known, give or take 0.2 m.
  if (o.dwFlags & BIKE_AUTOPILOT) {
    low = std::fmin(o.sRaceLine.fOffset, o.fCpuLateral);
    high = std::fmax(o.sRaceLine.fOffset, o.fCpuLateral);
  } else {
    low = o.sRaceLine.fOffset - 0.2f;
    high = o.sRaceLine.fOffset + 0.2f;
  }
  // Nobody rides through a bike: beyond it, the whole far side is shut.
  out->fLow = o.sRaceLine.fOffset < b.sRaceLine.fOffset ? -10000.0f : low - d;
  // A non-autopilot bike at offset 1 with a clearance of 2.2, seen from offset 3, shuts everything
  // up to 1.2 + 2.2 = 3.4, which leaves the pass on this bike's own side.
  out->fHigh = o.sRaceLine.fOffset < b.sRaceLine.fOffset ? high + d : 10000.0f;
  out->fSpeed = (o.dwFlags & BIKE_CRASHED) ? k30Kmh : o.fSpeed;
  return true;
}

int CollectBlockers(const CBike& b, stBlocked* out) {
  // Four seconds of travel, matching the time limit in BlockedBy, and at least 10 m so that a slow
  // bike still sees its neighbours.
  const float range = std::fmax(4.0f * b.fSpeed, 10.0f);
  int n = 0;
  float gap = 0.0f;
  const CBike* o = &b;
  for (int walked = 0; walked < kMaxWalk && n < kMaxBlockers && o->psNext && o->psNext != &b; ++walked) {
    // The gaps add up over skipped bikes too, so the distance stays true to the one being looked
    // at.
    gap += o->fGapToNext;
    o = o->psNext;
    if (gap > range) break;
    if (!InPitLane(*o) && BlockedBy(b, *o, gap, &out[n])) ++n;
  }
  return n;
}

// In the pit lane: the pit line's middle, then the stop point or the box.
float PitLateral(const CBike& b) {
  if (b.dwFlags & BIKE_STOP_GO) {
    if (b.sPitLine.fDistance >= g_trackPaths.fPitExitDistance - kPitApproach) return g_trackPaths.fPitExitOffset;
  } else if (b.dwFlags & kPitBox) {
    if (b.sPitLine.fDistance >= b.fPitBoxDistance - kPitApproach) return b.fPitBoxOffset;
  }
  return 0.0f;
}

}  // namespace

void CBike::CpuLookahead() {
  // Cleared first, so the flag is set afterwards only if this choice asks for another.
  dwFlags &= ~BIKE_LOOK_AHEAD;
  if (InPitLane(*this)) {
    // In the pit lane the target moves slowly and other bikes are not considered.
    fCpuLateral = EaseTowards(fCpuLateral, PitLateral(*this), 0.01f);
    return;
  }
  stBlocked blocked[kMaxBlockers];
  const int count = CollectBlockers(*this, blocked);
  stVector3 p, d;
  const stPerMetre* m = MetreAt(g_trackPaths.psRacingLine, PeekLookahead(*this, &p, &d, nullptr));
  const stPerMetre none = {0.0f, 0.0f, 2.5f, 2.5f, 2.5f, 2.5f};
  if (!m) m = &none;
  float lo, hi;
  AllowedBand(*this, *m, &lo, &hi);
  bool offTrack = false;
  const float wanted = DefaultLateral(*this, *m, lo, hi, &offTrack);
  if (offTrack) {
    // Taken at once, without easing and without regard to the bikes ahead.
    fCpuLateral = wanted;
    return;
  }
  const stLateralChoice c = ChooseLateral(blocked, count, lo, hi, sRaceLine.fOffset, wanted, fCpuLateral, fSpeed);
  if (c.bRecompute) dwFlags |= BIKE_LOOK_AHEAD;
  // A negative limit means the choice sets none.
  if (c.fSpeedLimit >= 0.0f) fTargetSpeed = std::fmin(fTargetSpeed, c.fSpeedLimit);
  // Shifts the weave to the chosen target, so the next default continues from there and does not
  // pull the bike back.
  if (c.bMerged) SetWeavePhase(c.fTarget);
  // Outside the band the target returns three times as fast.
  const float rate = (fCpuLateral < lo || fCpuLateral > hi) ? 3.0f * c.fRate : c.fRate;
  fCpuLateral = EaseTowards(fCpuLateral, c.fTarget, rate);
}

void CBike::LineKeepingAid() {
  if ((dwFlags & (BIKE_CRASHED | BIKE_AUTOPILOT)) || !psEntry || !(psEntry->dwFlags & kEntrySteeringAid)) return;
  if (!(fSpeed >= 0.7f * fTargetSpeed) || !(sFront.fAdhesion > 0.7f) || !(sRear.fAdhesion > 0.7f)) return;
  stVector3 p, d;
  // The peeking version is needed here, as the aid must not send the bike into the pit.
  PeekLookahead(*this, &p, &d, nullptr);
  const stVector3 aim = AimPoint(p, d, fCpuLateral);
  const stVector3& v = sBody.vVelocity;
  // Measured from the direction of travel, not the heading, because it is the momentum that gets
  // turned.
  const float angle = WrapPi(std::atan2(aim.x - sBody.vPosition.x, aim.z - sBody.vPosition.z) - std::atan2(v.x, v.z));
  if (!(std::fabs(angle) < 0.5f * kPi)) return;
  const float c = Clamp(angle, -0.1f, 0.1f);
  // The horizontal momentum turned about the vertical (towards +x for a positive turn).
  const float turn = c * std::fabs(fLean) * 0.02f, cs = std::cos(turn), sn = std::sin(turn);
  const stVector3& l = sBody.vLinearMomentum;
  // The force that makes this momentum change in a hundredth of a second: 8000 along z turned by
  // 0.001 gives about 800 along x.
  stVector3 force = {100.0f * (l.x * cs + l.z * sn - l.x), 0.0f, 100.0f * (-l.x * sn + l.z * cs - l.z)};
  const stVector3 unit = VecScale(v, fInvSpeed);
  // Drops the part along the velocity, so the push steers without speeding up or slowing the bike.
  force = VecSub(force, VecScale(unit, VecDot(force, unit)));
  VecAddTo(sBody.vForce, force);
  // The torque is applied just when the correction goes to the side the bike leans to.
  if (Sign(c) == Sign(fLean)) {
    const stVector3 at = {0.0f, 0.4f * 0.5f * (sFront.vContact.y + sRear.vContact.y), 0.0f};
    VecAddTo(sBody.vTorque, VecCross(at, force));
  }
  fLineKeeping = fSpeed > fTargetSpeed ? EaseTowards(fLineKeeping, 1.0f, 0.03f) : EaseTowards(fLineKeeping, 0.0f, 0.04f);
  // A drag against the motion that fades in above the target speed and out below it. Fully on it
  // slows the bike by 11.772 m/s2, which is 1.2 times gravity.
  VecSubFrom(sBody.vForce, VecScale(unit, fLineKeeping * sBody.fMass * 11.772f));
}
