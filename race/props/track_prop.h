#pragma once
// A knock-over trackside prop (a cone, a distance board): a small rigid body resting on the
// ground beside the engine's trackside object it belongs to. A bike running into it knocks it
// over; it tumbles under gravity with drag and ground contact until it comes to rest, and
// moves its object's model each frame.
#include <cstdint>
#include <vector>

#include "engine/world/track/collision.h"
#include "race/maths/vector_maths.h"
#include "race/physics/rigid_body.h"

class CColObject;
struct stStructDesc;

// The record of a prop property file. The three values of m_vPos are the principal moments of
// inertia about the prop's x, y and z axes, not a position.
struct stPropProperties {
  float m_fMass;
  float m_vPos[3];
  std::int32_t m_iNumCollisions;  // points of three bare floats follow the record
};
static_assert(sizeof(stPropProperties) == 20, "prop properties");
extern const stStructDesc kPropPropertiesDesc;

class CTrackProp {
 public:
  static constexpr float kHitScale = 115.0f;
  static constexpr float kRestSpeedSq = 0.0025f;

  CTrackProp();
  CTrackProp(const CTrackProp&) = delete;
  CTrackProp& operator=(const CTrackProp&) = delete;

  // Reads the property file through the race's reader, asking Abort, Retry, Ignore when it is
  // missing. False after Ignore or for a file that ends before its points (a "Bad data" box);
  // the prop then has no points and stays at rest, as does one whose mass or moments are not
  // positive.
  bool Load(const char* path);
  // At rest at `position` with the identity orientation, its lowest collision point on the
  // ground of the race's track (g_race.psScene).
  void PlaceOnGround(const stVector3& position);
  // Whether the segment p0-p1 (the bike's two body points) passes within the trackside
  // object's hit radius, in x and z; a hit pushes the prop with the bike's velocity and
  // wakes it. A prop that cannot move is never hit.
  bool HitByBike(const stVector3& p0, const stVector3& p1, const stVector3& velocity);
  // The forces of one tick for a moving prop, before the race integrates its body; a prop
  // slower than 0.05 m/s goes to rest.
  void Step();
  // Per frame: the object's model takes the prop's rotation and position.
  void UpdateModel();
  // Mass and moments positive and finite.
  bool CanMove() const;

  // --- members, in order ---
  CRigidBody sBody;
  std::uint8_t bActive = 0;
  CColObject* psObject = nullptr;
  std::vector<stVector3> avPoints;  // collision points, body coordinates
  coColliInfo sColli = {};
  float afModel[16] = {};

 private:
  bool GroundUnder(float* height);
  void BounceOffWall();
  void GroundContacts(float ground);
  void PointContact(const stVector3& r, float ground);
};
