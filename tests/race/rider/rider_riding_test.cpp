/*
 * Checks how CRider picks, times and ends its animations while the rider sits on the bike, and
 * what it then asks of a model. A test starts an animation by number, runs UpdateAnimation in
 * ticks of 0.01 s and reads back iAnimation, fPhase and the blend fields. For the riding
 * animations 8, 9 and 132 fPhase follows the steering value; for the timed ones it counts seconds.
 * RiderRiding works without a model; RiderModel adds a RecordingModel to the same set-up so that
 * the calls can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "race/rider/rider.h"
#include "tests/race/rider/recording_model.h"
#include "tests/race/rider/rider_test_support.h"

namespace {

// A rider on the bike without models, as in every physics-only race.
class RiderRiding : public ::testing::Test {
 protected:
  // The order matters: Load starts the low riding animation and points psAnimation into
  // g_animations, so the table has to be loaded first. The null arguments leave the rider without
  // a model. The rider keeps the address of ground_, so a test changes the surface under the bike
  // by writing ground_.iSurface.
  void SetUp() override {
    ResetRaceLibraryForTest();
    ASSERT_TRUE(rider_test::LoadTable());
    rider_.Load(nullptr, nullptr, 0, 0);
    ground_.iSurface = 0;
    rider_.psBikeGround = &ground_;
  }
  void TearDown() override { FreeAnimationTable(); }
  // One tick at `speed` m/s along z.
  bool Tick(float steer, float posture, bool lookBack = false, float speed = 20.0f, bool paddling = false) {
    return rider_.UpdateAnimation(steer, posture, lookBack ? 1u : 0u, {1.0f, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f, 0.0f},
                                  {0.0f, 0.0f, speed}, paddling);
  }
  // The phase is written after PlayAnimation, so the next tick starts from the test's value
  // whatever the start of the animation left there.
  void Start(int animation, float phase = 0.0f) {
    rider_.PlayAnimation(animation);
    rider_.fPhase = phase;
  }
  CRider rider_;
  coColliInfo ground_ = {};
};

TEST_F(RiderRiding, LoadPlaysTheLowRidingAnimationWithNoPrevious) {
  EXPECT_EQ(rider_.iAnimation, ANIM_RIDE_LOW);
  EXPECT_EQ(rider_.iPrevAnimation, kNoAnimation);
  EXPECT_EQ(rider_.psAnimation, &g_animations[ANIM_RIDE_LOW]);
  EXPECT_EQ(rider_.afMatrix[15], 1.0f);
  EXPECT_EQ(rider_.psModel, nullptr);
}

// Going from 8 to 9 takes two ticks, because 132 lies between them. In each tick the new animation
// takes its phase from the steering just passed, 0.3 and then 0.4, not from elapsed time.
TEST_F(RiderRiding, PostureOneInTheLowAnimationPlaysTheBlendThenTheUprightOne) {
  EXPECT_FALSE(Tick(0.3f, 1.0f));
  EXPECT_EQ(rider_.iAnimation, ANIM_RIDE_BLEND);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.3f);
  EXPECT_FALSE(Tick(0.4f, 1.0f));
  EXPECT_EQ(rider_.iAnimation, ANIM_RIDE_UPRIGHT);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.4f);
  EXPECT_EQ(rider_.iPrevAnimation, kNoAnimation);  // 8, 9 and 132 blend among themselves
}

// Posture 0 gives 8, posture 1 gives 9, and a value between them gives 132. From 9 the way down to
// 8 takes a single tick. The way up from 8 at posture 1 is not in the table, since it passes
// through 132 as the test above shows.
TEST_F(RiderRiding, ThePosturePicksTheRidingAnimation) {
  struct Case {
    int from;
    float posture;
    int expected;
  };
  const Case cases[] = {{8, 0.0f, 8},   {8, 0.5f, 132},  {9, 0.0f, 8},    {9, 0.5f, 132},
                        {9, 1.0f, 9},   {132, 0.0f, 8},  {132, 0.7f, 132}, {132, 1.0f, 9}};
  for (const Case& c : cases) {
    Start(c.from);
    Tick(0.25f, c.posture);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.from << " at " << c.posture;
    EXPECT_FLOAT_EQ(rider_.fPhase, 0.25f);
  }
}

// The rows sit on the limits. Posture 0.6 uses the pair 53 and 54, while 0.5 still belongs to the
// lower group 55 to 57. Steering of exactly 0.5 counts as the upper side (54 or 57). Below that,
// in the lower group, speed decides: 50 m/s already gives 55, and 40 m/s gives 56.
TEST_F(RiderRiding, LookingBackPicksByPostureSteeringAndSpeed) {
  struct Case {
    int from;
    float posture, steer, speed;
    int expected;
  };
  const Case cases[] = {{8, 0.6f, 0.5f, 20.0f, 54}, {9, 0.6f, 0.4f, 20.0f, 53}, {8, 0.5f, 0.5f, 20.0f, 57},
                        {9, 0.5f, 0.4f, 60.0f, 55}, {9, 0.5f, 0.4f, 40.0f, 56}, {8, 0.0f, 0.0f, 50.0f, 55}};
  for (const Case& c : cases) {
    Start(c.from);
    Tick(c.steer, c.posture, true, c.speed);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.posture << " " << c.steer << " " << c.speed;
  }
}

TEST_F(RiderRiding, ALookBackRunsForwardWhileHeldAndBackToRidingWhenReleased) {
  Start(9);
  Tick(0.4f, 0.5f, true, 60.0f);
  ASSERT_EQ(rider_.iAnimation, 55);
  // 80 ticks are 0.8 s, longer than the animation, so the phase must stop at fLength and neither
  // wrap nor start a successor while the look back is held.
  for (int i = 0; i < 80; ++i) Tick(0.4f, 0.5f, true, 60.0f);
  EXPECT_FLOAT_EQ(rider_.fPhase, g_animations[55].fLength);  // held at its end
  int ticks = 0;
  // After the release the phase runs backwards by 0.01 a tick, and the riding animation comes in
  // when it reaches the start. The limit of 100 ticks keeps a rider that never leaves 55 from
  // hanging the test.
  while (rider_.iAnimation == 55 && ticks < 100) {
    Tick(0.3f, 0.5f);
    ++ticks;
  }
  EXPECT_GE(ticks, 50);  // 0.5 s back (the sum of the steps may leave a trace above 0)
  EXPECT_LE(ticks, 51);
  EXPECT_EQ(rider_.iAnimation, ANIM_RIDE_LOW);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.3f);
  // Two ticks before its start, 53 needs just two released ticks to return. It leads to the
  // upright animation, where 55 led to the low one.
  Start(53, 0.02f);
  Tick(0.3f, 0.6f);
  Tick(0.3f, 0.6f);
  EXPECT_EQ(rider_.iAnimation, ANIM_RIDE_UPRIGHT);
}

// Runs until the animation changes (at most 10 s); the ticks taken.
int RunUntilChange(CRider& r, float speed, bool paddling, bool lookBack, bool* ended) {
  const int from = r.iAnimation;
  *ended = false;
  // The update stands to the left of ||, so it still runs on each pass after *ended has become
  // true, and an end reported in an earlier tick is kept.
  for (int i = 1; i <= 1000; ++i) {
    *ended = r.UpdateAnimation(0.3f, 0.5f, lookBack ? 1u : 0u, {}, {1.0f, 0.0f, 0.0f, 0.0f}, {speed, 0.0f, 0.0f},
                               paddling) || *ended;
    // An animation that follows itself leaves iAnimation unchanged, so a phase below half a tick
    // also counts as a change. The first tick from phase 0 already gives 0.01 and does not trigger
    // it.
    if (r.iAnimation != from || r.fPhase < 0.005f) return i;
  }
  // In the length check -1 becomes -0.01 s, which lies too far from the length of a real animation
  // to pass.
  return -1;
}

// Each row plays one animation from phase 0 to its end and checks the successor, its first phase
// and the time taken. A phase of 0.3 is the steering that RunUntilChange passes; 0.5 and 0 do not
// depend on it. Speed, paddling and surface pick among successors: 120 goes to 67 at 4 m/s,
// repeats at 1 m/s and goes to 121 at rest, while 101 goes to 99 on surface 6 but to 118 on
// surface 4.
TEST_F(RiderRiding, TimedAnimationsEndInTheirSuccessors) {
  struct Case {
    int from;
    float speed;
    bool paddling;
    int surface;
    bool lookBack;
    int expected;
    float phase;  // after the change
  };
  const Case cases[] = {
      {58, 20.0f, false, 0, false, 9, 0.5f},   {85, 20.0f, false, 0, false, 9, 0.5f},
      {64, 20.0f, false, 0, false, 9, 0.0f},   {67, 20.0f, false, 0, false, 68, 0.0f},
      {68, 20.0f, false, 0, false, 8, 0.3f},   {84, 20.0f, false, 0, false, 118, 0.0f},
      {86, 20.0f, false, 0, false, 8, 0.5f},   {95, 1.0f, false, 0, false, 96, 0.0f},
      {96, 0.5f, true, 0, false, 96, 0.0f},    {96, 0.5f, false, 0, false, 97, 0.0f},
      {96, 0.05f, true, 0, false, 97, 0.0f},   {97, 0.0f, false, 0, false, 98, 0.0f},
      {98, 1.0f, false, 0, false, 120, 0.0f},  {101, 0.0f, false, 6, false, 99, 0.0f},
      {101, 0.0f, false, 4, false, 118, 0.0f}, {119, 0.0f, false, 0, false, 118, 0.0f},
      {113, 0.0f, false, 0, false, 122, 0.0f}, {118, 1.0f, false, 0, false, 8, 0.3f},
      {120, 4.0f, false, 0, false, 67, 0.0f},  {120, 1.0f, false, 0, false, 120, 0.0f},
      {120, 0.0f, false, 0, false, 121, 0.0f}, {121, 0.0f, false, 0, false, 98, 0.0f},
      {122, 0.0f, false, 0, false, 98, 0.0f},  {7, 20.0f, false, 0, false, 9, 0.3f},
  };
  for (const Case& c : cases) {
    ground_.iSurface = c.surface;
    Start(c.from);
    bool ended = false;
    const int ticks = RunUntilChange(rider_, c.speed, c.paddling, c.lookBack, &ended);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.from;
    EXPECT_NEAR(rider_.fPhase, c.phase, 1e-6f) << c.from;
    EXPECT_NEAR(ticks * 0.01f, g_animations[c.from].fLength, 0.015f) << c.from;
    EXPECT_EQ(ended, c.from == 7) << c.from;  // only the default kind reports its end
  }
}

// At 0.5 m/s these three neither advance nor hand over: the phase sinks from 0.3 and stays above 0
// but at most 0.01. At 1 m/s the same animations run to their end, as the table above shows. 200
// ticks are 2 s, ample time to sink.
TEST_F(RiderRiding, SlowKeptAnimationsDecayInsteadOfEnding) {
  for (int from : {95, 98, 118}) {
    Start(from, 0.3f);
    for (int i = 0; i < 200; ++i) Tick(0.3f, 0.5f, false, 0.5f);
    EXPECT_EQ(rider_.iAnimation, from);
    EXPECT_LE(rider_.fPhase, 0.01f + 1e-6f) << from;
    EXPECT_GT(rider_.fPhase, 0.0f) << from;
  }
}

// Ten ticks from 0.95 make 1.05, and 0.05 is left after the wrap at 1 s. Without the look back,
// 122 goes on to 98 at its end.
TEST_F(RiderRiding, TheStoppedLookBackLoopsWhileHeld) {
  Start(122, 0.95f);
  for (int i = 0; i < 10; ++i) Tick(0.3f, 0.5f, true, 0.0f);
  EXPECT_EQ(rider_.iAnimation, 122);
  EXPECT_NEAR(rider_.fPhase, 0.05f, 1e-4f);
}

// The speed is judged at the end of the animation. From 99, 1 m/s leads to 103 with paddling and
// to 100 without, but 0.45 m/s leads to 101 either way. From 100, 4 m/s gives 102, 0.3 gives 101,
// and 1 repeats it. 103 repeats only while paddling goes on at sufficient speed.
TEST_F(RiderRiding, PaddlingChoices) {
  struct Case {
    int from;
    float speed;
    bool paddling;
    int expected;
  };
  const Case cases[] = {{99, 1.0f, true, 103},  {99, 0.45f, true, 101}, {99, 0.45f, false, 101},
                        {99, 1.0f, false, 100}, {100, 4.0f, false, 102}, {100, 0.3f, false, 101},
                        {100, 1.0f, false, 100}, {102, 1.0f, false, 9},  {103, 1.0f, true, 103},
                        {103, 0.3f, true, 101}, {103, 1.0f, false, 101}};
  for (const Case& c : cases) {
    Start(c.from);
    bool ended = false;
    RunUntilChange(rider_, c.speed, c.paddling, false, &ended);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.from << " at " << c.speed << (c.paddling ? " paddling" : "");
    if (c.expected == 9) {
      EXPECT_FLOAT_EQ(rider_.fPhase, 0.5f);
    }
  }
}

// At 0.2 m/s the phase falls from 0.3 to 0.01 and rests there, so 99 never reaches its end in 3 s.
// At 0.45 m/s, in the table above, it does end.
TEST_F(RiderRiding, FootDownHoldsAtALowSpeedWithoutEnding) {
  Start(99, 0.3f);
  for (int i = 0; i < 300; ++i) Tick(0.3f, 0.5f, false, 0.2f);
  EXPECT_EQ(rider_.iAnimation, 99);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.01f);
}

TEST_F(RiderRiding, ThePositionPicksTheNextOfAnAnimationThatAsksForIt) {
  // 60's next list: 61, 62, 63 at 2, 5 and 8; the value is trunc(|position|^2) mod 10.
  struct Case {
    float x;
    int expected;
  };
  // Traced: 1.0 gives 1, nearest to 2, so 61. 2.0 gives 4 and 2.5 gives 6, both nearest to 5, so
  // 62. The root of 17.5 gives 17, then 7, nearest to 8, so 63. The half keeps rounding of the
  // square from dropping it below 17. The velocity is zero, so it cannot be what tells the cases
  // apart.
  for (const Case& c : {Case{1.0f, 61}, Case{2.0f, 62}, Case{2.5f, 62}, Case{std::sqrt(17.5f), 63}}) {
    Start(60);
    for (int i = 0; i < 300 && rider_.iAnimation == 60; ++i)
      rider_.UpdateAnimation(0.3f, 0.5f, 0, {c.x, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {}, false);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.x;
  }
}

// The list holds animation numbers, and their speeds come from the loaded table. For 6.5 the
// differences are 1.5, 8.5 and 0.5, so 30 wins. Swapping the pair shows that a tie is settled by
// list order, not by the lower number or speed. With an empty list the first argument comes back
// unchanged.
TEST_F(RiderRiding, ChooseNextTakesTheNearestSpeedAndTheEarlierOnATie) {
  std::int32_t list[] = {62, 14, 30};  // speeds 5, 15, 7
  stAnimation record = {};
  record.iNumNext = 3;
  record.piNext = list;
  EXPECT_EQ(CRider::ChooseNext(1, record, 6.0f), 62);  // tie of 5 and 7: the earlier
  EXPECT_EQ(CRider::ChooseNext(1, record, 6.5f), 30);
  EXPECT_EQ(CRider::ChooseNext(1, record, 100.0f), 14);
  std::int32_t pair[] = {61, 89};  // speeds 2 and 4: for 3 the one listed first
  record.piNext = pair;
  record.iNumNext = 2;
  EXPECT_EQ(CRider::ChooseNext(1, record, 3.0f), 61);
  std::swap(pair[0], pair[1]);
  EXPECT_EQ(CRider::ChooseNext(1, record, 3.0f), 89);
  record.iNumNext = 0;
  EXPECT_EQ(CRider::ChooseNext(77, record, 3.0f), 77);
}

// The category follows from the animation number alone, with no tick needed. 121 and 125 stand
// just outside the run 122 to 124 and so fix both of its limits.
TEST_F(RiderRiding, PoseCategories) {
  const std::pair<int, int> cases[] = {{105, 0}, {120, 1}, {98, 2}, {122, 4}, {123, 4}, {124, 4},
                                       {129, 6}, {8, 3},   {121, 3}, {125, 3}};
  for (const auto& c : cases) {
    rider_.PlayAnimation(c.first);
    EXPECT_EQ(rider_.GetPoseCategory(), c.second) << c.first;
  }
}

TEST_F(RiderRiding, ABlendFromAnotherAnimationIsTimedAndCrashStartsClearIt) {
  Start(ANIM_STAND);
  Tick(0.3f, 0.0f, false, 0.0f);  // stays: too slow
  rider_.PlayAnimation(ANIM_RIDE_LOW);
  EXPECT_EQ(rider_.iPrevAnimation, ANIM_STAND);
  EXPECT_EQ(rider_.fBlendTime, 0.0f);
  for (int i = 0; i < 10; ++i) Tick(0.3f, 0.0f);  // riding on
  EXPECT_NEAR(rider_.fBlendTime, 0.1f, 1e-5f);
  // Starting 58 in the middle of the blend neither resets fBlendTime, which goes on from 0.1 to
  // 0.2, nor replaces ANIM_STAND as the animation blended from.
  rider_.PlayAnimation(58);
  for (int i = 0; i < 10; ++i) Tick(0.3f, 0.0f);
  EXPECT_NEAR(rider_.fBlendTime, 0.2f, 1e-5f);
  rider_.SetPose(0.0f);  // no models: the blend goes on until 0.5 s
  EXPECT_EQ(rider_.iPrevAnimation, ANIM_STAND);
  // SetPose is what ends the blend, once the time has reached 0.5 s; the ticks only add to the
  // time. The previous animation is then put back by hand, so that the crash start has something
  // to clear.
  rider_.fBlendTime = 0.5f;
  rider_.SetPose(0.0f);
  EXPECT_EQ(rider_.iPrevAnimation, kNoAnimation);
  rider_.iPrevAnimation = ANIM_STAND;
  rider_.PlayAnimation(ANIM_CRASH_HIGH);
  EXPECT_EQ(rider_.iPrevAnimation, kNoAnimation);
}

TEST_F(RiderRiding, ThePhaseFractionScalesByTheAnimationsLength) {
  rider_.PlayAnimation(67);
  rider_.SetPhaseFraction(0.5f);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.4f);
}

// Three floats of position start at 0, four of orientation (w first) at 12, three of velocity at
// 28, then the animation number at 40 and the phase at 44. The expected bytes are little-endian:
// 1.0 is 0x3F800000 and appears as 00 00 80 3F.
TEST_F(RiderRiding, TheStateRecordLaysOutItsWordsByHand) {
  rider_.vPosition = {1.0f, 2.0f, 3.0f};
  rider_.qOrientation = {0.5f, -0.5f, 0.25f, 0.75f};
  rider_.vVelocity = {-1.0f, -2.0f, -3.0f};
  rider_.PlayAnimation(ANIM_RIDE_BLEND);
  rider_.fPhase = 0.625f;
  unsigned char bytes[kRiderStateSize + 4] = {};
  EXPECT_EQ(rider_.SaveState(bytes), bytes + kRiderStateSize);
  const unsigned char expectPosition[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};  // 1.0, 2.0
  EXPECT_EQ(std::memcmp(bytes, expectPosition, 8), 0);
  const unsigned char expectW[] = {0x00, 0x00, 0x00, 0x3F};  // 0.5 at 12
  EXPECT_EQ(std::memcmp(bytes + 12, expectW, 4), 0);
  const unsigned char expectVz[] = {0x00, 0x00, 0x40, 0xC0};  // -3.0 at 36
  EXPECT_EQ(std::memcmp(bytes + 36, expectVz, 4), 0);
  const unsigned char expectAnimation[] = {132, 0, 0, 0, 0x00, 0x00, 0x20, 0x3F};  // 132, 0.625
  EXPECT_EQ(std::memcmp(bytes + 40, expectAnimation, 8), 0);
  CRider other;
  // Any non-null address will do here: it only makes the null after LoadState prove that the old
  // polygon was dropped.
  other.sColli.pPolygon = reinterpret_cast<stTrackPolygon*>(&other);
  EXPECT_EQ(other.LoadState(bytes), bytes + kRiderStateSize);
  EXPECT_EQ(other.iAnimation, ANIM_RIDE_BLEND);
  // The record holds the animation's number, not a pointer, so LoadState looks the entry up again
  // and needs a loaded table.
  EXPECT_EQ(other.psAnimation, &g_animations[ANIM_RIDE_BLEND]);
  EXPECT_FLOAT_EQ(other.fPhase, 0.625f);
  EXPECT_FLOAT_EQ(other.qOrientation.z, 0.75f);
  EXPECT_EQ(other.sColli.pPolygon, nullptr);  // the tumble places him afresh
}

// The same rider with a model: what the state machine and the pose ask of it.
class RiderModel : public RiderRiding {
 protected:
  // The model is attached after the base set-up, so the animation that Load starts is not among
  // the recorded calls.
  void SetUp() override {
    RiderRiding::SetUp();
    rider_.psModel = &model_;
  }
  std::uint32_t Code(int n) const { return g_animations[n].dwCode; }
  rider_test::RecordingModel model_;
};

TEST_F(RiderModel, AnimationsAreSelectedByCodeAndTheRidingBlendIsBuiltFirst) {
  rider_.PlayAnimation(ANIM_STAND);
  EXPECT_EQ(model_.animations.back(), Code(ANIM_STAND));
  rider_.PlayAnimation(ANIM_RIDE_LOW);
  rider_.fPhase = 0.25f;
  // Clearing here makes front() the first blend of this tick. 132 is the result of blending 8 and
  // 9 on the model, and the steering of 0.25 arrives as the weight of the first.
  model_.blends.clear();
  Tick(0.25f, 0.5f);
  ASSERT_EQ(rider_.iAnimation, ANIM_RIDE_BLEND);
  ASSERT_FALSE(model_.blends.empty());
  const auto& b = model_.blends.front();
  EXPECT_EQ(b.a, Code(ANIM_RIDE_LOW));
  EXPECT_EQ(b.b, Code(ANIM_RIDE_UPRIGHT));
  EXPECT_EQ(b.result, Code(ANIM_RIDE_BLEND));
  EXPECT_FLOAT_EQ(b.weightA, 0.25f);
  EXPECT_EQ(model_.animations.back(), Code(ANIM_RIDE_BLEND));
}

TEST_F(RiderModel, ThePoseTimesTheModelAndBlendsFromThePreviousAnimation) {
  coColliInfo ground = {};
  rider_.psGround = &ground;
  rider_.PlayAnimation(67);
  rider_.fPhase = 0.2f;
  rider_.vPosition = {1.0f, 2.0f, 3.0f};
  rider_.SetPose(0.5f);
  EXPECT_FLOAT_EQ(model_.times.back(), 0.25f);  // 0.2 of 0.8 s
  // The argument of SetPose is taken off the height: 2.0 - 0.5 = 1.5.
  EXPECT_EQ(model_.position, (std::vector<float>{1.0f, 1.5f, 3.0f}));
  ASSERT_EQ(model_.matrix.size(), 16u);
  EXPECT_EQ(model_.matrix[0], 1.0f);
  EXPECT_EQ(model_.matrix[15], 1.0f);
  ASSERT_FALSE(model_.infos.empty());
  EXPECT_EQ(model_.infos.back().dwRequest, 0x2000u);
  EXPECT_EQ(model_.infos.back().iValue, reinterpret_cast<std::intptr_t>(&ground));

  // The animation blended from stands still at one place: ANIM_STAND at 0.999, close to its end,
  // and the look back 55 at 0, its start. The current one enters at its phase, 0.4. How far the
  // blend has gone reaches the model through SetTime: 0.1 of 0.5 s is 0.2.
  for (int previous : {int{ANIM_STAND}, 55}) {
    rider_.PlayAnimation(previous);
    rider_.PlayAnimation(ANIM_RIDE_UPRIGHT);
    rider_.fPhase = 0.4f;
    rider_.fBlendTime = 0.1f;
    model_.blends.clear();
    rider_.SetPose(0.0f);
    ASSERT_EQ(model_.blends.size(), 1u);
    const auto& b = model_.blends[0];
    EXPECT_EQ(b.a, Code(previous));
    EXPECT_FLOAT_EQ(b.weightA, previous == 55 ? 0.0f : 0.999f);
    EXPECT_EQ(b.b, Code(ANIM_RIDE_UPRIGHT));
    EXPECT_FLOAT_EQ(b.weightB, 0.4f);
    EXPECT_EQ(b.result, Code(ANIM_TRANSITION));
    EXPECT_FLOAT_EQ(model_.times.back(), 0.2f);
  }
}

TEST_F(RiderModel, VisibilityAndALoadedRidingBlend) {
  rider_.SetVisible(false);
  EXPECT_EQ(model_.infos.back().dwRequest, 0x2u);
  EXPECT_EQ(model_.infos.back().iValue, 1);
  rider_.SetVisible(true);
  EXPECT_EQ(model_.infos.back().dwRequest, 0x1u);
  rider_.PlayAnimation(ANIM_RIDE_BLEND);
  rider_.fPhase = 0.7f;
  unsigned char bytes[kRiderStateSize];
  rider_.SaveState(bytes);
  model_.blends.clear();
  model_.times.clear();
  // Another animation is played in between, so LoadState has to switch the model back itself. It
  // builds the riding blend again at the saved phase of 0.7, selects its code and sets the time to
  // 0.
  rider_.PlayAnimation(ANIM_STAND);
  rider_.LoadState(bytes);
  ASSERT_EQ(model_.blends.size(), 1u);
  EXPECT_FLOAT_EQ(model_.blends[0].weightA, 0.7f);
  EXPECT_EQ(model_.blends[0].result, Code(ANIM_RIDE_BLEND));
  EXPECT_EQ(model_.times, (std::vector<float>{0.0f}));
  EXPECT_EQ(model_.animations.back(), Code(ANIM_RIDE_BLEND));
}

}  // namespace
