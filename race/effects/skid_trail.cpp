// The skid trail's tyre marks.
#include "race/effects/skid_trail.h"

#include <cmath>

#include "engine/world/zolvane.h"
#include "race/effects/effects.h"

namespace {

constexpr float kMarkLift = 0.025f;     // above the ground
constexpr float kMarkReach = 0.5f;      // the end point ahead of the contact
constexpr float kMaxMarkLength = 20.0f;
constexpr float kMaxHeadingChange = 0.06f;
// A squared limit of 0.25 is a distance of 0.5, about 29 degrees between two unit normals.
constexpr float kMaxNormalChange = 0.25f;  // squared distance
constexpr std::int32_t kStartTile = 3;

float SquaredDistance(const float* a, const float* b) {
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

bool MarkEnds(const stTrailRecord& w, const float* end, const float* n, float heading) {
  return std::sqrt(SquaredDistance(w.vStart, end) + 0.001f) >= kMaxMarkLength ||
         std::fabs(heading - w.fStartHeading) > kMaxHeadingChange ||
         SquaredDistance(n, w.vStartNormal) >= kMaxNormalChange;
}

void BeginMark(CSkidMarks& marks, stTrailRecord& w, const float* p, const float* end, const float* n, float a) {
  w.fStartHeading = a;
  if (w.psPrevious) {
    w.iTile = marks.GetTile(w.psPrevious);
    // The ended mark is retagged now that another joins it: tile 3 becomes 2, any other becomes 1.
    marks.SetTile(w.psPrevious, w.iTile == kStartTile ? 2 : 1);
    w.psOpen = marks.ContinueMark(w.psPrevious, end, n, 0);
    float centre[4] = {};
    if (w.psOpen) marks.GetCentre(centre, w.psOpen);
    // A continued mark measures its length from the centre that GetCentre reports, not from the
    // contact point; if no mark could be opened, the start is the origin.
    for (int i = 0; i < 3; ++i) w.vStart[i] = centre[i];
  } else {
    w.psOpen = marks.StartMark(p, end, n, kStartTile);
    for (int i = 0; i < 3; ++i) w.vStart[i] = p[i];
  }
  for (int i = 0; i < 3; ++i) w.vStartNormal[i] = n[i];
  w.psPrevious = nullptr;
}

}  // namespace

CSkidTrail::~CSkidTrail() { delete[] pafContactTimers; }

// The bike and wheels are only referred to; the destructor frees nothing but the contact timers.
void CSkidTrail::Bind(CBike* bike, CWheel* front, CWheel* rear) {
  psBike = bike;
  asWheels[0].psWheel = front;
  asWheels[1].psWheel = rear;
}

void CSkidTrail::Forget() {
  for (stTrailRecord& w : asWheels) {
    CloseMarks(w);
    for (float& t : w.afTimers) t = 0.0f;
  }
  // The timers do not exist until the first Reset, and Forget may run before that.
  if (pafContactTimers)
    for (int i = 0; i < kTrailContactPoints; ++i)
      for (float& t : pafContactTimers[i]) t = 0.0f;
  fRiderTimer = 0.0f;
}

void CSkidTrail::Reset() {
  // Allocated once and without values; Forget then zeroes them, so it has to come after.
  if (!pafContactTimers) pafContactTimers = new float[kTrailContactPoints][3];
  Forget();
}

// Drops only the trail's own pointers. The next update then starts a new mark instead of
// continuing the old one.
void CSkidTrail::CloseMarks(stTrailRecord& w) {
  w.psOpen = nullptr;
  w.psPrevious = nullptr;
}

// The first call opens a mark and later ones drag its end along. When MarkEnds says stop, the mark
// becomes psPrevious, and the next call continues from it.
void CSkidTrail::UpdateWheelMark(stTrailRecord& w, const stMarkInput& at) {
  CSkidMarks* marks = g_particles.psSkidMarks;
  if (!marks) return;
  const float p[3] = {at.vContact[0], at.fGroundHeight + kMarkLift, at.vContact[2]};
  // Below a speed of 1 the direction of the wheel's velocity means little, so the bike's heading
  // is used. Angle 0 points along +z, and a velocity along +x gives a quarter turn.
  const float a = at.fBikeSpeed >= 1.0f ? std::atan2(at.vWheelVelocity[0], at.vWheelVelocity[2]) : at.fBikeHeading;
  float d[3] = {std::sin(a), 0.0f, std::cos(a)};
  const float len = std::sqrt(d[0] * d[0] + d[2] * d[2]) + 0.001f;
  const float end[3] = {p[0] + kMarkReach * d[0] / len, p[1], p[2] + kMarkReach * d[2] / len};
  if (w.psOpen) {
    marks->MoveEnd(w.psOpen, end, at.vNormal);
    if (MarkEnds(w, end, at.vNormal, at.fBikeHeading)) {
      w.psPrevious = w.psOpen;
      w.psOpen = nullptr;
    }
    return;
  }
  BeginMark(*marks, w, p, end, at.vNormal, a);
}
