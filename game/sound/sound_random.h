#pragma once
// The sound's own random numbers (0..32767), apart from the race's, so sound never changes a race.

namespace sound {

int Random();
void SeedRandom(unsigned seed);

}  // namespace sound
