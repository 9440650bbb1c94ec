#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/fixtures/race/test_race.h"
#include "tests/race/race/random_words.h"

// Counts every allocation of the program while a test asks for it. The replaced operators pair
// malloc with free themselves, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::vector<int>* volatile g_keep = nullptr;
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Under the address sanitizer a few blocks come from its own operators (made before these took
// over); they are malloc blocks all the same, so freeing them with free is sound.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace {

TEST(Allocation, TicksOfTwentyFiveBikesAllocateNothing) {
  fixtures::TestRaceOptions o;
  o.humans = 3;
  fixtures::TestRace t(o);
  t.SetScript(RandomWord);
  t.Run(10);  // past any first-use set-up
  g_allocations = 0;
  g_counting = true;
  g_keep = new std::vector<int>(100);  // the counter sees allocations
  g_counting = false;
  delete g_keep;
  ASSERT_EQ(g_allocations.load(), 2);
  g_allocations = 0;
  g_counting = true;
  t.Run(1000);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
