/*
 * Keeps one generator, seeded with 1, which every caller shares.
 */
#include "race/maths/race_random.h"

namespace {
CRaceRandom g_effects;
}

CRaceRandom& EffectsRandom() { return g_effects; }
