#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/track_writer.h"

namespace {

using fixtures::Arc;
using fixtures::Line;

constexpr float kPi = 3.14159265f;

// Straight 1000 m north, a left half circle of 1000 m, straight 1000 m south, another half: 4000 m.
CTrajectory Loop4000() {
  const float r = 1000.0f / kPi;
  CTrajectory t;
  t.SetSegments({Line(0, 0, 0, 1000), Arc(0, 1000, 0, r, 1000), Line(-2 * r, 1000, -kPi, 1000),
                 Arc(-2 * r, 0, -kPi, r, 1000)});
  t.Build(nullptr, nullptr);
  return t;
}

// 200 m straight, a half circle of radius 50, 200 m back, another half circle: 714.16 m.
CTrajectory Oval50() {
  const float len = kPi * 50.0f;
  CTrajectory t;
  t.SetSegments({Line(0, 0, 0, 200), Arc(0, 200, 0, 50, len), Line(-100, 200, -kPi, 200), Arc(-100, 0, -kPi, 50, len)});
  return t;
}

void ExpectNear(const stVector3& a, const stVector3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(Trajectory, PointAtWrapsDistancesIntoTheLap) {
  const CTrajectory t = Loop4000();
  ASSERT_FLOAT_EQ(t.Length(), 4000.0f);
  EXPECT_TRUE(t.Closed());
  EXPECT_EQ(t.NumPerMetre(), 4001);
  const struct {
    float asked, same;
  } cases[] = {{-10.0f, 3990.0f}, {8010.0f, 10.0f}, {4000.0f, 0.0f}, {-4000.5f, 3999.5f}};
  for (const auto& c : cases) {
    stVector3 p, d, q, e;
    const float h1 = t.PointAt(c.asked, &p, &d);
    const float h2 = t.PointAt(c.same, &q, &e);
    ExpectNear(p, q, 0.01f, std::to_string(c.asked));
    ExpectNear(d, e, 1e-4f, std::to_string(c.asked));
    EXPECT_NEAR(h1, h2, 1e-4f);
  }
  stVector3 p, q;
  t.PointAt(3.0e9f + 1234.0f, &p, nullptr);  // by remainder, at once: 3e9 is whole laps
  t.PointAt(1280.0f, &q, nullptr);           // 3e9 + 1234 rounds to 3e9 + 1280 in float
  ExpectNear(p, q, 0.01f, "huge distance");
}

TEST(Trajectory, StraightLineGivesItsPointsAndDirection) {
  CTrajectory t;
  t.SetSegments({Line(0, 0, 0, 100)});
  t.Build(nullptr, nullptr);
  stVector3 p, d;
  EXPECT_EQ(t.PointAt(30.0f, &p, &d), 0.0f);
  ExpectNear(p, {0, 0, 30}, 1e-6f, "point");
  ExpectNear(d, {0, 0, 1}, 1e-6f, "direction");
  CTrajectory empty;
  p = {7, 7, 7};
  EXPECT_EQ(empty.PointAt(5.0f, &p, &d), 0.0f);
  EXPECT_EQ(p.x, 7.0f);
  stPathProjection pr;
  EXPECT_EQ(empty.Project({1, 0, 1}, &pr), 0.0f);
}

TEST(Trajectory, PathIsContinuousAtEveryJoint) {
  for (CTrajectory t : {Loop4000(), Oval50()}) {
    t.Build(nullptr, nullptr);
    float s = 0.0f;
    for (const stPathSegment& seg : t.Segments()) {
      stVector3 before, after, d1, d2;
      t.PointAt(s - 0.001f, &before, &d1);
      t.PointAt(s, &after, &d2);
      ExpectNear(before, after, 0.01f, "joint at " + std::to_string(s));
      ExpectNear(d1, d2, 1e-3f, "direction at " + std::to_string(s));
      ExpectNear(after, {seg.vPos[0], 0.0f, seg.vPos[2]}, 0.01f, "start of segment at " + std::to_string(s));
      s += seg.fLength;
    }
  }
}

TEST(Trajectory, ProjectingAPointOfThePathGivesItsDistanceAndOffset) {
  const CTrajectory t = Loop4000();
  for (float s = 0.5f; s < 4000.0f; s += 37.3f) {
    stVector3 p, d;
    t.PointAt(s, &p, &d);
    stPathProjection pr;
    EXPECT_NEAR(t.Project(p, &pr), s, 0.02f) << s;
    EXPECT_NEAR(pr.fOffset, 0.0f, 0.01f) << s;
    // Four metres to the right of the heading (+x when heading +z).
    const stVector3 right = {d.z, 0.0f, -d.x};
    EXPECT_NEAR(t.Project(VecAdd(p, VecScale(right, 4.0f)), &pr), s, 0.02f) << s;
    EXPECT_NEAR(pr.fOffset, 4.0f, 0.01f) << s;
    EXPECT_NEAR(pr.fDistance, s, 0.02f);
    EXPECT_EQ(pr.iSegment, t.SegmentAt(s));
  }
  // Far beyond any best-distance start, a point still finds the nearest segment.
  stPathProjection far;
  EXPECT_NEAR(t.Project({50000.0f, 0.0f, 500.0f}, &far), 500.0f, 0.01f);
  EXPECT_EQ(far.iSegment, 0);
  EXPECT_NEAR(far.fOffset, 50000.0f, 0.5f);
}

TEST(Trajectory, OpenPathStopsItsWalkAtTheEnds) {
  CTrajectory t;
  t.SetSegments({Line(0, 0, 0, 50), Line(0, 50, 0, 50), fixtures::Point(0, 100, 0)});
  t.Build(nullptr, nullptr);
  EXPECT_FALSE(t.Closed());
  stPathProjection pr;
  EXPECT_FLOAT_EQ(t.Project({1, 0, 130}, &pr), 100.0f);
  EXPECT_FLOAT_EQ(t.Project({1, 0, -30}, &pr), 0.0f);
  EXPECT_EQ(pr.iSegment, 0);
  EXPECT_FLOAT_EQ(t.Project({-2, 0, 70}, &pr), 70.0f);
  EXPECT_FLOAT_EQ(pr.fOffset, -2.0f);
}

TEST(Trajectory, LookupsStayInsideTheirTables) {
  CTrajectory t = Oval50();
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  t.Build(&ai, nullptr);
  const int n = t.NumPerMetre();
  ASSERT_EQ(static_cast<int>(t.PerMetre().size()), n);
  EXPECT_EQ(t.PerMetreAt(-5.0f), &t.PerMetre()[0]);
  EXPECT_EQ(t.PerMetreAt(1.0e9f), &t.PerMetre()[n - 1]);
  EXPECT_EQ(t.PerMetreAt(NAN), &t.PerMetre()[0]);
  EXPECT_EQ(t.PerMetreAt(278.9f), &t.PerMetre()[278]);
  std::vector<stPathSegment> segments = t.Segments();
  for (std::size_t i = 0; i < segments.size(); ++i) segments[i].fSpeed = static_cast<float>(i + 1);
  t.SetSegments(segments);
  const struct {
    int segment;
    float speed;
  } speeds[] = {{0, 1.0f}, {3, 4.0f}, {4, 1.0f}, {7, 4.0f}, {401, 2.0f}, {-1, 1.0f}};
  for (const auto& c : speeds) EXPECT_EQ(t.GetSegmentSpeed(c.segment), c.speed) << c.segment;
  t.Build(&ai, nullptr);
  EXPECT_FLOAT_EQ(t.GetRadiusAt(250.0f), 50.0f);
  EXPECT_FLOAT_EQ(t.GetRadiusAt(100.0f), 0.0f);
  EXPECT_FLOAT_EQ(t.GetRadiusAt(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(t.GetRadiusAt(800.0f), 0.0f);
}

TEST(Trajectory, SpeedProfileBrakesForTheApexAndCapsAcceleration) {
  CTrajectory t = Oval50();
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  t.Build(&ai, nullptr);
  const auto& m = t.PerMetre();
  // The arc's middle metre, trunc(200 + 78.54), at sqrt(50 x 9.81).
  EXPECT_FLOAT_EQ(m[278].fSpeedA, std::sqrt(490.5f));
  EXPECT_NEAR(m[278].fSpeedA, 22.147f, 0.001f);
  // Walking back, worked out by hand in single precision: on the arc + (d - v^2/50) / v,
  // on the straight before it + d / v, d = v (0.177 v + 0.1) x 0.005154639 + 9.81.
  const struct {
    int metre;
    float speed;
  } walk[] = {{277, 22.167957f}, {276, 22.187870f}, {200, 22.658352f},
              {199, 23.112494f}, {198, 23.558542f}, {197, 23.996962f}};
  for (const auto& w : walk) EXPECT_NEAR(m[w.metre].fSpeedA, w.speed, 2e-4f) << w.metre;
  // After the apex at most 1.5 g less the cornering: + (14.715 - v^2 / 50) / v per metre.
  EXPECT_NEAR(m[279].fSpeedA, 22.368708f, 2e-4f);
  EXPECT_NEAR(m[280].fSpeedA, 22.579172f, 2e-4f);
  for (int i = 1; i < t.NumPerMetre(); ++i) {
    const float v = m[i - 1].fSpeedA;
    EXPECT_LE(m[i].fSpeedA, v + 14.715f / v + 1e-4f) << i;
    EXPECT_EQ(m[i].fSpeedA, m[i].fSpeedB) << i;  // no second record: B = A
  }
  const stAiRecord grippy = {2.0f, 1.0f, 0, 0, 0};
  t.Build(&ai, &grippy);
  EXPECT_FLOAT_EQ(m[278].fSpeedB, std::sqrt(981.0f));
  EXPECT_FLOAT_EQ(m[278].fSpeedA, std::sqrt(490.5f));
  // Without records the profiles stay as they were.
  t.Build(nullptr, nullptr);
  EXPECT_FLOAT_EQ(t.PerMetre()[278].fSpeedB, std::sqrt(981.0f));
}

// A corner whose middle lies far past the capped table (found by the paths fuzz target).
TEST(Trajectory, ApexPastTheTableIsPassedOver) {
  CTrajectory t;
  t.SetSegments({Line(0, 0, 0, 100), Arc(0, 100, 0, 50, 1.0e30f)});
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  t.Build(&ai, nullptr);
  ASSERT_EQ(t.NumPerMetre(), 1000001);
  ASSERT_EQ(static_cast<int>(t.PerMetre().size()), t.NumPerMetre());
  EXPECT_EQ(t.PerMetre()[50].fSpeedA, 1000.0f);  // no apex limit reached back to the straight
}

TEST(Trajectory, BrakingWalkTakesLessDecelerationDownhill) {
  fixtures::CircuitParams p;  // hills of 2 m, three per lap
  const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(p).track);
  stStaticScene scene("", "ring");
  std::string why;
  ASSERT_TRUE(scene.DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
  scene.FinishLoad();
  CTrajectory t;
  const float r = p.radius + p.width * 0.5f;
  t.SetSegments({Arc(r, 0, 0, r, 2 * kPi * r)});
  const stAiRecord ai = {0.5f, 1.0f, 0, 0, 0};
  t.Build(&ai, nullptr, &scene);
  const int apex = static_cast<int>(kPi * r);
  // The track height under metres apex - 3 .. apex, by the collision functions.
  float h[4];
  coColliInfo info = {};
  for (int k = 0; k < 4; ++k) {
    stVector3 q;
    t.PointAt(static_cast<float>(apex - 3 + k), &q, nullptr);
    ASSERT_TRUE(_InitCollision(&info, &scene, q.x, q.z));
    ASSERT_TRUE(_CollisionDetect(&info));
    h[k] = info.vPos.y;
  }
  const auto& m = t.PerMetre();
  float v = std::sqrt(r * 0.5f * 9.81f);
  EXPECT_FLOAT_EQ(m[apex].fSpeedA, v);
  for (int c = apex - 1; c >= apex - 2; --c) {
    const float s = h[c - (apex - 3)] - h[c - 1 - (apex - 3)];
    ASSERT_LT(s, 0.0f) << "the line falls towards the apex here";
    const float d = (v * (0.177f * v + 0.1f) * 0.005154639f + 9.81f) * (4.0f * s + 1.0f);
    v = v + std::max(0.0f, (d - v * v / r) / v);
    EXPECT_NEAR(m[c].fSpeedA, v, 1e-4f) << c;
  }
}

}  // namespace
