/*
 * Puts a CBikeEngine into known states and checks its results against sums that can be done by
 * hand. The fixture gives each test the same model and gearing; most tests then write the engine's
 * public fields directly and call DriveTorque for torque, damage and free revving, UpdateSpeed for
 * the coupling to the wheel, or Shift for gear changes. SetModel has to come before SetGearing,
 * because the conversion factors and the inertia combine values from both. The last test pins the
 * byte layout of the saved state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "race/race_globals.h"
#include "race/vehicle/engine.h"

namespace {

// A flat curve of 1.0 with a marked last entry, limiter 1400, ratios chosen for easy sums.
stEngineModel TestModel() {
  stEngineModel m = {};
  m.fIEngine = 0.05f;
  m.fREngine = 2.0f;
  m.fIPrim = 0.1f;
  m.fRpmChangeUp = 1300.0f;
  m.fRpmChangeDown = 700.0f;
  m.fRpmLimiter = 1400.0f;
  m.fMaxDamage = 100.0f;
  m.fRpmDamageCheck = 1000.0f;
  m.fRpmDamageSub = 900.0f;
  for (float& c : m.afCouple) c = 1.0f;
  // Curve entries are 20 speed units wide: 1799 / 20 truncates to 89, while 1400 / 20 is 70, which
  // makes 69 the entry just below the limiter. Giving these two their own values lets a torque
  // result show which entry was read.
  m.afCouple[89] = 0.25f;
  m.afCouple[69] = 0.75f;  // the limiter's entry below 1400
  m.fMaxCouple = 100.0f;
  return m;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    g_race.fMaxEngineDamage = 1.0f;
    const float ratios[7] = {0.0f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.25f};
    std::memcpy(gearing_.afRGears, ratios, sizeof(ratios));
    gearing_.fRFinal = 3.0f;
    gearing_.fEngine = 1.0f;
    engine_.SetModel(TestModel());
    engine_.SetGearing(&gearing_, 0);
  }
  // In `gear` with the clutch closed and no slip.
  void InGear(int gear, float speed) {
    engine_.iGear = gear;
    engine_.fClutch = 1.0f;
    engine_.fSlippage = 0.0f;
    engine_.fSpeed = speed;
  }
  // Declared ahead of engine_ and so destroyed after it, which keeps the pointer given to
  // SetGearing valid for the engine's whole life.
  stGearing gearing_ = {};
  CBikeEngine engine_;
};

// First gear has ratio 0.5, hence 1 / (6 x 0.5) = 1 / 3. Neutral's ratio of 0 must give a factor
// of 0, where the plain formula would divide by zero.
TEST_F(EngineTest, GearingGivesConversionFactorsAndInertia) {
  // 1 / (fREngine x fRFinal x ratio) = 1 / (6 x ratio); 1 / (0.1 x 2 + 0.05).
  EXPECT_FLOAT_EQ(engine_.afConversion[0], 0.0f);
  EXPECT_FLOAT_EQ(engine_.afConversion[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(engine_.afConversion[6], 1.0f / 7.5f);
  EXPECT_FLOAT_EQ(engine_.fInvInertia, 4.0f);
  gearing_.fEngine = 1.1f;
  engine_.SetGearing(&gearing_, ENGINE_AUTOMATIC | ENGINE_DAMAGE);
  EXPECT_FLOAT_EQ(engine_.fMaxTorque, 110.0f);
  EXPECT_EQ(engine_.dwFlags & 3u, 3u);
}

TEST_F(EngineTest, SpeedOf1800IsTreatedAs1799AndIndexesTheLastCurveEntry) {
  // Raised from 1400 so that the limiter does not cut the torque before the clamp is seen. Without
  // the clamp, 1800 / 20 would index entry 90.
  engine_.sModel.fRpmLimiter = 1800.0f;
  InGear(1, 1800.0f);
  const float drive = engine_.DriveTorque(1.0f);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1799.0f);
  EXPECT_FLOAT_EQ(engine_.fTorque, 25.0f);  // 0.25 x 100 x 1
  EXPECT_FLOAT_EQ(drive, 25.0f / 3.0f);
}

// Above the limiter there are three outcomes: no torque with the clutch closed, -30 as engine
// braking once the over-rev flag is set, and 7.5 while the clutch slips.
TEST_F(EngineTest, LimiterCutsWithTheClutchClosedAndBrakesAfterADownshift) {
  InGear(2, 1500.0f);
  engine_.DriveTorque(1.0f);
  EXPECT_FLOAT_EQ(engine_.fTorque, 0.0f);
  engine_.dwFlags |= ENGINE_OVER_REV;
  engine_.DriveTorque(0.2f);
  EXPECT_FLOAT_EQ(engine_.fTorque, (0.2f - 0.5f) * 100.0f);  // curve 1.0 > 0.5
  engine_.fClutch = 0.5f;
  engine_.fSlippage = 0.5f;
  engine_.fSpeed = 1500.0f;
  engine_.DriveTorque(0.1f);  // above the limiter, clutch slipping: the limiter's entry below
  EXPECT_FLOAT_EQ(engine_.fTorque, 0.75f * 100.0f * 0.1f);
}

// A fresh engine stands in neutral at 150, and the first tick takes it to about 165.5.
TEST_F(EngineTest, NeutralRevsFreelyTowardsTheThrottleTarget) {
  engine_.DriveTorque(1.0f);
  // EaseTowards(150, 2.02 x 1400, 0.15): 2828 - (sqrt(2678) - 0.15)^2.
  const float expected = 2828.0f - std::pow(std::sqrt(2678.0f) - 0.15f, 2.0f);
  EXPECT_NEAR(engine_.fSpeed, expected, 0.05f);
  EXPECT_NEAR(engine_.fClutch, 0.6f, 1e-6f);  // (1 - 0.4 x 1) x max(speed / limiter, 1)
  EXPECT_FLOAT_EQ(engine_.fDriveTorque, 0.0f);
  // The square root of the gap to 2828 falls from 51.7 to 37.8 at 0.15 a tick, so 1400 is reached
  // after about 94 ticks and the rest show that it holds.
  for (int i = 0; i < 200; ++i) engine_.DriveTorque(1.0f);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1400.0f);  // held at the limiter
  engine_.UpdateSpeed(0.0f);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1404.0f);  // + torque 100 x inverse inertia 4 x 0.01
}

TEST_F(EngineTest, EngineLocksToTheWheelOnceTheClutchStopsSlipping) {
  InGear(1, 600.0f);
  engine_.fSlippage = 0.5f;
  engine_.fClutch = 0.9f;
  engine_.UpdateSpeed(1799.0f);  // wheel side 599.67: slip below 0.001
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1799.0f / 3.0f);
  EXPECT_FLOAT_EQ(engine_.fSlippage, 0.0f);
  EXPECT_FLOAT_EQ(engine_.fClutch, 1.0f);
  // 300 / 3 = 100 lies under the floor, so the engine is left at 150.
  engine_.UpdateSpeed(300.0f);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 150.0f);  // follows the wheel, never below 150
}

// Neutral has no ratio to rescale by, so the speed stays at 900. TakeShifted clears the shift it
// reports, which is why the second read is false.
TEST_F(EngineTest, ManualDownshiftToNeutralResetsTheClutch) {
  InGear(1, 900.0f);
  engine_.Shift(-1.0f);
  EXPECT_EQ(engine_.iGear, 0);
  EXPECT_FLOAT_EQ(engine_.fClutch, 0.0f);
  EXPECT_FLOAT_EQ(engine_.fSlippage, 1.0f);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 900.0f);
  EXPECT_TRUE(engine_.TakeShifted());
  EXPECT_FALSE(engine_.TakeShifted());
}

// Shift reacts to a change of the button, so each call with 0 stands for the release that arms the
// next shift. Between gears the speed is rescaled by the ratios: second to third gives 1000 x
// 0.625 / 0.75 = 833.3.
TEST_F(EngineTest, HeldShiftButtonShiftsOnceUntilReleased) {
  InGear(2, 1000.0f);
  engine_.Shift(1.0f);
  engine_.Shift(1.0f);
  EXPECT_EQ(engine_.iGear, 3);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1000.0f * 0.625f / 0.75f);
  engine_.Shift(0.0f);
  engine_.Shift(1.0f);
  EXPECT_EQ(engine_.iGear, 4);
  engine_.Shift(0.0f);
  engine_.Shift(-1.0f);
  engine_.fSpeed = 1300.0f;  // down into second lands over the limiter: over-rev flag
  engine_.Shift(0.0f);
  engine_.Shift(-1.0f);
  EXPECT_EQ(engine_.iGear, 2);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1300.0f * 0.75f / 0.625f);
  EXPECT_NE(engine_.dwFlags & ENGINE_OVER_REV, 0u);
  InGear(6, 1000.0f);
  // The release matters here: with the button still latched, staying in sixth would not prove that
  // the top gear is the limit.
  engine_.Shift(0.0f);
  engine_.Shift(1.0f);
  EXPECT_EQ(engine_.iGear, 6);
}

// Leaving neutral sets the speed to the threshold itself, 1170. In gear, 1350 is above 1300 and
// shifts up to land at 1157.1; 650 is below 700 and shifts down to land at 780. Both results lie
// between the two change speeds.
TEST_F(EngineTest, AutomaticShiftsUpAndDownAtTheChangeSpeeds) {
  engine_.SetGearing(&gearing_, ENGINE_AUTOMATIC);
  engine_.fSpeed = 1200.0f;  // above 0.9 x 1300 in neutral
  engine_.fClutch = 0.2f;
  engine_.Shift(0.0f);
  EXPECT_EQ(engine_.iGear, 1);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1170.0f);
  InGear(3, 1350.0f);
  engine_.Shift(100.0f);
  EXPECT_EQ(engine_.iGear, 4);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 1350.0f * 0.75f / 0.875f);
  InGear(3, 650.0f);
  engine_.Shift(100.0f);
  EXPECT_EQ(engine_.iGear, 2);
  EXPECT_FLOAT_EQ(engine_.fSpeed, 650.0f * 0.75f / 0.625f);
  EXPECT_TRUE(engine_.TakeShifted());
  engine_.fClutch = 0.04f;  // an open clutch in gear drops to neutral
  engine_.Shift(100.0f);
  EXPECT_EQ(engine_.iGear, 0);
}

TEST_F(EngineTest, DamageBlowsTheEngineAndThenTheThrottleDoesNothing) {
  engine_.SetGearing(&gearing_, ENGINE_DAMAGE);
  InGear(5, 1200.0f);  // (1200 - 900) x 0.01 = 3 per tick; blown above 100
  // 33 ticks add up to 99, still within the limit; the 34th makes 102 and loses its torque in that
  // same call. The sum relies on DriveTorque leaving the speed at 1200 while in gear.
  for (int i = 0; i < 33; ++i) engine_.DriveTorque(1.0f);
  EXPECT_EQ(engine_.dwFlags & ENGINE_BLOWN, 0u);
  EXPECT_GT(engine_.fTorque, 0.0f);
  engine_.DriveTorque(1.0f);
  EXPECT_NE(engine_.dwFlags & ENGINE_BLOWN, 0u);
  EXPECT_FLOAT_EQ(engine_.fTorque, 0.0f);
  EXPECT_FLOAT_EQ(engine_.DriveTorque(1.0f), 0.0f);
}

TEST_F(EngineTest, StateWordIsTwentyFourBytesInOrder) {
  InGear(4, 812.5f);
  engine_.fSlippage = 0.25f;
  engine_.fDamage = 7.0f;
  engine_.dwFlags = 0x13;
  // The four spare bytes, filled with 0xEE, reveal a write past the end of the state.
  unsigned char bytes[kEngineStateSize + 4];
  std::memset(bytes, 0xEE, sizeof(bytes));
  ASSERT_EQ(engine_.SaveState(bytes), bytes + 24);
  // Six little-endian fields of four bytes: flags, speed, gear, clutch, slippage, damage. The
  // speed 812.5 is 0x444B2000 as a float, stored as 00 20 4B 44.
  const unsigned char expected[24] = {0x13, 0, 0, 0, 0x00, 0x20, 0x4B, 0x44, 4,    0,    0,    0,
                                      0,    0, 0x80, 0x3F, 0, 0, 0x80, 0x3E, 0, 0, 0xE0, 0x40};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 24));
  EXPECT_EQ(bytes[24], 0xEE);
  // Has neither model nor gearing, so LoadState must work without them.
  CBikeEngine other;
  ASSERT_EQ(other.LoadState(bytes), bytes + 24);
  EXPECT_EQ(other.dwFlags, 0x13u);
  EXPECT_FLOAT_EQ(other.fSpeed, 812.5f);
  EXPECT_EQ(other.iGear, 4);
  EXPECT_FLOAT_EQ(other.fSlippage, 0.25f);
}

}  // namespace
