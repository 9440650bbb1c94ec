/*
 * Runs 1000 ticks of a race on random scripted input while a global counter tallies allocations,
 * and expects none, after one known allocation has shown that the counter works.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/counting_allocator.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/race/race/random_words.h"

namespace {

// Volatile, so that the compiler can't drop the trial allocation as unused.
std::vector<int>* volatile g_keep = nullptr;

TEST(Allocation, TicksOfTwentyFiveBikesAllocateNothing) {
  fixtures::TestRaceOptions o;
  o.humans = 3;
  fixtures::TestRace t(o);
  t.SetScript(RandomWord);
  t.Run(10);  // past any first-use set-up
  fixtures::g_allocations = 0;
  fixtures::g_countAllocations = true;
  g_keep = new std::vector<int>(100);  // the counter sees allocations
  fixtures::g_countAllocations = false;
  delete g_keep;
  // One allocation for the vector object and one for its 100 integers.
  ASSERT_EQ(fixtures::g_allocations.load(), 2);
  fixtures::g_allocations = 0;
  fixtures::g_countAllocations = true;
  t.Run(1000);
  fixtures::g_countAllocations = false;
  EXPECT_EQ(fixtures::g_allocations.load(), 0);
}

}  // namespace
