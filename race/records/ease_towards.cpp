#include "race/records/ease_towards.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 6.28318548f;

// `diff` is current - target.
float EaseBy(float target, float diff, float rate) {
  float r = std::sqrt(std::fabs(diff)) - rate;
  if (r <= 0.0f) return target;
  r = r * r;
  return diff > 0.0f ? target + r : target - r;
}

}  // namespace

float EaseTowards(float current, float target, float rate) { return EaseBy(target, current - target, rate); }

float EaseAngleTowards(float current, float target, float rate) {
  // The remainder is exact, and never loops however many turns the difference holds.
  return EaseBy(target, std::remainder(current - target, kTwoPi), rate);
}
