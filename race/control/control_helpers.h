#pragma once
// What the human controls and the CPU rider share inside race/control.
#include <cmath>
#include <cstdint>

#include "race/maths/vector_maths.h"

namespace control {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kGravity = 9.81f;
constexpr float kPitSpeedLimit = 23.611113f;  // 85 km/h

// Entry flags of the riding aids.
constexpr std::uint32_t kEntrySteeringAid = 0x4;  // also the line-keeping aid
constexpr std::uint32_t kEntryBrakingAid = 0x8;

inline float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Into -pi..pi (NaN stays NaN); exact however many turns `a` holds.
inline float WrapPi(float a) { return std::remainder(a, kTwoPi); }

// The forward and right directions of a heading in the horizontal plane.
inline stVector3 Forward(float heading) { return {std::sin(heading), 0.0f, std::cos(heading)}; }
inline stVector3 Right(float heading) { return {std::cos(heading), 0.0f, -std::sin(heading)}; }

}  // namespace control
