// The view render's sky and the passes after the track: the animated sky's field of view, that
// it is drawn once and first, and the race line only with the view's flag.
#include <gtest/gtest.h>

#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/view_frame.h"
#include "tests/engine/world/view/track_view_fixture.h"
#include "tests/fixtures/bike_grid.h"
#include "tests/fixtures/world_writer.h"

namespace {

using viewtest::Facing;

TEST(SkyFieldOfView, NarrowViewsAreWidenedTowardsTheMinimum) {
  // f' = k f^2 + L - k L^2, k = 0.5 / (L + 0.001), below L; f itself from L up.
  const struct {
    float fov, min, expected;
  } cases[] = {
      {0.0f, 1.0f, 1.0f - 0.5f / 1.001f},                         // 0.5004995
      {0.5f, 1.0f, 0.25f * 0.5f / 1.001f + 1.0f - 0.5f / 1.001f},  // 0.6253746
      {0.0f, 0.6f, 0.6f - 0.5f * 0.36f / 0.601f},                  // 0.3004992
      {1.0f, 1.0f, 1.0f},
      {1.4f, 1.0f, 1.4f},
      {0.3f, 0.0f, 0.3f},
  };
  for (const auto& c : cases) EXPECT_NEAR(SkyFieldOfView(c.fov, c.min), c.expected, 1e-6f) << c.fov << " " << c.min;
}

class ViewPassesTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    Load({{Facing(0, -2, -30, 20)}}, {kDrawn});
    fixtures::WriteBikeGrid(data_->Path());
    view_ = View(0.0f, 0.0f, -1.0f);
  }
  // A frame through the engine: the view's list is built as RenderFrame builds it.
  void Frame() {
    batches_.clear();
    view_->Counters() = stRenderStats{};
    engine_->RenderFrame();
  }
  CViewObject* view_ = nullptr;
};

TEST_F(ViewPassesTest, AnAnimatedSkyIsDrawnFirstAndOnceWithTheWidenedFieldOfView) {
  CWorldObject* sky = world_->LoadObject("SKY", "Gfx\\Sky\\Sky", 0, 1);
  ASSERT_NE(sky, nullptr);
  sky->SetTime(0.0f);
  stViewDesc d;
  view_->GetDesc(&d);
  d.pSky = sky;
  d.fSkyMinFov = 2.5f;
  view_->SetDesc(&d);
  camera& cam = *view_->Viewport().cam;
  const float fov = cam.fov;
  struct Seen {
    float fov;
    std::uint32_t specular;
    float z;
  };
  std::vector<Seen> seen;  // the first vertex of every batch
  g_BatchObserver = [&](const stEmitContext& c) {
    if (c.iIndexCount > 0) {
      const D3DTLVERTEX& v = c.pVertices[c.pIndices[0]];
      seen.push_back({cam.fov, v.specular, v.sz});
    }
  };
  Frame();
  EXPECT_EQ(cam.fov, fov);
  // The dome's 24 vertices were transformed once: the object pass found its entry emptied.
  EXPECT_EQ(view_->Counters().aiCounter[26], 24);
  // The sky came first, unfogged, at the widened angle; the track after it at the camera's.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen.front().fov, SkyFieldOfView(fov, 2.5f));
  EXPECT_EQ(seen.front().specular, 0xFF000000u);
  EXPECT_EQ(seen.back().fov, fov);
}

TEST_F(ViewPassesTest, TheRaceLineIsDrawnOnlyWithTheViewsFlag) {
  CSkidMarks* line = world_->GetRaceLine();
  ASSERT_NE(line, nullptr);
  data_->WriteFile("Gfx/Line.tga", fixtures::SolidTga(16, 16, 0xFFFFFFFFu));
  CEffectTexture* texture = world_->LoadEffectTexture("Gfx\\Line.tga", 16);
  ASSERT_NE(texture, nullptr);
  line->pTexture = texture->pTexture;
  const float a[3] = {0.0f, -1.9f, -6.0f}, b[3] = {0.0f, -1.9f, -10.0f}, up[3] = {0.0f, 1.0f, 0.0f};
  ASSERT_NE(line->StartMark(a, b, up, 0), nullptr);
  auto line_batches = [&] {
    int n = 0;
    for (const auto& batch : batches_) n += batch.texture == texture->pTexture;
    return n;
  };
  for (std::uint8_t on : {0, 1}) {
    stViewDesc d;
    view_->GetDesc(&d);
    d.bRaceLine = on;
    view_->SetDesc(&d);
    Frame();
    EXPECT_EQ(line_batches(), on) << int(on);
  }
}

}  // namespace
