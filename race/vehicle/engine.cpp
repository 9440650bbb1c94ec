/*
 * Simulates an engine whose clutch, torque and speed feed one another from tick to tick.
 * DriveTorque closes the clutch, looks up the torque for the throttle and scales it by gear for
 * the wheel. UpdateSpeed then integrates the engine speed while the clutch slips, and ties it to
 * the wheel once the slippage has reached zero. SetModel has to run before SetGearing, which
 * derives the ratios from the model and replaces the maximum torque. A gear other than neutral
 * needs a gearing set.
 */
#include "race/vehicle/engine.h"

#include <cmath>
#include <cstring>

#include "race/race_globals.h"
#include "race/records/ease_towards.h"

namespace {
constexpr float kTick = 0.01f;
constexpr float kTopSpeed = 1799.0f;  // keeps the curve index at 89 or below
}  // namespace

void CBikeEngine::SetModel(const stEngineModel& model) {
  sModel = model;
  fSpeed = kEngineMinSpeed;
  fMaxTorque = model.fMaxCouple;
  Reset();
}

void CBikeEngine::SetGearing(const stGearing* gearing, std::uint32_t mode) {
  dwFlags = (dwFlags & ~(ENGINE_AUTOMATIC | ENGINE_DAMAGE)) | (mode & (ENGINE_AUTOMATIC | ENGINE_DAMAGE));
  psGearing = gearing;
  fDamage = 0.0f;
  afConversion[0] = 0.0f;
  fMaxTorque = sModel.fMaxCouple * gearing->fEngine;
  for (int g = 1; g <= 6; ++g) afConversion[g] = 1.0f / (sModel.fREngine * gearing->fRFinal * gearing->afRGears[g]);
  fInvInertia = 1.0f / (sModel.fIPrim * sModel.fREngine + sModel.fIEngine);
}

void CBikeEngine::Reset() {
  fSlippage = 1.0f;
  iGear = 0;
  fClutch = 0.0f;
  fTorque = 0.0f;
  fDriveTorque = 0.0f;
}

float CBikeEngine::CurveAt(float speed) const {
  // The speed is kept in 150..1799 by the callers; a loaded state may hold anything.
  int i = static_cast<int>(speed / 20.0f);
  if (i < 0) i = 0;
  if (i >= kTorqueCurvePoints) i = kTorqueCurvePoints - 1;
  return sModel.afCouple[i];
}

float CBikeEngine::DriveTorque(float t) {
  if (fSpeed >= 1800.0f) fSpeed = kTopSpeed;
  // Wear builds up by the excess over fRpmDamageSub: 100 rad/s above it adds 100 x 0.01 = 1 per
  // tick.
  if ((dwFlags & ENGINE_DAMAGE) && fSpeed > sModel.fRpmDamageCheck) {
    fDamage += (fSpeed - sModel.fRpmDamageSub) * kTick;
    if (fDamage > g_race.fMaxEngineDamage * sModel.fMaxDamage) dwFlags |= ENGINE_BLOWN;
  }
  if (dwFlags & ENGINE_BLOWN) t = 0.0f;
  if (fClutch < 1.0f) EngageClutch(t);
  UpdateTorque(t);

  if (iGear == 0) {
    fDriveTorque = 0.0f;
    return fDriveTorque;
  }
  float drive = afConversion[iGear] * fTorque;
  if (fClutch < 1.0f) drive *= fClutch;
  // Slip costs torque once the clutch is a quarter closed: full slippage gives 0.6^0.25, about
  // 0.88, and none gives 1.
  if (fClutch >= 0.25f) drive *= std::pow(0.6f, 0.25f * fSlippage);
  fDriveTorque = drive;
  return fDriveTorque;
}

void CBikeEngine::EngageClutch(float t) {
  const float limiter = sModel.fRpmLimiter;
  // In neutral the target is 12% of the limiter at closed throttle. From a throttle of about 0.46
  // it lies beyond the limiter, hence the cap. The code then goes on to set the clutch, which
  // AutomaticShift needs above 0.1 to leave neutral.
  if (iGear == 0) {
    fSpeed = EaseTowards(fSpeed, (1.9f * t + 0.12f) * limiter, 0.15f);
    if (fSpeed > limiter) fSpeed = limiter;
  } else if (t < 0.1f) {
    fClutch = EaseTowards(fClutch, 0.999f, 0.01f);
    // (1 - slippage) x speed is the wheel-side speed: 500 rad/s at slippage 0.2 heads for 400, so
    // a closed throttle brings the engine towards the wheel.
    fSpeed = EaseTowards(fSpeed * 0.001f, (1.0f - fSlippage) * fSpeed * 0.001f, 0.01f) * 1000.0f;
    return;
  }
  if (fSlippage <= 0.0f || (fSpeed >= limiter && fClutch > 0.8f)) {
    fClutch = 1.0f;
  } else {
    const float revs = fSpeed / limiter;
    // The clutch follows the higher of revs and throttle, less up to 40% for slippage: revs 0.5,
    // throttle 0.8 and slippage 0.5 give 0.8 x 0.8 = 0.64.
    fClutch = (1.0f - 0.4f * fSlippage) * (revs > t ? revs : t);
  }
}

void CBikeEngine::UpdateTorque(float t) {
  const float limiter = sModel.fRpmLimiter;
  if (fSpeed <= limiter) {
    dwFlags &= ~ENGINE_OVER_REV;
    fTorque = CurveAt(fSpeed) * fMaxTorque * t;
  } else if (fClutch < 1.0f) {
    // The load check keeps the limiter inside the curve.
    fTorque = sModel.afCouple[static_cast<int>(limiter / 20.0f) - 1] * fMaxTorque * t;
  } else if (!(dwFlags & ENGINE_OVER_REV)) {
    fTorque = 0.0f;  // the limiter cuts
  } else {
    const float c = CurveAt(fSpeed);
    // With the curve above 0.5, a throttle below one half gives negative torque, so the engine
    // brakes. The flag stays until the speed is back at the limiter or below.
    fTorque = c > 0.5f ? (t - 0.5f) * fMaxTorque * c : -100.0f;
  }
}

void CBikeEngine::UpdateSpeed(float w) {
  if (iGear == 0) {
    fSpeed += fTorque * fInvInertia * kTick;
  } else {
    if (!(dwFlags & ENGINE_AUTOMATIC) && std::fabs(w) < 0.1f && fDriveTorque == 0.0f) fClutch = 0.0f;
    const float c = w * afConversion[iGear];
    if (fSlippage > 0.0f) {
      // An engine at 400 with the wheel side at 380 has slippage 0.05. At 0.001 or less the two
      // lock together, and the engine follows the wheel until Reset puts the slippage back to 1.
      fSlippage = (fSpeed - c) / fSpeed;
      if (fSlippage > 0.001f) {
        fSpeed += (fTorque - psGearing->afRGears[iGear] * psGearing->fRFinal * fDriveTorque) * fInvInertia * kTick;
      } else {
        fSpeed = c;
        fSlippage = 0.0f;
        fClutch = 1.0f;
      }
    } else {
      fSpeed = c;
    }
  }
  // This floor also keeps the slippage division above away from zero.
  if (fSpeed < kEngineMinSpeed) fSpeed = kEngineMinSpeed;
}

void CBikeEngine::CarrySpeed(int from, int to) {
  // The wheel keeps its speed, so the engine changes by the ratio of the gears: 1000 rad/s from a
  // ratio of 0.4 to one of 0.5 becomes 800.
  fSpeed = fSpeed * psGearing->afRGears[from] / psGearing->afRGears[to];
}

void CBikeEngine::Shift(float r) {
  if ((dwFlags & ENGINE_AUTOMATIC) || r >= 10.0f)
    AutomaticShift();
  else
    ManualShift(r);
}

void CBikeEngine::AutomaticShift() {
  if (iGear == 0) {
    if (fSpeed > 0.9f * sModel.fRpmChangeUp && fClutch > 0.1f) {
      iGear = 1;
      fSpeed = 0.9f * sModel.fRpmChangeUp;
    }
  } else if (fClutch < 1.0f) {
    if (fClutch < 0.05f) {
      Reset();
      dwFlags |= ENGINE_SHIFTED;
    }
  } else if (iGear >= 2 && fSpeed < sModel.fRpmChangeDown) {
    // The speed is carried over before the gear changes, because both ratios are picked from the
    // old gear number.
    CarrySpeed(iGear, iGear - 1);
    --iGear;
    dwFlags |= ENGINE_SHIFTED;
    if (fSpeed > sModel.fRpmLimiter) dwFlags |= ENGINE_OVER_REV;
  } else if (iGear <= 5 && fSpeed > sModel.fRpmChangeUp) {
    CarrySpeed(iGear, iGear + 1);
    ++iGear;
  }
}

// One press makes one shift. The latch holds until the request comes back within -0.5 to 0.5, so
// going straight from up to down does not shift again.
void CBikeEngine::ManualShift(float r) {
  if (r > 0.5f) {
    if ((dwFlags & ENGINE_SHIFT_LATCH) || iGear == 6) return;
    if (iGear > 0) CarrySpeed(iGear, iGear + 1);
    ++iGear;
    dwFlags |= ENGINE_SHIFT_LATCH;
  } else if (r < -0.5f) {
    if ((dwFlags & ENGINE_SHIFT_LATCH) || iGear == 0) return;
    if (iGear > 1) CarrySpeed(iGear, iGear - 1);
    --iGear;
    if (iGear == 0) Reset();
    dwFlags |= ENGINE_SHIFT_LATCH | ENGINE_SHIFTED;
    if (fSpeed > sModel.fRpmLimiter) dwFlags |= ENGINE_OVER_REV;
  } else {
    dwFlags &= ~ENGINE_SHIFT_LATCH;
  }
}

bool CBikeEngine::TakeShifted() {
  const bool shifted = (dwFlags & ENGINE_SHIFTED) != 0;
  dwFlags &= ~ENGINE_SHIFTED;
  return shifted;
}

// Torque is left out because the next DriveTorque works it out. The model and gearing are not
// stored either and must be set on the engine that loads this.
unsigned char* CBikeEngine::SaveState(unsigned char* out) const {
  std::memcpy(out, &dwFlags, 4);
  std::memcpy(out + 4, &fSpeed, 4);
  std::memcpy(out + 8, &iGear, 4);
  std::memcpy(out + 12, &fClutch, 4);
  std::memcpy(out + 16, &fSlippage, 4);
  std::memcpy(out + 20, &fDamage, 4);
  return out + kEngineStateSize;
}

const unsigned char* CBikeEngine::LoadState(const unsigned char* in) {
  std::memcpy(&dwFlags, in, 4);
  std::memcpy(&fSpeed, in + 4, 4);
  std::memcpy(&iGear, in + 8, 4);
  std::memcpy(&fClutch, in + 12, 4);
  std::memcpy(&fSlippage, in + 16, 4);
  std::memcpy(&fDamage, in + 20, 4);
  if (iGear < 0 || iGear > 6) iGear = 0;  // a stored word from elsewhere must not index past the table
  return in + kEngineStateSize;
}
