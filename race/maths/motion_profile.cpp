#include "race/maths/motion_profile.h"

#include <cmath>
#include <initializer_list>

namespace {

float g_lastAccel = 0.0f;

constexpr float kNoSolution = 1e10f;

struct Solution {
  float time = kNoSolution;
  float switchTime = 0.0f;
};

// The fastest motion that starts with acceleration `a` (either sign) and brings the value,
// `c` away from its target at speed v, to rest there.
Solution StartingWith(float a, float c, float v) {
  Solution best;
  const float g = 4.0f * a * c + 2.0f * v * v;
  if (!(g >= -0.0001f)) return best;
  const float l = std::sqrt(g > 0.0f ? g : 0.0f);
  for (const float t : {(l - v) / a, (-v - l) / a}) {
    const float s = (a * t - v) / (2.0f * a);
    if (t >= 0.0f && s >= 0.0f && t >= s && t < best.time) {
      best.time = t;
      best.switchTime = s;
    }
  }
  return best;
}

// A profile that brakes exactly onto its target stands where both rules meet with
// discriminants of about 0; rounding (the tolerance is absolute) can make both miss, and the
// profile would then freeze short of the target, still moving. It brakes straight on instead:
// signed time -v / a (negative while moving up), switching at once. At rest there is nothing to do.
Solution BrakingOnly(float v, float a) {
  if (v == 0.0f || !(a > 0.0f)) return {0.0f, 0.0f};
  const float t = std::fabs(v) / a;
  return {v > 0.0f ? -t : t, 0.0f};
}

}  // namespace

float CMotionProfile::TimeToTarget(float target, float* switchTime) const {
  const float c = target - fPos;
  const Solution up = StartingWith(fMaxAccel, c, fVel);
  const Solution down = StartingWith(-fMaxAccel, c, fVel);
  Solution chosen = up;
  float sign = 1.0f;
  if (up.time >= down.time) {
    const bool none = down.time >= kNoSolution;
    chosen = none ? BrakingOnly(fVel, fMaxAccel) : down;
    sign = none ? 1.0f : -1.0f;
  }
  if (switchTime) *switchTime = chosen.switchTime;
  return sign * chosen.time;
}

float CMotionProfile::Step(float target, float dt) {
  g_lastAccel = 0.0f;
  if (dt == 0.0f) return fPos;
  float s = 0.0f;
  const float time = TimeToTarget(target, &s);
  if (time == 0.0f) return fPos;
  const float e = time > 0.0f ? fMaxAccel : -fMaxAccel;
  const float t = std::fabs(time);
  if (dt < t && dt < s) {
    fPos += fVel * dt + e * dt * dt / 2.0f;
    fVel += e * dt;
    g_lastAccel = e;
  } else if (dt < t) {
    fPos = target - e * (dt - t) * (dt - t) / 2.0f;
    fVel = e * (t - dt);
    g_lastAccel = e * (2.0f * s / dt - 1.0f);
  } else {
    fPos = target;
    fVel = 0.0f;
    g_lastAccel = e * (2.0f * s / t - 1.0f);
  }
  return fPos;
}

float LastProfileAcceleration() { return g_lastAccel; }

void ResetLastProfileAcceleration() { g_lastAccel = 0.0f; }

float SegmentParameter(const stVector3& p, const stVector3& a, const stVector3& b) {
  const float dx = b.x - a.x;
  const float dz = b.z - a.z;
  const float len2 = dx * dx + dz * dz;
  if (len2 == 0.0f) return 0.0f;
  return (dx * (p.x - a.x) + dz * (p.z - a.z)) / len2;
}

static_assert(sizeof(CMotionProfile) == 3 * sizeof(float), "position, velocity, maximum acceleration");
