// The easing step, on values and on angles.
#include <gtest/gtest.h>

#include <cmath>

#include "race/records/ease_towards.h"

namespace {

constexpr float kPi = 3.14159265f;

TEST(Easing, TheSquareRootOfTheDistanceShrinksByTheRate) {
  const struct {
    float current, target, rate, expected;
  } cases[] = {
      {1.0f, 0.0f, 0.5f, 0.25f},   // sqrt(1) - 0.5 = 0.5, squared
      {0.2f, 0.0f, 0.5f, 0.0f},    // sqrt(0.2) < 0.5: arrives
      {0.0f, 1.0f, 0.5f, 0.75f},   // from below
      {-3.0f, 6.0f, 1.0f, 2.0f},   // 9 away: sqrt 3 - 1 = 2, squared 4 below 6
      {5.0f, 5.0f, 0.0f, 5.0f},    // on the target with rate 0
      {0.25f, 0.0f, 0.5f, 0.0f},   // exactly the rate: arrives
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " -> " << c.target << " at " << c.rate);
    EXPECT_EQ(EaseTowards(c.current, c.target, c.rate), c.expected);
  }
}

TEST(Easing, RepeatedStepsArriveExactly) {
  float v = 10.0f;
  int steps = 0;
  while (v != 3.0f && steps < 100) {
    const float next = EaseTowards(v, 3.0f, 0.1f);
    EXPECT_LT(next, v);
    EXPECT_GE(next, 3.0f);
    v = next;
    ++steps;
  }
  EXPECT_EQ(v, 3.0f);
  EXPECT_EQ(steps, 27);  // ceil(sqrt(7) / 0.1)
}

TEST(Easing, AnglesTakeTheShorterWayAcrossTheHalfTurn) {
  // 3.1 to -3.1 is 0.083 across pi: the value moves past -3.1 towards -pi, not back through 0.
  const float r = EaseAngleTowards(3.1f, -3.1f, 0.1f);
  EXPECT_LT(r, -3.1f);
  EXPECT_GT(r, -kPi);
  const float d = 2.0f * kPi - 6.2f;
  const float left = std::sqrt(d) - 0.1f;
  EXPECT_NEAR(r, -3.1f - left * left, 1e-5f);
  EXPECT_NEAR(EaseAngleTowards(-3.1f, 3.1f, 0.1f), 3.1f + left * left, 1e-5f);
  // Within the half turn it is the plain rule; whole turns in the difference do not count.
  EXPECT_EQ(EaseAngleTowards(1.0f, 0.0f, 0.5f), 0.25f);
  EXPECT_NEAR(EaseAngleTowards(1.0f + 40.0f * kPi, 0.0f, 0.5f), 0.25f, 1e-3f);
  EXPECT_EQ(EaseAngleTowards(3.0f, -3.0f, 1.0f), -3.0f);
}

}  // namespace
