// Knock-over props: their property files, the hit test, placing on the ground, the tick's
// forces and coming to rest, on the generated circuit's main straight (walls at x = -17, 17).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/world/scene/trackside.h"
#include "race/core/library_state.h"
#include "race/props/track_prop.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/circuit_track.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/race/null_engine.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Keeps what the prop hands to its model. Both vectors start empty, so a size of 16 in the matrix
// also shows that SetMatrix was called.
struct PlacedModel : fixtures::NullWorldObject {
  void SetMatrix(const float* m) override { matrix.assign(m, m + 16); }
  void SetPosition(const float* v) override { position.assign(v, v + 3); }
  std::vector<float> matrix, position;
};

// A trackside object of a given hit radius.
struct Cone : CColObject {
  float GetRadius() override { return radius; }
  float radius = 0.6f;
};

// Writes the bytes as a prop file in a temporary directory and loads it from there. The directory
// goes when the function returns, so the prop must have read all it needs inside Load.
bool LoadFile(CTrackProp& prop, const std::string& bytes) {
  fixtures::TempDir dir;
  dir.WriteFile("Data/Tracks/Ring/cono.dat", bytes);
  return prop.Load("Data\\Tracks\\Ring\\cono.dat");
}

TEST(PropFile, HandWrittenTextAndBinary) {
  // The text and the binary below hold the same values: mass 2.5, moments 0.1, 0.2 and 0.4 about
  // the three axes (stored under m_vPos), and two points. One set of expectations therefore serves
  // both.
  const std::string text =
      "TXT1\nm_fMass\t2.5\nm_vPos\t0.1 0.2 0.4\nm_iNumCollisions\t2\nEndStruct\n"
      "0.1\n-0.3\n0.0\n-0.1\n-0.3\n0.5\n";
  std::string binary = "BIN1";
  // The binary form has no field names or separators: the tag, four floats, a 4-byte integer
  // count, then x, y, z of each point.
  auto f32 = [&](float v) { binary.append(reinterpret_cast<const char*>(&v), 4); };
  for (float v : {2.5f, 0.1f, 0.2f, 0.4f}) f32(v);
  const std::int32_t count = 2;
  binary.append(reinterpret_cast<const char*>(&count), 4);
  for (float v : {0.1f, -0.3f, 0.0f, -0.1f, -0.3f, 0.5f}) f32(v);
  // The cast gives both list entries the type pointer to const string; with two different pointer
  // types the braced list would not compile.
  for (const std::string* bytes : {&text, static_cast<const std::string*>(&binary)}) {
    CTrackProp prop;
    ASSERT_TRUE(LoadFile(prop, *bytes));
    EXPECT_EQ(prop.sBody.fMass, 2.5f);
    // The inverses are worked out on loading: 1 / 2.5 = 0.4 for the mass, 1 / 0.1 = 10 and 1 / 0.2
    // = 5 for the first two moments.
    EXPECT_FLOAT_EQ(prop.sBody.fInvMass, 0.4f);
    EXPECT_FLOAT_EQ(prop.sBody.mInertia.m[2][2], 0.4f);
    EXPECT_FLOAT_EQ(prop.sBody.mInvInertia.m[0][0], 10.0f);
    EXPECT_FLOAT_EQ(prop.sBody.mInvInertia.m[1][1], 5.0f);
    EXPECT_EQ(prop.sBody.mInvInertia.m[0][1], 0.0f);
    ASSERT_EQ(prop.avPoints.size(), 2u);
    EXPECT_FLOAT_EQ(prop.avPoints[1].x, -0.1f);
    EXPECT_FLOAT_EQ(prop.avPoints[1].z, 0.5f);
    EXPECT_TRUE(prop.CanMove());
  }
}

TEST(PropFile, WriterRoundTripsInBothForms) {
  for (int format : {2, 3}) {
    fixtures::CountOptions o;
    o.format = format;
    CTrackProp prop;
    ASSERT_TRUE(LoadFile(prop, fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints(), o)));
    ASSERT_EQ(prop.avPoints.size(), 5u);
    EXPECT_FLOAT_EQ(prop.avPoints[4].y, 0.35f);
    EXPECT_FLOAT_EQ(prop.sBody.mInvInertia.m[1][1], 1.0f / 0.03f);
  }
}

// A load that fails must leave no points and a zero inverse mass, so that a half-read prop can't
// be set moving.
TEST(PropFile, CutsLyingCountsAndIgnoreLeaveThePropAtRest) {
  fixtures::MessageBoxRecorder boxes;
  for (int format : {2, 3}) {
    fixtures::CountOptions o;
    o.format = format;
    const std::string whole = fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints(), o);
    for (std::size_t n = 0; n < whole.size(); ++n) {
      CTrackProp prop;
      if (LoadFile(prop, whole.substr(0, n))) {
        // Text cut inside its last number still reads a (shorter) number: every point is there.
        EXPECT_TRUE(format == 2 && n > whole.rfind('\n', whole.size() - 2)) << format << " " << n;
        EXPECT_EQ(prop.avPoints.size(), 5u);
        continue;
      }
      EXPECT_TRUE(prop.avPoints.empty());
      EXPECT_FALSE(prop.CanMove());
    }
    // The file still holds five points, so 6 claims one more than there are, 1000000 far more, and
    // -1 is no count at all.
    for (int count : {6, 1000000, -1}) {
      o.firstCount = count;
      CTrackProp prop;
      EXPECT_FALSE(LoadFile(prop, fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints(), o)));
      EXPECT_TRUE(prop.avPoints.empty());
      EXPECT_EQ(prop.sBody.fInvMass, 0.0f);
    }
  }
  EXPECT_EQ(boxes.Calls().back().caption, "Bad data");
  // Answers the missing-file box with Ignore, so Load returns false and the test goes on. The
  // directory made next is empty, which is why the file isn't found.
  boxes.Script({IDIGNORE});
  fixtures::TempDir dir;
  CTrackProp prop;
  EXPECT_FALSE(prop.Load("Data\\Tracks\\Ring\\none.dat"));
  EXPECT_EQ(boxes.Calls().back().caption, "File not found");
}

// These files are well formed and load, but a body can't be stepped with such a mass or moment.
// One bad moment is enough to hold the prop still, even with a good mass of 2.
TEST(PropFile, MassOrMomentsNotPositiveStayAtRest) {
  // NaN makes every ordered comparison false, so a test for mass <= 0 would let it through; the
  // check has to ask for a mass above 0 instead.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const stPropProperties cases[] = {
      {0.0f, {0.05f, 0.03f, 0.05f}, 0}, {-2.0f, {0.05f, 0.03f, 0.05f}, 0}, {2.0f, {0.05f, 0.0f, 0.05f}, 0},
      {2.0f, {0.05f, 0.03f, -1.0f}, 0}, {nan, {0.05f, 0.03f, 0.05f}, 0},
  };
  for (const stPropProperties& p : cases) {
    CTrackProp prop;
    ASSERT_TRUE(LoadFile(prop, fixtures::PropFileBytes(p, fixtures::SampleConePoints())));
    EXPECT_FALSE(prop.CanMove());
    EXPECT_EQ(prop.sBody.fInvMass, 0.0f);
    Cone cone;
    prop.psObject = &cone;
    // The segment runs straight through the prop at the origin, well within the 0.6 radius, so the
    // refusal comes from the prop's mass or moments and not from a miss.
    EXPECT_FALSE(prop.HitByBike({-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 30.0f}));
    EXPECT_FALSE(prop.bActive);
  }
}

// Building the circuit is shared by the whole suite, while the prop, its trackside object and its
// model are new for each test.
class PropOnCircuit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { track_ = new fixtures::CircuitTrack; }
  static void TearDownTestSuite() { delete track_; }
  void SetUp() override {
    ASSERT_TRUE(track_->error.empty()) << track_->error;
    ResetRaceLibraryForTest();
    // Set after the reset, which puts the library's globals back to their starting state; the prop
    // finds the ground and walls through this scene.
    g_race.psScene = track_->scene.get();
    ASSERT_TRUE(LoadFile(prop_, fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints())));
    cone_.pModel = &model_;
    prop_.psObject = &cone_;
  }
  // Height of the ground under a point, looked up separately from the prop's own code. Where the
  // collision query can't start, the result is NaN, which fails any near or equal check made with
  // it.
  static float Ground(float x, float z) {
    coColliInfo c = {};
    if (!_InitCollision(&c, track_->scene.get(), x, z)) return NAN;
    c.vPos = {x, 0.0f, z};
    _CollisionDetect(&c);
    return c.vPos.y;
  }
  // Ticks as the race runs them: the prop's step and its body's, while it moves.
  int RunToRest(int maxTicks) {
    // The flag is tested before each tick, so the result is the number of ticks run: 0 for a prop
    // already at rest, -1 if the limit runs out first. The tick in which Step clears the flag
    // still integrates the body.
    for (int t = 0; t < maxTicks; ++t) {
      if (!prop_.bActive) return t;
      prop_.Step();
      prop_.sBody.Integrate();
    }
    return -1;
  }
  // Turns the body's points into world axes and takes the lowest. The ground is sampled under the
  // centre, not under that point, so on a slope the result is slightly off.
  float LowestPointAboveGround() {
    const CRigidBody& b = prop_.sBody;
    float lowest = 1e9f;
    for (const stVector3& p : prop_.avPoints) lowest = std::fmin(lowest, MatMulVec(b.mRotation, p).y);
    return b.vPosition.y + lowest - Ground(b.vPosition.x, b.vPosition.z);
  }

  static fixtures::CircuitTrack* track_;
  CTrackProp prop_;
  Cone cone_;
  PlacedModel model_;
};

fixtures::CircuitTrack* PropOnCircuit::track_ = nullptr;

TEST_F(PropOnCircuit, PlacedPropRestsOnItsLowestPoint) {
  // Leftover motion from an earlier knock: placing has to clear both the flag and the momentum.
  prop_.bActive = 1;
  prop_.sBody.vLinearMomentum = {1.0f, 2.0f, 3.0f};
  // The height of 40 given here is ignored; the ground under x and z decides it.
  prop_.PlaceOnGround({0.5f, 40.0f, 120.0f});
  EXPECT_FALSE(prop_.bActive);
  EXPECT_EQ(prop_.sBody.vLinearMomentum.y, 0.0f);
  EXPECT_EQ(prop_.sBody.qOrientation.w, 1.0f);
  const float ground = Ground(0.5f, 120.0f);
  ASSERT_TRUE(std::isfinite(ground));
  EXPECT_FLOAT_EQ(prop_.sBody.vPosition.y, ground + 0.25f);  // base points at -0.25
  EXPECT_EQ(prop_.sBody.vPosition.x, 0.5f);
  prop_.avPoints = {{0.0f, 0.3f, 0.0f}};  // every point above the centre: the centre on the ground
  prop_.PlaceOnGround({0.5f, 40.0f, 120.0f});
  EXPECT_FLOAT_EQ(prop_.sBody.vPosition.y, ground);
}

TEST_F(PropOnCircuit, HitPassesTheNormalPartWholeAndHalfTheRestWithLift) {
  prop_.PlaceOnGround({0.0f, 0.0f, 100.0f});
  const stVector3 at = prop_.sBody.vPosition;
  // The bike's segment passes at z = 100.5 and the prop stands at z = 100, so the nearest point is
  // 0.5 m away, inside the 0.6 radius. It lies straight along z, which makes that the normal.
  ASSERT_TRUE(prop_.HitByBike({-1.0f, 0.0f, 100.5f}, {1.0f, 0.0f, 100.5f}, {3.0f, 0.0f, 4.0f}));
  EXPECT_TRUE(prop_.bActive);
  // F = 2 x 115 x (3, 0, 4) = (690, 0, 920); n = (0, 0, 1): Fn = (0, 0, 920);
  // f = (345, 0, 920) with a lift of 0.1 x 982.56; torque = (0, 0, 0.5) x f.
  const CRigidBody& b = prop_.sBody;
  EXPECT_FLOAT_EQ(b.vForce.x, 345.0f);
  EXPECT_FLOAT_EQ(b.vForce.z, 920.0f);
  EXPECT_NEAR(b.vForce.y, 98.25601f, 1e-3f);
  // The cross product gives -0.5 x 98.256 about x and 0.5 x 345 about y.
  EXPECT_NEAR(b.vTorque.x, -49.128f, 1e-3f);
  EXPECT_FLOAT_EQ(b.vTorque.y, 172.5f);
  EXPECT_EQ(b.vTorque.z, 0.0f);
  // A hit leaves its force and torque in the accumulators; the prop moves once the body is
  // integrated.
  EXPECT_EQ(b.vPosition.y, at.y);
}

TEST_F(PropOnCircuit, HitTestsTheNearestPointOfTheSegment) {
  // Distances are measured on the ground plane to the nearest point of the segment, held between
  // its ends. In the fifth case the endless line passes 0.3 m away, but the segment's near end is
  // 2 m off. The last has zero length, so finding the nearest point must not divide by it.
  const struct {
    stVector3 p0, p1;
    bool hit;
  } cases[] = {
      {{-1.0f, 0.0f, 100.7f}, {1.0f, 0.0f, 100.7f}, false},  // 0.7 m from the middle: beyond 0.6
      {{-1.0f, 0.0f, 100.5f}, {1.0f, 0.0f, 100.5f}, true},
      {{0.3f, 0.0f, 100.3f}, {5.0f, 0.0f, 103.0f}, true},     // p0 nearest, 0.42 m away
      {{5.0f, 0.0f, 103.0f}, {0.3f, 0.0f, 100.3f}, true},     // p1 nearest
      {{2.0f, 0.0f, 100.3f}, {5.0f, 0.0f, 100.3f}, false},    // the line passes close, the segment not
      {{0.2f, 9.0f, 100.2f}, {0.2f, 9.0f, 100.2f}, true},     // one point; heights play no part
  };
  for (const auto& c : cases) {
    prop_.PlaceOnGround({0.0f, 0.0f, 100.0f});
    // A marker value: it shows whether a miss writes to the force.
    prop_.sBody.vForce = {7.0f, 7.0f, 7.0f};
    EXPECT_EQ(prop_.HitByBike(c.p0, c.p1, {0.0f, 0.0f, 10.0f}), c.hit) << c.p0.x << " " << c.p1.x;
    EXPECT_EQ(prop_.bActive, c.hit ? 1 : 0);
    if (!c.hit) {
      EXPECT_EQ(prop_.sBody.vForce.x, 7.0f);  // a miss touches nothing
    }
  }
}

TEST_F(PropOnCircuit, SlowPropStopsBeingStepped) {
  // The values straddle the limit of 0.05 m/s closely, at 0.049 and 0.051.
  for (float speed : {0.04f, 0.049f, 0.051f, 0.06f}) {
    prop_.PlaceOnGround({0.0f, 0.0f, 100.0f});
    prop_.sBody.vPosition.y += 5.0f;  // clear of the ground: no contact forces
    // Speed is set through the momentum, since UpdateDerived works out the velocity from it: with
    // a mass of 2, 0.04 m/s needs 0.08.
    prop_.sBody.vLinearMomentum = {speed * prop_.sBody.fMass, 0.0f, 0.0f};
    prop_.sBody.UpdateDerived();
    prop_.bActive = 1;
    // The body is not integrated here: one tick of gravity would add 9.81 x 0.01 = 0.0981 m/s,
    // more than the limit under test.
    prop_.Step();
    EXPECT_EQ(prop_.bActive, speed < 0.05f ? 0 : 1) << speed;
    // The weight is applied even in the step that stops the prop.
    EXPECT_FLOAT_EQ(prop_.sBody.vForce.y, -9.81f * 2.0f);
  }
}

TEST_F(PropOnCircuit, KnockedConeTumblesAndComesToRestOnTheGround) {
  prop_.PlaceOnGround({0.0f, 0.0f, 100.0f});
  ASSERT_TRUE(prop_.HitByBike({-1.0f, 0.0f, 99.7f}, {1.0f, 0.0f, 99.7f}, {0.0f, 0.0f, 20.0f}));
  // Turns the hit's force into speed before the first Step, which would otherwise see a prop at
  // speed 0 and stop it. The force is 2 x 115 x 20 = 4600, so 0.01 s gives a momentum of 46 and a
  // speed of 23 m/s.
  prop_.sBody.Integrate();
  const int ticks = RunToRest(3000);
  // Rejects -1, still moving, as well as 0, a prop that stopped before its first tick.
  ASSERT_GT(ticks, 0) << "still moving after 30 s";
  const CRigidBody& b = prop_.sBody;
  EXPECT_GT(b.vPosition.z, 101.0f);  // pushed along the bike's direction
  EXPECT_LT(std::fabs(b.vPosition.x), 17.0f);
  EXPECT_NEAR(LowestPointAboveGround(), 0.0f, 0.05f);
}

TEST_F(PropOnCircuit, WallTurnsThePropBack) {
  prop_.PlaceOnGround({15.5f, 0.0f, 100.0f});
  // At 8 m/s the prop covers 0.08 m a tick, so the wall 1.5 m away is about 19 ticks off if
  // nothing slows it.
  prop_.sBody.vLinearMomentum = {8.0f * prop_.sBody.fMass, 0.0f, 0.0f};
  prop_.sBody.UpdateDerived();
  prop_.bActive = 1;
  float maxX = 0.0f, maxSpeed = 0.0f;
  for (int t = 0; t < 400 && prop_.bActive; ++t) {
    prop_.Step();
    prop_.sBody.Integrate();
    maxX = std::fmax(maxX, prop_.sBody.vPosition.x);
    maxSpeed = std::fmax(maxSpeed, prop_.sBody.vVelocity.x);
  }
  // At most one tick's travel past the wall before it steps back; then it drifts off the wall.
  EXPECT_LT(maxX, 17.0f + 0.01f * maxSpeed + 0.001f);
  EXPECT_LT(prop_.sBody.vPosition.x, 17.0f);
  EXPECT_LE(prop_.sBody.vVelocity.x, 0.0f);
  EXPECT_TRUE(std::isfinite(prop_.sBody.vPosition.y));
}

TEST_F(PropOnCircuit, ModelTakesTheRotationAsRowsAndThePosition) {
  prop_.PlaceOnGround({1.0f, 0.0f, 100.0f});
  // A quaternion holds the half angle: for a quarter turn both the cosine and the sine of 45
  // degrees are the root of 0.5.
  const float s = std::sqrt(0.5f);
  prop_.sBody.qOrientation = {s, 0.0f, s, 0.0f};  // a quarter turn about y
  prop_.sBody.UpdateDerived();
  prop_.UpdateModel();
  ASSERT_EQ(model_.matrix.size(), 16u);
  const stMatrix3& m = prop_.sBody.mRotation;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model_.matrix[static_cast<std::size_t>(r * 4 + c)], m.m[c][r]);
  EXPECT_EQ(model_.matrix[15], 1.0f);
  EXPECT_NEAR(m.m[0][2], 1.0f, 1e-6f);
  EXPECT_EQ(model_.position, (std::vector<float>{1.0f, prop_.sBody.vPosition.y, 100.0f}));
  cone_.pModel = nullptr;
  prop_.UpdateModel();  // an object without a model: nothing to move
}

}  // namespace
