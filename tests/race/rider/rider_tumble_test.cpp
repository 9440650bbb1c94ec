/*
 * Runs CRider::UpdateTumble from the crash to the moment the rider is back on the bike: sliding,
 * hitting walls, getting up, walking to the boarding point and getting on. RiderOnCircuit does
 * this on a generated track that its tests share, WalkBackChoice without a track so that distances
 * stay fixed, and the last test calls the static WalkDirection directly. A tick is 0.01 s, and
 * UpdateTumble reports events through a status byte: 3 when he gets up, 1 when he boards. Replaced
 * global new and delete count allocations for one of the tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/race_globals.h"
#include "race/rider/rider.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/track_writer.h"
#include "tests/race/rider/rider_test_support.h"

// Every allocation of this test program is counted, so a test can show a tick makes none.
namespace {
// Atomic because operator new may be called from more than one thread. The constant initial value
// is in place before any dynamic initialisation, so allocations made by other static objects find
// a valid counter.
std::atomic<long> g_allocations{0};
}  // namespace

// Our delete frees what our new took from malloc; the compiler cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for lack of memory, while operator new must
  // return a non-null pointer even for size 0. So one byte is asked for instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized form, so it too has to hand the memory to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The order is w, x, y, z.
constexpr stQuaternion kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

// Height is left out, since gravity and the ground change it on their own.
float HorizontalSpeed(const stVector3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }
float HorizontalDistance(const stVector3& a, const stVector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}

// The generated circuit: its main straight runs from z = 0 to 500 between walls at x = -17
// and x = 17 (road in the middle, kerb, grass and sand beside it).
class RiderOnCircuit : public ::testing::Test {
 protected:
  // Decoding happens once for the suite, and the tests share the scene. The string has to outlive
  // DecodeTrack, which reads its bytes through a raw pointer, and FinishLoad follows the decoding.
  static void SetUpTestSuite() {
    const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(fixtures::SampleCircuit()).track);
    scene_ = new stStaticScene("", "described");
    std::string why;
    ASSERT_TRUE(scene_->DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
    scene_->FinishLoad();
  }
  static void TearDownTestSuite() { delete scene_; }
  // psScene is set after the reset and again for each test, so a test that clears it does not
  // affect the next. The table comes before Load, which starts an animation from it.
  void SetUp() override {
    ResetRaceLibraryForTest();
    g_race.psScene = scene_;
    ASSERT_TRUE(rider_test::LoadTable(table_));
    rider_.Load(nullptr, nullptr, 0, 0);
  }
  void TearDown() override { FreeAnimationTable(); }
  // The height goes in as 0 and comes back from the collision code as that of the ground at (x,
  // z). Off the track the result is NaN, which makes comparisons that use it fail.
  static float GroundAt(float x, float z) {
    coColliInfo c = {};
    if (!_InitCollision(&c, scene_, x, z)) return NAN;
    c.vPos = {x, 0.0f, z};
    _CollisionDetect(&c);
    return c.vPos.y;
  }
  // One tumble tick with the bike lying at `bike`, heading 0 and leaning `lean`.
  bool Tick(const stVector3& boarding, float lean = 0.3f, std::uint8_t* status = nullptr) {
    // The seat point lies 0.6 m to the side of the boarding point and 0.8 m above it, so a test
    // can tell which of the two the rider was placed on.
    const stVector3 seat = {boarding.x - 0.6f, boarding.y + 0.8f, boarding.z};
    return rider_.UpdateTumble(boarding, kIdentity, seat, kIdentity, {0.0f, 0.0f, lean}, status);
  }
  void Start(int animation, const stVector3& position, const stVector3& velocity) {
    rider_.PlayAnimation(animation);
    rider_.vPosition = position;
    rider_.vVelocity = velocity;
  }
  static stStaticScene* scene_;
  // Each test has its own copy of the samples, so it can alter an entry and load the table again
  // without touching the others.
  std::vector<fixtures::AnimationSample> table_ = fixtures::SampleAnimations();
  CRider rider_;
};
stStaticScene* RiderOnCircuit::scene_ = nullptr;

const stVector3 kFarAway = {-10.0f, 0.0f, 100.0f};

// One tick at 3 m/s would carry him from 16.99 to 17.02, past the wall at 17. The speed into the
// wall comes back reversed at a tenth, 0.3 m/s. That is too slow for the wall animation, so the
// crash animation continues.
TEST_F(RiderOnCircuit, AHeadOnWallHitLeavesATenthOfTheSpeedAndTheAnimationGoesOn) {
  const float y = GroundAt(16.9f, 250.0f) + 0.5f;
  Start(ANIM_CRASH_LOW, {16.99f, y, 250.0f}, {3.0f, 0.0f, 0.0f});
  Tick(kFarAway);
  EXPECT_EQ(rider_.bWallHit, 1);
  EXPECT_NEAR(HorizontalSpeed(rider_.vVelocity), 0.3f, 1e-4f);
  EXPECT_LT(rider_.vVelocity.x, 0.0f);
  EXPECT_LT(rider_.vPosition.x, 17.0f);
  EXPECT_EQ(rider_.iAnimation, ANIM_CRASH_LOW);
}

// He crosses from 16.995 to 17.005 at 3 m/s in all, of which only 1 m/s points into the wall. That
// part turns into -0.1 while the part along the wall stays, and the halving then leaves about
// 1.415 m/s.
TEST_F(RiderOnCircuit, AGrazingWallHitIsHalvedAndStartsTheWallAnimation) {
  const float y = GroundAt(16.9f, 250.0f) + 0.5f;
  Start(ANIM_CRASH_LOW, {16.995f, y, 250.0f}, {1.0f, 0.0f, std::sqrt(8.0f)});
  Tick(kFarAway);
  // Reflected: (-0.1, -0.0981, 2.828), more than 2 m/s; then halved.
  EXPECT_NEAR(HorizontalSpeed(rider_.vVelocity), 0.5f * std::sqrt(0.01f + 8.0f), 1e-3f);
  EXPECT_EQ(rider_.iAnimation, ANIM_WALL_HIT);
  EXPECT_FLOAT_EQ(rider_.fPhase, 0.0f);
  // Already in it, the animation is not started again.
  rider_.vPosition = {16.995f, y, 250.0f};
  rider_.vVelocity = {1.0f, 0.0f, std::sqrt(8.0f)};
  // A phase other than 0 shows the difference: 0.31 means that the animation ran on by one tick,
  // where a restart would have put it back to 0.
  rider_.fPhase = 0.3f;
  Tick(kFarAway);
  EXPECT_EQ(rider_.iAnimation, ANIM_WALL_HIT);
  EXPECT_NEAR(rider_.fPhase, 0.31f, 1e-5f);
}

// The way to the boarding point is (8.01, 6) and the walk's speed 1.5 m/s, so the part along the
// wall is 1.5 x 6 / 10.01, about 0.9 m/s. Only x is taken away. Unlike a tumbling rider he is not
// thrown back, and no wall animation starts.
TEST_F(RiderOnCircuit, AWalkerAtAWallLosesOnlyTheMotionIntoIt) {
  const float y = GroundAt(16.9f, 250.0f) + 0.5f;
  Start(ANIM_WALK, {16.99f, y, 250.0f}, {});
  const stVector3 boarding = {25.0f, 0.0f, 256.0f};  // beyond the wall, far: straight toward it
  rider_.UpdateTumble(boarding, kIdentity, {24.4f, 0.8f, 256.0f}, kIdentity, {}, nullptr);
  EXPECT_EQ(rider_.bWallHit, 1);
  EXPECT_NEAR(rider_.vVelocity.x, 0.0f, 1e-5f);
  EXPECT_NEAR(rider_.vVelocity.z, 1.5f * 6.0f / std::hypot(8.01f, 6.0f), 1e-4f);
  EXPECT_EQ(rider_.iAnimation, ANIM_WALK);
}

TEST_F(RiderOnCircuit, AWalkerCloseToTheBikeDoesNotPassItInOneTick) {
  // At 40 m/s a tick would cover 0.4 m, twice the way to the point, so the step has to be cut
  // short. The table is loaded again before Start, which takes the entry from the new table.
  table_[70].speed = 40.0f;  // far faster than 100 x 0.2 m
  ASSERT_TRUE(rider_test::LoadTable(table_));
  const float ground = GroundAt(0.0f, 200.0f);
  const stVector3 boarding = {0.2f, ground, 200.0f};
  Start(70, {0.0f, ground, 200.0f}, {});
  Tick(boarding);
  EXPECT_LT(HorizontalDistance(rider_.vPosition, boarding), 1e-4f);
  EXPECT_LE(rider_.vPosition.x, boarding.x + 1e-5f);
}

TEST_F(RiderOnCircuit, GravityPullsAnAirborneRiderDownButNotOneWhoBoards) {
  const float ground = GroundAt(0.0f, 150.0f);
  Start(ANIM_CRASH_LOW, {0.0f, ground + 3.0f, 150.0f}, {});
  Tick(kFarAway);
  Tick(kFarAway);
  // Each tick adds 9.81 x 0.01 = 0.0981 m/s downwards, and the velocity changes before the
  // position: the first tick drops him by 0.000981 m, the second by 0.001962 m. Changing that
  // order would alter the heights expected here.
  EXPECT_NEAR(rider_.vVelocity.y, -0.1962f, 1e-5f);
  EXPECT_NEAR(rider_.vPosition.y, ground + 3.0f - 0.000981f - 0.001962f, 1e-4f);
  rider_.PlayAnimation(ANIM_BOARD_RIGHT);
  Tick(kFarAway);
  EXPECT_EQ(rider_.vVelocity.y, 0.0f);
}

// Without a polygon under him the rider does not move in spite of his 4 m/s, but his animation
// still advances. The velocity is kept, so once the scene is back, a single tick finds the polygon
// and moves him along x.
TEST_F(RiderOnCircuit, ARiderWithoutGroundStaysWhereHeIsAndIsPlacedLater) {
  Start(ANIM_CRASH_LOW, {1000.0f, 5.0f, 1000.0f}, {4.0f, 0.0f, 0.0f});
  for (int i = 0; i < 5; ++i) Tick(kFarAway);
  EXPECT_EQ(rider_.vPosition.x, 1000.0f);
  EXPECT_EQ(rider_.vPosition.y, 5.0f);
  EXPECT_EQ(rider_.sColli.pPolygon, nullptr);
  EXPECT_NEAR(rider_.fPhase, 0.05f, 1e-5f);  // the animation runs on
  g_race.psScene = nullptr;                   // no track at all: the same
  rider_.vPosition = {0.0f, 5.0f, 100.0f};
  Tick(kFarAway);
  EXPECT_EQ(rider_.vPosition.z, 100.0f);
  g_race.psScene = scene_;
  Tick(kFarAway);
  EXPECT_NE(rider_.sColli.pPolygon, nullptr);
  EXPECT_GT(rider_.vPosition.x, 0.0f);
}

// Runs the whole way once for each side of the bike. A lean of 0 or more ends in ANIM_BOARD_RIGHT,
// a negative one in ANIM_BOARD_LEFT. The limit of 6000 ticks, 60 s, ends the loop if he never
// boards.
TEST_F(RiderOnCircuit, ATumbleOnTheTrackGetsUpThroughTheGetUpAndEndsBoarding) {
  for (float lean : {0.4f, -0.4f}) {
    const float ground = GroundAt(2.0f, 100.0f);
    Start(ANIM_CRASH_HIGH, {2.0f, ground + 0.8f, 100.0f}, {0.5f, 0.0f, 22.0f});
    const stVector3 boarding = {-3.0f, GroundAt(-3.0f, 118.0f), 118.0f};
    std::vector<int> statuses;
    int getUpTick = -1, boardTick = -1;
    for (int t = 0; t < 6000 && boardTick < 0; ++t) {
      // The status is cleared before each tick, so the list holds only what that tick reported.
      // The list must be exactly 3 and then 1, which rules out a repeated event as well as a
      // missing one.
      std::uint8_t status = 0;
      Tick(boarding, lean, &status);
      if (status == 0) continue;
      statuses.push_back(status);
      if (status == 3) {
        EXPECT_EQ(rider_.iAnimation, ANIM_GET_UP);
        getUpTick = t;
      }
      if (status == 1) boardTick = t;
    }
    EXPECT_EQ(statuses, (std::vector<int>{3, 1})) << lean;
    EXPECT_GT(boardTick, getUpTick);
    EXPECT_EQ(rider_.iAnimation, lean >= 0.0f ? ANIM_BOARD_RIGHT : ANIM_BOARD_LEFT);
    const stVector3 seat = {boarding.x - 0.6f, boarding.y + 0.8f, boarding.z};
    // Boarding puts him exactly on the seat point and stops his horizontal motion, so equality is
    // asked for, not nearness.
    EXPECT_EQ(rider_.vPosition.x, seat.x);
    EXPECT_EQ(rider_.vPosition.z, seat.z);
    EXPECT_EQ(HorizontalSpeed(rider_.vVelocity), 0.0f);
    for (float v : {rider_.qOrientation.w, rider_.qOrientation.x, rider_.qOrientation.y, rider_.qOrientation.z})
      EXPECT_TRUE(std::isfinite(v));
  }
}

TEST_F(RiderOnCircuit, TicksAllocateNothing) {
  coColliInfo ground = {};
  rider_.psBikeGround = &ground;
  // Here z holds the height of the ground. It is computed before the counter is read, so the
  // search for the ground does not count.
  const float z = GroundAt(2.0f, 100.0f);
  const long before = g_allocations;
  // The posture changes every 100 ticks, and the look back is held for one of every three blocks
  // of 250, so the ticks pass through riding, blend and look back animations.
  for (int t = 0; t < 2000; ++t)
    rider_.UpdateAnimation(0.5f, (t / 100) % 2 ? 1.0f : 0.3f, (t / 250) % 3 == 2, {0.0f, 1.0f, 0.0f}, kIdentity,
                           {0.0f, 0.0f, 30.0f}, false);
  Start(ANIM_CRASH_HIGH, {2.0f, z + 0.8f, 100.0f}, {0.5f, 0.0f, 22.0f});
  std::uint8_t status = 0;
  for (int t = 0; t < 3000 && status != 1; ++t) Tick({-3.0f, 0.0f, 118.0f}, 0.4f, &status);
  // Status 1 shows that the crash, the walk and the boarding all ran inside the measured stretch;
  // otherwise a count of 0 would say little.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g_allocations - before, 0);
}

TEST_F(RiderOnCircuit, AWalkerTurnsToHisMotionAndToTheBikeWhenClose) {
  const float ground = GroundAt(0.0f, 300.0f);
  Start(ANIM_WALK, {0.0f, ground, 300.0f}, {});
  // Heading 0 looks along z, so walking along -x is a turn of -90 degrees about y. The quaternion
  // holds half of that angle, about 0.707 for w and -0.707 for y.
  Tick({-8.0f, 0.0f, 300.0f});  // beyond four walk cycles: straight to it, along -x
  EXPECT_NEAR(rider_.qOrientation.w, std::cos(-0.25f * 3.14159265f), 1e-3f);  // the hill tilts his path a little
  EXPECT_NEAR(rider_.qOrientation.y, std::sin(-0.25f * 3.14159265f), 1e-3f);
  EXPECT_EQ(rider_.qOrientation.x, 0.0f);
  const stQuaternion boarding = {0.0f, 0.0f, 1.0f, 0.0f};
  rider_.vPosition = {0.0f, ground, 300.0f};
  rider_.UpdateTumble({0.0f, ground, 300.0f}, boarding, {1.0f, ground, 300.0f}, kIdentity, {}, nullptr);
  // The absolute value is taken because a quaternion and its negative stand for the same
  // orientation.
  EXPECT_NEAR(std::fabs(rider_.qOrientation.y), 1.0f, 1e-5f);  // at the point: the boarding orientation
}

// The walk back's choices at the end of an animation, without a track (the rider stays put).
class WalkBackChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    ASSERT_TRUE(rider_test::LoadTable());
    rider_.Load(nullptr, nullptr, 0, 0);
  }
  void TearDown() override { FreeAnimationTable(); }
  CRider rider_;
};

// The approach is the sum 1.5 + 0.48 + 0.2. From 98, a distance of 2.0 m lies within it and gives
// 23, while 5.0 m lies beyond and gives 89. In the last four rows the speed decides: at rest 30
// leads to 98 with status 3, at 7 m/s it repeats, and at 16 m/s it goes to 14. The sign of the
// lean picks 105 or 129 for boarding.
TEST_F(WalkBackChoice, ByAnimationAndDistance) {
  struct Case {
    int from;
    float m;
    float speed;
    float lean;
    int expected;
    int status;
  };
  // D(23) 1.5, D(112) 0.48, D(108) 0.2, D(110) 0.9: the approach is 2.18 m.
  const Case cases[] = {
      {23, 0.4f, 0, 1, 112, 0},  {23, 2.0f, 0, 1, 23, 0},   {108, 2.0f, 0, 1, 23, 0}, {109, 2.0f, 0, 1, 23, 0},
      {89, 0.8f, 0, 1, 110, 0},  {89, 2.0f, 0, 1, 89, 0},   {107, 2.0f, 0, 1, 89, 0}, {111, 2.0f, 0, 1, 89, 0},
      {110, 0.4f, 0, 1, 105, 1}, {110, 1.0f, 0, 1, 107, 0}, {110, 5.0f, 0, 1, 108, 0}, {112, 0.45f, 0, 1, 105, 1},
      {134, 0.4f, 0, 1, 105, 1}, {135, 0.4f, 0, 1, 105, 1}, {136, 0.4f, 0, -1, 129, 1}, {110, 0.4f, 0, -1, 129, 1},
      {70, 0.4f, 0, 1, 105, 1},  {70, 1.0f, 0, 1, 107, 0},  {70, 1.5f, 0, 1, 108, 0},
      {98, 0.2f, 0, 1, 70, 0},   {98, 2.0f, 0, 1, 23, 0},   {98, 5.0f, 0, 1, 89, 0},
      {30, 3.0f, 0.0f, 1, 98, 3}, {30, 3.0f, 7.0f, 1, 30, 0}, {30, 3.0f, 16.0f, 1, 14, 0}, {10, 3.0f, 2.5f, 1, 40, 0},
  };
  for (const Case& c : cases) {
    rider_.PlayAnimation(c.from);
    // Half a tick before the end, so a single UpdateTumble passes it and makes the choice.
    rider_.fPhase = g_animations[c.from].fLength - 0.005f;
    rider_.vPosition = {0.0f, 0.0f, 0.0f};
    rider_.vVelocity = {c.speed, 0.0f, 0.0f};
    const stVector3 boarding = {c.m, 0.0f, 0.0f};
    const stVector3 seat = {c.m, 0.8f, 0.6f};
    std::uint8_t status = 0;
    rider_.UpdateTumble(boarding, kIdentity, seat, {0.9f, 0.3f, 0.2f, 0.1f}, {0.0f, 0.0f, c.lean}, &status);
    EXPECT_EQ(rider_.iAnimation, c.expected) << c.from << " at " << c.m;
    EXPECT_EQ(status, c.status) << c.from << " at " << c.m;
    if (c.status == 1) {
      EXPECT_EQ(rider_.vPosition.z, seat.z);
      EXPECT_EQ(rider_.vPosition.y, seat.y);
      // Boarding keeps only the heading of the seat's orientation: x and z are dropped, and w and
      // y are scaled back to unit length, so w becomes 0.9 / sqrt(0.85), about 0.976.
      EXPECT_EQ(rider_.qOrientation.x, 0.0f);
      EXPECT_EQ(rider_.qOrientation.z, 0.0f);
      EXPECT_NEAR(rider_.qOrientation.w, 0.9f / std::sqrt(0.81f + 0.04f), 1e-6f);
    }
  }
}

// The phase is not moved to the end here: at 0.2 m the change comes in the very next tick. 110 has
// no such blend and goes on.
TEST_F(WalkBackChoice, CloseToTheBikeTheCyclesTurnIntoTheirBlends) {
  const std::pair<int, int> cases[] = {{23, 135}, {89, 134}, {112, 136}, {110, 110}};
  for (const auto& c : cases) {
    rider_.PlayAnimation(c.first);
    rider_.vPosition = {};
    rider_.UpdateTumble({0.2f, 0.0f, 0.0f}, kIdentity, {0.2f, 0.8f, 0.6f}, kIdentity, {}, nullptr);
    EXPECT_EQ(rider_.iAnimation, c.second) << c.first;
  }
}

TEST_F(WalkBackChoice, TheLastGetOnAnimationReportsItsEnd) {
  rider_.PlayAnimation(68);
  EXPECT_FALSE(rider_.UpdateTumble({}, kIdentity, {}, kIdentity, {}, nullptr));
  rider_.fPhase = g_animations[68].fLength;
  EXPECT_TRUE(rider_.UpdateTumble({}, kIdentity, {}, kIdentity, {}, nullptr));
}

TEST(WalkDirection, DrawsToTheBoardingPointAndAwayFromTheBike) {
  // With k about 0.33, the boarding point pulls with three times its offset, 3 x 2k. The seat
  // point 1 m away pushes with 1, and the last point 2 m away with 2k. The height of 5 m does not
  // enter the distances, and the result has no height.
  const float k = std::pow(4.0f, -0.8f);  // a distance of 2 to the power -1.6
  stVector3 d = CRider::WalkDirection({0.0f, 5.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 2.0f},
                                      false);
  EXPECT_NEAR(d.x, 6.0f * k, 1e-5f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_NEAR(d.z, -1.0f - 2.0f * k, 1e-5f);
  // Standing on the seat point: that term adds nothing.
  d = CRider::WalkDirection({0.0f, 0.0f, 1.0f}, {2.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 2.0f}, false);
  // The seat term is left out at distance 0, where the negative power would be infinite. The last
  // point is now 1 m away and pushes with exactly 1.
  EXPECT_NEAR(d.x, 6.0f * k, 1e-5f);
  EXPECT_NEAR(d.z, -1.0f, 1e-5f);
  // Far, or within 0.5 m of the point: straight to it.
  d = CRider::WalkDirection({0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 2.0f}, true);
  EXPECT_EQ(d.x, 2.0f);
  EXPECT_EQ(d.z, 0.0f);
  // The flag is false here, so it is the distance of 0.3 m that selects the straight way. The
  // result is the plain offset, not a unit vector.
  d = CRider::WalkDirection({0.0f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 1.0f}, false);
  EXPECT_FLOAT_EQ(d.x, 0.3f);
  EXPECT_EQ(d.z, 0.0f);
  EXPECT_FLOAT_EQ(CRider::AnimationDistance(0), 0.0f);  // no table loaded: nothing to walk
}

}  // namespace
