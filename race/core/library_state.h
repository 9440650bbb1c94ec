#pragma once
// The race library's library-wide values. One race runs at a time; the bikes, cameras and
// effects read these. They are kept in one record so that every one of them has a start value
// and tests can put them all back at once: state that joins the library belongs here.
#include <cstdint>

class CRace;

struct stRaceLibraryState {
  // The race clock.
  std::int32_t iTickCount = 0;
  float fRaceTime = 0.0f;
  CRace* psRace = nullptr;  // the current race
  float fAirTemperature = 0.0f;
  float fTerrainTemperature = 0.0f;
  bool bWetTrack = false;
  float fBrakeBoost = 0.0f;
  float fCpuFactor = 0.0f;  // 1.3, 1.2, 1.1, 1.0 by CPU ability
  float fFinishLinePosition = 0.0f;  // along the racing line
};

extern stRaceLibraryState g_raceLibrary;

// Test seam: every library-wide value back to its start value (this record, the effects
// generator, the particle pool with its kinds and colours, the library's reader with its
// files), so tests in one process do not leak into each other.
void ResetRaceLibraryForTest();
