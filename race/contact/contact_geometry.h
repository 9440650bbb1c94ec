#pragma once
// Small pieces the contact operations share (private to race/contact/).
#include <cmath>

#include "engine/world/track/collision.h"
#include "race/bike/bike.h"

namespace contact {

enum class Query { kLost, kClear, kWall };

inline stVector3 ToVector(const vec3& v) { return {v.x, v.y, v.z}; }

// The world point of contact point i: orientation x body point + position.
inline stVector3 WorldPoint(const CBike& bike, int i) {
  return VecAdd(bike.sBody.vPosition, MatMulVec(bike.sBody.mRotation, bike.avContactPoints[i]));
}

// k of an impulse at r along n: how much one newton second changes the point's velocity
// along n (inverse mass + n . ((world inverse inertia (r x n)) x r)).
inline float ImpulseResponse(const CRigidBody& body, const stVector3& r, const stVector3& n) {
  const stVector3 turn = MatMulVec(body.mInvInertiaWorld, VecCross(r, n));
  return body.fInvMass + VecDot(n, VecCross(turn, r));
}

// Velocity of the body point at r from the centre of mass.
inline stVector3 PointVelocity(const CRigidBody& body, const stVector3& r) {
  return VecAdd(body.vVelocity, VecCross(body.vAngularVelocity, r));
}

inline void LimitLength(stVector3& v, float limit) {
  const float len = VecLength(v);
  if (len > limit && len > 0.0f) v = VecScale(v, limit / len);
}

// Moves a contact record to `p`, placing it first when it has no polygon. With `height` the
// record gets the ground height and normal; without, its height is the point's less 1 m.
Query Follow(coColliInfo& c, const stVector3& p, bool height);

// A contact record could not be placed on the track: the bike goes back on its line (once:
// a respawn that itself loses the track does not start another).
void LostTrack(CBike& bike);

}  // namespace contact
