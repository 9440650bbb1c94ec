#pragma once
// The race library's library-wide values beyond the race clock record (race/core/
// library_state.h): what the bikes read of the race they run in, and the bike, tyre and surface
// tables filled once per race load. One race runs at a time. ResetRaceLibraryForTest() puts
// these back too.
#include <cstdint>

#include "race/bike/bike_model.h"
#include "race/core/library_state.h"
#include "race/records/race_records.h"
#include "race/vehicle/vehicle_records.h"

class ITaviComponent;
class stStaticScene;

constexpr int kTerrainHeights = 1024;

struct stRaceGlobals {
  // The current race as the bikes' event sink (CRace::OnEvent); null: nothing to report to.
  // Set with g_raceLibrary.psRace.
  ITaviComponent* psEventSink = nullptr;
  stStaticScene* psScene = nullptr;  // the track the collision queries run on

  // Tables of the bikes (filled by LoadBikes, LoadRules).
  stBikeModel asBikeModels[kNumMakes] = {};
  stBikeSetup asDefaultSetups[kNumMakes] = {};
  stRules sRules = {};
  float fMaxEngineDamage = 0.0f;  // the rules' factor, for the engines

  // Tables of the wheels (filled by LoadTyres; the terrains and heights by race loading).
  stTyre asTyres[kNumTyres] = {};
  stTerrain asTerrains[kNumSurfaces] = {};
  float afTerrainHeights[kTerrainHeights] = {};  // bump profile by tenths of a metre of the line
  float fCpuFriction = 0.0f;                    // the simple grip model's friction
  float afCpuLeanLimit[kNumSurfaces] = {};
  float fGripEasing = 0.0f;           // rate at which a sliding tyre's adhesion eases
  float fTyreAmbientTemperature = 0.0f;
};

extern stRaceGlobals g_race;

// True in a wet race (weather 2).
inline bool RaceIsWet() { return g_raceLibrary.bWetTrack; }

// Back to the start values (called by ResetRaceLibraryForTest).
void ResetRaceGlobals();
