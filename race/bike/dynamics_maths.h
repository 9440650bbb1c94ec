#pragma once
// Small values and helpers the bike's per-tick steps share (bike_dynamics.cpp, bike_checks.cpp).
#include <cmath>
#include <cstdint>

#include "race/maths/vector_maths.h"

namespace dynamics {

constexpr float kPi = 3.14159265f;
constexpr float kGravity = 9.81f;
constexpr std::int32_t kPitSurface = 2;

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The angle brought into -pi..pi.
inline float WrapPi(float a) {
  a = std::fmod(a, 2.0f * kPi);
  if (a > kPi) a -= 2.0f * kPi;
  if (a < -kPi) a += 2.0f * kPi;
  return a;
}
// Column c of a rotation: body axis c (0 side, 1 up, 2 forward) in world axes.
inline stVector3 Column(const stMatrix3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

}  // namespace dynamics
