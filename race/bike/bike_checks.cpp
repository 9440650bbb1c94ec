// The race checks of a bike's tick (lap time, wobble, shortcuts, the pit lane, the engine,
// riding backwards, crashes and the rider's riding animations), the lean and steering
// controller and the finish celebrations.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "race/bike/bike.h"
#include "race/bike/dynamics_maths.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"
#include "race/track/trajectory.h"

using namespace dynamics;

namespace {

// A wheel without ground under it reads as surface 0.
std::int32_t Surface(const CWheel& w) { return w.psGround ? w.psGround->iSurface : 0; }
bool AnyOf(std::int32_t a, std::initializer_list<std::int32_t> list) {
  for (std::int32_t v : list)
    if (a == v) return true;
  return false;
}

}  // namespace

// Runs once per 0.01 tick. A bike that is already down only waits for its respawn; otherwise the
// crash tests come before the riding animations, and the flag is read again because those tests
// may have just set it.
void CBike::RaceChecks() {
  if (g_raceLibrary.fRaceTime > 0.0f && psEntry) {
    psEntry->fLapTime += 0.01f;
    if (fSpeed > psEntry->fMaxSpeed) psEntry->fMaxSpeed = fSpeed;
  }
  // Renewed on each tick spent on these surfaces, so the countdown in StableMode only gets going
  // after the front wheel has left them.
  if (!IsHuman() && fSpeed > 10.0f && (Surface(sFront) == 4 || Surface(sFront) == 6)) fWobbleTimer = 0.1f;
  const bool rules = psEntry && (psEntry->dwFlags & ENTRY_RULES);
  if (!(dwFlags & BIKE_AUTOPILOT) && rules) CheckShortcut();
  ServePitLane();
  if (!(dwFlags & BIKE_ENGINE_BLOWN) && sEngine.fDamage > sEngine.sModel.fMaxDamage * g_race.fMaxEngineDamage) {
    dwFlags |= BIKE_ENGINE_BLOWN;
    SendEvent(BIKE_EVENT_ENGINE_BLOWN);
  }
  // fMaxRaceDistance serves as the high-water mark: falling more than 100 behind it counts as
  // riding backwards. BIKE_PENALISED is shared with CountShortcut, so only one of the two reasons
  // sends the event.
  if (fMaxRaceDistance - fRaceDistance > 100.0f && rules && !(dwFlags & BIKE_PENALISED)) {
    dwFlags |= BIKE_PENALISED;
    psEntry->bPenalty = 1;
    SendEvent(BIKE_EVENT_PENALTY);
  }
  if (Surface(sFront) == kPitSurface) dwFlags |= BIKE_ON_PIT_SURFACE;
  else dwFlags &= ~BIKE_ON_PIT_SURFACE;
  if (dwFlags & BIKE_CRASHED) {
    const bool keep = psEntry && (psEntry->dwFlags & ENTRY_KEEP_80);
    if (!keep && ((sRider.Flags() & ANIM_ON_FOOT) || fSpeed < 0.1f)) Respawn(true);
    return;
  }
  CrashChecks();
  if (!(dwFlags & BIKE_CRASHED)) RidingChecks(fBrake);
}

void CBike::ServePitLane() {
  if (Surface(sFront) != kPitSurface || !OnPitLine()) return;
  // The time only grows while the bike is at rest past fPitExitDistance on the pit line, and
  // moving pauses it here without clearing it. More than 10 seconds must build up before the
  // penalty is lifted.
  if ((dwFlags & BIKE_STOP_GO) && sPitLine.fDistance > g_trackPaths.fPitExitDistance && (dwFlags & BIKE_AT_REST)) {
    fStopGoTimer += 0.01f;
    dwFlags |= BIKE_SERVING_STOP_GO;
    if (fStopGoTimer > 10.0f) {
      dwFlags &= ~(BIKE_STOP_GO | BIKE_SERVING_STOP_GO);
      fStopGoTimer = -1.0f;
      SendEvent(BIKE_EVENT_STOP_GO_SERVED);
    }
  }
  // The comparison wants 0x40 to be the one bit set among the pit states; any other state bit
  // beside it prevents the retirement.
  if ((dwFlags & BIKE_PIT_STATES) == 0x40 && sPitLine.fDistance >= fPitBoxDistance) Retire();
}

void CBike::CrashChecks() {
  const std::int32_t fall = fLean > 0.0f ? ANIM_CRASH_LOW : ANIM_CRASH_HIGH;
  // Loss of control is tested before plain lean, so a bike that fails both gets the low or high
  // fall and not the sideways throw.
  if (std::fabs(fPitch) > 1.0f || (fSpeed > 12.0f && std::fabs(VelocityHeadingAngle()) > 0.4f) ||
      std::fabs(fRollRate) > 16.0f) {
    Crash(fall);
    return;
  }
  if (std::fabs(fLean) > 1.2f) {
    Crash(fLean > 0.0f ? ANIM_CRASH_SIDE : ANIM_CRASH_HIT);
    // Thrown sideways from the rear wheel.
    sRider.vVelocity = VecAdd(sRider.vVelocity, VecScale(Column(sBody.mRotation, 0), 3.0f));
    // The contact point is an offset from the body's position, so the sum puts the rider at the
    // rear wheel. Crash has to run first, as its result is adjusted here.
    sRider.vPosition = VecAdd(sBody.vPosition, sRear.vContact);
  }
}

void CBike::RidingChecks(float brake) {
  const std::int32_t a = sRider.iAnimation;
  const bool riding = AnyOf(a, {ANIM_RIDE_LOW, ANIM_RIDE_UPRIGHT, ANIM_RIDE_BLEND});
  if (sRear.fCompressionSpeed > 1.2f && riding) {
    sRider.PlayAnimation(fLean > 0.5f ? 65 : fLean > 0.0f ? 32 : fLean > -0.5f ? 33 : 66);
  }
  // At a speed of 2 the bike counts as slow with the brake on but not while coasting; below 0.3
  // the brake no longer matters.
  const bool slow = fSpeed < 0.3f || (fSpeed < 3.6f && brake > 0.01f);
  // These animations are left to run; without the list the stop would start again on every slow
  // tick.
  if (slow && !AnyOf(sRider.iAnimation, {67, 68, 84, 95, 96, 97, 98, 118, 119, 120, 121}) &&
      !(sRider.Flags() & ANIM_PADDLING))
    sRider.PlayAnimation(119);
  const bool atRest = (dwFlags & BIKE_AT_REST) != 0;
  // Rest begins below 0.4 but ends only above 1.4 with the rear wheel loaded. The gap keeps the
  // flag and its events from flickering at walking pace.
  if (fSpeed < 0.4f && !atRest && AnyOf(sRider.iAnimation, {98, 99, 118})) {
    dwFlags |= BIKE_AT_REST;
    if (psEntry && (psEntry->dwFlags & ENTRY_AUTOMATIC)) sEngine.Reset();
    SendEvent(BIKE_EVENT_STOPPED);
  } else if (atRest && !(dwFlags & BIKE_PADDLING) && fSpeed > 1.4f && sRear.fNormalForce > 0.8f) {
    dwFlags &= ~BIKE_AT_REST;
    SendEvent(BIKE_EVENT_MOVING_OFF);
  }
  // The animation is read afresh because the steps above may have replaced it. A requested gesture
  // keeps its flag until a riding animation lets it play.
  if (((sInput.bButtons & 0x4) || (dwFlags & BIKE_GESTURE)) &&
      AnyOf(sRider.iAnimation, {ANIM_RIDE_LOW, ANIM_RIDE_UPRIGHT, ANIM_RIDE_BLEND})) {
    sRider.PlayAnimation(fLean > 0.0f ? 34 : 35);
    dwFlags &= ~BIKE_GESTURE;
  }
}

void CBike::LeanSteerControl() {
  if (dwFlags & BIKE_CRASHED) {
    sSteering.fPos = EaseTowards(sSteering.fPos, 0.0f, 0.04f);
    sSteering.fVel = 0.0f;
    return;
  }
  const bool stable = StableMode();
  const float a = LeanProfileAcceleration(stable);
  if (stable) StableSteer(a);
  else FreeSteer(a);
}

// Besides answering, this counts the wobble timer down, so it must be called once per tick;
// LeanSteerControl passes the answer on instead of asking again.
bool CBike::StableMode() {
  if (dwFlags & BIKE_AT_REST) return true;
  if (fWobbleTimer > 0.0f) {
    fWobbleTimer -= 0.01f;
    if (fWobbleTimer <= 0.03f) {
      // From 0.1 the timer needs about seven ticks to get here. It is then held at 0.01 until the
      // roll rate drops below 0.1, so the slip flags are not cleared while the bike still rolls
      // quickly.
      if (std::fabs(fRollRate) >= 0.1f) {
        fWobbleTimer = 0.01f;
      } else {
        fWobbleTimer = 0.0f;
        dwFlags &= ~(BIKE_RUNNING_WIDE | BIKE_LEAN_SLIP);
        sFront.dwFlags &= ~WHEEL_SCRIPTED_SLIP;
        sRear.dwFlags &= ~WHEEL_SCRIPTED_SLIP;
      }
    }
    return false;
  }
  if (!IsHuman()) return true;
  const bool grounded = (sFront.fAdhesion >= 0.7f && sRear.fAdhesion >= 0.7f) || sFront.fCompression >= -0.01f ||
                        sRear.fCompression >= -0.01f;
  // Only braking enters the sum: a speed of 5 with an acceleration of -3 gives 2 and counts as
  // slow, while speeding up adds nothing.
  const bool slow = fSpeed + std::fmin(fLongAcceleration, 0.0f) < 3.0f ||
                    (sFront.fAdhesion == 0.0f && std::fabs(VelocityHeadingAngle()) < 0.1f);
  return grounded && slow;
}

float CBike::LeanProfileAcceleration(bool stable) {
  CMotionProfile lean;
  lean.fPos = fLean;
  // The roll rate has the opposite sign to the lean, hence the minus here and again where the
  // acceleration becomes a torque.
  lean.fVel = -fRollRate;
  float horizon;
  if (!IsHuman() && !stable) {
    // Faster bikes get a gentler limit and a longer horizon: at 50 these are 45 and 0.035.
    lean.fMaxAccel = 60.0f - 0.3f * fSpeed;
    horizon = 0.0003f * fSpeed + 0.02f;
  } else {
    const float realism = psEntry ? psEntry->fRealism : 0.0f;
    lean.fMaxAccel = sFront.fAdhesion != 0.0f ? 50.0f - 9.0f * fRakeFraction - 3.0f * fTrailFraction
                                              : 30.0f - 20.0f * realism;
    horizon = 0.0075f * fTrailFraction + 0.0025f * fRakeFraction + 0.0003f * fSpeed + 0.015f;
  }
  lean.Step(fLeanTarget, horizon);
  // The call names no profile, so it must directly follow this Step, before FreeSteer steps the
  // steering profile.
  return LastProfileAcceleration();
}

// Imposes the wanted roll directly: the torque is taken into body axes, its roll part is replaced
// and the result is turned back to world axes. Steering merely follows the lean here, while in
// FreeSteer it produces it.
void CBike::StableSteer(float a) {
  const stMatrix3& r = sBody.mRotation;
  stVector3 torque = sBody.vTorque;
  torque.y = 0.0f;
  stVector3 body = {VecDot(Column(r, 0), torque), VecDot(Column(r, 1), torque), VecDot(Column(r, 2), torque)};
  body.z = -a * psModel->vInertia[2];
  sBody.vTorque = MatMulVec(r, body);
  // A balanced turn yaws at gravity times tan(lean) over speed; the inertia turns that rate into
  // angular momentum.
  const float yaw = std::tan(fLeanTarget) * fInvSpeed * psModel->vInertia[1] * kGravity;
  if (dwFlags & BIKE_PADDLING) sBody.vAngularMomentum.y = -yaw;
  else sBody.vAngularMomentum.y = fSpeed > 1.0f ? yaw : 0.0f;
  if (fSpeed >= 1.0f) {
    // This is the curvature of the balanced turn, limited to 0.2 either way. Below speed 1 the
    // formula would grow without bound, so the rider's input is used, with 127 giving the full
    // 0.2.
    sSteering.fPos = Clamp(kGravity * std::tan(fLean) * fInvSpeed * fInvSpeed, -0.2f, 0.2f);
  } else {
    sSteering.fPos = float(SteeringValue(sInput)) * 0.2f / 127.0f;
  }
  sSteering.fVel = 0.0f;
  sBody.UpdateDerived();
}

void CBike::FreeSteer(float a) {
  if (fSpeed <= 1.0f) {
    sSteering.Step(0.0f, 0.04f);
    return;
  }
  const stMatrix3& r = sBody.mRotation;
  const stVector3 forward = Column(r, 2);
  // The roll torque still needed once the moments of the front force before the tyre and of the
  // rear force are taken off. The front tyre has to supply it, and the steering angle is solved
  // from it below.
  const float roll = -a * psModel->vInertia[2] -
                     VecDot(VecAdd(VecCross(sFront.vContact, sFront.vForceBeforeTyre), VecCross(sRear.vContact, sRear.vBodyForce)), forward);
  const stVector3 n = sFront.vNormal;
  const stVector3 v = sFront.vContactVelocity;
  const stVector3 tangential = VecSub(v, VecScale(n, VecDot(v, n)));
  const stVector3 q = VecScale({VecDot(Column(r, 0), tangential), VecDot(Column(r, 1), tangential),
                                VecDot(Column(r, 2), tangential)},
                               100.0f * sFront.fLateralMass);
  const float len = VecLength(q);
  const float s = VecDot(n, sFront.vStrutDirection);
  const float height = sFront.vPivot.y;
  float target = 0.0f;
  // The divisors are checked first, leaving the target at 0 if one is zero, and the clamp keeps
  // asin from returning NaN when the demand is beyond reach.
  if (len != 0.0f && s != 0.0f && height != 0.0f)
    target = std::asin(Clamp((-roll / (s * s * height) - 0.5f * q.x) / len, -1.0f, 1.0f));
  if (sRear.fAdhesion < 0.8f) {
    const float d = VelocityHeadingAngle();
    // As the rear loses grip, steering shifts towards the direction of travel. The weights add up
    // to 1 after the 1.25: at adhesion 0.4 each part counts half, and at 0.8 the solved target is
    // met without a jump.
    target = 1.25f * ((0.8f - sRear.fAdhesion) * d + sRear.fAdhesion * target);
  }
  target = Clamp(target, -0.2f, 0.2f);
  sSteering.fMaxAccel = 10.0f;
  sSteering.Step(target, fSpeed >= 13.888889f ? 0.04f : 0.08f);
  const float yaw = std::tan(fLean) * fInvSpeed * psModel->vInertia[1] * kGravity;
  if (!IsHuman()) {
    sBody.vAngularMomentum.y = yaw;
  } else if (psEntry->fRealism < 1.0f && fSpeed > 10.0f && sFront.fAdhesion > 0.1f && sRear.fAdhesion > 0.1f) {
    // Realism 0.25 takes three quarters of the balanced yaw and one quarter of the simulated one.
    sBody.vAngularMomentum.y = (1.0f - psEntry->fRealism) * yaw + psEntry->fRealism * sBody.vAngularMomentum.y;
  }
  sBody.UpdateDerived();
}

void CBike::FinishCelebration() {
  if (!psEntry || psEntry->fTotalSession8 <= 0.0f || !(dwFlags & BIKE_FINISHED) || psEntry->iPlace > 2) return;
  if (Surface(sFront) == kPitSurface || sFront.fAdhesion <= 0.0f) return;
  const std::int32_t a = sRider.iAnimation;
  if (a != ANIM_RIDE_LOW && a != ANIM_RIDE_UPRIGHT) return;
  const float now = g_raceLibrary.fRaceTime;
  const float past = WrapHalfLap(sRaceLine.fDistance - g_trackPaths.fFinishDistance);
  // Shortly after the line, a place won narrowly from a rider on the same lap is celebrated at
  // once, ahead of the straight-line and waiting-time conditions below.
  if (past >= 0.0f && past < 40.0f && psEntry->iPlace != 0 && psNext && fGapToNext < 10.0f &&
      psNext->psEntry && psNext->psEntry->iLaps == psEntry->iLaps) {
    sRider.PlayAnimation(64);
    return;
  }
  const CTrajectory* line = g_trackPaths.psRacingLine;
  if (!line || std::fabs(fLean) >= 0.2f || line->GetRadiusAt(sRaceLine.fDistance) != 0.0f) return;
  if (now - fLastCelebration <= 5.0f) return;
  const float p = sBody.vPosition.x * sBody.vPosition.y * sBody.vPosition.z;
  // The fraction of the position product acts as a cheap dice roll that skips roughly one tick in
  // ten.
  if (p - std::floor(p) < 0.1f) return;
  auto holds = [&](std::int32_t anim, float limit) {
    const float ahead = fSpeed * AnimationEntry(anim).fLength;
    const stPerMetre* here = line->PerMetreAt(sRaceLine.fDistance);
    // Looks at where the bike will be when the animation ends, so it is not begun just before a
    // slow part; fmod carries the lookup over the lap end. A speed of 60 and a length of 2 look
    // 120 ahead.
    const stPerMetre* there = line->PerMetreAt(std::fmod(sRaceLine.fDistance + ahead, line->Length()));
    return here && there && std::fmin(here->fSpeedB, there->fSpeedB) > limit;
  };
  std::int32_t chosen = -1;
  if (a == ANIM_RIDE_UPRIGHT) {
    const bool wheelie = holds(85, 55.555557f), other = holds(58, 55.555557f);
    if (wheelie && other) {
      const float bits = now * sBody.vPosition.x;
      std::uint32_t word;
      std::memcpy(&word, &bits, 4);
      // The lowest bit of the float works as a coin toss between the two.
      chosen = (word & 1) ? 85 : 58;
    } else if (wheelie) {
      chosen = 85;
    } else if (other) {
      chosen = 58;
    }
  } else if (holds(86, 41.666668f)) {
    chosen = 86;
  }
  if (chosen < 0) return;
  sRider.PlayAnimation(chosen);
  // Holds the end of the animation, not its start, so the 5 second pause begins when it is over.
  fLastCelebration = now + AnimationEntry(chosen).fLength;
}
