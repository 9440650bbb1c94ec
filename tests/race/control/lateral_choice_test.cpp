/*
 * Checks how a lateral target is picked among intervals blocked by other bikes. A window around
 * the wanted offset grows over the intervals it meets, and the target becomes one of its edges if
 * the band leaves room there. If neither side has room, the result carries a speed limit instead,
 * and for a very slow bike a target just outside the band.
 */
#include "race/control/lateral_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using control::ChooseLateral;
using control::stBlocked;
using control::stLateralChoice;

// Band -4.5 .. 4.7, the bike at offset 0 wanting 0.5 (current target `current`), at 30 m/s.
stLateralChoice Choose(const std::vector<stBlocked>& b, float current = 0.3f) {
  return ChooseLateral(b.data(), static_cast<int>(b.size()), -4.5f, 4.7f, 0.0f, 0.5f, current, 30.0f);
}

TEST(LateralChoice, WindowSwallowsWhatItMeetsAndTakesTheSideWithRoom) {
  const struct {
    const char* what;
    std::vector<stBlocked> blocked;
    float current;
    float target, rate;
    bool merged;
  } cases[] = {
      {"nobody", {}, 0.3f, 0.5f, 0.01f, false},
      {"beyond reach", {{1.1f, 3.0f, 20.0f}}, 0.3f, 0.5f, 0.01f, false},
      {"room both sides, nearer top", {{-1.0f, 1.0f, 20.0f}}, 0.3f, 1.0f, 0.01f, true},
      {"room both sides, nearer bottom", {{-1.0f, 1.0f, 20.0f}}, -0.6f, -1.0f, 0.01f, true},
      {"within 0.5 m", {{0.9f, 1.6f, 20.0f}}, 0.3f, 0.0f, 0.01f, true},  // its own offset is nearer
      {"far side shut below", {{-10000.0f, 1.5f, 20.0f}}, 0.3f, 1.5f, 0.03f, true},
      {"far side shut above", {{-1.0f, 10000.0f, 20.0f}}, 0.3f, -1.0f, 0.03f, true},
      // The second is met only once the first has widened the window; then no room above.
      {"chained", {{1.3f, 4.5f, 25.0f}, {-1.0f, 0.9f, 20.0f}}, 0.3f, -1.0f, 0.03f, true},
      {"top too near the band's", {{-1.0f, 4.31f, 20.0f}}, 0.3f, -1.0f, 0.03f, true},
  };
  // A side counts only if enough of the band is left beyond it: 4.7 - 4.31 = 0.39 is too little.
  // With room on both sides the edge nearer the current target wins at rate 0.01; with one side
  // left the rate is 0.03. In the chained case 1.3 is 0.8 from the wanted 0.5 but only 0.4 from
  // 0.9, so the list must be gone through again after a merge. A negative speed limit means none.
  for (const auto& c : cases) {
    const stLateralChoice r = Choose(c.blocked, c.current);
    EXPECT_FLOAT_EQ(r.fTarget, c.target) << c.what;
    EXPECT_FLOAT_EQ(r.fRate, c.rate) << c.what;
    EXPECT_EQ(r.bMerged, c.merged) << c.what;
    EXPECT_LT(r.fSpeedLimit, 0.0f) << c.what;
    EXPECT_FALSE(r.bRecompute) << c.what;
  }
}

TEST(LateralChoice, NoRoomLimitsTheSpeedBehindTheSlowestAndNeverBelow40) {
  const struct {
    float slowest;
    float rate, limit, target;
    bool recompute;
  } cases[] = {
      {28.0f, 0.01f, 27.7f, 0.5f, false},      // not much slower: keeps its line
      {20.0f, 0.03f, 19.7f, 0.5f, false},      // more than 5 below
      {9.0f, 0.06f, 11.111112f, 4.8f, true},   // crawling: aims just outside the band
  };
  for (const auto& c : cases) {
    // The two intervals overlap and shut both sides. The slowest bike comes second, so taking the
    // first speed would fail. The limit is 0.3 below the slowest: 20 gives 19.7, while 9 would
    // give 8.7 and is raised to 11.111112 m/s, 40 km/h.
    const std::vector<stBlocked> b = {{-10000.0f, -0.2f, c.slowest + 3.0f}, {-0.5f, 10000.0f, c.slowest}};
    const stLateralChoice r = Choose(b, 1.0f);
    EXPECT_FLOAT_EQ(r.fRate, c.rate) << c.slowest;
    EXPECT_FLOAT_EQ(r.fSpeedLimit, c.limit) << c.slowest;
    EXPECT_FLOAT_EQ(r.fTarget, c.target) << c.slowest;
    EXPECT_EQ(r.bRecompute, c.recompute) << c.slowest;
  }
  EXPECT_FLOAT_EQ(Choose({{-10000.0f, 10000.0f, 5.0f}}, -3.0f).fTarget, -4.6f);  // the nearer side
}

TEST(LateralChoice, ReadsAtMost24Intervals) {
  std::vector<stBlocked> b(30, stBlocked{100.0f, 101.0f, 20.0f});
  // Indices 24 to 29 would meet the window but are ignored, although the count passed is 30.
  // Moving one to index 23 makes it count.
  for (std::size_t i = 24; i < b.size(); ++i) b[i] = {-1.0f, 1.0f, 20.0f};
  EXPECT_FALSE(Choose(b).bMerged);
  b[23] = {-1.0f, 1.0f, 20.0f};
  EXPECT_TRUE(Choose(b).bMerged);
}

}  // namespace
