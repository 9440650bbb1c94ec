/*
 * Models a path as a chain of straight lines and arcs in x and z, and answers where a distance
 * lies, which distance a point projects to and how fast the path can be ridden. LoadSegments or
 * SetSegments replaces everything, LoadPerMetre may then add the table, and Build derives centres,
 * directions, starting distances and bounding circles. Until Build has run, SegmentAt, PointAt and
 * Project find nothing. Given an stAiRecord, Build also fills the per-metre speeds from corner
 * grip, braking and acceleration.
 */
#include "race/track/trajectory.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/structfile/struct_file.h"
#include "engine/world/track/collision.h"
#include "race/maths/motion_profile.h"
#include "race/vehicle/data_check.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFarAway = 10000.0f;
constexpr float kMaxPathLength = 1.0e6f;  // longer than any circuit; keeps the table bounded

#define FIELD(rec, name, type) SF_FIELD(rec, name, type, nullptr, 1)
const stStructField kSegmentFields[] = {
    FIELD(stPathSegment, vPos, SF_VEC3),    FIELD(stPathSegment, fRadius, SF_FLOAT),
    FIELD(stPathSegment, fLength, SF_FLOAT), FIELD(stPathSegment, fAngle, SF_FLOAT),
    FIELD(stPathSegment, fSpeed, SF_FLOAT),  FIELD(stPathSegment, fUser, SF_FLOAT),
};
const stStructField kPerMetreFields[] = {
    FIELD(stPerMetre, fDistSx, SF_FLOAT),
    FIELD(stPerMetre, fDistDx, SF_FLOAT),
    FIELD(stPerMetre, fTrackSx, SF_FLOAT),
    FIELD(stPerMetre, fTrackDx, SF_FLOAT),
};

float DistanceSqXZ(const stVector3& a, const stVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Wraps an angle into -pi .. pi.
float WrapAngle(float a) {
  a = std::fmod(a, kTwoPi);
  if (a > 3.1415927f) a -= kTwoPi;
  if (a < -3.1415927f) a += kTwoPi;
  return a;
}

bool CheckSegment(const stPathSegment& s, const char* file, int i) {
  // Walks eight floats from vPos, so the record's floats must lie side by side in the table's
  // order. The first three share the name vPos; index 3 maps to entry 1, fRadius, and index 7 to
  // entry 5, fUser.
  const float* values = s.vPos;
  for (int k = 0; k < 8; ++k)
    if (!CheckFinite(file, i, kSegmentFields[k < 3 ? 0 : k - 2].szName, values[k])) return false;
  return s.fLength >= 0.0f || RefuseData(file, i, "fLength", "must not be negative");
}

}  // namespace

const stStructDesc kPathSegmentDesc = {sizeof(stPathSegment), 6, kSegmentFields};
const stStructDesc kPerMetreDesc = {sizeof(stPerMetre), 4, kPerMetreFields};

void CTrajectory::Clear() {
  segments_.clear();
  derived_.clear();
  start_.clear();
  bounds_.clear();
  perMetre_.clear();
  fLength = 0.0f;
  iNumPerMetre = 0;
  bClosed = false;
  fSpare_ = kFarAway;
}

void CTrajectory::SetSegments(std::vector<stPathSegment> segments) {
  Clear();
  segments_ = std::move(segments);
  // A last segment without length is only an end point and leaves the path open; one with length
  // runs back to the first start.
  bClosed = !segments_.empty() && segments_.back().fLength > 0.0f;
}

// Cleared first and filled only once each record has passed, so a refused file leaves the path
// empty. The per-metre table goes too, so LoadPerMetre comes after this.
bool CTrajectory::LoadSegments(CStructFile& reader, int slot, const char* file) {
  Clear();
  reader.ReadInt(slot);  // not used
  bool ok = false;
  const std::int32_t count = reader.ReadInt(slot, &ok);
  if (!ok || count < 0) return RefuseData(file, 0, "count", "is not a segment count");
  std::vector<stPathSegment> segments;
  for (std::int32_t i = 0; i < count; ++i) {
    stPathSegment s = {};
    if (!reader.Read(slot, &s, &kPathSegmentDesc)) return RefuseData(file, i, "-", "the file ends before the record does");
    if (!CheckSegment(s, file, i)) return false;
    segments.push_back(s);
  }
  SetSegments(std::move(segments));
  return true;
}

bool CTrajectory::LoadPerMetre(CStructFile& reader, int slot, const char* file) {
  perMetre_.clear();
  bool ok = false;
  const float length = reader.ReadFloat(slot, &ok);
  if (!ok || !(length >= 0.0f && length <= kMaxPathLength))
    return RefuseData(file, 0, "length", "is not a path length");
  // One record for each whole metre from 0: a length of 12.7 gives 13, for metres 0 to 12.
  const int count = static_cast<int>(length) + 1;
  std::vector<stPerMetre> table;
  for (int i = 0; i < count; ++i) {
    stPerMetre m = {};
    if (!reader.Read(slot, &m, &kPerMetreDesc)) return RefuseData(file, i, "-", "the file ends before the record does");
    table.push_back(m);
  }
  perMetre_ = std::move(table);
  return true;
}

stVector3 CTrajectory::Start(int i) const {
  const stPathSegment& s = segments_[static_cast<std::size_t>(i)];
  return {s.vPos[0], 0.0f, s.vPos[2]};
}

// Must run again after the segments change and before distances are looked up. Without a, only the
// geometry is derived and the loaded table stays as it is; without b, the second speed copies the
// first.
void CTrajectory::Build(const stAiRecord* a, const stAiRecord* b, stStaticScene* scene) {
  const int n = static_cast<int>(segments_.size());
  derived_.assign(static_cast<std::size_t>(n), stVector3{});
  start_.assign(static_cast<std::size_t>(n) + 1, 0.0f);
  float total = 0.0f;
  for (int i = 0; i < n; ++i) {
    const stPathSegment& s = segments_[static_cast<std::size_t>(i)];
    if (s.fRadius != 0.0f) {
      // Angle 0 points along +z and a positive radius turns left, towards -x: a start at the
      // origin with angle 0 and radius 50 has its centre at x = -50.
      const float toCentre = s.fAngle - kHalfPi;
      derived_[i] = {s.vPos[0] + s.fRadius * std::sin(toCentre), 0.0f, s.vPos[2] + s.fRadius * std::cos(toCentre)};
    } else {
      derived_[i] = {std::sin(s.fAngle), 0.0f, std::cos(s.fAngle)};
    }
    start_[i] = total;
    total += s.fLength;
  }
  start_[n] = total;
  fLength = total;
  BuildBounds();
  iNumPerMetre = static_cast<std::int32_t>(std::min(total, kMaxPathLength)) + 1;
  if (!a) return;

  // The profiles index the table by whole metres of this length, whatever the file held.
  perMetre_.resize(static_cast<std::size_t>(iNumPerMetre), stPerMetre{});
  const std::vector<float> h = Heights(scene);
  BuildProfile(*a, h, &stPerMetre::fSpeedA);
  if (b) {
    BuildProfile(*b, h, &stPerMetre::fSpeedB);
  } else {
    for (stPerMetre& m : perMetre_) m.fSpeedB = m.fSpeedA;
  }
}

// One collision query per metre, each walking on from the last one's polygon.
std::vector<float> CTrajectory::Heights(stStaticScene* scene) const {
  // A metre without ground takes the last height found, or 0 before the first, so a gap in the
  // ground makes no drop in the braking slopes.
  std::vector<float> h(static_cast<std::size_t>(iNumPerMetre), 0.0f);
  if (!scene) return h;
  coColliInfo info = {};
  float last = 0.0f;
  for (int m = 0; m < iNumPerMetre; ++m) {
    stVector3 p;
    PointAt(static_cast<float>(m), &p, nullptr);
    bool found = false;
    if (info.pPolygon) {
      info.vPos.x = p.x;
      info.vPos.z = p.z;
      found = _CollisionDetect(&info);
    }
    if (!found && _InitCollision(&info, scene, p.x, p.z)) found = _CollisionDetect(&info);
    if (found) last = info.vPos.y;
    h[static_cast<std::size_t>(m)] = last;
  }
  return h;
}

float CTrajectory::ArcRadiusAtMetre(int m) const {
  const int i = SegmentAt(static_cast<float>(m));
  return i < 0 ? 0.0f : segments_[static_cast<std::size_t>(i)].fRadius;
}

void CTrajectory::BuildProfile(const stAiRecord& r, const std::vector<float>& h, float stPerMetre::*speed) {
  const int n = iNumPerMetre;
  for (stPerMetre& m : perMetre_) m.*speed = 1000.0f;
  // Apex limits, each braked for backwards.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const stPathSegment& s = segments_[i];
    if (s.fRadius == 0.0f) continue;
    // Compared before the conversion: a long path's apex can lie far past any int.
    const float apexAt = start_[i] + s.fLength * 0.5f;
    if (!(apexAt < static_cast<float>(n))) continue;
    const int apex = static_cast<int>(apexAt);
    // The speed at which cornering needs all the grip, from v^2 / r = grip x g: radius 50 and grip
    // 1.2 give about 24.3 m/s.
    const float v = std::sqrt(std::fabs(s.fRadius) * r.fGrip * 9.81f);
    float& at = perMetre_[static_cast<std::size_t>(apex)].*speed;
    if (v < at) at = v;
    BrakeBackFrom(apex, v, r, h, speed);
  }
  // Acceleration at most 1.5 g, less the cornering it has to spare.
  for (int m = 1; m < n; ++m) {
    const float v = perMetre_[static_cast<std::size_t>(m - 1)].*speed;
    const float radius = std::fabs(ArcRadiusAtMetre(m - 1));
    // Over one metre the speed grows by about acceleration / v. At 20 m/s, radius 50 and grip 1.2,
    // 400 / 60 = 6.67 is spent on the corner, leaving 8.05 / 20 = 0.40 m/s; on a straight it is
    // 0.74.
    const float gain = radius != 0.0f ? std::max(0.0f, (14.715f - v * v / (radius * r.fGrip)) / v) : 14.715f / v;
    float& at = perMetre_[static_cast<std::size_t>(m)].*speed;
    if (v + gain < at) at = v + gain;
  }
}

// Works out the highest speed one metre earlier from which v can still be reached, and repeats
// from there. It ends where the table is already as low, at the start of an open path, or after n
// steps, once round a closed one.
void CTrajectory::BrakeBackFrom(int m, float v, const stAiRecord& r, const std::vector<float>& h,
                                float stPerMetre::*speed) {
  const int n = iNumPerMetre;
  auto before = [n](int i) { return i > 0 ? i - 1 : n - 1; };
  for (int steps = 0; steps < n; ++steps) {
    if (m == 0 && !bClosed) return;  // an open path has nothing before its start
    const int c = before(m);
    float d = v * (0.177f * v + 0.1f) * 0.005154639f + r.fDeceleration * 9.81f;
    const float s = h[static_cast<std::size_t>(c)] - h[static_cast<std::size_t>(before(c))];
    // Downhill braking is weaker: a fall of 0.1 m over the metre leaves 0.6 of d.
    if (s < 0.0f) d *= 4.0f * s + 1.0f;
    const float radius = std::fabs(ArcRadiusAtMetre(c));
    // In an arc the cornering v^2 / r is taken from the braking first. On a straight, v = 20 with
    // d = 10 allows 20.5 a metre earlier.
    const float earlier = radius != 0.0f ? v + std::max(0.0f, (d - v * v / radius) / v) : v + d / v;
    float& at = perMetre_[static_cast<std::size_t>(c)].*speed;
    if (!(earlier < at) || !(earlier > 0.0f)) return;
    at = earlier;
    v = earlier;
    m = c;
  }
}

int CTrajectory::SegmentAt(float distance) const {
  const int n = static_cast<int>(segments_.size());
  if (n == 0 || start_.size() != static_cast<std::size_t>(n) + 1) return -1;
  if (!(distance >= 0.0f) || distance > fLength) return -1;
  // The last start not above the distance; zero-length segments are passed over.
  const auto it = std::upper_bound(start_.begin(), start_.begin() + n, distance);
  int i = static_cast<int>(it - start_.begin()) - 1;
  while (i > 0 && segments_[static_cast<std::size_t>(i)].fLength == 0.0f && start_[i] == distance) --i;
  return i < 0 ? 0 : i;
}

stVector3 CTrajectory::PointOn(int i, float along, stVector3* direction, float* heading) const {
  const stPathSegment& s = segments_[static_cast<std::size_t>(i)];
  const stVector3& d = derived_[static_cast<std::size_t>(i)];
  if (s.fRadius != 0.0f) {
    // The heading falls along a positive radius and rises along a negative one. From the origin
    // with angle 0 and radius 50, a quarter circle of 78.54 m ends at x = -50, z = 50, facing -x.
    const float a = along / s.fRadius;
    const stVector3 dir = {std::sin(s.fAngle - a), 0.0f, std::cos(s.fAngle - a)};
    if (direction) *direction = dir;
    if (heading) *heading = s.fAngle - a;
    return {d.x + s.fRadius * dir.z, 0.0f, d.z - s.fRadius * dir.x};
  }
  if (direction) *direction = d;
  if (heading) *heading = s.fAngle;
  return {s.vPos[0] + along * d.x, 0.0f, s.vPos[2] + along * d.z};
}

float CTrajectory::PointAt(float distance, stVector3* position, stVector3* direction) const {
  if (!(fLength > 0.0f) || derived_.size() != segments_.size()) return 0.0f;
  // By remainder, so a huge distance cannot loop.
  float d = std::fmod(distance, fLength);
  if (d < 0.0f) d += fLength;
  // Adding the length to a tiny negative can round up to the length itself; that and NaN become 0.
  // On 1000 m, -20 gives 980 and 1000 gives 0.
  if (!(d < fLength)) d = 0.0f;
  const int i = SegmentAt(d);
  if (i < 0) return 0.0f;
  float heading = 0.0f;
  stVector3 dir;
  const stVector3 p = PointOn(i, d - start_[i], &dir, &heading);
  if (position) *position = p;
  if (direction) *direction = dir;
  return heading;
}

// Distance along segment i's line or circle, not clamped: below 0 lies before its start, above its
// length past its end. Project uses this to choose which way to walk.
float CTrajectory::ProjectOn(int i, const stVector3& p) const {
  const stPathSegment& s = segments_[static_cast<std::size_t>(i)];
  if (s.fRadius != 0.0f) {
    const stVector3& c = derived_[static_cast<std::size_t>(i)];
    const float rx = p.x - c.x, rz = p.z - c.z;
    // The point's angle about the centre as a heading: x = r cos(h), z = -r sin(h) from the centre.
    const float theta = s.fRadius > 0.0f ? std::atan2(-rz, rx) : std::atan2(rz, -rx);
    const float half = s.fLength / s.fRadius * 0.5f;  // half the arc's turn, signed
    // Wrapping around the middle of the arc puts the jump opposite it. Radius 50 and length 100
    // give half = 1, so a runs from -2.14 to 4.14 and points just before the start stay negative.
    const float a = half + WrapAngle((s.fAngle - theta) - half);
    return a * s.fRadius;
  }
  const int n = static_cast<int>(segments_.size());
  // A line runs to the next segment's start; the last one of an open path is its own end.
  stVector3 end = (i + 1 < n) ? Start(i + 1) : bClosed ? Start(0) : PointOn(i, s.fLength, nullptr, nullptr);
  const stVector3 a = Start(i);
  const float u = SegmentParameter(p, a, end);
  return u * std::sqrt(DistanceSqXZ(a, end));
}

float CTrajectory::NearestDistanceSq(int i, const stVector3& p) const {
  const float len = segments_[static_cast<std::size_t>(i)].fLength;
  const float along = std::min(std::max(ProjectOn(i, p), 0.0f), len);
  return DistanceSqXZ(PointOn(i, along, nullptr, nullptr), p);
}

void CTrajectory::BuildBounds() {
  const int n = static_cast<int>(segments_.size());
  bounds_.assign(static_cast<std::size_t>(n), stVector3{});
  for (int i = 0; i < n; ++i) {
    const stPathSegment& s = segments_[static_cast<std::size_t>(i)];
    stVector3 mid;
    float half;
    if (s.fRadius != 0.0f) {
      mid = PointOn(i, s.fLength * 0.5f, nullptr, nullptr);  // every point within half the arc
      half = s.fLength * 0.5f;
    } else {
      const stVector3 a = Start(i);
      const stVector3 b = (i + 1 < n) ? Start(i + 1) : bClosed ? Start(0) : PointOn(i, s.fLength, nullptr, nullptr);
      mid = {(a.x + b.x) * 0.5f, 0.0f, (a.z + b.z) * 0.5f};
      half = std::sqrt(DistanceSqXZ(a, b)) * 0.5f;
    }
    // The y field holds the circle's radius, widened a little against rounding: half = 50 gives
    // 50.06.
    bounds_[static_cast<std::size_t>(i)] = {mid.x, half * 1.001f + 0.01f, mid.z};
  }
}

// The first segment whose nearest point lies closest; segments whose bounding circle lies
// farther than the best so far cannot be it.
int CTrajectory::NearestSegment(const stVector3& p) const {
  const int n = static_cast<int>(segments_.size());
  auto centreSq = [&](int i) {
    const stVector3& b = bounds_[static_cast<std::size_t>(i)];
    return DistanceSqXZ(p, {b.x, 0.0f, b.z});
  };
  // A first guess: the segment whose circle's centre is nearest.
  int best = 0;
  float nearest = INFINITY;
  for (int i = 0; i < n; ++i) {
    const float c = centreSq(i);
    if (c < nearest) {
      nearest = c;
      best = i;
    }
  }
  float bestSq = NearestDistanceSq(best, p);
  float reach = std::sqrt(bestSq);
  for (int i = 0; i < n; ++i) {
    // Farther than the best by more than its circle's radius: it cannot be nearer.
    const float limit = reach + bounds_[static_cast<std::size_t>(i)].y;
    if (i == best || centreSq(i) > limit * limit) continue;
    const float dsq = NearestDistanceSq(i, p);
    // On a tie the lower index wins, whichever segment the first guess chose.
    if (dsq < bestSq || (dsq == bestSq && i < best)) {
      bestSq = dsq;
      reach = std::sqrt(bestSq);
      best = i;
    }
  }
  return best;
}

float CTrajectory::Project(const stVector3& point, stPathProjection* out) const {
  const int n = static_cast<int>(segments_.size());
  if (n == 0 || derived_.size() != segments_.size()) return 0.0f;
  // Any distance: a point far off still finds its segment.
  const int best = NearestSegment(point);
  // Move on while the exact projection falls off the segment, never turning back.
  int i = best, step = 0;
  float along = ProjectOn(i, point);
  for (int moves = 0; moves < n; ++moves) {
    const float len = segments_[static_cast<std::size_t>(i)].fLength;
    const int dir = along < 0.0f ? -1 : along > len ? 1 : 0;
    // A corner can send the point forwards from one segment and back from the next; stopping there
    // prevents swapping between the two, and the clamp below puts it on the corner.
    if (dir == 0 || dir == -step) break;
    const int next = i + dir;
    if (!bClosed && (next < 0 || next >= n)) break;  // an open path's ends stop the walk
    i = (next + n) % n;
    step = dir;
    along = ProjectOn(i, point);
  }
  const float len = segments_[static_cast<std::size_t>(i)].fLength;
  along = std::min(std::max(along, 0.0f), len);
  float heading = 0.0f;
  stVector3 dir;
  const stVector3 q = PointOn(i, along, &dir, &heading);
  if (out) {
    out->iSegment = i;
    out->fHeading = heading;
    out->fDistance = start_[i] + along;
    // Cross product with the direction, positive to the right: heading along +z, a point 2 m
    // towards +x gives 2.
    out->fOffset = (point.x - q.x) * dir.z - (point.z - q.z) * dir.x;
    out->vPoint = q;
  }
  return start_[i] + along;
}

float CTrajectory::GetRadiusAt(float distance) const {
  const int i = SegmentAt(distance);
  return i < 0 ? 0.0f : segments_[static_cast<std::size_t>(i)].fRadius;
}

float CTrajectory::GetSegmentSpeed(int segment) const {
  const int n = static_cast<int>(segments_.size());
  if (n == 0) return 0.0f;
  // Below 0 counts as the first segment, past the last wraps round: with 12 segments, 13 gives 1.
  if (segment < 0) segment = 0;
  return segments_[static_cast<std::size_t>(segment % n)].fSpeed;
}

const stPerMetre* CTrajectory::PerMetreAt(float distance) const {
  if (perMetre_.empty()) return nullptr;
  const float last = static_cast<float>(perMetre_.size() - 1);
  // Held at the ends of the table, not wrapped, even on a closed path; 3.9 gives metre 3.
  const float m = distance >= 0.0f ? std::min(distance, last) : 0.0f;  // NaN gives metre 0
  return &perMetre_[static_cast<std::size_t>(m)];
}
