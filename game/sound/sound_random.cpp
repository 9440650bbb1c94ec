/*
 * Steps a linear congruential generator held in one atomic word, retrying when another thread
 * moved it first.
 */
#include "game/sound/sound_random.h"

#include <atomic>
#include <ctime>

namespace sound {
namespace {

std::atomic<unsigned> g_state{static_cast<unsigned>(std::time(nullptr))};

}  // namespace

int Random() {
  unsigned s = g_state.load();
  unsigned next;
  do next = s * 1103515245u + 12345u;
  while (!g_state.compare_exchange_weak(s, next));
  // Uses the upper bits; the low ones repeat quickly.
  return static_cast<int>((next / 65536u) % 32768u);
}

void SeedRandom(unsigned seed) { g_state.store(seed); }

}  // namespace sound
