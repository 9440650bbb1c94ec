/*
 * Restores the library-wide maths state in three independent steps, so earlier use does not carry
 * over.
 */
#include "race/maths/maths_state.h"

#include "common/structfile/struct_file.h"
#include "race/maths/motion_profile.h"
#include "race/maths/race_random.h"
#include "race/maths/race_reader.h"

void ResetRaceMathsState() {
  EffectsRandom().Seed(1);
  ResetLastProfileAcceleration();
  RaceReader().CloseAll();
}
