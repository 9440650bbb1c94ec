// Shadows: texels, the light-space rectangle, the render-to-texture routes with the main device
// restored, receivers, the part-entry and receiver limits, and the flat shadow's points.
#include "engine/world/view/shadow.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/world_object.h"
#include "tests/engine/world/view/track_view_fixture.h"

namespace {

using viewtest::Facing;
using viewtest::Batch;
using viewtest::Quad;

// The Y helper mirrors X: at 0.5 the offset is 0.5 * 63 = 31.5, added to 64 across and taken from
// it down. Both results must be whole and lie between 1 and 126, so a corner far outside the
// rectangle still lands within the border.
TEST(ShadowTexel, HeldInsideTheBorder) {
  struct Case {
    float l, expect_x, expect_y;
  } cases[] = {
      {0.0f, 64.0f, 64.0f},         // centre
      {0.5f, 95.0f, 32.0f},          // 64 +- 31.5, truncated
      {10.0f, 126.0f, 1.0f},        // far beyond either edge
      {-10.0f, 1.0f, 126.0f},
      {62.5f / 63.0f, 126.0f, 1.0f},  // 126.5: a whole texel, not past 126
      {NAN, 1.0f, 1.0f},
      {1e30f, 126.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // Exact comparison is fine because the results are whole numbers. It also covers the NaN row:
    // a NaN passed through would compare unequal to 1.
    EXPECT_EQ(ShadowTexelX(c.l, 0.0f, 63.0f), c.expect_x) << c.l;
    EXPECT_EQ(ShadowTexelY(c.l, 0.0f, 63.0f), c.expect_y) << c.l;
  }
}

// A node of 8 vertices spanning a box, under an identity world matrix.
struct BoxModel {
  // Each node's pOwner points at this member and its coordinates and polygons point into the
  // vectors below, so a BoxModel has to stay where it was built while any node or part is in use.
  stRigidModel model{};
  std::vector<float> xyz;
  std::vector<stRmlPolygon> polygons;
  std::vector<stRmlNode> extra;

  BoxModel(const float* lo, const float* hi, int nodes = 1) {
    xyz.resize(24);
    // The bits of c choose the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101)
    // is therefore high x, low y, high z. All eight x values come first, then the y values, then
    // the z values.
    for (int c = 0; c < 8; ++c) {
      xyz[c] = (c & 1) ? hi[0] : lo[0];
      xyz[8 + c] = (c & 2) ? hi[1] : lo[1];
      xyz[16 + c] = (c & 4) ? hi[2] : lo[2];
    }
    // One quad (corners 0, 1, 3, 2: the bottom face seen from below) per node.
    stRmlPolygon p{};
    // Corner indices are packed two to a word, low half first: w[2] holds 0 and 1, w[3] holds 3
    // and 2. That order walks round the face, where 0, 1, 2, 3 would cross it.
    p.w[0] = 1, p.w[1] = 0, p.w[2] = 0 | (1u << 16), p.w[3] = 3 | (2u << 16);
    const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    // The words are integers, so the texture coordinates are copied in as float bit patterns; an
    // assignment would convert the values instead.
    std::memcpy(&p.w[4], u, sizeof u), std::memcpy(&p.w[8], v, sizeof v);
    polygons.assign(1, p);
    model.dwNodeCount = std::uint32_t(nodes);
    extra.resize(std::size_t(nodes));
    model.nodes = std::make_unique<stRmlNode[]>(std::size_t(nodes));
    // The root counts as one of the nodes. With 20, the loop fills the root and nodes[0] to
    // nodes[18].
    for (int i = 0; i < nodes; ++i) Fill(i == 0 ? model.root : model.nodes[std::size_t(i - 1)]);
  }
  // All nodes share the same vertices and the same polygon, and only level 0 is filled. A test
  // that wants one node to differ changes its matrix or polygon count afterwards.
  void Fill(stRmlNode& n) {
    n = stRmlNode{};
    n.pOwner = &model;
    n.pX = xyz.data(), n.pY = xyz.data() + 8, n.pZ = xyz.data() + 16;
    n.matrix = mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    n.levels[0] = stRmlLevel{8, 1, 0, 0, polygons.data()};
  }
};

TEST(ShadowParts, AtMostSixteenEntriesRootFirst) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  BoxModel m(lo, hi, 20);
  m.model.nodes[2].levels[0].dwPolygonCount = 0;  // a node without polygons is not taken
  stShadowPart part;
  // Leaving out nodes[2], 19 nodes still have polygons, so the result is cut by the limit and not
  // by running out of nodes.
  EXPECT_EQ(CollectShadowParts(m.model, nullptr, part), kShadowPartEntries);
  EXPECT_EQ(part.aEntries[0].pItem, &m.model.root);
  EXPECT_EQ(part.aEntries[1].pItem, &m.model.nodes[0]);
  // With the root at entry 0, nodes[i] would sit at entry i + 1. Skipping nodes[2] closes that
  // gap, so from here on entry i is nodes[i].
  EXPECT_EQ(part.aEntries[3].pItem, &m.model.nodes[3]);
  EXPECT_EQ(part.aEntries[15].pItem, &m.model.nodes[15]);
  EXPECT_EQ(part.aEntries[0].iKind, kVisibleRigid);
  EXPECT_EQ(part.aEntries[0].iCount, 1);
}

TEST(ShadowBoundsTest, BoxCornersInLightSpace) {
  // With the sun along +z the light axes are x and y (each shortened by the 0.001 of the norm).
  const float sun[4] = {0, 0, 1, 0};
  const float lo[3] = {-1, 0, 5}, hi[3] = {2, 3, 9};
  BoxModel m(lo, hi);
  stShadowPart part;
  CollectShadowParts(m.model, nullptr, part);
  // The matrix is changed after the part was collected, and the expected bounds include the move:
  // x from -1 to 2 becomes 9 to 12. The entry must therefore refer to the node, not to an earlier
  // copy of its matrix.
  m.model.root.matrix.m[12] = 10.0f;  // moved along x
  float rect[4];
  ResetShadowRectangle(rect);
  ShadowBounds(nullptr, sun, 7, part, rect);
  // With 7 as the third argument nothing is measured, so the rectangle still has its reset value.
  EXPECT_EQ(rect[0], FLT_MAX);
  ShadowBounds(nullptr, sun, kShadowBoundsParts, part, rect);
  const float s = 1.0f / 1.001f;
  EXPECT_NEAR(rect[0], 9.0f * s, 1e-3f);
  EXPECT_NEAR(rect[1], 0.0f, 1e-3f);
  EXPECT_NEAR(rect[2], 12.0f * s, 1e-3f);
  // The second axis carries the shortening twice: 3 / 1.001 / 1.001 is about 2.994. The first
  // carries it once, giving about 8.991 and 11.988.
  EXPECT_NEAR(rect[3], 3.0f * s * s, 1e-2f);
}

TEST(FlatShadow, SixPointsWithTheLightAlongAnAxis) {
  stQuadRecord q;
  q.position = vec4{10.0f, 0.0f, -5.0f, 0.0f};
  q.vector = vec4{0.0f, 1.0f, 0.0f, 0.0f};
  const float sun[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  FlatShadowPoints(q, sun);
  // Hand-worked: p = (0.999, 0, 0), q = (0, 0, 0.999); dp = -0.999, dq just below 0.
  const float A = 0.999f * (1.6f * -0.999f - 0.3f), B = 0.999f * 0.3f;
  // In numbers, A is about -1.897, B 0.300, C 1.648 and D -0.200, so the outline runs from x 8.103
  // to 10.300 and from z -5.200 to -3.352.
  const float C = 0.999f * 1.65f, D = 0.999f * -0.4f * 0.5f;
  // The points go round the outline: three along the D edge, then three back along the C edge.
  // Points 1 and 4 lie on the line through the position that splits it into two quads.
  const float expect[6][3] = {{10 + A, 0, -5 + D}, {10, 0, -5 + D}, {10 + B, 0, -5 + D},
                              {10 + B, 0, -5 + C}, {10, 0, -5 + C}, {10 + A, 0, -5 + C}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q.afCorners[i][k], expect[i][k], 2e-3f) << i << " " << k;
  // Across: 0.6 plus 1.6 times the light's share on that axis.
  EXPECT_NEAR(q.afCorners[2][0] - q.afCorners[0][0], 0.6f + 1.6f, 0.01f);
}

// Adds a ground, a caster and a sun to the track fixture. A test calls Load, makes a view, renders
// the track once, and then calls the shadow functions directly, passing Transformed() so that
// shadow vertices follow those of the track.
class ShadowViewTest : public viewtest::TrackViewTest {
 protected:
  // 2 is the flag value of an ordinary quad; 0x40000 is what lets a polygon take a shadow, as the
  // side-by-side receiver and plain polygon show.
  static constexpr std::uint32_t kReceiver = 0x40000 | 2;

  // Ground quads (y = -2) wound to face up, from x0 to x1 along -z.
  static Quad Ground(float x0, float x1, float z0, float z1, std::uint32_t flags) {
    // The winding faces up only while x1 is above x0 and z1 is below z0; swapping one pair would
    // turn the quad face down.
    Quad q;
    const float xs[4] = {x0, x1, x1, x0}, zs[4] = {z0, z0, z1, z1};
    for (int k = 0; k < 4; ++k) q.x[k] = xs[k], q.y[k] = -2.0f, q.z[k] = zs[k];
    q.flags = flags;
    return q;
  }
  CViewObject* ShadowView(bool offscreen) {
    // 0 leads to the offscreen route and -1 to the other one. It is set before SetDesc brings in
    // the shadow distance, so that the view is configured with the state already in place.
    g_D3D.m_aDrivers[g_D3D.m_iDriver].devices[g_D3D.m_iDevice].iRenderTextureState = offscreen ? 0 : -1;
    CViewObject* v = View(0.0f, -1.0f, -1.0f);
    stViewDesc d;
    v->GetDesc(&d);
    // A view left without this distance reports no render-to-texture shadows, which
    // NothingWithoutTheShadowTexture relies on.
    d.fShadowDistance = 50.0f;
    v->SetDesc(&d);
    return v;
  }
  // Counts the vertices of all loaded objects, which is also the first free slot after them: one
  // ground quad gives 4.
  std::int32_t Transformed() const {
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i < scene_->dwObjectCount; ++i) n += scene_->pObjects[i].wVertexCount;
    return n;
  }
  void ExpectMainDevice(IDirect3DDevice3* main) {
    EXPECT_EQ(g_D3D.m_pDevice, main);
    EXPECT_EQ(g_D3D.m_pStateCache, &g_D3D.m_aStateCache[0]);
    EXPECT_EQ(g_D3D.m_iStateSet, 0);
  }
  // The part of a box a metre across, under kCaster.
  const stShadowPart& SmallCaster() {
    const float lo[3] = {-0.5f, -1.0f, -6.0f}, hi[3] = {0.5f, 0.0f, -5.0f};
    // The part keeps pointers to the box's nodes, so the box is held in a member to outlive this
    // call. Calling again replaces both, and an earlier reference then shows the new part.
    box_ = std::make_unique<BoxModel>(lo, hi);
    CollectShadowParts(box_->model, nullptr, part_);
    return part_;
  }
  // Lays the shadow texture from a caster at `caster` with an 8 m rectangle centred on kCaster
  // (in light space), as RenderShadowTexture leaves the rectangle; gives that centre.
  void ProjectFrom(CViewObject& v, const float* caster, float* cx, float* cy) {
    // The rectangle stays centred on kCaster whatever `caster` is, so a test that passes another
    // caster changes only that position and not the texture mapping.
    LightSpaceXY(sun_, kCaster[0], kCaster[1], kCaster[2], cx, cy);
    const float rect[4] = {*cx, *cy, 1.0f / 8.0f, 1.0f / 8.0f};
    batches_.clear();
    DrawProjectedShadow(v, world_, sun_, Transformed(), rect, caster);
  }

  const float sun_[4] = {0.3f, 0.9f, 0.2f, 0.0f};
  static constexpr float kCaster[3] = {0.0f, 0.0f, -7.0f};
  std::unique_ptr<BoxModel> box_;
  stShadowPart part_;
};

TEST_F(ShadowViewTest, BothRoutesRewriteTheRectangleAndRestoreTheMainDevice) {
  Load({{Ground(-5, 5, -2, -12, kReceiver)}});
  for (bool offscreen : {false, true}) {
    SCOPED_TRACE(offscreen);
    CViewObject* v = ShadowView(offscreen);
    ASSERT_TRUE(v->RenderTextureShadows());
    EXPECT_EQ(g_D3D.m_bRTTextureRoute != 0, !offscreen);
    Render(v);
    // Taken before the shadow calls, so that the checks compare against the device the view itself
    // rendered with.
    IDirect3DDevice3* main = g_D3D.m_pDevice;
    const stShadowPart& part = SmallCaster();
    float rect[4] = {-1.0f, -2.0f, 3.0f, 6.0f};
    batches_.clear();
    RenderShadowTexture(*v, world_, sun_, Transformed(), rect, 0, part);
    ExpectMainDevice(main);
    EXPECT_EQ(rect[0], -1.0f);  // not finished yet
    // -1 finishes the texture and turns the corners into a centre and reciprocal sizes: (-1 + 3) /
    // 2 = 1, (-2 + 6) / 2 = 2, 1 / 4 and 1 / 8.
    RenderShadowTexture(*v, world_, sun_, Transformed(), rect, -1, part);
    ExpectMainDevice(main);
    EXPECT_FLOAT_EQ(rect[0], 1.0f);
    EXPECT_FLOAT_EQ(rect[1], 2.0f);
    EXPECT_FLOAT_EQ(rect[2], 0.25f);
    EXPECT_FLOAT_EQ(rect[3], 0.125f);
    EXPECT_EQ(batches_.size(), 2u);  // the caster's quad, once per call
    // Reset for the next route.
    stViewDesc d;
    v->GetDesc(&d);
    d.fShadowDistance = 0.0f;
    v->SetDesc(&d);
  }
}

TEST_F(ShadowViewTest, CasterTexelsStayInsideTheBorder) {
  Load({{Ground(-5, 5, -2, -12, kReceiver)}});
  CViewObject* v = ShadowView(true);
  Render(v);
  // A caster far larger than its rectangle.
  const float lo[3] = {-50.0f, -1.0f, -60.0f}, hi[3] = {50.0f, 0.0f, 40.0f};
  BoxModel m(lo, hi);
  stShadowPart part;
  CollectShadowParts(m.model, nullptr, part);
  float rect[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  batches_.clear();
  RenderShadowTexture(*v, world_, sun_, Transformed(), rect, -2, part);
  ASSERT_EQ(batches_.size(), 1u);
  // The border limits are stated for a texture 128 texels wide, while the real edge may differ.
  // With an edge of 256 the scale is 2, and a screen x of 252 counts as texel 126.
  const float scale = float(g_iRenderTextureEdge) / 128.0f;
  for (const D3DTLVERTEX& s : batches_[0].vertices) {
    EXPECT_GE(s.sx / scale, 1.0f);
    EXPECT_LE(s.sx / scale, 126.0f);
    EXPECT_GE(s.sy / scale, 1.0f);
    EXPECT_LE(s.sy / scale, 126.0f);
    EXPECT_EQ(s.color, 0xFFFFFFFFu);
  }
}

TEST_F(ShadowViewTest, OnlyReceiverPolygonsUnderTheCasterTakeTheShadow) {
  // Object 0: a receiver and a plain polygon side by side; object 1: a receiver far away.
  Load({{Ground(-4, 0, -4, -10, kReceiver), Ground(0, 4, -4, -10, 2)}, {Ground(300, 304, -4, -10, kReceiver)}});
  // Load gives each object a radius of 50 around z -10. Tighter bounds around the real quads keep
  // the far object's sphere well away from the caster.
  scene_->pObjects[0].fRadius = 6.0f, scene_->pObjects[1].fRadius = 6.0f;
  scene_->pObjects[0].vCentre[0] = 0.0f, scene_->pObjects[1].vCentre[0] = 302.0f;
  scene_->pObjects[0].vCentre[2] = scene_->pObjects[1].vCentre[2] = -7.0f;
  CViewObject* v = ShadowView(true);
  Render(v);
  float cx, cy;
  ProjectFrom(*v, kCaster, &cx, &cy);
  ASSERT_EQ(batches_.size(), 1u);
  const Batch& b = batches_[0];
  EXPECT_EQ(b.indices.size(), 6u);
  const float xs[4] = {-4, 0, 0, -4}, zs[4] = {-4, -4, -10, -10};
  for (std::size_t i = 0; i < b.indices.size(); ++i) {
    const std::uint16_t k = b.indices[i];
    // The index is also used to look up xs and zs, so it must be one of the receiver's four
    // corners. The recorded vertex is read at i, since a batch stores its vertices in index order.
    ASSERT_LT(k, 4);  // the first polygon's corners
    EXPECT_EQ(b.vertices[i].color, 0x50FFFFFFu);
    float lx, ly;
    LightSpaceXY(sun_, xs[k], -2.0f, zs[k], &lx, &ly);
    // The caster's centre maps to the middle of the texture, and v runs against light-space y: an
    // offset of 2 on both axes gives u 0.75 and v 0.25.
    EXPECT_NEAR(b.vertices[i].tu, (lx - cx) / 8.0f + 0.5f, 1e-5f);
    EXPECT_NEAR(b.vertices[i].tv, 0.5f - (ly - cy) / 8.0f, 1e-5f);
  }
  // A caster below the ground casts nothing onto it.
  const float under[3] = {0.0f, -5.0f, -7.0f};
  batches_.clear();
  ProjectFrom(*v, under, &cx, &cy);
  EXPECT_TRUE(batches_.empty());
}

TEST_F(ShadowViewTest, ReceiversBeyondTheListGetNoShadow) {
  // All objects lie in the same place under the caster, so each would qualify and only the length
  // of the list can leave three of them out.
  std::vector<std::vector<Quad>> objects(kShadowReceivers + 3, {Ground(-4, 4, -4, -10, kReceiver)});
  Load(objects);
  for (std::uint32_t i = 0; i < scene_->dwObjectCount; ++i) scene_->pObjects[i].vCentre[2] = -7.0f;
  CViewObject* v = ShadowView(true);
  Render(v);
  float cx, cy;
  ProjectFrom(*v, kCaster, &cx, &cy);
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].indices.size(), std::size_t(6 * kShadowReceivers));
}

TEST_F(ShadowViewTest, AFlatRectangleCastsNothing) {
  Load({{Ground(-4, 4, -4, -10, kReceiver)}});
  CViewObject* v = ShadowView(true);
  Render(v);
  const stShadowPart& part = SmallCaster();
  // A width of 0 makes the reciprocal infinite and an infinite width makes it 0; neither can place
  // a texel.
  for (float width : {0.0f, INFINITY}) {
    float rect[4] = {1.0f, 1.0f, 1.0f + width, 2.0f};
    batches_.clear();
    RenderShadowTexture(*v, world_, sun_, Transformed(), rect, -2, part);
    EXPECT_TRUE(batches_.empty()) << width;  // no texel scale
    DrawProjectedShadow(*v, world_, sun_, Transformed(), rect, kCaster);
    EXPECT_TRUE(batches_.empty()) << width;  // 1 / width is no scale either
  }
}

TEST_F(ShadowViewTest, NothingWithoutTheShadowTexture) {
  Load({{Ground(-4, 4, -4, -10, kReceiver)}});
  CViewObject* v = View(0.0f, -1.0f, -1.0f);
  Render(v);
  ASSERT_FALSE(v->RenderTextureShadows());
  const stShadowPart& part = SmallCaster();
  float rect[4] = {-1.0f, -2.0f, 3.0f, 6.0f};
  batches_.clear();
  RenderShadowTexture(*v, world_, sun_, Transformed(), rect, -2, part);
  DrawProjectedShadow(*v, world_, sun_, Transformed(), rect, kCaster);
  EXPECT_TRUE(batches_.empty());
  EXPECT_EQ(rect[0], -1.0f);
}

TEST_F(ShadowViewTest, FlatShadowDrawsTwoQuadsOnTheGround) {
  Load({{Ground(-4, 4, -4, -10, kReceiver)}});
  CViewObject* v = View(0.0f, -1.0f, -1.0f);
  Render(v);
  stQuadRecord q;
  // The position lies on the ground plane at y -2 with its normal straight up, and the view is a
  // plain one, since this shadow needs no rendered texture.
  q.position = vec4{0.0f, -2.0f, -8.0f, 0.0f};
  q.vector = vec4{0.0f, 1.0f, 0.0f, 0.0f};
  const float sun[4] = {0.0f, -1.0f, 0.0f, 0.0f};
  batches_.clear();
  DrawFlatShadow(*v, sun, Transformed(), q);
  ASSERT_EQ(batches_.size(), 1u);
  const Batch& b = batches_[0];
  // Two quads of two triangles each make 12 indices.
  ASSERT_EQ(b.indices.size(), 12u);
  for (const D3DTLVERTEX& s : b.vertices) {
    EXPECT_EQ(s.color, 0xFFFFFFFFu);
    EXPECT_TRUE(s.tu == 0.01f || s.tu == 0.98f);
    EXPECT_TRUE(s.tv == 0.01f || s.tv == 0.98f);
  }
  // Six points, none duplicated by the two quads' shared corners.
  for (std::uint16_t i : b.indices) EXPECT_LT(i, Transformed() + 6);
}

}  // namespace
