/*
 * Soaks one race of twelve humans steered by RandomWord. After each tick it saves the full state,
 * passes each racing bike's record to CBike::CheckState and then checks that every bike's speed is
 * finite, racing or not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "race/bike/bike_state.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/race/race/random_words.h"

namespace {

int SoakTicks() {
  const char* s = std::getenv("TARVEX_SOAK_TICKS");  // a long soak on demand
  return s ? std::atoi(s) : 3000;
}

TEST(Soak, EveryStateFloatStaysFiniteWithHumansOnRandomWords) {
  fixtures::TestRaceOptions o;
  o.humans = 12;
  fixtures::TestRace t(o);
  t.SetScript(RandomWord);
  CRace& r = t.Race();
  std::vector<unsigned char> full(r.FullStateSize());
  const int ticks = SoakTicks();
  for (int k = 0; k < ticks; ++k) {
    t.Run(1);
    r.SaveFullState(full.data());
    // Records of 300 bytes follow a 16-byte header, so bike 2's starts at byte 616.
    for (int i = 0; i < r.NumRacingBikes(); ++i) {
      // The loader's own check: every float finite, every number in its range.
      ASSERT_TRUE(CBike::CheckState(full.data() + 16 + 300 * i, r.NumBikes())) << "bike " << i << ", tick " << k;
    }
    for (int i = 0; i < r.NumBikes(); ++i) ASSERT_TRUE(std::isfinite(t.Bike(i).fSpeed)) << i;
  }
}

}  // namespace
