// Tyre marks in a real skid-mark set: the 20 m split continuing the previous quad, the other
// reasons a mark closes, the timers of a respawn, and a race without a skid-mark set.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/world/track/vis_map.h"
#include "engine/world/zolvane.h"
#include "race/effects/effects.h"
#include "race/effects/skid_trail.h"

namespace {

constexpr float kEast = 1.5707964f;  // heading of travel along +x

class SkidTrailTest : public ::testing::Test {
 protected:
  // A grid of 4 x 1 x 3 cells of 10 m from the origin.
  SkidTrailTest() : grid_("none", nullptr, 0) {
    grid_.dwNx = 4, grid_.dwNy = 1, grid_.dwNz = 3;
    for (int i = 0; i < 3; ++i) grid_.vCellSize[i] = 10.0f, grid_.vInvCellSize[i] = 0.1f;
    grid_.vFarCorner[0] = 40.0f, grid_.vFarCorner[1] = 10.0f, grid_.vFarCorner[2] = 30.0f;
    marks_.reset(CSkidMarks::Create(64, &grid_));
    g_particles.psSkidMarks = marks_.get();
  }
  ~SkidTrailTest() override { g_particles.psSkidMarks = nullptr; }

  // The wheel at x along z = 5, running east at 10 m/s.
  static stMarkInput At(float x, float heading = kEast, float ny = 1.0f) {
    stMarkInput m = {};
    m.vContact[0] = x;
    m.vContact[2] = 5.0f;
    m.vWheelVelocity[0] = 10.0f;
    m.fBikeSpeed = 10.0f;
    m.fBikeHeading = heading;
    m.vNormal[1] = ny;
    m.vNormal[0] = std::sqrt(1.0f - ny * ny);
    return m;
  }
  float X(const stSkidQuad* q, int corner) const { return marks_->pX[q->awCorner[corner]]; }

  CVisMap grid_;
  std::unique_ptr<CSkidMarks> marks_;
  CSkidTrail trail_;
};

TEST_F(SkidTrailTest, AMarkSplitsAtTwentyMetresAndTheNextContinuesIt) {
  stTrailRecord& w = trail_.asWheels[1];
  trail_.UpdateWheelMark(w, At(2.0f));
  ASSERT_NE(w.psOpen, nullptr);
  const stSkidQuad* first = w.psOpen;
  EXPECT_EQ(first->iTile, 3);
  EXPECT_FLOAT_EQ(w.vStart[0], 2.0f);
  // The end point runs 0.5 / 1.001 m ahead of the contact: 19.9995 m from the start at
  // x = 21.5, 20.4995 m at x = 22.
  int tick = 1;
  for (; w.psOpen && tick < 60; ++tick) trail_.UpdateWheelMark(w, At(2.0f + 0.5f * tick));
  EXPECT_EQ(tick - 1, 40);
  EXPECT_EQ(w.psPrevious, first);
  EXPECT_NEAR(X(first, 2), 22.4995f, 1e-3f);  // its far edge
  trail_.UpdateWheelMark(w, At(2.0f + 0.5f * tick));
  ASSERT_NE(w.psOpen, nullptr);
  ASSERT_NE(w.psOpen, first);
  EXPECT_EQ(w.psPrevious, nullptr);
  EXPECT_EQ(first->iTile, 2);  // was 3
  EXPECT_EQ(w.psOpen->iTile, 0);
  EXPECT_NEAR(X(w.psOpen, 0), X(first, 3), 1e-4f);  // near edge = the first's far edge
  EXPECT_NEAR(X(w.psOpen, 1), X(first, 2), 1e-4f);
  EXPECT_NEAR(w.vStart[0], 22.4995f, 1e-3f);
}

TEST_F(SkidTrailTest, HeadingAndGroundChangesCloseAMark) {
  struct Case {
    const char* what;
    stMarkInput next;
    bool closes;
  } cases[] = {
      {"straight on", At(3.0f), false},
      {"heading turned by 0.05", At(3.0f, kEast + 0.05f), false},
      {"heading turned by 0.07", At(3.0f, kEast + 0.07f), true},
      {"ground tilted", At(3.0f, kEast, 0.7f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marks_->Clear();
    stTrailRecord w;
    trail_.UpdateWheelMark(w, At(2.0f));
    const stSkidQuad* first = w.psOpen;
    trail_.UpdateWheelMark(w, c.next);
    EXPECT_EQ(w.psOpen == nullptr, c.closes);
    EXPECT_EQ(w.psPrevious == first, c.closes);
  }
}

TEST_F(SkidTrailTest, AWheelWithoutAMarkForgetsItsQuadsAndARespawnZeroesTheTimers) {
  stTrailRecord& w = trail_.asWheels[0];
  trail_.UpdateWheelMark(w, At(2.0f));
  CSkidTrail::CloseMarks(w);
  EXPECT_EQ(w.psOpen, nullptr);
  EXPECT_EQ(w.psPrevious, nullptr);
  trail_.UpdateWheelMark(w, At(4.0f));
  EXPECT_EQ(w.psOpen->iTile, 3);  // a fresh mark, not a continuation

  EXPECT_EQ(trail_.pafContactTimers, nullptr);
  trail_.Forget();
  EXPECT_EQ(trail_.pafContactTimers, nullptr);  // a state load makes none
  trail_.asWheels[1].afTimers[2] = 0.3f;
  trail_.fRiderTimer = 0.2f;
  trail_.Reset();
  ASSERT_NE(trail_.pafContactTimers, nullptr);
  EXPECT_EQ(trail_.pafContactTimers[7][2], 0.0f);
  EXPECT_EQ(trail_.asWheels[1].afTimers[2], 0.0f);
  EXPECT_EQ(trail_.fRiderTimer, 0.0f);
  EXPECT_EQ(trail_.asWheels[0].psOpen, nullptr);
}

TEST_F(SkidTrailTest, WithoutASkidMarkSetNothingIsLaid) {
  g_particles.psSkidMarks = nullptr;
  stTrailRecord w;
  trail_.UpdateWheelMark(w, At(2.0f));
  EXPECT_EQ(w.psOpen, nullptr);
}

}  // namespace
