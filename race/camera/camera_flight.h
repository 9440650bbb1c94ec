#pragma once
// What a race camera's flight reads each frame, gathered once from the followed bike (which
// the flight never writes), and the small geometry it shares.
#include <cstdint>

#include "race/maths/vector_maths.h"

class CBike;
class CWorld;

constexpr float kCameraPi = 3.14159265f;
constexpr float kNoHeadingMemory = 1000.0f;

struct stCameraSubject {
  stVector3 vP;                // body position
  stVector3 vS, vU, vF;        // side, up and forward axes of the body
  float fSpeed;
  float fPitch, fHeading, fLean;
  float fLeanTarget, fPosture;
  float fTravel;               // atan2 of the body's velocity x and z
  std::uint32_t dwFlags;       // the bike's state flags
  std::uint32_t dwAnimFlags;   // of the rider's current animation
  float fPhaseFraction;        // rider phase / animation length (0 for a length of 0)
  stVector3 vRider;            // rider position
};

struct stCameraFrame {
  const stCameraSubject* psSubject;  // null without a bike
  CWorld* psWorld;
  float fWindow;   // metres into the camera's window
  float fElapsed;  // seconds
};

stCameraSubject CameraSubject(const CBike& bike);

// The travel direction, or the heading below `slowest` m/s.
inline float TravelOrHeading(const stCameraSubject& s, float slowest) {
  return s.fSpeed >= slowest ? s.fTravel : s.fHeading;
}

// Pitch and yaw of a camera at `from` looking at `to`.
void LookAtAngles(const float* from, const float* to, float* pitch, float* yaw);

// Near value of the engine camera for a field of view of `fov` radians with its target
// `distance` metres away: by whole degrees, and below 11 degrees from the table by bands of
// 101 m, held at the table's edges.
float CameraNearValue(float fov, float distance);
