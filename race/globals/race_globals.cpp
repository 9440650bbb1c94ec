/*
 * Defines the one global race state object and resets it by assigning a default-built value.
 */
#include "race/race_globals.h"

stRaceGlobals g_race;

void ResetRaceGlobals() { g_race = stRaceGlobals{}; }
