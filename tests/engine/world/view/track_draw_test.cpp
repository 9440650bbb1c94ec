// The track pass on recorded batches.
#include "platform/directx/directx_control.h"
#include "tests/engine/world/view/track_view_fixture.h"

namespace {

using viewtest::Facing;
using viewtest::Batch;
using viewtest::Quad;
using TrackDrawTest = viewtest::TrackViewTest;

TEST_F(TrackDrawTest, OneFlushPerMaterialAcrossObjectsInAscendingOrder) {
  // Object 0: one quad of material 1. Object 1: material 0, then material 1.
  Quad a = Facing(0, 0, -10), b = Facing(-3, 0, -10), c = Facing(3, 0, -10);
  a.material = 1, b.material = 0, c.material = 1;
  Load({{a}, {b, c}});
  CViewObject* v = View();
  Render(v);
  ASSERT_EQ(batches_.size(), 2u);
  EXPECT_EQ(batches_[0].texture, textures_[0].get());
  EXPECT_EQ(batches_[0].indices, (std::vector<std::uint16_t>{4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(batches_[1].texture, textures_[1].get());
  EXPECT_EQ(batches_[1].indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 8, 9, 10, 8, 10, 11}));
  // Diffuse is the pre-lit colour with alpha; corner 1 of each quad has u 1.
  EXPECT_EQ(batches_[1].vertices[1].color, 0xFF808080u);
  EXPECT_EQ(batches_[1].vertices[1].tu, 1.0f);
  const stRenderStats& s = v->Counters();
  EXPECT_EQ(s.aiCounter[2], 6);   // triangles
  EXPECT_EQ(s.aiCounter[3], 3);   // polygons
  EXPECT_EQ(s.aiCounter[4], 12);  // vertices
  EXPECT_EQ(s.aiCounter[5], 0);   // extra vertices
  EXPECT_EQ(s.aiCounter[6], 2);   // batches
  EXPECT_EQ(v->GetPolygonCount(), 6);
  // Every entry's cursor ran out; the object's visible mark is cleared.
  EXPECT_EQ(list_->aEntries[1].iCount, 0);
  EXPECT_EQ(scene_->pObjects[0].dwFlags & kObjInVisibleList, 0u);
}

TEST_F(TrackDrawTest, BackFacesAndSplitQuads) {
  // A bow tie: triangle (0, 1, 2) faces away, (0, 2, 3) faces the camera.
  Quad tie;
  const float xs[4] = {0, 0, 1, 1}, ys[4] = {0, 1, 0, 1};
  for (int k = 0; k < 4; ++k) tie.x[k] = xs[k], tie.y[k] = ys[k], tie.z[k] = -10;
  struct Case {
    std::uint32_t flags;
    std::size_t indices;
  } cases[] = {{2, 0}, {2 | 0x100000, 6}};
  for (const Case& k : cases) {
    tie.flags = k.flags;
    Load({{tie}});
    Render(View());
    std::size_t n = 0;
    for (const Batch& b : batches_) n += b.indices.size();
    EXPECT_EQ(n, k.indices) << std::hex << k.flags;
  }
  // The view is 90 degrees wide: at z -10 the left edge is x -10. A quad from x -20 to 1 is
  // clipped whole into 2 triangles (2 new vertices), or as two triangles into 3 (4 new).
  Quad wide = Facing(0, 0, -10);
  wide.x[0] = wide.x[3] = -20;
  struct Split {
    std::uint32_t flags;
    int triangles, extra;
  } splits[] = {{2, 2, 2}, {2 | 0x20, 3, 4}, {2 | 0x100000, 3, 4}};
  for (const Split& k : splits) {
    wide.flags = k.flags;
    Load({{wide}}, {0x80000000u});
    CViewObject* v = View();
    Render(v);
    EXPECT_EQ(v->Counters().aiCounter[2], k.triangles) << std::hex << k.flags;
    EXPECT_EQ(v->Counters().aiCounter[5], k.extra) << std::hex << k.flags;
  }
}

TEST_F(TrackDrawTest, WhollyOutsideAndBehindDrawNothing) {
  Quad behind = Facing(0, 0, 10), beyond = Facing(0, 0, -2000, 5), left = Facing(-50, 0, -10);
  Load({{behind, beyond, left}}, {0x80000000u});
  CViewObject* v = View();
  Render(v);
  EXPECT_TRUE(batches_.empty());
  EXPECT_EQ(v->Counters().aiCounter[5], 0);
  EXPECT_EQ(v->GetPolygonCount(), 0);
}

TEST_F(TrackDrawTest, HighlightedObjectsAreBlueOrRedOnFormatFour) {
  Quad q = Facing(0, 0, -10);
  struct Case {
    int format;
    std::uint32_t colour;
  } cases[] = {{1, 0xFF0000FFu}, {4, 0xFFFF0000u}};
  for (const Case& k : cases) {
    textures_[0]->iFormat = k.format;
    Load({{q}}, {0x40000000u});
    Render(View());
    ASSERT_EQ(batches_.size(), 1u);
    for (const D3DTLVERTEX& t : batches_[0].vertices) EXPECT_EQ(t.color, k.colour) << k.format;
  }
}

TEST_F(TrackDrawTest, CameraFacingObjectsTurnWithTheCamera) {
  // The first object is camera-facing: its vertices are stored around its centre (0, 0, -10).
  Load({{Facing(0, 0, 0, 0.5f)}, {Facing(0, 0, -10, 0.5f)}}, {0x08, 0});
  std::vector<std::vector<float>> offsets;
  for (float yaw : {0.0f, 0.4f}) {
    Render(View(std::sin(yaw), 0.0f, -std::cos(yaw)));
    for (int o = 0; o < 2; ++o) {
      const stVisibleEntry& e = list_->aEntries[o];
      const stViewVertex* w = ViewArrays().pView + e.iExtra;
      offsets.push_back({w[1].x - w[0].x, w[1].y - w[0].y, w[1].z - w[0].z});
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(offsets[0][k], offsets[2][k], 1e-5f) << k;  // facing: the same in view space
  }
  EXPECT_GT(std::fabs(offsets[1][2] - offsets[3][2]), 0.1f);  // plain: turned
}

TEST_F(TrackDrawTest, AnObjectPastTheVertexCapacityIsLeftOut) {
  Quad a = Facing(-2, 0, -10), b = Facing(2, 0, -10);
  Load({{a}, {b}});
  SetViewVertexCapacity(6);
  CViewObject* v = View();
  Render(v);
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(v->Counters().aiCounter[4], 4);
}

}  // namespace

namespace {

namespace dx = platform::directx;

TEST_F(TrackDrawTest, EditorAidsOverlayAndOutline) {
  std::vector<dx::DrawCall> calls;
  dx::SetDrawHook([&](const dx::DrawCall& c) { calls.push_back(c); });
  // A highlighted polygon: its batch is drawn, then the polygon again in yellow.
  Quad q = Facing(0, 0, -10), marked = Facing(3, 0, -10);
  marked.flags |= 0x40;
  Load({{q, marked}});
  CViewObject* v = View();
  Render(v);
  std::vector<std::uint32_t> overlay;
  for (const auto& c : calls)
    if (!c.indexed && c.type == D3DPT_TRIANGLELIST) overlay.push_back(c.vertices[0].color);
  EXPECT_EQ(overlay, std::vector<std::uint32_t>{0xFFFFFF00u});
  ASSERT_EQ(batches_.size(), 1u);  // drawn with the marked polygon, nothing left after it
  EXPECT_EQ(batches_[0].indices.size(), 12u);
  // Outline mode: nothing is filled; each polygon is drawn as a closed line.
  Load({{q, Facing(3, 0, -10)}});
  stViewDesc d;
  v->GetDesc(&d);
  d.bOutline = 1;
  v->SetDesc(&d);
  calls.clear();
  Render(v);
  EXPECT_TRUE(batches_.empty());
  int strips = 0;
  for (const auto& c : calls) strips += c.type == D3DPT_LINESTRIP && c.vertices.size() == 5;
  EXPECT_EQ(strips, 2);
  d.bOutline = 0;
  v->SetDesc(&d);
}

}  // namespace
