/*
 * Turns the race's paths into distances along the racing line, kept in the shared g_trackPaths.
 * SetTrackPaths stores the path pointers without owning them and projects the pit entry, the
 * finish line and the bends on the racing line, so the paths must be built beforehand and outlive
 * their use here. SetPitExitReference needs the pit line in place and so is called after it.
 * WrapHalfLap reads the racing line's length on each call.
 */
#include "race/track/track_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "race/track/trajectory.h"

stTrackPaths g_trackPaths;

unsigned char* CTrackProjection::Save(unsigned char* out) const {
  std::memcpy(out, &iSegment, 4);
  std::memcpy(out + 4, &fDistance, 4);
  return out + kStoredSize;
}

// Heading and offset are not stored and keep their old values until the next projection.
const unsigned char* CTrackProjection::Load(const unsigned char* in) {
  std::memcpy(&iSegment, in, 4);
  std::memcpy(&fDistance, in + 4, 4);
  return in + kStoredSize;
}

bool ProjectOn(const CTrajectory* path, const stVector3& point, CTrackProjection* out) {
  if (!path || path->Segments().empty()) return false;
  // Zeroed because Project leaves it unwritten on a path not yet built.
  stPathProjection p = {};
  path->Project(point, &p);
  out->iSegment = p.iSegment;
  out->fHeading = p.fHeading;
  out->fDistance = p.fDistance;
  out->fOffset = p.fOffset;
  return true;
}

namespace {

stVector3 SegmentStart(const CTrajectory& path, std::size_t i) {
  const stPathSegment& s = path.Segments()[i];
  return {s.vPos[0], 0.0f, s.vPos[2]};
}

float RacingLineDistance(const stVector3& point) {
  CTrackProjection p;
  return ProjectOn(g_trackPaths.psRacingLine, point, &p) ? p.fDistance : 0.0f;
}

void BuildBends(const CTrajectory* bends) {
  g_trackPaths.asBends.clear();
  if (!bends) return;
  for (std::size_t i = 0; i < bends->Segments().size(); ++i) {
    const stPathSegment& s = bends->Segments()[i];
    stBend b = {};
    b.fDistance = RacingLineDistance(SegmentStart(*bends, i));
    // Clamped first, since converting a float outside the target's range is undefined: 40000
    // becomes 32767, NaN becomes 0.
    b.sSpeed = static_cast<std::int16_t>(std::isfinite(s.fSpeed) ? std::clamp(s.fSpeed, -32768.0f, 32767.0f) : 0.0f);
    b.bValue = static_cast<std::uint8_t>(std::isfinite(s.fUser) ? std::clamp(s.fUser, 0.0f, 255.0f) : 0.0f);
    g_trackPaths.asBends.push_back(b);
  }
  std::stable_sort(g_trackPaths.asBends.begin(), g_trackPaths.asBends.end(),
                   [](const stBend& a, const stBend& b) { return a.fDistance < b.fDistance; });
}

}  // namespace

void SetTrackPaths(const CTrajectory* racingLine, const CTrajectory* pitLine, const CTrajectory* finishLine,
                   const CTrajectory* bends) {
  g_trackPaths.psRacingLine = racingLine;
  g_trackPaths.psPitLine = pitLine;
  g_trackPaths.psFinishLine = finishLine;
  g_trackPaths.fSectorLength = racingLine ? static_cast<float>(racingLine->NumPerMetre()) / 3.0f : 0.0f;
  g_trackPaths.fPitEntryDistance = 0.0f;
  if (pitLine && pitLine->Segments().size() >= 2) {
    g_trackPaths.fPitEntryDistance = RacingLineDistance(SegmentStart(*pitLine, 1));
  }
  g_trackPaths.fFinishDistance = 0.0f;
  if (finishLine && finishLine->Segments().size() >= 2) {
    const stVector3 a = SegmentStart(*finishLine, 0);
    const stVector3 b = SegmentStart(*finishLine, 1);
    g_trackPaths.fFinishDistance = RacingLineDistance(VecScale(VecAdd(a, b), 0.5f));
  }
  BuildBends(bends);
}

void SetPitExitReference(const stVector3& point) {
  CTrackProjection p;
  if (!ProjectOn(g_trackPaths.psPitLine, point, &p)) return;
  // Both values are measured on the pit line, unlike the pit entry and finish distances.
  g_trackPaths.fPitExitDistance = p.fDistance;
  g_trackPaths.fPitExitOffset = p.fOffset;
}

float RacingLineLength() { return g_trackPaths.psRacingLine ? g_trackPaths.psRacingLine->Length() : 0.0f; }

float WrapHalfLap(float distance) {
  const float lap = RacingLineLength();
  if (lap <= 0.0f) return distance;
  const float half = lap * 0.5f;
  // Shifts by one lap at most, so the input must lie within one and a half laps of 0. On a 4000 m
  // lap 3900 becomes -100 and 2000 becomes -2000.
  if (distance >= half) distance -= lap;
  else if (distance < -half) distance += lap;
  return distance;
}

void ResetTrackPaths() { g_trackPaths = stTrackPaths{}; }
