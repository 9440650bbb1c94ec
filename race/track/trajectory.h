#pragma once
// A track path made of straight lines and circular arcs in the horizontal plane: the racing
// line, the pit line, the grid slots, the pit boxes, the finish line, the bends and the crowd
// points of "Paths.spl". The racing line also has a table of one record per metre: the
// distances to the track edges and two speed profiles built from the AI tuning at each start.
//
// Headings: direction (sin a, 0, cos a). A positive radius turns towards -x of a path heading
// +z (the centre lies there), a negative one towards +x. Lateral offsets are positive on the
// +x side of a path heading +z (the right, "Dx").
#include <cstdint>
#include <vector>

#include "race/maths/vector_maths.h"

class CStructFile;
struct stStructDesc;

struct stPathSegment {
  float vPos[3];  // start; y is not used
  float fRadius;  // signed; 0 for a straight line
  float fLength;
  float fAngle;   // heading at the start
  float fSpeed;   // racing line: the CPU lean-rate factor; "Audio": non-zero is a crowd point
  float fUser;
};
static_assert(sizeof(stPathSegment) == 32, "path segment");

struct stPerMetre {
  float fSpeedA;  // CPU riders
  float fSpeedB;  // the brake aid of humans
  float fDistSx, fDistDx;    // usable limits left and right
  float fTrackSx, fTrackDx;  // track edges left and right
};
static_assert(sizeof(stPerMetre) == 24, "per-metre record");

// The first two words of an AI record of "Data\AI.dat".
struct stAiRecord {
  float fGrip;
  float fDeceleration;
  float fMinTimeBetweenCrash;
  float fMaxTimeBetweenCrash;
  float fCrashProbability;
};
static_assert(sizeof(stAiRecord) == 20, "AI record");

struct stPathProjection {
  std::int32_t iSegment;
  float fHeading;
  float fDistance;  // along the path
  float fOffset;    // lateral, signed
  stVector3 vPoint; // on the path
};

extern const stStructDesc kPathSegmentDesc;
extern const stStructDesc kPerMetreDesc;  // the four distances the file holds

class CTrajectory {
 public:
  CTrajectory() = default;
  CTrajectory(const CTrajectory&) = default;
  CTrajectory& operator=(const CTrajectory&) = default;
  ~CTrajectory() = default;

  // The position and direction at `distance`, wrapped into the path's length; gives the
  // heading there. An empty path gives 0 and writes nothing.
  virtual float PointAt(float distance, stVector3* position, stVector3* direction) const;
  // The nearest point of the path to `point` (x and z) and the distance along it there.
  virtual float Project(const stVector3& point, stPathProjection* out) const;

  // Each empties the path first. False when the file ends early or holds a value the path
  // cannot use (a box names `file`, the record and the field); the path is then left empty.
  bool LoadSegments(CStructFile& reader, int slot, const char* file = "Paths.spl");
  bool LoadPerMetre(CStructFile& reader, int slot, const char* file = "Paths.spl");
  // Derived points and distances; with `a` the speed profiles too (b null: B = A). The track
  // heights come from `scene` (flat without one).
  void Build(const stAiRecord* a, const stAiRecord* b, class stStaticScene* scene = nullptr);

  float GetRadiusAt(float distance) const;  // 0 outside the path
  float GetSegmentSpeed(int segment) const;
  // The record of the metre at `distance`, held inside the table; null without one.
  const stPerMetre* PerMetreAt(float distance) const;
  // The segment holding `distance` (0 .. length), -1 outside or for an empty path.
  int SegmentAt(float distance) const;

  const std::vector<stPathSegment>& Segments() const { return segments_; }
  std::vector<stPerMetre>& PerMetre() { return perMetre_; }
  const std::vector<stPerMetre>& PerMetre() const { return perMetre_; }
  float Length() const { return fLength; }
  std::int32_t NumPerMetre() const { return iNumPerMetre; }
  bool Closed() const { return bClosed; }
  // Replaces the segments (tests, the writer); call Build after.
  void SetSegments(std::vector<stPathSegment> segments);

 private:
  void Clear();
  stVector3 Start(int i) const;
  // Along segment i, its own length unclamped: the exact projection.
  float ProjectOn(int i, const stVector3& p) const;
  float NearestDistanceSq(int i, const stVector3& p) const;
  int NearestSegment(const stVector3& p) const;
  void BuildBounds();
  stVector3 PointOn(int i, float along, stVector3* direction, float* heading) const;
  std::vector<float> Heights(class stStaticScene* scene) const;
  void BuildProfile(const stAiRecord& r, const std::vector<float>& h, float stPerMetre::*speed);
  void BrakeBackFrom(int m, float v, const stAiRecord& r, const std::vector<float>& h, float stPerMetre::*speed);
  float ArcRadiusAtMetre(int m) const;

  std::vector<stPathSegment> segments_;
  float fSpare_ = 10000.0f;
  std::vector<stVector3> derived_;  // an arc's centre, a line's unit direction
  std::vector<float> start_;        // count + 1 distances
  // A circle holding each segment (x, z, radius in y): the nearest-segment search skips
  // segments that cannot beat the best found so far.
  std::vector<stVector3> bounds_;
  std::vector<stPerMetre> perMetre_;
  float fLength = 0.0f;
  std::int32_t iNumPerMetre = 0;
  bool bClosed = false;
};
