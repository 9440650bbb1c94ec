// The bike's answers about itself that need the track, contact damage and the shortcut rule.
#include <cmath>

#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kNoBend = 1000000.0f;

float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

// Ramps from 0 at the target speed to 1 at about 3.3 over it; 2 over gives 0.6.
float CBike::GetOverSpeed() {
  const float over = (fSpeed - fTargetSpeed) * 0.3f;
  return over < 0.0f ? 0.0f : (over > 1.0f ? 1.0f : over);
}

bool CBike::IsWrongWay() {
  float d = std::fmod(fHeading - sRaceLine.fHeading, 2.0f * kPi);
  // fmod keeps the sign of its input, so d is within one turn either way and one correction is
  // enough: headings 6.2 and 0.1 give 6.1, then about -0.18, which is not the wrong way.
  if (d > kPi) d -= 2.0f * kPi;
  else if (d < -kPi) d += 2.0f * kPi;
  return std::fabs(d) > kPi * 0.5f;
}

float CBike::DistanceToNextBend(stBendInfo* out) {
  const std::vector<stBend>& bends = g_trackPaths.asBends;
  if (bends.empty()) return kNoBend;
  const stBend* next = &bends.front();
  // Until a bend ahead is found, the answer is the first bend of the next lap: on a 4000 lap at
  // 3900, with that bend at 200, the result is 300. The list must rise by distance, as the loop
  // stops at its first match.
  float ahead = next->fDistance + RacingLineLength();
  for (const stBend& b : bends) {
    if (b.fDistance > sRaceLine.fDistance) {
      next = &b;
      ahead = b.fDistance;
      break;
    }
  }
  if (out) *out = {next->sSpeed, next->bValue};
  return ahead - sRaceLine.fDistance;
}

float CBike::DistanceToFinish() {
  const float d = g_trackPaths.fFinishDistance - sRaceLine.fDistance;
  return d < 0.0f ? d + RacingLineLength() : d;
}

void CBike::AddDamage(float amount) {
  // Later calls leave here once damage is full, so the destroyed event is not repeated.
  if (!psEntry || !(psEntry->dwFlags & ENTRY_CRASH_DAMAGE) || fDamage >= 1.0f) return;
  fDamage += amount / g_race.sRules.fMaxDamage;
  if (fDamage >= 1.0f) {
    fDamage = 1.0f;
    SendEvent(BIKE_EVENT_DESTROYED);
  }
}

// How far the bike is beyond the nearer track edge (the per-metre table holds both edges as
// distances from the line); at most 0 within the edges.
float CBike::BeyondTrackEdge() const {
  const CTrajectory* line = g_trackPaths.psRacingLine;
  const int count = line ? line->NumPerMetre() : 0;
  if (count <= 0 || line->PerMetre().empty()) return 0.0f;
  const float d = std::isfinite(sRaceLine.fDistance) ? sRaceLine.fDistance : 0.0f;
  int m = static_cast<int>(std::fmod(std::trunc(d), static_cast<float>(count)));
  if (m < 0) m += count;
  if (m >= static_cast<int>(line->PerMetre().size())) m = static_cast<int>(line->PerMetre().size()) - 1;
  const stPerMetre& r = line->PerMetre()[static_cast<std::size_t>(m)];
  const float o = sRaceLine.fOffset;
  return o > 0.0f ? o - r.fTrackDx : -r.fTrackSx - o;
}

// The flag is raised while the bike is beyond the edge, and the cut is counted when it comes back
// within it, so one excursion counts once however many ticks it lasts.
void CBike::CheckShortcut() {
  if (OnPitLine()) {
    dwFlags &= ~BIKE_CUTTING;
    return;
  }
  const float beyond = BeyondTrackEdge();
  // A positive value also proves that psRacingLine is not null, which the radius lookup below
  // relies on.
  if (beyond > 0.0f) {
    const stRules& rules = g_race.sRules;
    if (beyond > rules.fBorderDistance && fSpeed > rules.fSpeedCheck * fTargetSpeed) {
      // Only beyond the outer edge: the bend turns away from the side the bike is on.
      const float bend = g_trackPaths.psRacingLine->GetRadiusAt(sRaceLine.fDistance);
      if (Sign(bend) != 0.0f && Sign(bend) == Sign(sRaceLine.fOffset)) dwFlags |= BIKE_CUTTING;
    }
    return;
  }
  if ((dwFlags & BIKE_CUTTING) && !(dwFlags & BIKE_LEFT_PIT)) CountShortcut();
  dwFlags &= ~(BIKE_CUTTING | BIKE_LEFT_PIT);
}

void CBike::CountShortcut() {
  ++iShortcuts;
  const std::int32_t allowed = g_race.sRules.iNumShortcuts;
  // With 3 allowed, the first two cuts send a warning with 0, the third a warning with 1, and the
  // fourth can bring the penalty.
  if (iShortcuts > allowed) {
    if (psEntry && (psEntry->dwFlags & ENTRY_RULES) && !(dwFlags & BIKE_PENALISED)) {
      dwFlags |= BIKE_PENALISED;
      psEntry->bPenalty = 1;
      SendEvent(BIKE_EVENT_PENALTY);
    }
    return;
  }
  stShortcutWarning warning = {iNumber, static_cast<std::uint8_t>(iShortcuts == allowed ? 1 : 0), {}};
  SendEvent(BIKE_EVENT_SHORTCUT_WARNING, &warning);
}
