/*
 * Follows a rider's controls from raw outputs to their effect on the bike. Ten floats are packed
 * into a four-byte input word, SampleControls decides how far that word may change for this kind
 * of rider, and ApplyControls turns it into a lean target, throttle, brake and flags. The word
 * tests need no bike; the others run on the oval fixture, whose race data and line must be set up
 * before a bike is made and placed. The lean target carries over from one tick to the next, so the
 * lean tests reset it between measurements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "race/control/input_word.h"
#include "tests/race/control/control_fixture.h"

namespace {

using control_test::RiderOnOval;

// The first member is the lowest byte: 1, 2, 0xFE, 0x80 reads as 0x80FE0201. Reordering the
// members would change the meaning of a word handled as 32 bits.
TEST(InputWord, IsOneAlignedWord) {
  const stInputWord w = {1, 2, 0xFE, 0x80};
  EXPECT_EQ(InputWordBits(w), 0x80FE0201u);
  const stInputWord back = InputWordFromBits(0x80FE0201u);
  EXPECT_EQ(back.bSteer, 0xFE);
  EXPECT_EQ(back.bButtons, 0x80);
  EXPECT_EQ(alignof(stInputWord), 4u);
}

// 0x81 is 129 - 256 = -127. 0x80 would be -128, which has no positive counterpart in a byte, so it
// is held at -127 and full lock is equally large both ways.
TEST(InputWord, SteeringByteReadsSignedAndMinus128AsMinus127) {
  const struct {
    std::uint8_t byte;
    int value;
  } cases[] = {{0, 0}, {127, 127}, {0x81, -127}, {0x80, -127}, {0xFF, -1}};
  for (const auto& c : cases) EXPECT_EQ(SteeringValue({0, 0, c.byte, 0}), c.value) << int(c.byte);
}

// Outputs: throttle, brake, steer one way, the other, buttons 0..5.
TEST(InputWord, PackedFromTheOutputsInSinglePrecision) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float out[10];
    std::uint8_t previous;
    stInputWord want;
  } cases[] = {
      {{0.25f, 1.0f, 1.0f, 0.0f}, 0, {0, 255, 127, 0}},  // dead zone; full travel is 255, not 254
      {{0.5f, 0.2857f, 0.0f, 1.0f}, 0, {76, 0, 0x81, 0}},  // 255 x 0.29999998; steering saturates at -127
      {{1.0f, 0.0f, 0.5f, 0.25f}, 0, {255, 0, 34, 0}},     // 127 x 1.1 x 0.25 = 34.9
      {{0, 0, 0, 0, 0.6f, 0.0f, 0.51f, 0.5f, 0.0f, 1.0f}, 0xFF, {0, 0, 0, 0xC0 | 0x25}},  // bits 6, 7 kept
      {{2.0f, -1.0f, inf, 0.0f}, 0, {255, 0, 127, 0}},  // outside 0..1: held to it
      {{nan, nan, nan, 0.0f, nan}, 0x40, {0, 0, 0, 0x40}},
  };
  // The previous throttle, brake and steering are 9 in each case and must not show in the result;
  // only the top two button bits survive. In the fourth case 0.6, 0.51 and 1.0 lie above one half
  // and set bits 0, 2 and 5 (0x25), while exactly 0.5 counts as released.
  for (const auto& c : cases) {
    const stInputWord w = PackControls(c.out, {9, 9, 9, c.previous});
    EXPECT_EQ(InputWordBits(w), InputWordBits(c.want))
        << int(w.bThrottle) << " " << int(w.bBrake) << " " << int(w.bSteer) << " " << int(w.bButtons);
  }
}

TEST_F(RiderOnOval, SamplingLeavesCpuAndRemoteWordsAndObeysStopAndGoAndAutopilot) {
  stPlayerControls controls = {};
  stBikeEntry entry;
  CBike bike;
  Make(bike, entry, 0, &controls);
  // With every output at 1 the sampled case wants throttle and brake at 255, the two steering
  // directions cancelling to 0, and six buttons giving 0x3F beside the kept 0xC0.
  for (float& o : bike.afControls) o = 1.0f;
  const stInputWord start = {10, 20, 30, 0xFF};
  const struct {
    const char* what;
    bool cpu, remote;
    std::uint32_t flags;
    stInputWord want;
  } cases[] = {
      {"cpu", true, false, 0, start},
      {"remote", false, true, 0, start},
      {"stop-and-go", false, false, BIKE_SERVING_STOP_GO, {0, 0, 0, 0x80}},
      {"autopilot", false, false, BIKE_AUTOPILOT, {10, 20, 30, 0xC3}},
      {"sampled", false, false, 0, {255, 255, 0, 0xFF}},
  };
  for (const auto& c : cases) {
    entry.psPlayer = c.cpu ? nullptr : &controls;
    controls.iRemotePlayer = c.remote ? 1 : 0;
    bike.dwFlags = c.flags;
    // The word is edited in place, so it is put back before each call. Stop-and-go leaves only
    // button bit 7; autopilot keeps the first three bytes and clears button bits 2 to 5 (0xFF &
    // 0xC3).
    bike.sInput = start;
    bike.SampleControls();
    EXPECT_EQ(InputWordBits(bike.sInput), InputWordBits(c.want)) << c.what;
  }
  // Bit 7 is kept, not set: when it is clear beforehand, the whole word becomes zero.
  bike.dwFlags = BIKE_SERVING_STOP_GO;
  bike.sInput = {10, 20, 30, 0x7F};
  bike.SampleControls();
  EXPECT_EQ(InputWordBits(bike.sInput), 0u);
}

class HumanControls : public RiderOnOval {
 protected:
  void SetUp() override {
    RiderOnOval::SetUp();
    Make(bike_, entry_, 0, &controls_);
    Place(bike_, 100.0f, 0.0f, 40.0f);
    // Set after Place, because the track position update in there writes the target speed from the
    // line's profile.
    bike_.fTargetSpeed = 50.0f;
  }
  // The lean target a held input settles on.
  float Settle(stInputWord w, int ticks = 3000) {
    bike_.sInput = w;
    // Only ApplyControls runs, so speed and position stay put while each tick moves the lean
    // target on from where the last one left it.
    for (int i = 0; i < ticks; ++i) bike_.ApplyControls();
    return bike_.fLeanTarget;
  }
  stPlayerControls controls_ = {};
  stBikeEntry entry_;
  CBike bike_;
};

// The lean asked is 0.9 x steer / 127, cut to the surface limit: 64 gives about 0.454, and a limit
// of 0.5 cuts 0.9 down to 0.5.
TEST_F(HumanControls, FullLockAsksTheLargestLeanOrTheSurfaceLimit) {
  const struct {
    const char* what;
    std::uint32_t aid;
    float limit;
    std::uint8_t steer;
    float lean;
  } cases[] = {
      {"no aid", 0, 1.2f, 127, 0.9f},
      {"no aid, other way, -128", 0, 1.2f, 0x80, -0.9f},
      {"surface limit", 0, 0.5f, 127, 0.5f},
      {"half", 0, 1.2f, 64, 0.9f * 64.0f / 127.0f},
      // No turn ahead: once the lean target leans, g = 0 and e = 0.9 x 0.6.
      {"steering aid", 0x4, 1.2f, 127, 0.54f},
  };
  for (const auto& c : cases) {
    SetLeanLimit(c.limit);
    entry_.dwFlags = c.aid;
    bike_.fLeanTarget = 0.0f;
    EXPECT_NEAR(Settle({0, 0, c.steer, 0}), c.lean, 1e-6f) << c.what;
  }
}

TEST_F(HumanControls, TheLeanTargetEasesAtTheRateOfTheControlsAndTwiceInTheAir) {
  // Full lock at 40 m/s upright: rate = (0.4 x 0.9^2 + 0.88) x 1.2 x 0.8 = 1.15584 per 100 ticks.
  const float rate = 0.01f * 1.15584f;
  Settle({0, 0, 127, 0}, 1);
  // The square root of the distance still to go shrinks by the rate each tick. Here 0.948683 -
  // 0.011558 = 0.937125, whose square is 0.8782, so the first tick moves the target to about
  // 0.0218.
  EXPECT_NEAR(std::sqrt(0.9f) - std::sqrt(0.9f - bike_.fLeanTarget), rate, 1e-5f);
  bike_.fLeanTarget = 0.0f;
  bike_.fLean = 0.9f;  // in the air it holds the lean it has
  // An adhesion of 0.01 already counts as airborne. The goal is 0.9 again, so only the step
  // differs from the first measurement.
  bike_.sRear.fAdhesion = 0.01f;
  Settle({0, 0, 127, 0}, 1);
  EXPECT_NEAR(std::sqrt(0.9f) - std::sqrt(0.9f - bike_.fLeanTarget), 2.0f * rate, 1e-5f);
}

TEST_F(HumanControls, ThrottleAndBrakeWithTheBrakingAidLeanAndAFrontWheelUp) {
  const struct {
    const char* what;
    std::uint32_t aid;
    float speed, lean, frontAdhesion;
    std::uint8_t throttle, brake;
    float wantThrottle, wantBrake;
  } cases[] = {
      {"plain", 0, 40.0f, 0.0f, 1.0f, 255, 51, 1.0f, 0.2f},
      {"lean", 0, 40.0f, 0.3f, 1.0f, 255, 0, std::cos(0.3f), 0.0f},
      {"front up", 0, 40.0f, 0.0f, 0.0f, 255, 0, 0.6f, 0.0f},
      {"aid, 2 over", 0x8, 52.0f, 0.0f, 1.0f, 255, 0, 0.0f, 1.0f},
      {"aid, 1 over", 0x8, 51.0f, 0.0f, 1.0f, 255, 0, 0.0f, 1.0f},
      {"aid, 2 under", 0x8, 48.0f, 0.0f, 1.0f, 255, 0, 0.4f, 0.0f},
      {"aid, 6 under", 0x8, 44.0f, 0.0f, 1.0f, 255, 0, 1.0f, 0.0f},
  };
  // The target speed is 50. With the aid, the throttle is limited to 0.2 per m/s still missing: 2
  // under gives 0.4, and 6 under would give 1.2 but stops at 1. Above the target the throttle
  // closes and the brake goes full on, though the rider's brake byte is 0. One tick is enough, as
  // neither value is eased here.
  for (const auto& c : cases) {
    entry_.dwFlags = c.aid;
    bike_.fSpeed = c.speed;
    bike_.fLean = c.lean;
    bike_.sFront.fAdhesion = c.frontAdhesion;
    bike_.sInput = {c.throttle, c.brake, 0, 0};
    bike_.ApplyControls();
    EXPECT_NEAR(bike_.fThrottle, c.wantThrottle, 1e-5f) << c.what;
    EXPECT_NEAR(bike_.fBrake, c.wantBrake, 1e-5f) << c.what;
  }
}

TEST_F(HumanControls, LookBackAndPaddlingFollowTheButton) {
  bike_.dwFlags |= BIKE_AT_REST;
  bike_.sInput = {0, 0, 0, INPUT_LOOK_BACK};
  bike_.ApplyControls();
  EXPECT_TRUE(bike_.dwFlags & BIKE_LOOK_BACK);
  EXPECT_TRUE(bike_.dwFlags & BIKE_PADDLING);
  bike_.sInput = {128, 0, 0, INPUT_LOOK_BACK};  // throttle open: no paddling
  bike_.ApplyControls();
  EXPECT_FALSE(bike_.dwFlags & BIKE_PADDLING);
  // The bike is still flagged at rest, so it is the released button that clears both flags.
  bike_.sInput = {};
  bike_.ApplyControls();
  EXPECT_FALSE(bike_.dwFlags & (BIKE_LOOK_BACK | BIKE_PADDLING));
}

TEST_F(HumanControls, RadiusAndLeanForAPointBeside) {
  // At the origin heading +z at 20 m/s: a point 10 m ahead and 10 m left lies on a circle of
  // radius 10 turning left, which asks -atan2(400, 98.1).
  bike_.sBody.vPosition = {0.0f, 0.0f, 0.0f};
  bike_.fHeading = 0.0f;
  bike_.fSpeed = 20.0f;
  const struct {
    stVector3 point;
    float radius, lean;
  } cases[] = {
      {{-10.0f, 0.0f, 10.0f}, 10.0f, -std::atan2(400.0f, 98.1f)},
      {{10.0f, 0.0f, 10.0f}, -10.0f, std::atan2(400.0f, 98.1f)},
      {{0.001f, 0.0f, 50.0f}, 0.0f, 0.0f},  // 10000 x 0.001 does not exceed 2500: straight
      {{-4.0f, 0.0f, 0.0f}, 2.0f, 0.0f},    // a circle of 2 m: too tight to lean for
  };
  // The radius is the squared distance over twice the sideways offset, positive to the left: 200 /
  // 20 = 10. Lean has the opposite sign, and a radius of 0 stands for straight on. The first lean
  // is about 1.33 rad, above the fixture's limit of 1.2, so LeanForPoint does not apply that limit
  // itself.
  for (const auto& c : cases) {
    EXPECT_NEAR(bike_.RadiusToPoint(c.point), c.radius, 1e-4f);
    EXPECT_NEAR(bike_.LeanForPoint(c.point), c.lean, 1e-5f);
  }
}

}  // namespace
