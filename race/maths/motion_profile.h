#pragma once
// A value driven towards a target in the least time with a bounded acceleration ("bang-bang":
// full acceleration one way up to a switch time, then full acceleration the other way, arriving
// at rest). The bike's steering angle, the lean controller and the camera's aim point use it.
#include "race/maths/vector_maths.h"

class CMotionProfile {
 public:
  float fPos = 0.0f;
  float fVel = 0.0f;
  float fMaxAccel = 1.0f;

  // Signed time of the fastest motion to `target`: positive when it starts accelerating towards
  // +, negative when it starts with -fMaxAccel, 0 when there is none (or nothing to do).
  // `*switchTime` (when given) gets the time at which the acceleration turns over.
  float TimeToTarget(float target, float* switchTime) const;
  // Advances by dt and returns the new position; a step that reaches the target ends on it
  // exactly, at rest. Sets the last profile acceleration.
  float Step(float target, float dt);
};

// The mean acceleration of the last CMotionProfile::Step, of whichever profile (library-wide).
float LastProfileAcceleration();
void ResetLastProfileAcceleration();

// Parameter of the point of segment a-b nearest to p in the horizontal plane (x and z):
// 0 at a, 1 at b, beyond them outside 0..1 (callers clamp); 0 when a and b coincide there.
float SegmentParameter(const stVector3& p, const stVector3& a, const stVector3& b);
