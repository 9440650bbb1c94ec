#pragma once
// Input words for human riders drawn from a generator of the tests' own.
#include <cstdint>
#include <cstring>

#include "race/control/input_word.h"

// Any word at all, buttons included (but the rider stays in), from a generator of the test's own.
inline stInputWord RandomWord(int bike, int tick) {
  std::uint32_t h = static_cast<std::uint32_t>(bike) * 747796405u + static_cast<std::uint32_t>(tick) * 2891336453u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  stInputWord w;
  std::memcpy(&w, &h, 4);
  w.bButtons &= 0x7F;
  return w;
}
