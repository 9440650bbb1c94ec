/*
 * Checks a curve through points in space: AddPoint collects the points, Build turns them into
 * segments and returns how many, and Evaluate, FindPoint and LengthBetween then answer from what
 * was built. The parameter runs from 0 to 1 in equal steps per segment, so point i of n lies at i
 * / (n - 1) however far apart the points are. Points added after a Build stay unknown to the
 * queries until the next one, and an unknown point gives -1. One test fixes the order of the
 * virtual functions instead, because callers use their slot numbers.
 */
#include "engine/models/anim/cfcurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The race library calls the curve by slot number; a slot is the virtual function's index.
template <typename F>
std::uintptr_t SlotOf(F member) {
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t), "Itanium member pointer");
  std::uintptr_t words[2];
  std::memcpy(words, &member, sizeof words);
  // For a virtual function the first word is 1 plus the byte offset into the table. With 8-byte
  // pointers slot 2 is stored as 17, and (17 - 1) / 8 gives 2 back.
  return (words[0] - 1) / sizeof(void*);
}

// A virtual function added or moved ahead of any of these shifts the later slots and fails here.
TEST(CFCurve, OperationsKeepTheirSlots) {
  EXPECT_EQ(SlotOf(&CFCurve::Release), 0u);
  EXPECT_EQ(SlotOf(&CFCurve::AddPoint), 1u);
  EXPECT_EQ(SlotOf(&CFCurve::Build), 2u);
  EXPECT_EQ(SlotOf(&CFCurve::Clear), 3u);
  EXPECT_EQ(SlotOf(&CFCurve::Evaluate), 4u);
  EXPECT_EQ(SlotOf(&CFCurve::FindPoint), 5u);
  EXPECT_EQ(SlotOf(&CFCurve::LengthBetween), 6u);
}

struct CurveHolder {
  CurveHolder() : c(CreateFCurve(0)) {}
  // Releasing in the destructor also covers a test that a failed ASSERT leaves early.
  ~CurveHolder() { c->Release(); }
  CFCurve* c;
};

TEST(CFCurve, ThreeCollinearPointsMeasureFiveThirdsPerSegment) {
  CurveHolder h;
  const float p0[4] = {0, 0, 0, 1}, p1[4] = {1, 0, 0, 1}, p2[4] = {2, 0, 0, 1};
  EXPECT_EQ(h.c->AddPoint(p0), 1);
  EXPECT_EQ(h.c->AddPoint(p1), 2);
  EXPECT_EQ(h.c->AddPoint(p2), 3);
  EXPECT_EQ(h.c->Build(), 2);
  EXPECT_EQ(h.c->FindPoint(p0), 0.0f);
  EXPECT_EQ(h.c->FindPoint(p1), 0.5f);
  EXPECT_EQ(h.c->FindPoint(p2), 1.0f);
  // Ten chords of a sixth of the span: each piece of true length 1 measures 5/3.
  EXPECT_NEAR(h.c->LengthBetween(p0, p1), 5.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(h.c->LengthBetween(p1, p2), 5.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(h.c->LengthBetween(p0, p2), 10.0f / 3.0f, 1e-5f);
  EXPECT_EQ(h.c->LengthBetween(p2, p0), 0.0f);
  EXPECT_EQ(h.c->LengthBetween(p1, p1), 0.0f);
  // Only three floats are supplied, so a lookup must not read a fourth.
  const float missing[3] = {1, 0, 0.5f};
  EXPECT_EQ(h.c->LengthBetween(p0, missing), -1.0f);
  EXPECT_EQ(h.c->FindPoint(missing), -1.0f);

  // At t = 0.25 the first segment is halfway: flat at its start and with slope 1 at its end, it
  // gives 0.5 - 1/8 = 0.375. With slope 1 at both ends the second gives 1.5. Beyond the end, t =
  // 1.5 is one segment further at slope 1, so x = 2 + 1.
  struct {
    float t, x;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.375f}, {0.5f, 1.0f}, {0.75f, 1.5f}, {1.0f, 2.0f},
               {1.5f, 3.0f} /* linear beyond the end */, {-0.5f, 0.0f} /* flat start tangent */};
  for (auto c : cases) {
    float out[4] = {9, 9, 9, 9};
    h.c->Evaluate(out, c.t);
    EXPECT_NEAR(out[0], c.x, 1e-5f) << c.t;
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.0f);
  }
}

TEST(CFCurve, TwoPointsLeaveAndArriveFlat) {
  CurveHolder h;
  const float a[3] = {0, 0, 0}, b[3] = {3, 4, 0};
  h.c->AddPoint(a);
  h.c->AddPoint(b);
  EXPECT_EQ(h.c->Build(), 1);
  EXPECT_EQ(h.c->FindPoint(b), 1.0f);
  float mid[4], near0[4], near1[4];
  h.c->Evaluate(mid, 0.5f);
  EXPECT_NEAR(mid[0], 1.5f, 1e-6f);
  EXPECT_NEAR(mid[1], 2.0f, 1e-6f);
  // u = 0.01 gives 3u^2 - 2u^3 = 3e-4 * 0.9933, times the x span of 3. The curve is symmetric, so
  // 0.99 is equally far from b.
  h.c->Evaluate(near0, 0.01f);
  h.c->Evaluate(near1, 0.99f);
  EXPECT_NEAR(near0[0], 3.0f * 3e-4f * 0.9933f, 1e-5f);  // smoothstep: 3u^2 - 2u^3
  EXPECT_NEAR(3.0f - near1[0], near0[0], 1e-5f);
  // The measure runs on past b, where the flat end tangent holds the curve at b.
  EXPECT_NEAR(h.c->LengthBetween(a, b), 5.0f, 1e-5f);
}

TEST(CFCurve, PointsInSpace) {
  CurveHolder h;
  const float pts[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {10, 10, 10}};
  for (auto& p : pts) h.c->AddPoint(p);
  ASSERT_EQ(h.c->Build(), 3);
  EXPECT_NEAR(h.c->FindPoint(pts[1]), 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(h.c->FindPoint(pts[2]), 2.0f / 3.0f, 1e-6f);
  // The curve passes through every point at its parameter.
  for (auto& p : pts) {
    float out[4];
    h.c->Evaluate(out, h.c->FindPoint(p));
    EXPECT_NEAR(out[0], p[0], 1e-4f);
    EXPECT_NEAR(out[1], p[1], 1e-4f);
    EXPECT_NEAR(out[2], p[2], 1e-4f);
  }
  float total = h.c->LengthBetween(pts[0], pts[3]);
  EXPECT_NEAR(total, h.c->LengthBetween(pts[0], pts[1]) + h.c->LengthBetween(pts[1], pts[3]), 1e-4f);
  EXPECT_GT(total, 30.0f);  // each measure overshoots its piece
}

TEST(CFCurve, BeforeBuildAndAfterClearNothingIsEvaluated) {
  CurveHolder h;
  // Filled with 9 so that the zeros expected below must have been written by Evaluate.
  float out[4] = {9, 9, 9, 9};
  h.c->Evaluate(out, 0.5f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
  const float p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
  h.c->AddPoint(p);
  EXPECT_EQ(h.c->FindPoint(p), -1.0f);  // not built yet
  h.c->Evaluate(out, 0.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(h.c->Build(), 0);  // one point: no segment
  // With one point there is no segment, yet the built curve gives that point for any parameter.
  h.c->Evaluate(out, 7.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 3.0f);
  h.c->AddPoint(q);
  EXPECT_EQ(h.c->FindPoint(q), -1.0f);  // added after the build
  EXPECT_EQ(h.c->LengthBetween(p, q), -1.0f);
  // Clear drops the points as well as the built curve: the next Build finds nothing and the next
  // AddPoint counts from 1.
  h.c->Clear();
  h.c->Evaluate(out, 0.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(h.c->FindPoint(p), -1.0f);
  EXPECT_EQ(h.c->Build(), 0);
  EXPECT_EQ(h.c->AddPoint(q), 1);
}

TEST(CFCurve, RepeatedAndCoincidentPoints) {
  CurveHolder h;
  const float a[3] = {1, 1, 1}, b[3] = {2, 1, 1};
  h.c->AddPoint(a);
  h.c->AddPoint(b);
  h.c->AddPoint(a);
  ASSERT_EQ(h.c->Build(), 2);
  EXPECT_EQ(h.c->FindPoint(a), 0.0f);  // the first of the two
  const float neg_zero[3] = {-0.0f, 0.0f, 0.0f};
  EXPECT_EQ(h.c->FindPoint(neg_zero), -1.0f);

  CurveHolder same;
  // All the spans between these points have length zero, so tangents and lengths must come out
  // without dividing by them.
  for (int i = 0; i < 4; ++i) same.c->AddPoint(a);
  ASSERT_EQ(same.c->Build(), 3);
  float out[4];
  for (float t : {-1.0f, 0.0f, 0.5f, 2.0f}) {
    same.c->Evaluate(out, t);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
  }
  EXPECT_EQ(same.c->LengthBetween(a, a), 0.0f);

  // Three equal points in a row among others: finite tangents, the curve still passes them.
  CurveHolder run;
  const float c[3] = {5, 1, 1};
  run.c->AddPoint(a);
  run.c->AddPoint(b);
  run.c->AddPoint(b);
  run.c->AddPoint(b);
  run.c->AddPoint(c);
  ASSERT_EQ(run.c->Build(), 4);
  // The range goes past both ends so that the extrapolated parts are tested for finite values too.
  for (float t = -0.5f; t <= 1.5f; t += 0.01f) {
    run.c->Evaluate(out, t);
    EXPECT_TRUE(std::isfinite(out[0])) << t;
  }
  EXPECT_TRUE(std::isfinite(run.c->LengthBetween(a, c)));
}

TEST(CFCurve, RebuildAfterMorePoints) {
  CurveHolder h;
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {2, 0, 0};
  h.c->AddPoint(a);
  h.c->AddPoint(b);
  h.c->Build();
  h.c->AddPoint(c);
  // Build starts again from all the points: the result matches three collinear points built once,
  // with c now at parameter 1.
  EXPECT_EQ(h.c->Build(), 2);
  EXPECT_EQ(h.c->FindPoint(c), 1.0f);
  EXPECT_NEAR(h.c->LengthBetween(a, c), 10.0f / 3.0f, 1e-5f);
}

}  // namespace
