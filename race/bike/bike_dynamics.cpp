// One tick of a bike's forces: controls, posture, gravity and drag, brakes and engine, the two
// wheels, the line-keeping aid, the lean and steering controller and the crash checks. The
// forces go into the body's accumulators; the race integrates them afterwards.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/world/track/collision.h"
#include "race/bike/bike.h"
#include "race/bike/dynamics_maths.h"
#include "race/contact/contact.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"
#include "race/track/trajectory.h"

using namespace dynamics;

namespace {

// With this bit set in bButtons, Simulate returns before adding any force and SlipstreamFactor
// gives no tow.
constexpr std::uint8_t kOutBit = 0x80;
// CountdownThrottle picks an entry with (x - s) & 15, so the mask and the length of 16 have to
// change together.
constexpr float kCountdownThrottle[16] = {0.3f, 0.5f, 0.1f, 0.6f, 0.3f, 0.1f, 0.7f, 0.6f,
                                          0.3f, 0.5f, 0.2f, 0.8f, 0.1f, 0.2f, 0.2f, 0.8f};

bool RaceStarted() { return g_raceLibrary.fRaceTime >= 0.0f; }
// Toward zero, held inside the i32 range (a loaded state may hold any finite value).
std::int32_t Truncate(float v) {
  // The comparison is negated so that a NaN enters this branch too, where v != v turns it into 0.
  // Casting a float outside the i32 range is undefined, so both ends clamp; 2147483520 is the
  // largest float below 2^31.
  if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
  return v < 2147483520.0f ? static_cast<std::int32_t>(v) : INT32_MAX;
}

}  // namespace

// The signed angle from the heading to the direction of travel, wrapped by WrapPi. A standing bike
// has no direction of travel and gives 0. A magnitude above pi/2 means the bike is rolling
// backwards, which BrakeAndThrottleShares tests.
float CBike::VelocityHeadingAngle() const {
  if (fSpeed <= 0.0f) return 0.0f;
  return WrapPi(std::atan2(sBody.vVelocity.x, sBody.vVelocity.z) - fHeading);
}

// The order matters. The shares come first, FrontBrakeForce may still cut the throttle that
// DriveForce then reads, and BrakeBalance limits both wheel forces before StepWheels runs.
// Gearbox, PowerSlide and Paddle then work on the wheels' new adhesion.
void CBike::Simulate() {
  if ((dwFlags & BIKE_RETIRED) || (sInput.bButtons & kOutBit)) return;
  // Sampled before BodyContacts, so the choice to take controls this tick rests on the state at
  // its start, whatever the contacts do to the flag.
  const bool crashed = (dwFlags & BIKE_CRASHED) != 0;
  BodyContacts();
  if (!crashed) {
    if (dwFlags & BIKE_AUTOPILOT) DriveCpu();
    else ApplyControls();
  }
  RaceChecks();
  float brake = 0.0f, throttle = 0.0f;
  BrakeAndThrottleShares(&brake, &throttle);
  VecAddTo(sBody.vForce, {0.0f, -kGravity * sBody.fMass, 0.0f});
  AirDrag();
  FrontBrakeForce(brake, &throttle);
  DriveForce(throttle);
  BrakeBalance();
  // FrontBrakeForce computes the force for a wheel turning forwards, so a wheel turning backwards
  // needs the opposite sign to be slowed.
  if (sFront.fAngularSpeed < 0.0f) sFront.fAppliedForce = -sFront.fAppliedForce;
  // Fades the force out near standstill: at an angular speed of 0.25 a quarter of it remains, so
  // the brake does not kick a nearly stopped wheel the other way.
  if (std::fabs(sFront.fAngularSpeed) < 1.0f) sFront.fAppliedForce *= std::fabs(sFront.fAngularSpeed);
  StepWheels();
  Gearbox();
  PowerSlide(throttle);
  Paddle();
  LineKeepingAid();
  const stVector3 unit = VecScale(sBody.vVelocity, fInvSpeed);
  // The force along the direction of travel over the mass. It is taken after the wheels have run
  // and before ForceFeedback, which reads it.
  fLongAcceleration = VecDot(unit, sBody.vForce) * sBody.fInvMass;
  LeanSteerControl();
  LeanOscillation();
  ForceFeedback();
  Posture();
  FallenBikeAtRest();
  RiderAnimationForces();
  FinishCelebration();
}

void CBike::BrakeAndThrottleShares(float* brake, float* throttle) {
  const bool crashed = (dwFlags & BIKE_CRASHED) != 0;
  // A fast roll weakens the controls: a roll rate of 2 leaves 1 - 0.6 = 0.4 of them, and from
  // about 3.33 nothing is left.
  const float h = std::fmax(0.0f, 1.0f - 0.3f * std::fabs(fRollRate));
  float b = fBrake, t = h * fThrottle;
  // This case outranks the others: a penalised, blown or fully damaged bike brakes fully without
  // throttle, whoever rides it.
  if ((dwFlags & (BIKE_PENALISED | BIKE_ENGINE_BLOWN)) || fDamage >= 1.0f) {
    b = 1.0f;
    t = 0.0f;
  } else if (IsHuman() || crashed) {
    b = h * fBrake;
    if (fSpeed < 10.0f) {
      // A bike rolling backwards faster than a crawl is braked fully unless the rider is paddling
      // it.
      if (!(dwFlags & BIKE_PADDLING) && fSpeed > 0.02f && std::fabs(VelocityHeadingAngle()) > kPi / 2.0f) b = 1.0f;
      // Low speed strengthens the brake, from 1.4 times at standstill through 1.2 at speed 5 to
      // 1.0 at 10, where it joins the unscaled value without a jump. The share can therefore
      // exceed 1.
      b *= 1.4f - 0.04f * fSpeed;
    }
    if ((sRider.Flags() & ANIM_LIMIT_THROTTLE) && t > 0.8f) t = 0.8f;
  } else if (g_raceLibrary.fRaceTime < 0.0f) {
    t = CountdownThrottle();
  }
  *brake = b;
  *throttle = t;
}

// Throttle blips on the grid, derived from race time and position instead of a random source, so
// the same state gives the same blips. The last second before the start is full throttle.
float CBike::CountdownThrottle() {
  if (g_raceLibrary.fRaceTime >= -1.0f) return 1.0f;
  const std::int32_t x = Truncate(sBody.vPosition.x);
  const std::int32_t s = Truncate(g_raceLibrary.fRaceTime);
  // The mask is 1 or 3, depending on a bit of x. With x = 0 and s = -2 the result is 0 and the
  // bike idles. With x = 2 and s = -3 it is 1, and index (2 + 3) & 15 = 5 gives a throttle of 0.1.
  if (((s & 0xFF) & ((x & 2) | 1)) == 0) return 0.0f;
  if (sRider.iAnimation != 84) sRider.PlayAnimation(84);
  return kCountdownThrottle[(x - s) & 15];
}

// The factor on drag behind the next bike, 1 meaning no tow. Directly in line it is 0.8 at zero
// gap and about 0.93 at a gap of 5; one unit of sideways offset at zero gap already brings it to
// about 0.97. Beyond 5 sideways or 15 ahead the tow is dropped.
float CBike::SlipstreamFactor() const {
  if ((dwFlags & (BIKE_EVENTS_MUTED | BIKE_SIT_UP)) || (sInput.bButtons & kOutBit)) return 1.0f;
  if (!psNext || psNext == this) return 1.0f;
  const float d = sRaceLine.fOffset - psNext->sRaceLine.fOffset;
  if (std::fabs(d) >= 5.0f || fGapToNext >= 15.0f) return 1.0f;
  return 1.0f - 0.2f * std::exp(-0.2f * fGapToNext - 2.0f * d * d);
}

void CBike::AirDrag() {
  // Both model coefficients are negative, so k times the velocity opposes the motion, and the
  // first term grows with the square of speed. A fully upright posture of 1 adds 36 percent.
  const float k = (psModel->fAirDrag2 * fSpeed + psModel->fAirDrag1) * (1.0f + 0.36f * fPosture) * SlipstreamFactor();
  VecAddTo(sBody.vForce, VecScale(sBody.vVelocity, k));
}

// Overrides the brake share where the rules demand it, then turns it into a force. A crashed bike
// drags lightly, and one that may not ride yet, or rests without drive, is held with full brake.
// Paddling at rest is exempt so that the bike can be moved.
void CBike::FrontBrakeForce(float brake, float* throttle) {
  const bool atRest = (dwFlags & BIKE_AT_REST) != 0;
  if (dwFlags & BIKE_CRASHED) {
    brake = 0.05f;
  } else if (!((dwFlags & BIKE_PADDLING) && atRest)) {
    const bool mayRide = (psEntry && (psEntry->dwFlags & ENTRY_RIDE_BEFORE_START)) || RaceStarted();
    const bool moving = (*throttle >= 0.05f && sEngine.iGear != 0) || !atRest;
    if (!(mayRide && moving)) brake = 1.0f;
  }
  // A standing wheel has no direction to brake against. Returning here also leaves the throttle as
  // it was, even on the pit surface.
  if (sFront.fAngularSpeed == 0.0f) {
    sFront.fAppliedForce = 0.0f;
    return;
  }
  if (InPitZone()) {
    if (brake < 0.8f) brake = 0.8f;
    *throttle = 0.0f;
  }
  // The bracket is negative at riding speeds, so the force points backwards: -1.6 at standstill
  // and -1.5 at speed 50.
  sFront.fAppliedForce = (0.002f * fSpeed - 1.6f) * psModel->fMass * brake * kGravity;
}

bool CBike::InPitZone() const {
  if (!IsHuman() || !sFront.psGround || sFront.psGround->iSurface != kPitSurface) return false;
  if (sPitLine.fDistance >= g_trackPaths.fPitExitDistance + 5.0f) return false;
  // Facing against the pit line does not count as being in the zone.
  return std::fabs(WrapPi(fHeading - sPitLine.fHeading)) < kPi / 2.0f;
}

void CBike::DriveForce(float throttle) {
  float torque = (dwFlags & BIKE_CRASHED) ? -4.0f * sRear.fAngularSpeed : sEngine.DriveTorque(throttle);
  // CPU bikes get less torque for the first 30 seconds the further back they started: an initial
  // position of 4 gives 0.9 of it.
  if (!IsHuman() && psEntry && g_raceLibrary.fRaceTime < 30.0f)
    torque *= 1.0f - 0.025f * float(psEntry->iInitialPosition);
  sRear.fAppliedForce = sEngine.iGear != 0 ? torque / kWheelRadius : 0.0f;
}

void CBike::BrakeBalance() {
  if (dwFlags & BIKE_CRASHED) return;
  if (dwFlags & BIKE_AT_REST) {
    fLineKeeping = 0.0f;
    return;
  }
  const float cosLean = std::cos(fLean);
  const float pitchRate = VecDot(Column(sBody.mRotation, 0), sBody.vAngularVelocity);
  // A value no real force reaches, standing for no limit until the rear wheel is found off the
  // ground.
  float b = -1e30f;
  if (fSpeed > 5.0f && sFront.fAdhesion > 0.0f && sRear.fAdhesion == 0.0f) {
    // The higher the rear wheel and the faster the pitch, the less braking is allowed. Upright, at
    // a ground distance of 0.5 and no pitch rate, the limit is -750.
    const float f = Clamp(1.0f - sRear.fGroundDistance * cosLean - 1.8f * pitchRate, 0.0f, 1.0f);
    b = -1500.0f * cosLean * f;
    if (sFront.fAppliedForce < b) sFront.fAppliedForce = b;
  }
  sFront.fAppliedForce *= fSpeed >= fTargetSpeed ? g_raceLibrary.fBrakeBoost : 1.0f;
  // The first clamp already held the force at b, so this branch is reached when the boost has
  // pushed it past the limit again.
  if (sFront.fAppliedForce < b) {
    sFront.fAppliedForce = b;
    VecAddTo(sBody.vForce, VecScale(sBody.vVelocity, (b - sRear.fAppliedForce) * fInvSpeed));
  }
  if (sFront.fGroundDistance >= 0.0f && sRear.fAdhesion > 0.0f) {
    // The mirror case for a lifting front wheel, hence the opposite sign on the pitch rate.
    // Upright, at a distance of 0.4 and no pitch rate, the drive is capped at 1500.
    const float g = Clamp(1.0f - sFront.fGroundDistance * cosLean + 1.8f * pitchRate, 0.0f, 1.0f);
    const float limit = 2500.0f * cosLean * g;
    if (sRear.fAppliedForce > limit) sRear.fAppliedForce = limit;
  }
}

void CBike::StepWheels() {
  sFront.Update(vRiderOffset, sSteering.fPos, sRaceLine.fDistance + 1.4f);
  sRear.Update(vRiderOffset, 0.0f, sRaceLine.fDistance);
  // Exactly 0.01 acts as a marker that one wheel hands to the other, so both end with that
  // adhesion. The exact comparison depends on the same literal being stored.
  if (sFront.fAdhesion == 0.01f) sRear.fAdhesion = 0.01f;
  else if (sRear.fAdhesion == 0.01f) sFront.fAdhesion = 0.01f;
}

void CBike::Gearbox() {
  // A wheel whose rim speed differs from the road speed by 1 percent or more counts as spinning,
  // and in gear above speed 0.1 that blocks shifting.
  const bool spinning = std::fabs(kWheelRadius * sRear.fAngularSpeed - fSpeed) * fInvSpeed >= 0.01f;
  const bool mayShift = sEngine.iGear == 0 || fSpeed <= 0.1f || !spinning;
  const bool started = RaceStarted() || (psEntry && (psEntry->dwFlags & ENTRY_RIDE_BEFORE_START));
  if (mayShift && started && (sRider.Flags() & (ANIM_ON_BIKE | ANIM_LIMIT_THROTTLE))) {
    if (!IsHuman()) sEngine.Shift(100.0f);
    else if (sInput.bButtons & 0x1) sEngine.Shift(1.0f);
    else if (sInput.bButtons & 0x2) sEngine.Shift(-1.0f);
    else sEngine.Shift(0.0f);
  }
  // 1.0752688 is 1 / 0.93, the inverse of the factor in PowerSlide: a wheel speed of 93 is passed
  // on as 100. Change the two together.
  sEngine.UpdateSpeed(sRear.fAdhesion > 0.0f ? sRear.fAngularSpeed * 1.0752688f : 0.0f);
}

// With throttle held in a deep lean on a sliding rear wheel, the engine sets the wheel speed
// instead of the reverse. It runs after Gearbox so that it sees the engine speed of this tick.
void CBike::PowerSlide(float throttle) {
  if (sRear.fAdhesion >= 0.9f || sEngine.iGear == 0 || std::fabs(fLean) <= 0.6f || throttle <= 0.8f) return;
  const std::int32_t surface = sRear.psGround ? sRear.psGround->iSurface : 0;
  if (surface == 4 || surface == 6) return;
  if (sEngine.fSpeed > sEngine.sModel.fRpmLimiter) sEngine.fSpeed = sEngine.sModel.fRpmLimiter;
  const float conversion = sEngine.afConversion[sEngine.iGear];
  if (conversion != 0.0f) sRear.fAngularSpeed = sEngine.fSpeed / conversion * 0.93f;
}

void CBike::Paddle() {
  if (!(dwFlags & BIKE_PADDLING)) return;
  const std::int32_t a = sRider.iAnimation;
  if (a == ANIM_GET_UP) sRider.PlayAnimation(95);
  else if (!((a >= 95 && a <= 97) || a == 99 || a == 103)) sRider.PlayAnimation(99);
  // Full adhesion replaces what StepWheels found, so this has to stay after it.
  sFront.fAdhesion = sRear.fAdhesion = 1.0f;
  VecAddTo(sBody.vForce, VecScale(sRear.vRolling, fSpeed >= 1.2f ? 1200.0f : -1800.0f));
}

// Eases towards a shake that starts once rear adhesion falls below 0.5 and takes the sign of the
// lean. Adhesion 0.25 at a lean of 0.8 gives 0.8 * 0.5 * 0.2 = 0.08. Zero adhesion gives no shake.
void CBike::LeanOscillation() {
  float o = sRear.fAdhesion != 0.0f ? 2.0f * (1.0f - sRear.fAdhesion) : 0.0f;
  if (fLean < 0.0f) o = -o;
  float d = 0.0f;
  if (o > 1.0f) d = std::fabs(fLean) * (o - 1.0f) * 0.2f;
  else if (o < -1.0f) d = std::fabs(fLean) * (o + 1.0f) * 0.2f;
  fLeanOscillation = EaseTowards(fLeanOscillation, d, 0.01f);
}

void CBike::ForceFeedback() {
  if (dwFlags & BIKE_CRASHED) {
    afForceFeedback[0] = afForceFeedback[1] = afForceFeedback[2] = 0.0f;
    return;
  }
  // Steering force builds up to speed 10 and stays level above it; with the front wheel off the
  // ground there is none.
  const float steer = sFront.fAdhesion > 0.0f ? 2.5f * sSteering.fPos * std::fmin(fSpeed / 10.0f, 1.0f) : 0.0f;
  afForceFeedback[0] = steer + 25.0f * fLeanOscillation;
  afForceFeedback[1] = 0.0f;
  afForceFeedback[2] = sFront.fCompressionSpeed - 0.07f * fLongAcceleration;
}

void CBike::Posture() {
  // Scales the posture rates below, so the rider moves more slowly the further the bike leans: at
  // 60 degrees, a quarter as fast.
  const float c2 = std::cos(fLean) * std::cos(fLean);
  if (!IsHuman() || (psEntry->dwFlags & ENTRY_CPU_POSTURE)) {
    // The posture reads this tick's brake: a crashed bike's share comes from the controls too.
    const bool tuck = (fThrottle - fBrake > 0.1f && sEngine.iGear != 0) || fPitTimer > 0.0f;
    fPosture = tuck ? EaseTowards(fPosture, 0.0f, 0.01f * c2) : EaseTowards(fPosture, 1.0f, 0.03f * c2);
    return;
  }
  // The two requests exclude each other, and sitting up wins when both buttons are held. The flag
  // outlives the press, so a tap carries the move to its end.
  if (sInput.bButtons & 0x10) dwFlags = (dwFlags & ~BIKE_TUCK_IN) | BIKE_SIT_UP;
  else if (sInput.bButtons & 0x8) dwFlags = (dwFlags & ~BIKE_SIT_UP) | BIKE_TUCK_IN;
  if (dwFlags & BIKE_SIT_UP) {
    fPosture = EaseTowards(fPosture, 1.0f, 0.06f * c2);
    // Snapping at 0.95 finishes the move and frees the flag, which also lets the tow return in
    // SlipstreamFactor.
    if (fPosture > 0.95f) {
      fPosture = 1.0f;
      dwFlags &= ~BIKE_SIT_UP;
    }
  } else if (dwFlags & BIKE_TUCK_IN) {
    if (fPosture >= 0.05f) fPosture = EaseTowards(fPosture, 0.0f, 0.02f * c2);
    if (fPosture < 0.05f) {
      fPosture = 0.0f;
      dwFlags &= ~BIKE_TUCK_IN;
    }
  }
}

// Pushes a crashed bike that has almost stopped out of whatever it lies in. Two points are probed:
// one on the side it lies on, and one at half that offset on the other side of the body.
void CBike::FallenBikeAtRest() {
  if (!(dwFlags & BIKE_CRASHED) || fSpeed >= 0.1f) return;
  const stMatrix3& m = sBody.mRotation;
  const stVector3 pivot = VecAdd(sBody.vPosition, MatMulVec(m, sRear.vPivot));
  const stVector3& o = g_race.avLyingProbe[fLean > 0.0f ? 1 : 0];
  const float c = std::cos(fHeading), s = std::sin(fHeading);
  const stVector3 turned = {c * o.x + s * o.z, o.y, c * o.z - s * o.x};
  const stVector3 probes[2] = {VecAdd(pivot, turned), VecSub(sBody.vPosition, {0.5f * turned.x, 0.0f, 0.5f * turned.z})};
  // The collision start is found once at the rear pivot, and both probes begin from a copy of it.
  coColliInfo start = {};
  if (!g_race.psScene || !_InitCollision(&start, g_race.psScene, pivot.x, pivot.z)) {
    ReportLyingPoseFailure();  // the box shows once per race
    return;
  }
  for (int i = 0; i < 2; ++i) {
    coColliInfo probe = start;
    probe.vPos.x = probes[i].x;
    probe.vPos.z = probes[i].z;
    const bool clear = _CollisionDetect(&probe) || probe.fHeight == kCollisionNoHeight;
    if (!clear) {
      VecAddTo(sBody.vForce, {50000.0f * probe.vNormal.x, 0.0f, 50000.0f * probe.vNormal.z});
    } else if (i == 0) {
      const float up = probe.vNormal.x * m.m[1][0] + probe.vNormal.y * m.m[1][1] + probe.vNormal.z * m.m[1][2];
      if (up < -0.1f) VecAddTo(sBody.vTorque, {100.0f * m.m[2][0], 100.0f * m.m[2][1], 100.0f * m.m[2][2]});
    }
  }
}

void CBike::RiderAnimationForces() {
  const std::int32_t a = sRider.iAnimation;
  // Fires at 30 percent of the animation, within a tolerance narrow enough to make it a single
  // kick. The force acts at the rear contact, so the matching torque is added as well.
  if (a == 68 && sRider.psAnimation && std::fabs(sRider.fPhase - 0.3f * sRider.psAnimation->fLength) <= 0.00001f) {
    const stVector3 force = {0.0f, -10000.0f, 0.0f};
    VecAddTo(sBody.vForce, force);
    VecAddTo(sBody.vTorque, VecCross(sRear.vContact, force));
  }
  if (a == ANIM_BOARD_RIGHT || a == ANIM_BOARD_LEFT) {
    // A bike being boarded must not drift, so its momentum is cleared each tick and the derived
    // values are brought back in step.
    sBody.vLinearMomentum = {};
    sBody.UpdateDerived();
  }
}
