/*
 * Tests the wheel's suspension and tyre grip against numbers worked out by hand. The first tests
 * need no road: they read the air spring and damping tables, the queries into them and the strut
 * force directly from a wheel that has been set up. The later ones load a flat generated circuit,
 * put a bike body over a fixed point of it and step the wheel there. The order is setup, then
 * reset with the body and ground the wheel works on, then for each step a placed body, an applied
 * force and an update. The race globals are shared by the tests, so the fixture resets them before
 * it takes its samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/physics/rigid_body.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"
#include "race/vehicle/wheel.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

TEST(AirSpring, TableHoldsTheForceOfTwoForkLegsPerMillimetre) {
  const float* air = AirSpringTable();
  const struct {
    int mm;
    float force, tolerance;
  } cases[] = {{0, 0.0f, 0.01f}, {10, 28.36f, 0.01f}, {50, 222.15f, 0.01f}, {118, 3201.8f, 0.1f}};
  for (const auto& c : cases) EXPECT_NEAR(air[c.mm], c.force, c.tolerance) << c.mm;
  // A strictly rising table means a deeper fork always pushes back harder, with no flat spot
  // between neighbouring millimetres.
  for (int i = 1; i < kAirSpringPoints; ++i) EXPECT_GT(air[i], air[i - 1]) << i;
}

class WheelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    model_ = fixtures::SampleBikes()[0];
    setup_ = fixtures::SampleSetups()[0];
  }
  // The suspension model goes in before the setup. Rake and the 0.1 offset apply to the front
  // alone; a rear wheel gets zero for both.
  void SetUpWheel(CWheel& w, bool front, const stSuspensionSetup* setup, std::uint32_t flags, float rake = 0.41f) {
    w.SetSuspensionModel(front ? &model_.sFront : &model_.sRear);
    w.Setup(setup, flags, front ? rake : 0.0f, front ? 0.1f : 0.0f);
  }
  stBikeModel model_;
  stBikeSetup setup_;
};

TEST_F(WheelTest, DampingTablesFollowTheFrontAndRearCurves) {
  // Both wheels take the same damping settings, so the results differ through the front or rear
  // model and flag and not through the setup.
  stSuspensionSetup s = setup_.sFront;
  s.fDampComp = 2.0f;
  s.fDampRebound = 1.0f;
  CWheel front, rear;
  SetUpWheel(front, true, &s, WHEEL_FRONT);
  SetUpWheel(rear, false, &s, 0);
  // Worked out by hand at u = 0.1 with s(x) = 0.5 - 1 / (e^x + 1).
  EXPECT_NEAR(front.afCompression[10], 157.410f, 0.01f);
  EXPECT_NEAR(front.afRebound[10], 160.421f, 0.01f);
  EXPECT_FLOAT_EQ(front.fCompressionSlope, 500.0f);  // 2 x ((2 - 2) x 50 + 250)
  EXPECT_FLOAT_EQ(front.fReboundSlope, 3200.0f);     // 2 x (1 + 3) x 400
  EXPECT_NEAR(rear.afCompression[10], 241.098f, 0.01f);
  EXPECT_NEAR(rear.afRebound[10], 336.354f, 0.01f);
  EXPECT_FLOAT_EQ(rear.fCompressionSlope, 3500.0f / 2.3f);
  EXPECT_FLOAT_EQ(rear.fReboundSlope, 5300.0f / 2.3f);
  // At u = 0 the curve gives s(0) = 0.5 - 1 / (1 + 1) = 0, so a still strut has no damping.
  EXPECT_FLOAT_EQ(front.afCompression[0], 0.0f);
}

TEST_F(WheelTest, QueriesReadTheTablesWithinTheirRange) {
  CWheel w;
  SetUpWheel(w, true, &setup_.sFront, WHEEL_FRONT);
  // An entry spans 2 units of speed and the index is cut down, not rounded or blended: 21 / 2 =
  // 10.5 reads entry 10. Speeds beyond the table hold the last entry, 49; negative speeds and NaN
  // read entry 0.
  const struct {
    float speed;
    int index;
  } cases[] = {{0.0f, 0}, {21.0f, 10}, {98.9f, 49}, {500.0f, 49}, {-3.0f, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    w.fCompressionSpeed = c.speed;
    EXPECT_EQ(w.Query(1, 0.0f), w.afCompression[c.index]) << c.speed;
    EXPECT_EQ(w.Query(2, 0.0f), w.afRebound[c.index]) << c.speed;
  }
  EXPECT_EQ(w.Query(6, 1.0f), 0.0f);
  // Type 0: compression 0.12 x value, the spring and preload force there (no strut speed).
  EXPECT_FLOAT_EQ(w.Query(0, 0.5f), 20000.0f * 0.06f - 250.0f);
}

TEST_F(WheelTest, ForkBottomsPast118MillimetresWithTheLastEntryAndAStopImpulse) {
  CRigidBody body;
  body.fMass = 235.0f;
  body.mRotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  coColliInfo ground = {};
  CWheel w;
  SetUpWheel(w, true, &setup_.sFront, WHEEL_FRONT | WHEEL_AIR_FORK);
  w.Reset(&body, &ground);
  const float* air = AirSpringTable();
  const float axisY = -std::cos(0.41f), axisZ = std::sin(0.41f);

  for (float depth : {0.1185f, 0.13f}) {
    // Strut state and body force are cleared so that the second depth also starts from an extended
    // strut; the expected speed below depends on it.
    w.ResetState();
    body.vForce = {};
    w.vContactVelocity = {0.0f, -1.0f, 0.0f};
    const float force = w.SuspensionForce(-depth);
    // The strut jumps to the demanded compression at the speed that took it there.
    const float speed = -depth * 100.0f;
    // The table ends at 0.5 m/s. Beyond that the damping goes on from the last entry along the
    // slope, here for 11.85 - 0.5 = 11.35 m/s.
    const float damping = (-speed - 0.5f) * w.fCompressionSlope + w.afCompression[kDampingPoints - 1];
    EXPECT_NEAR(force, 20000.0f * -depth - 250.0f - air[118] - damping, 0.05f) << depth;
    // 118.5 mm still falls in the last millimetre of the table, so the stop adds nothing to the
    // body; 130 mm reaches it.
    if (depth < 0.119f) {
      EXPECT_EQ(body.vForce.y, 0.0f);
      continue;
    }
    const float along = -axisY;  // velocity (0, -1, 0) along the strut axis
    // The stop cancels the body's speed along the strut within 0.02 s. With cos(0.41) = 0.917 the
    // upward part is 0.917 x 0.917 x 235 / 0.02, about 9883 N.
    EXPECT_NEAR(body.vForce.y, axisY * -along * 235.0f / 0.02f, 0.05f);
    EXPECT_NEAR(body.vForce.z, axisZ * -along * 235.0f / 0.02f, 0.05f);
  }
}

// A bike body standing on the generated ring circuit, a wheel under it.
class WheelOnTrack : public WheelTest {
 protected:
  void SetUp() override {
    // The base comes first because it resets the race globals; the terrains, temperatures and
    // tyres set below would otherwise be lost.
    WheelTest::SetUp();
    const std::vector<stTerrain> terrains = fixtures::SampleTerrains();
    std::copy(terrains.begin(), terrains.end(), g_race.asTerrains);
    g_raceLibrary.fAirTemperature = 20.0f;
    g_raceLibrary.fTerrainTemperature = 30.0f;
    dir_.WriteFile("Data/Tyres.dat", fixtures::TyresFileBytes(fixtures::SampleTyres()));
    ASSERT_TRUE(LoadTyres());

    fixtures::CircuitParams p;
    p.hill_height = 0.0f;
    const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(p).track);
    scene_ = std::make_unique<stStaticScene>("", "ring");
    std::string why;
    ASSERT_TRUE(scene_->DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
    scene_->FinishLoad();
    // Place() uses the same x and z, so the road height found here holds for the body in each
    // test.
    ASSERT_TRUE(_InitCollision(&ground_, scene_.get(), 106.0f, 0.5f));
    ASSERT_TRUE(_CollisionDetect(&ground_));
    ASSERT_EQ(ground_.iSurface, fixtures::kCircuitAsphalt);

    body_.fMass = 235.0f;
    body_.fInvMass = 1.0f / 235.0f;
    body_.mInertia = {{{62, 0, 0}, {0, 55, 0}, {0, 0, 28}}};
    // The inertia is diagonal, so its inverse is the reciprocal of each entry. Change the two
    // together, as with the mass and its inverse.
    body_.mInvInertia = {{{1 / 62.0f, 0, 0}, {0, 1 / 55.0f, 0}, {0, 0, 1 / 28.0f}}};
    body_.qOrientation = {1, 0, 0, 0};  // heading +z, along the ring at this point
  }
  // The body where the wheel's pivot stands `height` above the road, moving at `velocity`.
  void Place(CWheel& w, float height, stVector3 velocity) {
    // Subtracting the pivot's own offset is enough because the body is not rotated. A height of
    // -0.03 compresses the strut, 0.5 lifts the wheel clear.
    body_.vPosition = {106.0f, ground_.vPos.y + height - w.vPivot.y, 0.5f};
    body_.vLinearMomentum = VecScale(velocity, body_.fMass);
    body_.vAngularMomentum = {};
    // Derived values are refreshed after position and momenta are written. Clearing the forces
    // afterwards leaves the sums of a single step for the tests to read.
    body_.UpdateDerived();
    body_.vForce = body_.vTorque = {};
  }
  void Step(CWheel& w, float applied) {
    w.fAppliedForce = applied;
    w.Update({0, 0, 0}, 0.0f, 0.0f);
  }
  fixtures::TempDir dir_;
  std::unique_ptr<stStaticScene> scene_;
  coColliInfo ground_ = {};
  CRigidBody body_;
};

TEST_F(WheelOnTrack, RearWheelAtFullAdhesionNeverSpinsPastTheGround) {
  CWheel rear;
  SetUpWheel(rear, false, &setup_.sRear, 0);
  rear.Reset(&body_, &ground_);
  ASSERT_NE(rear.psTyre, nullptr);
  const float groundSpeed = 20.0f / kWheelRadius;
  for (int i = 0; i < 20; ++i) {
    // Placing the body again holds it at 20 m/s whatever the drive did, while the wheel keeps its
    // spin and adhesion from step to step.
    Place(rear, -0.03f, {0, 0, 20});
    Step(rear, 800.0f);
    ASSERT_EQ(rear.iContact, 1);
    if (rear.fAdhesion >= 1.0f) {
      EXPECT_LE(rear.fAngularSpeed, groundSpeed * 1.0001f) << i;
    }
  }
  // Full adhesion must have been reached by the end, or the check inside the loop might never have
  // run.
  EXPECT_FLOAT_EQ(rear.fAdhesion, 1.0f);
  EXPECT_NEAR(rear.fAngularSpeed, groundSpeed, groundSpeed * 1e-4f);
  EXPECT_GT(body_.vForce.z, 0.0f);  // the drive pushes the bike on
}

TEST_F(WheelOnTrack, BrakedFrontWheelStopsButNeverTurnsBackwards) {
  CWheel front;
  SetUpWheel(front, true, &setup_.sFront, WHEEL_FRONT | WHEEL_AIR_FORK);
  front.Reset(&body_, &ground_);
  const float groundSpeed = 20.0f / kWheelRadius;
  front.fAngularSpeed = groundSpeed;
  bool stopped = false;
  for (int i = 0; i < 100; ++i) {
    Place(front, -0.03f, {0, 0, 20});
    Step(front, -6000.0f);
    EXPECT_GE(front.fAngularSpeed, 0.0f) << i;
    EXPECT_LE(front.fAngularSpeed, groundSpeed) << i;
    // The comparison is exact: a stopping wheel is held at zero, not left at a small remainder.
    stopped |= front.fAngularSpeed == 0.0f;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LT(front.fAdhesion, 1.0f);
  EXPECT_LT(body_.vForce.z, 0.0f);  // braking
}

TEST_F(WheelOnTrack, UnloadedTyreKeepsAMinimumAdhesionAndALiftedWheelNone) {
  stSuspensionSetup s = setup_.sFront;
  // Without preload the strut gives no force at the point of touching, which leaves the tyre in
  // contact but unloaded.
  s.fPreload = 0.0f;
  CWheel front;
  SetUpWheel(front, true, &s, WHEEL_FRONT | WHEEL_AIR_FORK);
  front.Reset(&body_, &ground_);
  Place(front, 0.02f, {0, 0, 0});  // just touching: no load
  Step(front, 0.0f);
  EXPECT_EQ(front.iContact, 1);
  EXPECT_FLOAT_EQ(front.fAdhesion, 0.01f);
  Place(front, 0.5f, {0, 0, 0});
  Step(front, 0.0f);
  EXPECT_EQ(front.iContact, 0);
  EXPECT_FLOAT_EQ(front.fAdhesion, 0.0f);
}

TEST_F(WheelOnTrack, CpuWheelUsesTheSimpleModelWithTheCpuFriction) {
  stSuspensionSetup s = setup_.sRear;
  // A tyre index of -1 selects the simple grip model, and the wheel then has no tyre record after
  // its reset.
  s.iTyre = -1;
  CWheel rear;
  SetUpWheel(rear, false, &s, 0);
  EXPECT_NE(rear.dwFlags & WHEEL_SIMPLE_GRIP, 0u);
  rear.Reset(&body_, &ground_);
  EXPECT_EQ(rear.psTyre, nullptr);
  EXPECT_FLOAT_EQ(g_race.fCpuFriction, 1.35f);  // rear tyre 5 in the dry
  Place(rear, -0.03f, {0, 0, 20});
  rear.fAngularSpeed = 20.0f / kWheelRadius;
  const float applied = 20000.0f;  // far beyond the grip
  Step(rear, applied);
  const float n = rear.fNormalForce;
  ASSERT_GT(n, 500.0f);
  // Available grip over applied force: a load of 2000 N would give 2000 x 1.35 / 20000 = 0.135.
  // Adhesion starts at 0 and one step eases it towards that value.
  const float d = n * 1.35f * 1.0f / applied;
  EXPECT_NEAR(rear.fAdhesion, EaseTowards(0.0f, d, g_race.fGripEasing), 1e-5f);
}

}  // namespace
