#pragma once
// What the bike's contact operations (CBike::BodyContacts, WallContact, PostStep, FallenPose,
// CollideBikes, CollideRider, Crash; declared with the bike) share with the rest of the race.
#include <cstdint>

#include "race/maths/vector_maths.h"

// Bikes whose segments come closer than this touch.
constexpr float kBikeContactDistance = 0.45f;
// A fallen rider this close to a bike's front wheel is hit by it.
constexpr float kRiderContactDistance = 0.8f;
// At most this many extra rigid-body steps move a bike out of a wall in one tick.
constexpr int kMaxWallSteps = 4;

// Entry flag: the bike takes part in no bike or rider contact.
constexpr std::uint32_t ENTRY_NO_CONTACT = 0x4000;

// Event 11's record: the two bikes that touched.
struct stContactEvent {
  std::int32_t iBike;
  std::int32_t iOther;
};

// The six fixed body points (2 to 7), before they are moved by the rear wheel's pivot.
extern const stVector3 kBodyContactPoints[6];

// A lying bike's ground could not be found: the box ("Mega CASINO" under "Mega GRAVE") the
// first time in a race, a line on standard error after that.
void ReportLyingPoseFailure();
// A new race shows the box again (race start calls it).
void ResetLyingPoseReport();
