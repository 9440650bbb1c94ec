// The human rider's controls: the input word packed from the bindings' outputs, and each tick
// the lean target, throttle and brake it asks for.
#include <cmath>

#include "race/bike/bike.h"
#include "race/control/control_helpers.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"
#include "race/track/track_paths.h"

using namespace control;

namespace {

constexpr std::uint8_t kSampledButtons = 0x3F;
constexpr std::uint8_t kAutopilotKeeps = INPUT_SHIFT_UP | INPUT_SHIFT_DOWN | INPUT_KEPT | INPUT_OUT;
constexpr float kPedalGain = 1.4f, kPedalDead = 0.4f;  // dead below 0.4 / 1.4 of travel
constexpr float kSteerGain = 1.1f;
constexpr float kMaxLean = 0.9f;
constexpr float kPitZoneBeyondExit = 5.0f;

// Outputs outside 0..1 (or not numbers) are held to it, so a byte never overflows.
std::uint8_t PedalByte(float output) {
  const float v = kPedalGain * output - kPedalDead;
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::trunc(255.0f * (v < 1.0f ? v : 1.0f)));
}

std::uint8_t SteerByte(float a, float b) {
  const float v = kSteerGain * (a - b);
  if (!(v == v)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::trunc(127.0f * Clamp(v, -1.0f, 1.0f))));
}

}  // namespace

stInputWord PackControls(const float* outputs, stInputWord previous) {
  stInputWord w;
  w.bThrottle = PedalByte(outputs[0]);
  w.bBrake = PedalByte(outputs[1]);
  w.bSteer = SteerByte(outputs[2], outputs[3]);
  w.bButtons = previous.bButtons & ~kSampledButtons;
  for (int i = 0; i < 6; ++i)
    if (outputs[4 + i] > 0.5f) w.bButtons |= static_cast<std::uint8_t>(1u << i);
  return w;
}

void CBike::SampleControls() {
  if (!IsHuman() || psEntry->psPlayer->iRemotePlayer) return;  // their words come from elsewhere
  if (dwFlags & BIKE_SERVING_STOP_GO) {
    sInput = {0, 0, 0, static_cast<std::uint8_t>(sInput.bButtons & INPUT_OUT)};
  } else if (dwFlags & BIKE_AUTOPILOT) {
    sInput.bButtons &= kAutopilotKeeps;
  } else {
    sInput = PackControls(afControls, sInput);
  }
}

float CBike::RadiusToPoint(const stVector3& point) const {
  const stVector3 d = {point.x - sBody.vPosition.x, 0.0f, point.z - sBody.vPosition.z};
  const float ahead = VecDot(d, Forward(fHeading));
  const float left = -VecDot(d, Right(fHeading));
  const float squared = ahead * ahead + left * left;
  if (!(10000.0f * std::fabs(left) > squared)) return 0.0f;  // straight ahead
  return squared / (2.0f * left);
}

float CBike::LeanForRadius(float radius) const {
  const float v2 = fSpeed * fSpeed;
  if (radius > 5.0f) return -std::atan2(v2, kGravity * radius);
  if (radius < -5.0f) return std::atan2(v2, -kGravity * radius);
  return 0.0f;
}

float CBike::RearLeanLimit() const {
  int surface = sRear.psGround ? sRear.psGround->iSurface : 0;
  if (surface < 0 || surface >= kNumSurfaces) surface = 0;
  const bool tyre = sRear.psTyre && !(sRear.dwFlags & WHEEL_SIMPLE_GRIP);
  return tyre ? sRear.psTyre->afLeanLimit[surface] : g_race.afCpuLeanLimit[surface];
}

namespace {

// The largest lean a full steering input asks for: with the steering aid, near the target
// speed and gripping, eased towards what the turn to the look-ahead point needs.
float MaxLean(const CBike& b, float radius) {
  float e = kMaxLean;
  const bool aid = b.psEntry && (b.psEntry->dwFlags & kEntrySteeringAid);
  if (aid && b.fSpeed > 0.7f * b.fTargetSpeed && b.sFront.fAdhesion > 0.7f && b.sRear.fAdhesion > 0.7f) {
    const float turn = b.LeanForRadius(radius);
    const float g = Sign(turn) == Sign(b.fLeanTarget) ? 0.5f : std::fmin(std::fabs(turn), kMaxLean);
    const float h = b.fTargetSpeed > 100.0f ? 0.004f * b.fTargetSpeed + 0.2f : 0.6f;
    e = g * (1.0f - h) + kMaxLean * h;
  }
  return std::fmin(e, b.RearLeanLimit());
}

void ApplyBrakingAid(CBike& b) {
  const float over = b.fSpeed - b.fTargetSpeed;
  if (over > 1.0f) {
    b.fThrottle = 0.0f;
    b.fBrake = 1.0f;
  } else if (over > -5.0f) {
    b.fThrottle = Clamp(-0.2f * over, 0.0f, b.fThrottle);
    b.fBrake = std::fmax(b.fBrake, over);
  }
}

// The lean target eases towards the wanted lean; in the air it holds the current lean, twice as
// fast; at low speed the roll rate damps it and it fades out below 15 m/s.
void EaseLeanTarget(CBike& b, float wanted) {
  const float d = b.fLeanTarget - wanted;
  float rate = std::cos(b.fLeanTarget) * (0.4f * d * d + 0.88f) * (1.0f + 0.2f * b.fPosture) * (1.0f - 0.005f * b.fSpeed);
  if (b.sRear.fAdhesion <= 0.01f) {
    wanted = b.fLean;
    rate *= 2.0f;
  }
  if (b.fSpeed < 30.0f) {
    wanted += (0.4f - 0.013333334f * b.fSpeed) * b.fRollRate;
    if (b.fSpeed < 15.0f) wanted *= b.fSpeed * 0.06666667f;
  }
  b.fLeanTarget = EaseTowards(b.fLeanTarget, wanted, 0.01f * rate);
}

}  // namespace

void CBike::ApplyControls() {
  if (sInput.bButtons & INPUT_LOOK_BACK) dwFlags |= BIKE_LOOK_BACK;
  else dwFlags &= ~BIKE_LOOK_BACK;

  fLookAhead = 0.3f * fSpeed + 10.0f;
  stVector3 point = {}, direction = {};
  LookaheadPoint(&point, &direction);
  const float wanted = MaxLean(*this, RadiusToPoint(point)) * static_cast<float>(SteeringValue(sInput)) / 127.0f;
  EaseLeanTarget(*this, wanted);

  if (dwFlags & BIKE_ON_PIT_SURFACE) {
    ProjectOnPitLine();
    if (sPitLine.fDistance < g_trackPaths.fPitExitDistance + kPitZoneBeyondExit && fSpeed < kPitSpeedLimit) EnterPit();
  } else {
    dwFlags &= ~BIKE_PIT_REFUSED;
  }

  fThrottle = static_cast<float>(sInput.bThrottle) / 255.0f;
  fBrake = static_cast<float>(sInput.bBrake) / 255.0f;
  const bool paddle = (sInput.bButtons & INPUT_LOOK_BACK) && (dwFlags & BIKE_AT_REST) && fThrottle < 0.1f && fBrake < 0.1f;
  if (paddle) dwFlags |= BIKE_PADDLING;
  else dwFlags &= ~BIKE_PADDLING;
  if (psEntry && (psEntry->dwFlags & kEntryBrakingAid)) ApplyBrakingAid(*this);
  fThrottle *= std::cos(fLean);
  if (sFront.fAdhesion == 0.0f) fThrottle *= 0.6f;
}
