// The race camera's flight: the modes' positions, aims and zooms against hand-worked values,
// the distance limit and near values, the zoom, the keyed path and its playback, terrain
// avoidance on a real track, the snapshot, and what the flight leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/anim/cfcurve.h"
#include "engine/world/track/collision.h"
#include "race/bike/bike.h"
#include "race/camera/camera_flight.h"
#include "race/camera/camera_mng.h"
#include "race/core/library_state.h"
#include "race/maths/race_random.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/circuit_track.h"
#include "tests/fixtures/race/null_engine.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTol = 1e-4f;

struct EngineCamera : fixtures::NullCamera {
  stCameraParams* GetView(stCameraParams* p) override {
    calls.push_back("GetView");
    *p = view;
    return p;
  }
  void SetView(const stCameraParams* p) override {
    calls.push_back("SetView");
    set = *p;
  }
  void SetPosition(float x, float y, float z, float) override {
    calls.push_back("SetPosition");
    position = {x, y, z};
  }
  void SetRotation(float x, float y, float z, float) override {
    calls.push_back("SetRotation");
    rotation = {x, y, z};
  }
  stCameraParams view = {1000.0f, -0.5f, 1.0f};
  stCameraParams set = {};
  stVector3 position = {}, rotation = {};
  std::vector<std::string> calls;
};

// A bike at p heading `heading` (0 along +z), upright, moving straight ahead at `speed`.
void Pose(CBike& b, stVector3 p, float heading, float speed) {
  const float c = std::cos(heading), s = std::sin(heading);
  b.sBody.vPosition = p;
  b.sBody.mRotation = {{{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}}};  // side, up, forward columns
  b.sBody.vVelocity = {s * speed, 0.0f, c * speed};
  b.fSpeed = speed;
  b.fHeading = heading;
  b.fPitch = b.fLean = b.fLeanTarget = 0.0f;
  b.fPosture = 0.0f;
}

void ExpectNear(const stVector3& got, const stVector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kTol) << what;
  EXPECT_NEAR(got.y, want.y, kTol) << what;
  EXPECT_NEAR(got.z, want.z, kTol) << what;
}

stVector3 Position(const CRaceCamera& c) { return {c.vPosition[0], c.vPosition[1], c.vPosition[2]}; }

class Flight : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    CameraRandom().Seed(7);
    Pose(bike_, kP, 0.0f, 50.0f);
  }
  std::unique_ptr<CRaceCamera> Camera(std::int32_t mode) {
    auto c = std::make_unique<CRaceCamera>();
    c->eMode = mode;
    c->Prepare();
    return c;
  }
  static constexpr stVector3 kP = {10.0f, 2.0f, 30.0f};
  CBike bike_;
  EngineCamera engine_;
};

// --- the modes ----------------------------------------------------------------------------

TEST_F(Flight, ModesPlaceTheCameraOnTheBikeByHand) {
  // Upright bike at P heading +z at 50 m/s, posture 0, no lean: U = +y, F = +z, S = +x.
  // Chase offsets (0, y0, z0) tilted by t: y1 = y0 cos t - z0 sin t, z1 = z0 cos t + y0 sin t.
  struct Row {
    std::int32_t mode;
    stVector3 offset;  // from P
    float zoom;
  };
  const Row rows[] = {
      {1, {0.0f, 1.2266321f, -4.8680462f}, 1.3f},    // y0 0.45, z0 -5, t pi/20
      {2, {0.0f, 1.0875609f, -2.5381512f}, 1.2f},    // y0 0.25, z0 -2.75, t pi/10
      {3, {0.0f, 0.63f, 0.1f}, 1.1f},                // k 0.63, j 0.25 - 0.15
      {4, {0.0239997f, 0.0f, 2.999904f}, 1.11f},     // radius 3 at angle 0.02 x 0.4
      {5, {-0.17f, -0.1f, 0.5f}, 1.11f},             // w -0.1
      {7, {0.0f, 1.3830665f, -5.8557345f}, 1.21f},   // y0 0.45, z0 -4 - 0.04 x 50
      {8, {0.0f, 1.3830665f, 5.8557345f}, 1.21f},    // z0 4 + 2, t -pi/20
      {9, {0.0f, 1.25f, -0.6f}, 1.2f},               // 0.8 U + (0, 0.45, 0.25 - 0.85)
      {14, {0.0f, 1.2420694f, -3.0136794f}, 1.2f},   // y0 0.25, z0 -3.25, t pi/10
      {15, {0.0f, 0.58f, 0.2f}, 1.1f},               // k 0.58, j 0.25 - 0.05
      {16, {0.0f, 0.58f, 0.1f}, 1.1f},               // k 0.58, j 0.25 - 0.15
      {17, {0.0f, 0.5f, 0.0f}, 1.1f},
      {18, {3.0f, 0.0f, 0.0f}, 1.21f},               // s = heading - pi/2
      {19, {-0.18f, 0.55f, 0.25f}, 1.11f},
      {20, {0.18f, 0.55f, 0.25f}, 1.11f},
  };
  for (const Row& r : rows) {
    auto c = Camera(r.mode);
    engine_.calls.clear();
    c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
    const std::string what = "mode " + std::to_string(r.mode);
    ExpectNear(Position(*c), VecAdd(kP, r.offset), what);
    ExpectNear(engine_.position, VecAdd(kP, r.offset), what);
    EXPECT_FLOAT_EQ(engine_.set.fFov, r.zoom) << what;
    EXPECT_EQ(engine_.set.fDepth, 1000.0f) << what;
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"GetView", "SetPosition", "SetRotation", "SetView"})) << what;
  }
}

TEST_F(Flight, FarChaseAtFiftyLooksAtPointNineAboveTheBike) {
  // 0.45 m up and 5 m back before the pi/20 tilt; looking at P + (0, 0.9, 0): straight ahead
  // (yaw pi) and down by atan of 0.3266 over 4.868.
  auto c = Camera(1);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  const float back = std::hypot(c->vPosition[1] - kP.y, c->vPosition[2] - kP.z);
  EXPECT_NEAR(back, std::hypot(0.45f, 5.0f), kTol);
  EXPECT_NEAR(std::atan2(c->vPosition[1] - kP.y, kP.z - c->vPosition[2]), std::atan2(0.45f, 5.0f) + kPi / 20.0f, kTol);
  EXPECT_NEAR(engine_.rotation.x, -0.066983f, kTol);
  EXPECT_NEAR(engine_.rotation.y, kPi, kTol);
  EXPECT_EQ(engine_.rotation.z, 0.0f);
}

TEST_F(Flight, ChaseFollowsTheHeadingAndTurnsAroundForABackwardRider) {
  // Heading pi/2 (along +x): the chase camera sits behind along -x. Bit 28 turns the view.
  Pose(bike_, kP, kPi / 2.0f, 50.0f);
  auto c = Camera(1);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  ExpectNear(Position(*c), VecAdd(kP, {-4.8680462f, 1.2266321f, 0.0f}), "heading +x");
  EXPECT_NEAR(c->fHeadingMemory, kPi / 2.0f, kTol);
  bike_.dwFlags |= 0x10000000u;
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  ExpectNear(Position(*c), VecAdd(kP, {4.8680462f, 1.2266321f, 0.0f}), "turned");
  EXPECT_NEAR(c->fHeadingMemory, kPi / 2.0f, kTol);  // the memory keeps the bike's way
}

TEST_F(Flight, CrashedBikeInRiderEyesModesIsFilmedFromTheLowOnboardPosition) {
  // Heading pi/2: F = +x, U = +y. P + 0.25 F + 0.55 U, looking at P + 4.25 F - 0.95 U.
  Pose(bike_, kP, kPi / 2.0f, 10.0f);
  bike_.fLean = 0.4f;
  bike_.dwFlags |= BIKE_CRASHED;
  for (std::int32_t mode : {3, 15, 16, 17}) {
    auto c = Camera(mode);
    c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
    const std::string what = "mode " + std::to_string(mode);
    ExpectNear(Position(*c), VecAdd(kP, {0.25f, 0.55f, 0.0f}), what);
    EXPECT_NEAR(engine_.rotation.y, 1.5f * kPi, kTol) << what;
    EXPECT_NEAR(engine_.rotation.x, -std::atan2(1.5f, 4.0f), 1e-3f) << what;
    EXPECT_FLOAT_EQ(engine_.rotation.z, 0.4f) << what;
    EXPECT_FLOAT_EQ(engine_.set.fFov, 1.11f) << what;
  }
  auto chase = Camera(1);  // not a rider's-eyes mode: still the chase
  chase->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  // z0 = -4.2, y0 = 0.65 at 10 m/s: z1 = z0 cos t + y0 sin t, behind along -x.
  EXPECT_NEAR(chase->vPosition[0], kP.x - 4.2f * std::cos(kPi / 20.0f) + 0.65f * std::sin(kPi / 20.0f), kTol);
}

TEST_F(Flight, LeanAndPostureMoveTheOnboardCameras) {
  bike_.fLean = -0.9f;  // below -0.5: the low front camera drops by (lean + 0.5) x 0.3
  bike_.fLeanTarget = -0.5f;
  bike_.fPosture = 1.0f;
  auto front = Camera(5);
  front->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_NEAR(front->vPosition[1], kP.y - 0.1f + 0.12f, kTol);
  EXPECT_FLOAT_EQ(engine_.rotation.z, -0.9f);
  auto eyes = Camera(3);
  eyes->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  // k = 0.15 sin 1 - 0.05 sin 0.5 + 0.63, j = 0.25 cos 1 - 0.15
  EXPECT_NEAR(eyes->vPosition[1], kP.y + 0.15f * std::sin(1.0f) - 0.05f * std::sin(0.5f) + 0.63f, kTol);
  EXPECT_NEAR(eyes->vPosition[2], kP.z + 0.25f * std::cos(1.0f) - 0.15f, kTol);
  EXPECT_NEAR(engine_.rotation.z, 0.2f * -0.9f, kTol);
  // Leaning by l about the forward axis: S = (cos l, sin l, 0), U = (-sin l, cos l, 0).
  const float l = 0.5f;
  bike_.sBody.mRotation = {{{std::cos(l), -std::sin(l), 0.0f}, {std::sin(l), std::cos(l), 0.0f}, {0.0f, 0.0f, 1.0f}}};
  auto onboard = Camera(19);  // P + 0.25 F + 0.55 U - 0.18 S
  onboard->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  ExpectNear(Position(*onboard),
             VecAdd(kP, {-0.55f * std::sin(l) - 0.18f * std::cos(l), 0.55f * std::cos(l) - 0.18f * std::sin(l), 0.25f}),
             "leaning onboard");
  auto offset = Camera(14);  // shifted across by 1.3 U.x
  offset->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_NEAR(offset->vPosition[0], kP.x - 1.3f * std::sin(l), kTol);
}

TEST_F(Flight, OrbitGrowsItsAngleWithTheElapsedTime) {
  auto c = Camera(4);
  c->fCameraSpeed = 2.0f;
  c->fCameraRadius = 5.0f;
  c->vPosOffset[1] = 1.0f;
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.5f);  // angle 0 + 0.5 x 2 x 0.4
  ExpectNear(Position(*c), VecAdd(kP, {5.0f * std::sin(0.4f), 1.0f, 5.0f * std::cos(0.4f)}), "orbit");
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.5f);
  EXPECT_NEAR(c->fHeadingMemory, 0.8f, kTol);
}

TEST_F(Flight, WithoutABikeOnlyTheFixedModeMovesAndNothingNeedsAnEngineCamera) {
  for (std::int32_t mode = 0; mode < kNumCameraModes; ++mode) {
    auto c = Camera(mode);  // a keyed mode without keys has nothing to play
    c->oPosition[0] = 3.0f;
    c->vPosition[0] = -1.0f;
    c->Update(nullptr, &engine_, nullptr, 0.0f, 0.02f);
    EXPECT_EQ(engine_.position.x, mode == 11 ? 3.0f : -1.0f) << mode;
    c->Update(nullptr, nullptr, &bike_, 0.0f, 0.02f);
  }
  auto still = Camera(12);  // mode 12 keeps its last position with a bike too
  still->vPosition[2] = 77.0f;
  still->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(engine_.position.z, 77.0f);
}

// --- the distance limit, near values, zoom ------------------------------------------------

TEST_F(Flight, DistanceLimitPullsTheCameraToDepthLessFifteenButNotInModeEleven) {
  engine_.view.fDepth = 150.0f;
  Pose(bike_, {0.0f, 0.0f, 200.0f}, 0.0f, 0.0f);
  auto tv = Camera(0);
  tv->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);  // base (0, 0, 0), 200 m from the bike
  ExpectNear(engine_.position, {0.0f, 0.0f, 65.0f}, "pulled to 135 m");
  EXPECT_EQ(engine_.set.fDepth, 150.0f);
  auto fixed = Camera(11);
  fixed->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  ExpectNear(engine_.position, {0.0f, 0.0f, 0.0f}, "mode 11 stays");
  EXPECT_NEAR(engine_.rotation.y, kPi, kTol);  // looking along +z at the bike
}

TEST(CameraNear, ValuesByDegreesAndDistanceBands) {
  const float deg = kPi / 180.0f;
  struct Row {
    float degrees, distance, near;
  } rows[] = {
      {45.0f, 10.0f, -0.1f},   {90.0f, 5000.0f, -0.1f},  {41.5f, 0.0f, -0.1f},  {40.5f, 0.0f, -1.0f},
      {21.5f, 900.0f, -1.0f},  {20.5f, 0.0f, -3.0f},     {15.0f, 0.0f, -3.0f},  {15.0f, 2000.0f, -3.0f},
      {11.5f, 50.0f, -3.0f},   {5.0f, 250.0f, -5.0f},    {10.5f, 0.0f, -1.0f},  {1.5f, 0.0f, -5.0f},
      {1.5f, 100.9f, -5.0f},   {1.5f, 101.5f, -10.0f},   {8.5f, 808.5f, -15.0f}, {10.5f, 1009.0f, -10.0f},
      // Held at the table's edges: beyond 1010 m the last row, below 1 degree the first column.
      {10.5f, 5000.0f, -10.0f}, {0.5f, 5000.0f, -50.0f}, {0.0f, 0.0f, -5.0f},   {2.5f, 1e9f, -30.0f},
  };
  for (const Row& r : rows) EXPECT_EQ(CameraNearValue(r.degrees * deg, r.distance), r.near) << r.degrees << " " << r.distance;
  EXPECT_EQ(CameraNearValue(NAN, NAN), -5.0f);
}

TEST_F(Flight, TheViewTakesTheFieldOfViewFactorAndTheNearValueOfItsDistance) {
  auto fixed = Camera(11);
  fixed->fFocal = 5.0f * kPi / 180.0f;
  Pose(bike_, {0.0f, 0.0f, 250.0f}, 0.0f, 0.0f);
  fixed->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(engine_.set.fNear, -5.0f);  // row 2, D = 5
  EXPECT_FLOAT_EQ(engine_.set.fFov, fixed->fFocal);
  g_race.fFovFactor = 1.5f;  // two viewports
  auto chase = Camera(1);
  chase->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_FLOAT_EQ(engine_.set.fFov, 1.5f * 1.3f);
}

TEST_F(Flight, TelevisionZoomFollowsTheTargetUnlessTheLimitsAreEqual) {
  auto c = Camera(0);  // base at the origin, limits 10 and 100 degrees
  const float near[3] = {0.0f, 0.0f, 10.0f}, far[3] = {0.0f, 0.0f, 20.0f};
  c->Step(near);  // the first frame: atan2(4, 10)
  EXPECT_NEAR(c->fZoom, 0.38050465f, 1e-6f);
  Pose(bike_, {0.0f, 0.0f, 10.0f}, 0.0f, 0.0f);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(c->bFirstFrame, 0);
  c->Step(far);  // then 5 % of the way toward atan2(4, 20)
  EXPECT_NEAR(c->fZoom, 0.37134919f, 1e-6f);
  auto fixedZoom = Camera(0);
  fixedZoom->fMinFocal = fixedZoom->fMaxFocal = 0.5f;
  fixedZoom->fFocal = 0.8f;
  fixedZoom->Reset();
  for (int i = 0; i < 50; ++i) {
    fixedZoom->Step(i % 2 ? near : far);
    fixedZoom->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  }
  EXPECT_EQ(fixedZoom->fZoom, 0.8f);
  auto chase = Camera(1);  // other modes do not step
  chase->Step(near);
  EXPECT_EQ(chase->asAim[0].fVel, 0.0f);
}

TEST_F(Flight, TelevisionAimJumpsOnTheFirstFrameThenLagsThroughItsProfiles) {
  auto c = Camera(0);
  const float accel = c->asAim[0].fMaxAccel;
  EXPECT_GE(accel, 190.0f);
  EXPECT_LE(accel, 210.0f);
  Pose(bike_, {0.0f, 0.0f, 50.0f}, 0.0f, 0.0f);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(c->asAim[2].fPos, 50.0f);
  EXPECT_NEAR(engine_.rotation.y, kPi, kTol);
  const float moved[3] = {10.0f, 0.0f, 50.0f};
  c->Step(moved);  // at most accel x 0.01^2 / 2 of the 10 m in one tick
  EXPECT_GT(c->asAim[0].fPos, 0.0f);
  EXPECT_LE(c->asAim[0].fPos, 0.5f * accel * 0.0001f + 1e-6f);
  c->dwType = 0;  // not aiming: the base rotation
  c->oRotation[1] = 0.25f;
  c->Reset();
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(engine_.rotation.y, 0.25f);
}

TEST_F(Flight, TelevisionDollyAndRollRunOverTheWindow) {
  auto c = Camera(0);
  c->fSpan = 100.0f;
  c->vPosOffset[0] = 20.0f;
  c->fRollLength = 7.0f;
  c->oRotation[2] = 0.5f;
  c->Reset();
  c->Update(nullptr, &engine_, &bike_, 25.0f, 0.02f);
  EXPECT_FLOAT_EQ(engine_.position.x, 5.0f);
  EXPECT_NEAR(engine_.rotation.z, 7.0f * 0.25f + 0.5f, kTol);
  c->Update(nullptr, &engine_, &bike_, 100.0f, 0.02f);  // 7.5 brought into [0, 2 pi)
  EXPECT_NEAR(engine_.rotation.z, 7.5f - 2.0f * kPi, kTol);
  auto straight = Camera(6);  // a free dolly has no window: it stays at its base
  straight->fDollyLength = 30.0f;
  straight->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_TRUE(std::isfinite(engine_.position.x));
  EXPECT_EQ(engine_.position.x, 0.0f);
  straight->fSpan = 60.0f;  // along the unit vector to the bike taken on the first frame
  straight->Update(nullptr, &engine_, &bike_, 30.0f, 0.02f);
  const float d = VecLength(kP);
  ExpectNear(engine_.position, VecScale(kP, 15.0f / d), "dolly");
}

// --- keys -----------------------------------------------------------------------------------

// A curve that takes its points as given: parameter = index / (points - 1), the length between
// two points 10 per step of index, linear in between.
struct ListCurve : CFCurve {
  void Release() override {}
  int AddPoint(const float* p) override {
    points.push_back({p[0], p[1], p[2]});
    return static_cast<int>(points.size());
  }
  int Build() override { return static_cast<int>(points.size()) - 1; }
  void Clear() override { points.clear(); }
  int Index(const float* p) const {
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].x == p[0] && points[i].y == p[1] && points[i].z == p[2]) return static_cast<int>(i);
    return -1;
  }
  float Step() const { return 1.0f / static_cast<float>(points.size() - 1); }
  void Evaluate(float* out, float t) override {
    const float at = std::min(std::max(t / Step(), 0.0f), static_cast<float>(points.size() - 1));
    const std::size_t i = std::min(static_cast<std::size_t>(at), points.size() - 2);
    const float u = at - static_cast<float>(i);
    const stVector3 v = VecAdd(points[i], VecScale(VecSub(points[i + 1], points[i]), u));
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = 0.0f;
  }
  float FindPoint(const float* p) override { return Index(p) < 0 ? -1.0f : Index(p) * Step(); }
  float LengthBetween(const float* a, const float* b) override {
    const int ia = Index(a), ib = Index(b);
    if (ia < 0 || ib < 0) return -1.0f;
    return ib > ia ? 10.0f * static_cast<float>(ib - ia) : 0.0f;
  }
  std::vector<stVector3> points;
};

void SetKey(stCameraKey* k, stVector3 position, stVector3 look, float speed, float delay, float focal) {
  *k = stCameraKey{};
  k->fSpeed = speed;
  k->fFocalSpeed = 1.0f;
  k->fDelay = delay;
  k->fFocal = focal;
  k->vPosition[0] = position.x, k->vPosition[1] = position.y, k->vPosition[2] = position.z;
  k->vInterest[0] = look.x, k->vInterest[1] = look.y, k->vInterest[2] = look.z;
}

class Keys : public Flight {
 protected:
  // Positions 0, 10, 10 (repeated), 30 along z; the third key looks along +x, the others +z.
  void Build() {
    keyed_.eMode = kCameraKeyed;
    SetKey(keyed_.AddKey(), {0, 0, 0}, {0, 0, 100}, 0.0f, 0.0f, 1.0f);
    SetKey(keyed_.AddKey(), {0, 0, 10}, {0, 0, 110}, 0.8f, 0.5f, 1.0f);
    SetKey(keyed_.AddKey(), {0, 0, 10}, {50, 0, 10}, 2.0f, 0.0f, 1.0f);
    SetKey(keyed_.AddKey(), {0, 0, 30}, {0, 0, 1030}, 0.4f, 0.0f, 0.5f);
    keyed_.psPositionCurve = &position_;
    keyed_.psInterestCurve = &interest_;
    keyed_.Prepare();
  }
  void TearDown() override { keyed_.psPositionCurve = keyed_.psInterestCurve = nullptr; }
  float Word(int key, int word) const { return keyed_.ppKeys[key]->afComputed[word]; }
  ListCurve position_, interest_;  // outlive the camera
  CRaceCamera keyed_;
};

TEST_F(Keys, PathsHaveALeadInEachPointOnceAndALeadOut) {
  Build();
  const std::vector<float> z = {-5, 0, 10, 30, 35};
  ASSERT_EQ(position_.points.size(), z.size());
  for (std::size_t i = 0; i < z.size(); ++i) ExpectNear(position_.points[i], {0, 0, z[i]}, "position " + std::to_string(i));
  // Interests 10 m along each key's sight: 10, 20, (10, 0, 10), 40; lead-in 5 m before the
  // first, lead-out 5 m past the last away from the third.
  const std::vector<stVector3> in = {{0, 0, 5}, {0, 0, 10}, {0, 0, 20}, {10, 0, 10}, {0, 0, 40}, {-1.5811388f, 0, 44.743416f}};
  ASSERT_EQ(interest_.points.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_NEAR(interest_.points[i].x, in[i].x, 1e-3f) << i;
    EXPECT_NEAR(interest_.points[i].z, in[i].z, 1e-3f) << i;
  }
}

TEST_F(Keys, ComputedWordsByHand) {
  Build();
  // Parameters: positions 0.25, 0.5, 0.5, 0.75; interests 0.2, 0.4, 0.6, 0.8.
  struct Row {
    int key;
    float w48, w52, w56, w60, w64, w68, w72;
  } rows[] = {
      {0, 0.8f * (0.25f / 10.0f) * 50.0f, 0.8f, 10.0f, 10.0f, 0.25f, 0.2f, 0.25f},  // along the position path
      {1, 2.0f * 0.2f * 10.0f / 10.0f, 0.0f, 0.0f, 10.0f, 0.5f, 0.4f, 0.2f},        // standing: along the interest
      {2, 0.4f * (0.25f / 10.0f) * 50.0f, 0.8f, 10.0f, 10.0f, 0.5f, 0.6f, 0.25f},
      {3, 0.0f, 0.0f, 0.0f, 0.0f, 0.75f, 0.8f, 0.0f},  // the last key
  };
  for (const Row& r : rows) {
    const float want[7] = {r.w48, r.w52, r.w56, r.w60, r.w64, r.w68, r.w72};
    for (int w = 0; w < 7; ++w) EXPECT_NEAR(Word(r.key, w), want[w], 1e-5f) << "key " << r.key << " word " << 48 + 4 * w;
  }
  // A key pair that moves neither position nor interest: span 0, speed 1, rate 1.
  CRaceCamera still;
  ListCurve p, i;
  still.eMode = kCameraKeyed;
  SetKey(still.AddKey(), {1, 1, 1}, {1, 1, 5}, 3.0f, 0.0f, 1.0f);
  SetKey(still.AddKey(), {1, 1, 1}, {1, 1, 5}, 3.0f, 0.0f, 1.0f);
  still.psPositionCurve = &p;
  still.psInterestCurve = &i;
  still.Prepare();
  EXPECT_EQ(still.ppKeys[0]->afComputed[kKeySpan], 0.0f);
  EXPECT_EQ(still.ppKeys[0]->afComputed[kKeySpeed], 1.0f);
  EXPECT_EQ(still.ppKeys[0]->afComputed[kKeyInterestRate], 1.0f);
  still.psPositionCurve = still.psInterestCurve = nullptr;
}

TEST_F(Keys, PlaybackRunsSegmentsPausesAndEndsAtTheLastKey) {
  Build();
  EXPECT_FLOAT_EQ(keyed_.fKeySpeed, 1.0f);  // the first key's word 48
  keyed_.Update(nullptr, &engine_, nullptr, 0.0f, 0.1f);
  // Parameter 0.1: position curve at 0.35 (z 4), interest curve at 0.8 x 0.1 + 0.2 (z 14).
  ExpectNear(engine_.position, {0, 0, 4}, "first segment");
  EXPECT_NEAR(engine_.rotation.y, kPi, kTol);
  EXPECT_NEAR(engine_.rotation.x, 0.0f, kTol);
  keyed_.Update(nullptr, &engine_, nullptr, 0.0f, 0.2f);
  // Past 0.25 by 0.05: key 1, whose pause of 0.5 s takes the overshoot.
  EXPECT_EQ(keyed_.iKeyIndex, 1);
  EXPECT_NEAR(keyed_.fDelayTimer, 0.45f, 1e-6f);
  ExpectNear(engine_.position, {0, 0, 10}, "at key 1");
  EXPECT_FALSE(keyed_.IsSequenceDone());
  keyed_.Update(nullptr, &engine_, nullptr, 0.0f, 0.0f);  // no time: nothing moves
  EXPECT_NEAR(keyed_.fDelayTimer, 0.45f, 1e-6f);
  for (int f = 0; f < 2000 && !keyed_.IsSequenceDone(); ++f) keyed_.Update(nullptr, &engine_, nullptr, 0.0f, 0.05f);
  EXPECT_TRUE(keyed_.IsSequenceDone());
  EXPECT_EQ(keyed_.iKeyIndex, 3);
  ExpectNear(engine_.position, {0, 0, 30}, "at the last key");
  EXPECT_NEAR(engine_.set.fFov, 0.5f, 0.001f);
}

TEST_F(Flight, OneKeyCameraSitsAtItsKeyOnTheEnginesCurve) {
  CRaceCamera c;
  c.eMode = kCameraKeyed;
  SetKey(c.AddKey(), {4, 5, 6}, {4, 5, 60}, 1.0f, 0.5f, 0.7f);
  c.oRotation[2] = 0.125f;
  c.Prepare();
  EXPECT_FALSE(c.IsSequenceDone());  // the pause runs
  c.Update(nullptr, &engine_, nullptr, 0.0f, 0.3f);
  ExpectNear(engine_.position, {4, 5, 6}, "one key");
  EXPECT_NEAR(engine_.rotation.y, kPi, kTol);
  EXPECT_EQ(engine_.rotation.z, 0.125f);  // the base roll
  EXPECT_FLOAT_EQ(engine_.set.fFov, 0.7f);
  EXPECT_FALSE(c.IsSequenceDone());
  c.Update(nullptr, &engine_, nullptr, 0.0f, 0.3f);
  EXPECT_TRUE(c.IsSequenceDone());
  EXPECT_FLOAT_EQ(c.ppKeys[0]->vInterest[2], 6.0f + 10.0f * 54.0f / 54.001f);  // 10 m on (less 0.001)
}

TEST_F(Flight, TwoKeysOnTheEnginesCurveEndAtTheSecond) {
  CRaceCamera c;
  c.eMode = kCameraKeyed;
  SetKey(c.AddKey(), {0, 1, 0}, {0, 1, 10}, 0.0f, 0.0f, 1.0f);
  SetKey(c.AddKey(), {0, 1, 40}, {0, 1, 50}, 20.0f, 0.0f, 0.6f);
  c.Prepare();
  float previous = -1.0f;
  for (int f = 0; f < 3000 && !c.IsSequenceDone(); ++f) {
    c.Update(nullptr, &engine_, nullptr, 0.0f, 0.02f);
    EXPECT_GE(engine_.position.z, previous - 1e-3f) << f;
    previous = engine_.position.z;
  }
  EXPECT_TRUE(c.IsSequenceDone());
  ExpectNear(engine_.position, {0, 1, 40}, "second key");
}

// --- terrain --------------------------------------------------------------------------------

// The generated circuit: its main straight runs from z = 0 to 500 between walls at x = -17
// and x = 17.
class OnCircuit : public Flight {
 protected:
  static void SetUpTestSuite() { circuit_ = new fixtures::CircuitTrack; }
  static void TearDownTestSuite() { delete circuit_; }
  void SetUp() override {
    Flight::SetUp();
    ASSERT_EQ(circuit_->error, "");
    g_race.psScene = circuit_->scene.get();
  }
  static float Ground(float x, float z) {
    coColliInfo c = {};
    if (!_InitCollision(&c, circuit_->scene.get(), x, z) || !_CollisionDetect(&c)) return NAN;
    return c.fHeight;
  }
  static fixtures::CircuitTrack* circuit_;
};
fixtures::CircuitTrack* OnCircuit::circuit_ = nullptr;

TEST_F(OnCircuit, ChaseCameraStaysInsideTheWallsWhenTheFlagAsksForIt) {
  // Heading +x near the left wall: the chase camera would sit 4.87 m behind, beyond x = -17.
  Pose(bike_, {-15.0f, Ground(-15.0f, 100.0f), 100.0f}, kPi / 2.0f, 50.0f);
  auto free = Camera(1);
  free->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_NEAR(free->vPosition[0], -19.868046f, kTol);
  bike_.dwFlags |= 0x800u;
  for (std::int32_t mode : {1, 2, 9, 14}) {
    auto held = Camera(mode);
    Pose(bike_, {-15.5f, Ground(-15.5f, 100.0f), 100.0f}, kPi / 2.0f, 50.0f);
    held->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
    EXPECT_GE(held->vPosition[0], -17.01f) << mode;
    EXPECT_LE(held->vPosition[0], -15.5f) << mode;
  }
}

TEST_F(OnCircuit, OrbitFollowsTheGroundAndRisesWhereAWallPullsItIn) {
  Pose(bike_, {15.0f, Ground(15.0f, 200.0f), 200.0f}, 0.0f, 0.0f);
  auto c = Camera(4);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.0f);  // 3 m ahead along the straight: no wall
  EXPECT_NEAR(c->vPosition[1], bike_.sBody.vPosition.y + Ground(15.0f, 203.0f) - Ground(15.0f, 200.0f), 1e-3f);
  Pose(bike_, {15.0f, Ground(15.0f, 200.0f), 200.0f}, kPi / 2.0f, 0.0f);  // 3 m across: x 18
  c->Reset();
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.0f);
  const float x = c->vPosition[0];
  EXPECT_GE(x, 16.9f);
  EXPECT_LE(x, 17.01f);
  const float q = 9.0f - (x - 15.0f) * (x - 15.0f);
  EXPECT_NEAR(c->vPosition[1], bike_.sBody.vPosition.y + 0.03f * q * q + Ground(x, 200.0f) - Ground(15.0f, 200.0f), 1e-3f);
}

TEST_F(OnCircuit, FallenRiderCameraStartsAboveTheRiderThenEasesOutward) {
  Pose(bike_, {0.0f, Ground(0.0f, 300.0f), 300.0f}, 0.0f, 0.0f);
  bike_.sRider.vPosition = {3.0f, 0.0f, 300.0f};
  auto c = Camera(13);
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  EXPECT_EQ(c->bGround, 0);
  ExpectNear(Position(*c), {3.0f, std::max(Ground(3.0f, 300.0f), bike_.sBody.vPosition.y) + 2.0f, 300.0f}, "first");
  for (int f = 0; f < 400; ++f) c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  // Toward Q = rider + 5 m away from the bike: x 8.
  EXPECT_NEAR(c->vPosition[0], 8.0f, 1e-3f);
  EXPECT_NEAR(c->vPosition[2], 300.0f, 1e-3f);
  g_race.psScene = nullptr;  // no track at all: over the rider at the bike's height
  c->Prepare();
  c->Update(nullptr, &engine_, &bike_, 0.0f, 0.02f);
  ExpectNear(Position(*c), {3.0f, bike_.sBody.vPosition.y + 2.0f, 300.0f}, "no track");
}

// --- snapshot, draws, and the race left alone -----------------------------------------------

TEST_F(Flight, SnapshotReplaysTheSameFlight) {
  for (std::int32_t mode : {0, 4, 7, 8, 13, 18}) {
    auto c = Camera(mode);
    c->bChaseFix = 1;
    auto frame = [&](int f) {
      Pose(bike_, {0.3f * f, 0.0f, 20.0f + 1.1f * f}, 0.02f * f, 20.0f + f);
      bike_.fLean = 0.3f * std::sin(0.2f * f);
      const float p[3] = {bike_.sBody.vPosition.x, bike_.sBody.vPosition.y, bike_.sBody.vPosition.z};
      c->Step(p);
      c->Update(nullptr, &engine_, &bike_, 0.5f * f, 0.03f);
      return engine_.position;
    };
    for (int f = 0; f < 10; ++f) frame(f);
    stRaceCameraState saved;
    c->SaveState(&saved);
    std::vector<stVector3> first;
    for (int f = 10; f < 20; ++f) first.push_back(frame(f));
    c->LoadState(saved);
    for (int f = 10; f < 20; ++f) {
      const stVector3 again = frame(f);
      EXPECT_EQ(std::memcmp(&again, &first[f - 10], sizeof again), 0) << "mode " << mode << " frame " << f;
    }
  }
}

TEST_F(Flight, FlightDrawsOnlyFromTheCamerasGeneratorAndWritesNothingOfTheRace) {
  bike_.sRider.vPosition = {12.0f, 2.0f, 31.0f};
  bike_.dwFlags |= 0x800u;
  unsigned char before[2048], after[2048];
  const std::size_t n = bike_.SaveState(before) - before;
  const std::size_t contacts = bike_.SaveContactState(before + n) - (before + n);
  const std::uint32_t race = g_race.sRandom.State(), effects = EffectsRandom().State();
  const std::uint32_t cameras = CameraRandom().State();
  for (std::int32_t mode = 0; mode < kNumCameraModes; ++mode) {
    auto c = Camera(mode);
    const float p[3] = {kP.x, kP.y, kP.z};
    for (int f = 0; f < 5; ++f) {
      c->Step(p);
      c->Update(nullptr, &engine_, &bike_, 1.0f, 0.02f);
    }
  }
  EXPECT_EQ(bike_.SaveState(after) - after, static_cast<std::ptrdiff_t>(n));
  bike_.SaveContactState(after + n);
  EXPECT_EQ(std::memcmp(before, after, n + contacts), 0);
  EXPECT_EQ(g_race.sRandom.State(), race);
  EXPECT_EQ(EffectsRandom().State(), effects);
  EXPECT_NE(CameraRandom().State(), cameras);
}

// --- through the manager --------------------------------------------------------------------

struct CameraWorld : fixtures::NullWorld {
  CCamera* CreateCamera() override { return &camera; }
  EngineCamera camera;
};

TEST_F(Flight, ManagersFreeCameraDrivesTheEngineCameraEachFrame) {
  CameraWorld world;
  CameraMng m;
  m.SetScene(&world, nullptr);
  ASSERT_TRUE(m.SetMode(1, nullptr));
  m.SetTarget(&bike_, true);
  world.camera.calls.clear();
  m.Step();
  EXPECT_FALSE(m.Update(0.02f));
  ExpectNear(world.camera.position, VecAdd(kP, {0.0f, 1.2266321f, -4.8680462f}), "mode 1");
  EXPECT_EQ(world.camera.calls, (std::vector<std::string>{"GetView", "SetPosition", "SetRotation", "SetView"}));
  ASSERT_TRUE(m.SetMode(19, nullptr));
  m.Update(0.02f);
  ExpectNear(world.camera.position, VecAdd(kP, {-0.18f, 0.55f, 0.25f}), "mode 19");
  m.ReleaseScene();
}

}  // namespace
