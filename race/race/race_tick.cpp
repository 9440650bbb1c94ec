// The race tick's bike steps: the clock, track positions, the track order and standings, the
// dynamics, the contacts between bikes and riders, and the integration.
#include <cmath>
#include <utility>

#include "race/core/library_state.h"
#include "race/race/race.h"
#include "race/rider/rider.h"

namespace {

constexpr float kTick = 0.01f;
constexpr std::uint32_t kBlueFlag = BIKE_HELD_BACK;
constexpr float kBlueFlagGap = 30.0f;

}  // namespace

bool CRace::SampleInputs() {
  if (g_raceLibrary.iTickCount % 10 != 0) return false;
  for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].SampleControls();
  return true;
}

void CRace::Tick() {
  if (!psBikes) return;
  if (!bPaused) {
    ++g_raceLibrary.iTickCount;
    g_raceLibrary.fRaceTime += kTick;
  }
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsActive(i)) psBikes[i].UpdateTrackPosition();
  }
  UpdateStandings();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (!IsActive(i)) continue;
    if (bPaused) ClearAccumulators(psBikes[i]);
    else psBikes[i].Simulate();
  }
  if (!bPredicting && iNumActive >= 2) CollideAll();
  IntegrateAll();
}

void CRace::TickLocalOnly() {}

void CRace::DrawNextCrashTime() {
  // The fraction of bike 0's x coordinate stands in for a random number: replays and
  // re-simulated ticks draw the same.
  const float x = (psBikes && NumBikes() > 0) ? std::fabs(psBikes[0].sBody.vPosition.x) : 0.0f;
  const float f = x - std::floor(x);
  fNextCrashDraw = g_raceLibrary.fRaceTime + asAi[0].fMinTimeBetweenCrash +
                   f * (asAi[0].fMaxTimeBetweenCrash - asAi[0].fMinTimeBetweenCrash);
}

void CRace::ClearAccumulators(CBike& bike) {
  bike.sBody.vForce = {};
  bike.sBody.vTorque = {};
}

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
        swap = behind.fRaceDistance > ahead.fRaceDistance && !(ahead.dwFlags & BIKE_FINISHED) &&
               !(behind.dwFlags & BIKE_FINISHED);
      } else {
        swap = behind.psEntry->fBestLap < ahead.psEntry->fBestLap;
      }
      if (!swap) continue;
      std::swap(aiStandings[k], aiStandings[k + 1]);
      exchanged = true;
      // Race event 11 (the pair) joins with the race's rules and listeners.
    }
  }
}

void CRace::LinkTrackOrder() {
  const float lap = GetTrackLength();
  for (std::int32_t k = 0; k < iNumActive; ++k) psBikes[aiStandings[k]].psEntry->iPlace = k;
  for (std::int32_t k = 0; k < iNumActive; ++k) {
    CBike& bike = psBikes[aiTrackOrder[k]];
    CBike& ahead = psBikes[aiTrackOrder[(k + iNumActive - 1) % iNumActive]];
    float gap = ahead.sRaceLine.fDistance - bike.sRaceLine.fDistance;
    if (gap < 0.0f) gap += lap;
    bike.psNext = &ahead;
    bike.fGapToNext = gap;
  }
}

void CRace::PassOverRetired() {
  for (std::int32_t i = 0; i < iNumActive && i < NumBikes(); ++i) {
    CBike& bike = psBikes[i];
    if (bike.dwFlags & BIKE_RETIRED) continue;
    CBike* ahead = bike.psNext;
    while (ahead && ahead != &bike && (ahead->dwFlags & BIKE_RETIRED)) ahead = ahead->psNext;
    bike.psNext = ahead == &bike ? nullptr : ahead;
    if (!bGridStart || !bike.psNext) continue;
    CBike& next = *bike.psNext;
    if (next.fRaceDistance < bike.fRaceDistance && bike.fGapToNext < kBlueFlagGap &&
        !(bike.dwFlags & BIKE_FINISHED) && !(next.dwFlags & BIKE_FINISHED))
      next.dwFlags |= kBlueFlag;
  }
}
