#pragma once
// The paths of the current race as the bikes read them, set once per race: the racing line and
// the pit line, the finish line, the bend list and the distances derived from them.
#include <cstdint>
#include <vector>

#include "race/maths/vector_maths.h"

class CTrajectory;

// One bend of the track, from a point of the "Bends" path: the racing-line distance of the
// point, its speed value truncated to 16 bits and its user value truncated to 8 bits.
struct stBend {
  float fDistance;
  std::int16_t sSpeed;
  std::uint8_t bValue;
  std::uint8_t bSpare;
};
static_assert(sizeof(stBend) == 8, "bend record");

// Where a bike is on a path. The state snapshot keeps the segment and the distance.
class CTrackProjection {
 public:
  static constexpr int kStoredSize = 8;
  unsigned char* Save(unsigned char* out) const;
  const unsigned char* Load(const unsigned char* in);

  std::int32_t iSegment = 0;
  float fHeading = 0.0f;
  float fDistance = 0.0f;
  float fOffset = 0.0f;  // positive on the right of the line's direction
};

struct stTrackPaths {
  const CTrajectory* psRacingLine = nullptr;
  const CTrajectory* psPitLine = nullptr;
  const CTrajectory* psFinishLine = nullptr;
  std::vector<stBend> asBends;  // empty: no bend list
  float fSectorLength = 0.0f;   // a third of the racing line's per-metre records
  float fPitEntryDistance = 0.0f;
  float fFinishDistance = 0.0f;
  float fPitExitDistance = 0.0f;
  float fPitExitOffset = 0.0f;
};

extern stTrackPaths g_trackPaths;

// Any path may be null (no pit lane, no finish line, no bends). Bends are kept sorted by
// their racing-line distance.
void SetTrackPaths(const CTrajectory* racingLine, const CTrajectory* pitLine, const CTrajectory* finishLine,
                   const CTrajectory* bends);
void SetPitExitReference(const stVector3& point);
// Projects `point` on `path` (x and z); false without a path.
bool ProjectOn(const CTrajectory* path, const stVector3& point, CTrackProjection* out);
// The racing line's length; 0 without one.
float RacingLineLength();
// `distance` wrapped into -half .. +half of the racing line's length.
float WrapHalfLap(float distance);
void ResetTrackPaths();
