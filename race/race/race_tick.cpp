// The race tick's bike steps: the clock, track positions, the track order and standings, the
// dynamics, the contacts between bikes and riders, and the integration.
#include <cmath>
#include <utility>

#include "engine/world/scene/trackside.h"
#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "race/props/track_prop.h"
#include "race/race/race.h"
#include "race/rider/rider.h"

namespace {

constexpr float kTick = 0.01f;
constexpr std::uint32_t kBlueFlag = BIKE_HELD_BACK;
constexpr float kBlueFlagGap = 30.0f;
constexpr std::int32_t kPitReleaseTicks = 1024;
constexpr float kNoCpuTail = 1e6f;
constexpr float kPropProbeRise = 0.1f;

// The fraction of bike 0's x coordinate stands in for a random number: replays and
// re-simulated ticks draw the same.
float PositionFraction(const CBike* bikes, std::int32_t n) {
  // With fabs an x of -12.25 gives 0.25; without it, floor would round to -13 and give 0.75. No
  // bikes gives 0.
  const float x = (bikes && n > 0) ? std::fabs(bikes[0].sBody.vPosition.x) : 0.0f;
  return x - std::floor(x);
}

stVector3 ToVector(const vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

// Samples on every tenth tick, 0.1 s apart, and tells the caller whether it did. The count stands
// still in a pause, so calls made while it rests on a multiple of ten sample each time.
bool CRace::SampleInputs() {
  if (g_raceLibrary.iTickCount % 10 != 0) return false;
  for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].SampleControls();
  return true;
}

// The order of steps matters. UpdateStandings links each bike to the one ahead before CollideAll
// follows those links, and all bikes are simulated and collided before IntegrateAll moves the
// first. A pause stops the clock and clears forces instead of simulating, but the later steps
// still run.
void CRace::Tick() {
  if (!psBikes) return;
  // Tested before the count goes up, so it holds at ticks 0, 1024, 2048 and so on: every 10.24 s
  // of running time.
  if (!bGridStart && g_raceLibrary.iTickCount % kPitReleaseTicks == 0) ReleaseFromPits();
  if (!bPaused) {
    ++g_raceLibrary.iTickCount;
    g_raceLibrary.fRaceTime += kTick;
  }
  if (!bPredicting && fNextCrashDraw < g_raceLibrary.fRaceTime) ScriptedCrash();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsActive(i)) psBikes[i].UpdateTrackPosition();
  }
  UpdateStandings();
  CatchUp();
  UpdateEffects();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsActive(i)) continue;
    if (bPaused) ClearAccumulators(psBikes[i]);
    else psBikes[i].Simulate();
  }
  if (!bPredicting && iNumActive >= 2) CollideAll();
  IntegrateAll();
  if (bTrackObjects) StepProps();
}

// A reduced tick: remote riders are left alone, and there are no contacts, props, catch-up or
// scripted crashes. The clock advances even when bPaused is set. Each bike is integrated straight
// after its own simulation, since no contact step has to come between.
void CRace::TickLocalOnly() {
  if (!psBikes) return;
  ++g_raceLibrary.iTickCount;
  g_raceLibrary.fRaceTime += kTick;
  UpdateStandings();
  // An entry that does not race was never placed: it has nothing to simulate.
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* player = psBikes[i].psEntry ? psBikes[i].psEntry->psPlayer : nullptr;
    if (!IsRacing(i) || (player && player->iRemotePlayer)) continue;
    psBikes[i].Simulate();
    psBikes[i].sBody.Integrate();
    psBikes[i].PostStep();
  }
}

// Lets at most one bike out per call, the lowest-numbered retired one that is ready, and none
// while any bike is still in a pit state.
void CRace::ReleaseFromPits() {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (psBikes[i].dwFlags & BIKE_PIT_STATES) return;
  }
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!(psBikes[i].dwFlags & BIKE_RETIRED) || !psBikes[i].ReadyToRejoin()) continue;
    PlaceBike(i);
    return;
  }
}

// One weighted draw decides both whether a crash happens and to whom. If it falls on a human rider
// nothing happens, and no other rider is tried. The next draw is scheduled in every case.
void CRace::ScriptedCrash() {
  const float f = PositionFraction(psBikes, NumBikes());
  // With weights totalling 4, a probability of 0.5 and f = 0.25, r is 2, below 4, so a crash is
  // due; entries weighing 1, 1 and 2 bring r to 1 and then 0, which picks bike 1. With f = 0.75, r
  // is 6 and nobody crashes. A probability of 0 makes r equal the total, so the test fails.
  float r = asAi[0].fCrashProbability != 0.0f ? f * fCrashWeights / asAi[0].fCrashProbability : fCrashWeights;
  if (r < fCrashWeights) {
    for (std::int32_t i = 0; i < NumBikes(); ++i) {
      const stBikeEntry& entry = psSettings->psBikes[i];
      r -= entry.fCrash;
      if (r > 0.0f) continue;
      if (!entry.psPlayer) psBikes[i].ScriptedLapse();
      break;
    }
  }
  DrawNextCrashTime();
}

// Scales the speed of CPU riders by how far the rearmost of them is ahead of the foremost human.
// One factor goes to all CPU riders. The early return leaves the factors as they were.
void CRace::CatchUp() {
  const std::int32_t humans = iNumHumans;
  if (!bGridStart || humans < 1 || humans >= NumBikes() || sCatchUp.fRecupereccPower >= 1.0f ||
      psSettings->eCpuAbility == CPU_UNREAL)
    return;
  float lead = -kNoCpuTail, tail = kNoCpuTail;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const float d = psBikes[i].fRaceDistance;
    if (psSettings->psBikes[i].psPlayer) lead = std::fmax(lead, d);
    else tail = std::fmin(tail, d);
  }
  // Negative as long as one CPU rider is still behind the leading human.
  const float ahead = tail - lead;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (psSettings->psBikes[i].psPlayer) continue;
    float factor = 1.0f;
    if (ahead > sCatchUp.fRecupereccFrom) {
      // With fRecupereccFrom 50, fInvSpan 0.01 and fRecupereccPower 0.8, a lead of 100 gives e =
      // 0.5 and a factor of 0.9; from 150 on it stays at 0.8.
      const float e = (ahead - sCatchUp.fRecupereccFrom) * sCatchUp.fInvSpan;
      factor = e > 1.0f ? sCatchUp.fRecupereccPower : 1.0f - e * (1.0f - sCatchUp.fRecupereccPower);
    }
    psBikes[i].fSpeedFactor = factor;
  }
}

// Predicted ticks do not step the props, but bikes can still hit them.
void CRace::StepProps() {
  if (!bPredicting) {
    for (std::int32_t k = 0; k < iNumProps; ++k) {
      if (!psProps[k].bActive) continue;
      psProps[k].Step();
      psProps[k].sBody.Integrate();
    }
  }
  if (iNumProps <= 0 || !psObjectGroup) return;
  for (std::int32_t i = 0; i < NumBikes(); ++i) HitProps(psBikes[i]);
}

void CRace::HitProps(CBike& bike) {
  stVector3 at = VecAdd(bike.sBody.vPosition, bike.vRiderOffset);
  at.y += kPropProbeRise;
  const float point[3] = {at.x, at.y, at.z};
  const stVector3 p0 = ToVector(bike.asContacts[0].vPos), p1 = ToVector(bike.asContacts[1].vPos);
  for (CColObject* o = psObjectGroup->GetCellObjects(point); o; o = o->GetNextInCell()) {
    const std::int32_t k = o->GetUserValue();
    // The user value is the prop's index; objects whose value is outside the table are passed
    // over.
    if (k < 0 || k >= iNumProps) continue;
    CTrackProp& prop = psProps[k];
    if (!prop.HitByBike(p0, p1, bike.sBody.vVelocity)) continue;
    if (!o->GetActiveModel()) o->Activate();
    prop.sBody.Integrate();
  }
}

void CRace::DrawNextCrashTime() {
  const float f = PositionFraction(psBikes, NumBikes());
  // With limits of 20 and 60 and f = 0.25, the next draw comes 30 s from now.
  fNextCrashDraw = g_raceLibrary.fRaceTime + asAi[0].fMinTimeBetweenCrash +
                   f * (asAi[0].fMaxTimeBetweenCrash - asAi[0].fMinTimeBetweenCrash);
}

void CRace::ClearAccumulators(CBike& bike) {
  bike.sBody.vForce = {};
  bike.sBody.vTorque = {};
}

// A crashed bike is tested against the riders who have not crashed; two crashed bikes are not
// paired in this inner loop.
void CRace::CollideAll() {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsActive(i)) continue;
    CBike& bike = psBikes[i];
    if (bike.psNext) bike.CollideBikes();
    if ((bike.dwFlags & BIKE_CRASHED) == 0) continue;
    for (std::int32_t j = 0; j < NumBikes(); ++j) {
      if (j != i && (psBikes[j].dwFlags & BIKE_CRASHED) == 0) psBikes[j].CollideRider(&bike);
    }
  }
}

void CRace::IntegrateAll() {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsActive(i) || psBikes[i].IsOut()) continue;
    psBikes[i].sBody.Integrate();
    psBikes[i].PostStep();
  }
}

// Clears the blue flags first because PassOverRetired sets them afresh from this tick's order. A
// single active bike is taken to be bike 0 and is handled apart, since the ring in LinkTrackOrder
// would make it its own neighbour.
void CRace::UpdateStandings() {
  if (iNumActive <= 0) return;
  if (iNumActive == 1) {
    aiTrackOrder[0] = aiStandings[0] = 0;
    psBikes[0].psNext = nullptr;
    psBikes[0].fGapToNext = 0.0f;
    return;
  }
  for (std::int32_t k = 0; k < iNumActive; ++k) psBikes[aiTrackOrder[k]].dwFlags &= ~kBlueFlag;
  SortTrackOrder();
  SortStandings();
  LinkTrackOrder();
  PassOverRetired();
}

// Sorts by place round the lap, foremost first. The order is kept from tick to tick, so few
// exchanges are usually needed. The comparison has to stay strict: exchanging equal distances
// would never end.
void CRace::SortTrackOrder() {
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (std::int32_t k = 0; k + 1 < iNumActive; ++k) {
      if (psBikes[aiTrackOrder[k + 1]].sRaceLine.fDistance > psBikes[aiTrackOrder[k]].sRaceLine.fDistance) {
        std::swap(aiTrackOrder[k], aiTrackOrder[k + 1]);
        exchanged = true;
      }
    }
  }
}

void CRace::SortStandings() {
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (std::int32_t k = 0; k + 1 < iNumActive; ++k) {
      CBike& ahead = psBikes[aiStandings[k]];
      CBike& behind = psBikes[aiStandings[k + 1]];
      bool swap;
      if (bGridStart) {
        // A finished rider can neither gain nor lose a place, so the finishing order stays fixed.
        swap = behind.fRaceDistance > ahead.fRaceDistance && !(ahead.dwFlags & BIKE_FINISHED) &&
               !(behind.dwFlags & BIKE_FINISHED);
      } else {
        swap = behind.psEntry->fBestLap < ahead.psEntry->fBestLap;
      }
      if (!swap) continue;
      std::swap(aiStandings[k], aiStandings[k + 1]);
      exchanged = true;
      if (bGridStart) {
        // After the exchange the first number is the rider who moved up. Passing two riders in one
        // tick gives two events.
        std::int32_t pair[2] = {aiStandings[k], aiStandings[k + 1]};
        Notify(RACE_EVENT_OVERTAKE, pair);
      }
    }
  }
}

void CRace::LinkTrackOrder() {
  const float lap = GetTrackLength();
  for (std::int32_t k = 0; k < iNumActive; ++k) psBikes[aiStandings[k]].psEntry->iPlace = k;
  for (std::int32_t k = 0; k < iNumActive; ++k) {
    CBike& bike = psBikes[aiTrackOrder[k]];
    CBike& ahead = psBikes[aiTrackOrder[(k + iNumActive - 1) % iNumActive]];
    // The leader's neighbour is the last bike, across the line: on a 4000 lap, 100 - 3900 is
    // -3800, and adding the lap gives a gap of 200.
    float gap = ahead.sRaceLine.fDistance - bike.sRaceLine.fDistance;
    if (gap < 0.0f) gap += lap;
    bike.psNext = &ahead;
    bike.fGapToNext = gap;
  }
}

// Retired bikes keep their own ring links, so the walk can go through them to the next bike still
// running. Coming back round to the bike itself means nobody else is left, and the link becomes
// null.
void CRace::PassOverRetired() {
  for (std::int32_t i = 0; i < iNumActive && i < NumBikes(); ++i) {
    CBike& bike = psBikes[i];
    if (bike.dwFlags & BIKE_RETIRED) continue;
    CBike* ahead = bike.psNext;
    while (ahead && ahead != &bike && (ahead->dwFlags & BIKE_RETIRED)) ahead = ahead->psNext;
    bike.psNext = ahead == &bike ? nullptr : ahead;
    if (!bGridStart || !bike.psNext) continue;
    CBike& next = *bike.psNext;
    // The bike in front on the track but behind in race distance is about to be lapped. On a 4000
    // lap, a bike at 9000 finds one at 5020 only 20 ahead and flags it.
    if (next.fRaceDistance < bike.fRaceDistance && bike.fGapToNext < kBlueFlagGap &&
        !(bike.dwFlags & BIKE_FINISHED) && !(next.dwFlags & BIKE_FINISHED))
      next.dwFlags |= kBlueFlag;
  }
}
