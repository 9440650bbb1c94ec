// The bike's telemetry channels: once per frame, when a record is attached, 45 values of the
// wheels, the controls and the engine.
#include <algorithm>

#include "race/bike/bike.h"
#include "race/race_globals.h"

namespace {

constexpr float kRimRadius = 0.305f;
constexpr float kRadPerSecondToRpm = 9.549296f;
constexpr float kPerG = 0.101936795f;
constexpr float kTemperatureSpan = 30.0f;

// Writes 15 floats, 11 readings and then 4 zeros, and returns the place after them so that calls
// can be chained. The temperature channel is centred on the tyre's own temperature: level with it
// gives 0.5, 15 above gives 1 and 15 below gives 0. Without a tyre it reads 0.5 and the tread
// reads 1.
float* WheelChannels(const CWheel& w, float* out) {
  const stTyre* tyre = w.psTyre;
  *out++ = w.fCompression;
  *out++ = w.fCompressionSpeed;
  *out++ = w.fGroundDistance;
  *out++ = w.fAdhesion;
  *out++ = w.fSlideHeat;
  *out++ = w.fNormalForce;
  *out++ = w.fAppliedForce;
  *out++ = tyre ? std::clamp((w.fTemperature - tyre->fTemperature) / kTemperatureSpan + 0.5f, 0.0f, 1.0f) : 0.5f;
  *out++ = (tyre && tyre->fSpess != 0.0f) ? w.fTread / tyre->fSpess : 1.0f;
  *out++ = w.fAngularSpeed * kRimRadius;
  *out++ = w.fGripFactor;
  for (int i = 0; i < 4; ++i) *out++ = 0.0f;
  return out;
}

}  // namespace

void CBike::FillTelemetry() {
  if (!psTelemetry) return;
  // The inner call runs first, so the front wheel fills channels 0 to 14 and the rear 15 to 29.
  float* out = WheelChannels(sRear, WheelChannels(sFront, static_cast<float*>(psTelemetry)));
  const float limit = g_race.fMaxEngineDamage * sEngine.sModel.fMaxDamage;
  // The 30 is twice the wheel channel count and must change with it.
  const float values[kTelemetryValues - 30] = {
      fThrottle,      fBrake,
      sSteering.fPos, fLeanTarget,
      sEngine.fClutch, sEngine.fSpeed * kRadPerSecondToRpm,
      static_cast<float>(sEngine.iGear), fSpeed,
      fLongAcceleration * kPerG, fPitch,
      fLean,          fHeading,
      fDamage,        limit != 0.0f ? sEngine.fDamage / limit : 0.0f,
      static_cast<float>(sInput.bBrake)};
  std::copy(values, values + (kTelemetryValues - 30), out);
}
