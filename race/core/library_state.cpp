/*
 * Defines the library-wide record and resets it together with the maths, race-global and effects
 * state.
 */
#include "race/core/library_state.h"

#include "race/effects/effects.h"
#include "race/maths/maths_state.h"
#include "race/race_globals.h"

stRaceLibraryState g_raceLibrary;

void ResetRaceLibraryForTest() {
  g_raceLibrary = stRaceLibraryState{};
  ResetRaceMathsState();
  ResetRaceGlobals();
  ResetEffectsForTest();
}
