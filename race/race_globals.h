#pragma once
// The race library's library-wide values beyond the race clock record (race/core/
// library_state.h): what the bikes read of the race they run in, and the bike, tyre and surface
// tables filled once per race load. One race runs at a time. ResetRaceLibraryForTest() puts
// these back too.
#include <cstdint>

#include "race/bike/bike_model.h"
#include "race/core/library_state.h"
#include "race/maths/race_random.h"
#include "race/maths/vector_maths.h"
#include "race/records/race_records.h"
#include "race/vehicle/vehicle_records.h"

class ITaviComponent;
class CLib2dSprite;
class stStaticScene;

constexpr int kTerrainHeights = 1024;

struct stRaceGlobals {
  // The current race as the bikes' event sink (CRace::OnEvent); null: nothing to report to.
  // Set with g_raceLibrary.psRace.
  ITaviComponent* psEventSink = nullptr;
  stStaticScene* psScene = nullptr;  // the track the collision queries run on
  // The current race's bikes (CRace::Setup), so a bike can name another by its number.
  class CBike* psBikes = nullptr;
  std::int32_t iNumBikes = 0;
  // The generator whose draws decide the simulation (a CPU rider's rejoin time); the race's
  // contact state carries it, so re-simulated ticks draw the same.
  CRaceRandom sRandom = CRaceRandom(1);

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

  // Where a lying bike is picked up, beside its rear pivot in heading-turned axes: [0] for a
  // bike lying on its left (lean below 0), [1] on its right. Set here so that a race without
  // graphics has them; the bike graphics loader sets the same values.
  stVector3 avLyingProbe[2] = {{-1.8146358f, 0.0f, 0.4216463f}, {2.039036f, 0.0f, 0.66487122f}};
  // The lying pose's failed ground query has been shown in a box this race (later ones go to
  // standard error).
  bool bLyingBoxShown = false;

  // The race cameras' field-of-view factor: 1.0 with one viewport, 1.5 with two (the race
  // client sets it).
  float fFovFactor = 1.0f;

  // Effect switches: 0x1 effects on, 0x2 tyre marks, 0x4 tyre smoke, 0x8 grass and dirt,
  // 0x10 dust, 0x20 rain spray. The track environment sets them by the weather.
  std::uint32_t dwEffectSwitches = 0x1F;
  // The low byte of the conditions' instruments word, read by the cockpit (speed in mph).
  std::uint8_t bInstruments = 0;
  // The cockpit display sprites of each make (digits, gear, shift light, rev lights), shared
  // by the make's bikes; made by the first bike's graphics, given back at race unload.
  CLib2dSprite* apCockpitSprites[kNumMakes][4] = {};
};

extern stRaceGlobals g_race;

// True in a wet race (weather 2).
inline bool RaceIsWet() { return g_raceLibrary.bWetTrack; }

// Back to the start values (called by ResetRaceLibraryForTest).
void ResetRaceGlobals();
