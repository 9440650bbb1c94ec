// The view render through CEngine::RenderFrame, and the view operations resting on it: the
// background quad, the sun's heading, skipped views, picking and highlighting.
#include "platform/directx/d3d_states.h"
#include "platform/directx/directx_control.h"
#include "tests/engine/world/view/track_view_fixture.h"

namespace {

using viewtest::Facing;
using viewtest::Quad;
namespace dx = platform::directx;

class ViewRenderTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    dx::SetDrawHook([this](const dx::DrawCall& c) { calls_.push_back(c); });
  }
  void Frame() {
    calls_.clear();
    batches_.clear();
    renderer_->Clear(1);
    engine_->RenderFrame();
  }
  // Draw calls of the background quad.
  std::vector<dx::DrawCall> Backgrounds() const {
    std::vector<dx::DrawCall> out;
    for (const auto& c : calls_)
      if (c.indexed && c.vertices.size() == 4 && c.vertices[0].sz == 0.99999928f) out.push_back(c);
    return out;
  }
  void SetRect(CViewObject* v, int x, int y, int w, int h) {
    stViewDesc d;
    v->GetDesc(&d);
    d.iX = x, d.iY = y, d.iWidth = w, d.iHeight = h;
    d.iBackground = 0x204060;
    v->SetDesc(&d);
  }
  std::vector<dx::DrawCall> calls_;
};

TEST_F(ViewRenderTest, BackgroundQuadOnlyForAPartialView) {
  CViewObject* v = View();
  Frame();
  EXPECT_TRUE(Backgrounds().empty());
  EXPECT_EQ(v->GetPolygonCount(), 0);  // an empty world
  SetRect(v, 0, 0, 320, 240);
  Frame();
  const auto quads = Backgrounds();
  ASSERT_EQ(quads.size(), 1u);
  const dx::DrawCall& q = quads[0];
  EXPECT_EQ(q.indices, (std::vector<WORD>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(q.vertices[0].color, 0xFF204060u);
  EXPECT_EQ(q.vertices[0].specular, 0xFF000000u);
  EXPECT_EQ(q.vertices[0].rhw, 0.01f);
  // Centre (159, 119), half size (160, 120): left-top, right-top, right-bottom, left-bottom.
  EXPECT_EQ(q.vertices[0].sx, -1.0f);
  EXPECT_EQ(q.vertices[0].sy, -1.0f);
  EXPECT_EQ(q.vertices[2].sx, 319.0f);
  EXPECT_EQ(q.vertices[2].sy, 239.0f);
  EXPECT_EQ(q.render_states.at(D3DRENDERSTATE_ZFUNC), DWORD(D3DCMP_ALWAYS));
}

TEST_F(ViewRenderTest, HeadingFromTheSun) {
  const float pi = 3.14159265f;
  struct Case {
    float x, z, heading;
  } cases[] = {
      {1, 0, 0},                   // atan(0), nothing added
      {0, 1, pi / 2},              // cx = 0 and cz >= 0: pi
      {0, -1, pi / 4},             // cx = 0, cz < 0: -pi, then 3 pi / 2 added
      {-1, 0, pi / 4},             // pi / 2 added for cx < 0
      {1, -1, 5 * pi / 8},         // atan(-1) + 3 pi / 2
  };
  CViewObject* v = View();
  const float colour[3] = {1, 1, 1};
  for (const Case& c : cases) {
    const float direction[4] = {c.x, 0.5f, c.z, 0};
    world_->SetSunLight(0, 0.8f, colour, direction);
    Frame();
    EXPECT_NEAR(v->EnvHeading(), c.heading, 1e-5f) << c.x << " " << c.z;
    EXPECT_NEAR(v->EnvCos(), std::cos(c.heading + pi), 1e-5f);
    EXPECT_NEAR(v->EnvSin(), std::sin(c.heading + pi), 1e-5f);
    EXPECT_FLOAT_EQ(v->LightLevel(), 0.8f * 255.0f);
  }
}

TEST_F(ViewRenderTest, InactiveAndCameralessViewsKeepTheirStatistics) {
  Load({{Facing(0, 0, -10)}}, {kDrawn});
  CViewObject* v = View();
  Frame();
  EXPECT_EQ(v->GetPolygonCount(), 2);
  stViewDesc d;
  v->GetDesc(&d);
  d.bActive = 0;
  v->SetDesc(&d);
  v->Counters().aiCounter[2] = 77;
  Frame();
  EXPECT_EQ(v->Counters().aiCounter[2], 77);
  EXPECT_TRUE(batches_.empty());
}

TEST_F(ViewRenderTest, PickingFindsTheNearestTrackPolygonAndCorner) {
  // Object 0 in front of object 1 at the screen's centre; object 2 off to the right.
  Load({{Facing(0, 0, -10)}, {Facing(0, 0, -20, 4)}, {Facing(6, 0, -10)}}, {kDrawn, kDrawn, kDrawn});
  CViewObject* v = View();
  CWorldObject* object = nullptr;
  void* part = nullptr;
  std::int32_t polygon = -1, fourth = -1;
  ASSERT_TRUE(engine_->PickObject(v, 319, 239, &object, &part, &polygon, &fourth));
  EXPECT_EQ(part, &scene_->pObjects[0]);
  EXPECT_EQ(object, world_->GetFirstGroup()->FindObject(1, 0, 0, nullptr));
  EXPECT_EQ(polygon, 0);
  EXPECT_EQ(fourth, 0);
  // Around x = 20 only object 1 lies under the point (object 0 ends at 319 + 31.9).
  ASSERT_TRUE(engine_->PickObject(v, 360, 239, &object, &part, &polygon, nullptr));
  EXPECT_EQ(part, &scene_->pObjects[1]);
  EXPECT_EQ(polygon, 1);
  EXPECT_FALSE(engine_->PickObject(v, 5, 5, &object, &part, &polygon, nullptr));
  // The top-right corner of object 0 projects to about (350.9, 207.1).
  void *model = nullptr, *record = nullptr;
  std::int32_t index = -1, corner = -1;
  ASSERT_TRUE(engine_->PickPolygon(v, 345, 212, &model, &record, &index, &corner));
  EXPECT_EQ(record, &scene_->pPolygons[0]);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(corner, 2);
  EXPECT_TRUE(batches_.empty());  // picking draws nothing
}

TEST_F(ViewRenderTest, HighlightPolygonOutlinesItClippedAtTheNearPlane) {
  Quad q = Facing(0, 0, -10);
  Quad through = Facing(0, 0, -10);
  through.z[0] = through.z[1] = 5;  // the bottom edge behind the camera
  Load({{q, through}}, {kDrawn});
  CViewObject* v = View();
  struct Case {
    int polygon;
    std::size_t corners;
  } cases[] = {{0, 4}, {1, 4}};
  for (const Case& c : cases) {
    calls_.clear();
    v->HighlightPolygon(engine_, world_->GetFirstGroup(), &scene_->pPolygons[c.polygon], 0x00FF00);
    std::vector<dx::DrawCall> lines;
    for (const auto& k : calls_)
      if (k.type == D3DPT_LINESTRIP) lines.push_back(k);
    ASSERT_EQ(lines.size(), 1u) << c.polygon;
    EXPECT_EQ(lines[0].vertices.size(), c.corners + 1);  // closed
    EXPECT_EQ(lines[0].vertices[0].color, 0xFF00FF00u);
    for (const D3DTLVERTEX& t : lines[0].vertices) EXPECT_TRUE(std::isfinite(t.sx) && std::isfinite(t.sy));
  }
  calls_.clear();
  v->HighlightPolygon(nullptr, world_->GetFirstGroup(), &scene_->pPolygons[0], 0x00FF00);
  v->HighlightPolygon(engine_, world_->GetFirstGroup(), nullptr, 0x00FF00);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ViewRenderTest, OrthographicSegmentsAndPoints) {
  // A 600 m square at z -10 seen through an orthographic view: w = 500 (focal 1).
  Load({{Facing(0, 0, -10, 300)}}, {kDrawn});
  CViewObject* v = View();
  stViewDesc d;
  v->GetDesc(&d);
  d.bOrthographic = 1;
  v->SetDesc(&d);
  v->Viewport().prepare(4);
  const float p0[3] = {100, 0, -10}, p1[3] = {-100, 0, -10};
  float s0[4], s1[4];
  ASSERT_TRUE(v->ProjectSegment(p0, p1, s0, s1, 1));
  const float xc = 100.0f * static_cast<CCameraObject*>(camera_)->Engine().clip.m[0];  // the camera's x
  EXPECT_FLOAT_EQ(s0[0], 319.0f + xc / 500.0f * 319.0f);
  EXPECT_FLOAT_EQ(s1[0], 319.0f - xc / 500.0f * 319.0f);
  EXPECT_FLOAT_EQ(s0[3], 1.0f / 500.0f);
  // Beyond the sides of the orthographic box: clipped to x = w.
  const float p2[3] = {1000, 0, -10};
  ASSERT_TRUE(v->ProjectSegment(p0, p2, s0, s1, 1));
  EXPECT_FLOAT_EQ(s1[0], 319.0f + 319.0f);
  // The point is taken at pixel (383, 239); on the square's plane, it projects back there.
  float out[3];
  ASSERT_TRUE(v->PickPoint(382.8f, 239.2f, out));
  EXPECT_NEAR(out[2], -10.0f, 1e-3f);
  ASSERT_TRUE(v->ProjectSegment(out, out, s0, s1, 0));
  EXPECT_NEAR(s0[0], 383.0f, 1e-2f);
  EXPECT_NEAR(s0[1], 239.0f, 1e-2f);
  d.bOrthographic = 0;
  v->SetDesc(&d);
  EXPECT_FALSE(v->PickPoint(319.0f, 239.0f, out));
}

}  // namespace

#include "engine/models/model/name_code.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/world_writer.h"

namespace {

TEST_F(ViewRenderTest, TheSkyStandsAtTheCameraForTheFrameOnly) {
  data_->WriteFile("Gfx/Props/Props.lst", fixtures::WriteLst({"DOME"}));
  data_->WriteFile("Gfx/Props/Props.mtn", fixtures::WriteMtn({"ROAD", "GRASS", "KERB"}, 3));
  const auto named = fixtures::MaterialsNamed({"KERB", "ROAD", "GRASS"}, -1, NameToCode);
  data_->WriteFile("Gfx/Props/Props.mtt", fixtures::WriteMtp(fixtures::NamedMaterials(named)));
  data_->WriteFile("Gfx/Props/DOME.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
  CWorldObject* sky = world_->LoadObject("DOME", "Gfx\\Props\\Props", 0, 0);
  ASSERT_NE(sky, nullptr);
  CViewObject* v = View();
  camera_->SetPosition(3, 4, 5, 0);
  stViewDesc d;
  v->GetDesc(&d);
  d.pSky = sky;
  v->SetDesc(&d);
  const float radius = sky->GetRadius(nullptr);
  ASSERT_GT(radius, 0.0f);
  stObjectInfo show{};
  show.dwRequest = 1, show.iValue = 1;
  sky->SetInfo(&show);
  Frame();
  float p[4] = {}, scale[4] = {};
  sky->GetPosition(p);
  sky->GetScale(scale);
  EXPECT_EQ(p[0], 3.0f);
  EXPECT_EQ(p[1], 4.0f);
  EXPECT_EQ(p[2], 5.0f);
  EXPECT_FLOAT_EQ(scale[0], 1000.0f / radius * 0.999f);  // just inside the far plane
  stObjectInfo info{};
  info.dwRequest = 0x40;  // the model flags
  sky->GetInfo(&info);
  EXPECT_EQ(info.iValue & 1, 0);  // hidden after the frame, whatever it was before
}

}  // namespace
