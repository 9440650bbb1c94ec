#pragma once
// The sample animation table changed so that a crashed rider walks back to his bike: every
// tumble ends in the get-up that turns him toward the bike (70, on foot) instead of 98, and the
// boarding animations 105 and 129 end, like a tumble, in 98, which sets the bike upright.
// (With the sample table itself a tumble picks 98 at once, so the bike stands up where it
// lies and the rider never walks.)
#include <vector>

#include "race/rider/rider.h"
#include "tests/fixtures/race/animations_writer.h"
#include "tests/fixtures/race/test_race.h"

namespace race_test {

inline std::vector<fixtures::AnimationSample> WalkBackAnimations() {
  std::vector<fixtures::AnimationSample> table = fixtures::SampleAnimations();
  for (fixtures::AnimationSample& a : table) {
    if (!(a.flags & ANIM_TUMBLING)) continue;
    for (std::int32_t& n : a.next)
      if (n == ANIM_GET_UP) n = 70;
  }
  for (int n : {ANIM_BOARD_RIGHT, ANIM_BOARD_LEFT}) {
    table[n].flags = ANIM_ON_BIKE | ANIM_TUMBLING;
    table[n].next = {ANIM_GET_UP};
  }
  return table;
}

// Loads the walk-back table into the running race (the riders keep their animation numbers).
inline bool UseWalkBackAnimations(fixtures::TestRace& t) {
  t.Dir().WriteFile("Data/Animations.dat", fixtures::AnimationsFileBytes(WalkBackAnimations()));
  return LoadAnimationTable();
}

}  // namespace race_test
