// Skid-mark drawing: tiles, depth bias, dropped quads, the tile that ends the set, and the sets
// that draw nothing.
#include "engine/world/view/skid_draw.h"

#include <gtest/gtest.h>

#include "tests/engine/world/view/track_view_fixture.h"

namespace {

using viewtest::Facing;

class SkidDrawTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    Load({{Facing(0.0f, 0.0f, -30.0f)}});
    set_ = world_->GetSkidMarks();
    ASSERT_NE(set_, nullptr);
    set_->pTexture = textures_[1].get();
    view_ = View();
    Render(view_);
    batches_.clear();
  }
  // A mark 1 long on the ground (y = -2) from z0 towards -z.
  void Mark(float x, float z0, int tile) {
    const float p0[3] = {x, -2.0f, z0}, p1[3] = {x, -2.0f, z0 - 1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    ASSERT_NE(set_->StartMark(p0, p1, up, tile), nullptr);
  }
  void Draw() { DrawSkidMarks(*view_, world_, kFirst, set_); }

  static constexpr std::int32_t kFirst = 4;  // after the track quad
  CSkidMarks* set_ = nullptr;
};

TEST_F(SkidDrawTest, EachTileShowsItsQuarter) {
  for (int t = 0; t < 4; ++t) Mark(float(t) - 1.5f, -5.0f, t);
  Draw();
  ASSERT_EQ(batches_.size(), 1u);
  const viewtest::Batch& b = batches_[0];
  EXPECT_EQ(b.texture, textures_[1].get());
  ASSERT_EQ(b.indices.size(), 24u);
  // Corners 0-3 of each quad sit at positions 0, 1, 2 and 5 of its six indices.
  const float expect[4][4][2] = {
      {{0.03f, 0.03f}, {0.47f, 0.03f}, {0.47f, 0.47f}, {0.03f, 0.47f}},
      {{0.53f, 0.03f}, {0.97f, 0.03f}, {0.97f, 0.47f}, {0.53f, 0.47f}},
      {{0.53f, 0.53f}, {0.98f, 0.53f}, {0.98f, 0.98f}, {0.53f, 0.98f}},
      {{0.03f, 0.53f}, {0.47f, 0.53f}, {0.47f, 0.97f}, {0.03f, 0.97f}},
  };
  const int at[4] = {0, 1, 2, 5};
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 4; ++k) {
      const D3DTLVERTEX& s = b.vertices[std::size_t(6 * q + at[k])];
      EXPECT_EQ(s.tu, expect[q][k][0]) << q << " " << k;
      EXPECT_EQ(s.tv, expect[q][k][1]) << q << " " << k;
      EXPECT_EQ(s.color, 0xFFFFFFFFu);
    }
  // Drawn a little in front of the road: corner 0 lies at depth -5 / 1.001 (the look-at
  // camera's axes are 1 / 1.001 long), near -0.1.
  EXPECT_FLOAT_EQ(b.vertices[0].sz, 1.0f - 0.1f * 1.001f / 5.0f - 0.0005f);
  EXPECT_EQ(b.indices[0], kFirst);
}

TEST_F(SkidDrawTest, QuadsOutsideTheViewLeaveTheirSlots) {
  Mark(0.0f, 6.0f, 0);    // behind the camera
  Mark(0.0f, -5.0f, 1);   // in view
  Mark(0.0f, 8.0f, 2);    // behind again
  Draw();
  ASSERT_EQ(batches_.size(), 1u);
  ASSERT_EQ(batches_[0].indices.size(), 6u);
  for (std::uint16_t i : batches_[0].indices) {
    EXPECT_GE(i, kFirst);
    EXPECT_LT(i, kFirst + 4);
  }
}

TEST_F(SkidDrawTest, ATileOutsideTheTableEndsTheSet) {
  Mark(-1.0f, -5.0f, 0);
  Mark(0.0f, -5.0f, 7);
  Mark(1.0f, -5.0f, 1);
  Draw();
  EXPECT_TRUE(batches_.empty());
  // The next frame without it draws again.
  set_->SetTile(&set_->pQuads[1], 2);
  Draw();
  EXPECT_EQ(batches_.size(), 1u);
}

TEST_F(SkidDrawTest, SetsThatDrawNothing) {
  Mark(0.0f, -5.0f, 0);
  DrawSkidMarks(*view_, world_, kFirst, nullptr);
  set_->pTexture = nullptr;
  Draw();
  EXPECT_TRUE(batches_.empty());
  set_->pTexture = textures_[1].get();
  stViewDesc d;
  view_->GetDesc(&d);
  d.bOrthographic = 1;
  view_->SetDesc(&d);
  Draw();
  EXPECT_TRUE(batches_.empty());
}

TEST_F(SkidDrawTest, MarksBeyondTheFarPlaneAreLeftOut) {
  const stCameraParams p{100.0f, -0.1f, 1.5707964f};
  camera_->SetView(&p);
  Render(view_);
  batches_.clear();
  Mark(0.0f, -5.0f, 0);
  Mark(0.0f, -500.0f, 1);  // inside the grid, past the 100 m far plane
  Draw();
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].indices.size(), 6u);
}

}  // namespace
