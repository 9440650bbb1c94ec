// The shared vertex pipeline on hand-made work records: clip codes, projection, the clipper,
// texture-coordinate sharing, the batch flush and the vertex capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/view/view_pipeline.h"
#include "tests/engine/world/view/pipeline_screen.h"

namespace {

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_D3D.m_iRenderMode = D3DMODE_HARDWARE;
    viewtest::SetNinetyDegreeScreen();
    SetViewVertexCapacity(stViewArrays::kMaxVertices);
    ViewArrays().iTouched = 0;
  }
  void TearDown() override {
    g_BatchObserver = nullptr;
    SetViewVertexCapacity(stViewArrays::kMaxVertices);
  }

  // Vertex i at view-space (x, y, z) with w = -z, coded and projected as the passes do.
  void Put(int i, float x, float y, float z, std::uint32_t colour = 0xFFFFFFFFu) {
    stViewArrays& a = ViewArrays();
    stViewVertex& v = a.pView[i];
    v = stViewVertex{x, y, z, -z, 0, 0.0f, 0.0f};
    v.dwClip = ClipCode(v, true);
    a.pScreen[i] = D3DTLVERTEX{};
    a.pScreen[i].color = colour;
    if (!v.dwClip) ProjectVertex(v, a.pScreen[i]);
  }
  stEmitContext Batch(int transformed) {
    stEmitContext c;
    BeginBatch(c, nullptr, transformed);
    return c;
  }
  static std::uint32_t FogAt(float z) {
    const float f = z * g_D3D.m_fFogScale + 0.5f;
    return g_D3D.m_adwFogTable[f <= 0 ? 0 : f >= 255 ? 255 : int(f)];
  }
};

const float kU[4] = {0, 1, 0, 1}, kV[4] = {0, 0, 1, 1};

TEST_F(PipelineTest, ClipCodesAndProjection) {
  struct Case {
    float x, y, z;
    std::uint32_t code_track, code_full;
  } cases[] = {
      {0, 0, -5, 0, 0},
      {0, 0, -200, kClipFar, kClipFar},
      {9, 0, -0.5f, kClipNear, kClipNear | kClipRight},  // the track skips the sides beyond near
      {-6, 6, -5, kClipLeft | kClipTop, kClipLeft | kClipTop},
      {6, -6, -5, kClipRight | kClipBottom, kClipRight | kClipBottom},
  };
  for (const Case& c : cases) {
    const stViewVertex v{c.x, c.y, c.z, -c.z, 0, 0, 0};
    EXPECT_EQ(ClipCode(v, true), c.code_track) << c.x << " " << c.z;
    EXPECT_EQ(ClipCode(v, false), c.code_full) << c.x << " " << c.z;
  }
  // (2, -1, -4), w 4: x' = 319 x 0.5 + 319, y' = 239 + 239 x 0.25, z' = 1 - (-1 / -4).
  const stViewVertex v{2, -1, -4, 4, 0, 0, 0};
  D3DTLVERTEX s{};
  ProjectVertex(v, s);
  EXPECT_FLOAT_EQ(s.sx, 478.5f);
  EXPECT_FLOAT_EQ(s.sy, 298.75f);
  EXPECT_FLOAT_EQ(s.sz, 0.75f);
  EXPECT_FLOAT_EQ(s.rhw, 0.25f);
  // Fog index round(-4 x -2.55) = 10.
  EXPECT_EQ(s.specular, g_D3D.m_adwFogTable[10]);
}

TEST_F(PipelineTest, FogIndexStaysInTheTable) {
  g_D3D.m_adwFogTable[0] = 0x11000000u;
  g_D3D.m_adwFogTable[255] = 0x22000000u;
  EXPECT_EQ(FogSpecular(-5000.0f), 0x22000000u);  // beyond the view depth (orthographic views)
  EXPECT_EQ(FogSpecular(3.0f), 0x11000000u);      // behind the camera
  EXPECT_EQ(FogSpecular(std::nanf("")), 0x11000000u);
  EXPECT_EQ(FogSpecular(-1e30f), 0x22000000u);
}

TEST_F(PipelineTest, NearClipGivesTwoTrianglesOnTheNearPlane) {
  // A behind the near plane; B and C in view. Edge A-B crosses at t 0.2, edge C-A at 0.8.
  Put(0, 0, 0, -0.5f, 0xFF000000u);
  Put(1, 1, 0, -3, 0xFFFFFFFFu);
  Put(2, -1, 0, -3, 0xFF808080u);
  stEmitContext c = Batch(3);
  const std::uint16_t corners[3] = {0, 1, 2};
  ASSERT_TRUE(EmitPolygon(c, corners, 3, kU, kV, kClipShaded));
  ASSERT_EQ(c.iIndexCount, 6);
  ASSERT_EQ(c.iVertexCount, 5);
  const std::vector<std::uint16_t> ix(c.pIndices, c.pIndices + 6);
  EXPECT_EQ(ix, (std::vector<std::uint16_t>{3, 1, 2, 3, 2, 4}));
  const stViewVertex &n1 = c.pView[3], &n2 = c.pView[4];
  EXPECT_EQ(n1.z, -1.0f);  // exactly on the plane
  EXPECT_EQ(n2.z, -1.0f);
  EXPECT_FLOAT_EQ(n1.x, 0.2f);
  EXPECT_FLOAT_EQ(n1.w, 1.0f);
  EXPECT_FLOAT_EQ(n2.x, -0.2f);
  const D3DTLVERTEX &s1 = c.pVertices[3], &s2 = c.pVertices[4];
  EXPECT_FLOAT_EQ(s1.tu, 0.2f);  // A (0, 0) to B (1, 0)
  EXPECT_FLOAT_EQ(s1.tv, 0.0f);
  EXPECT_FLOAT_EQ(s2.tu, 0.0f);  // C (0, 1) to A (0, 0)
  EXPECT_FLOAT_EQ(s2.tv, 0.2f);
  EXPECT_FLOAT_EQ(s1.sx, 319.0f + 319.0f * 0.2f);
  EXPECT_FLOAT_EQ(s1.sz, 0.0f);
  EXPECT_EQ(s1.specular, FogAt(-1.0f));
}

TEST_F(PipelineTest, ShadedColoursInterpolateInTruncatingFixedPoint) {
  // Black at A, white at B, crossing at t = 0.2: step ftol(51.0) = 51, rise (255 x 51) >> 8 = 50
  // rather than 51; falling from white, 255 + (-13005 >> 8) = 204.
  struct Case {
    int mode;
    bool keep_alpha;
    std::uint32_t a_colour, b_colour, want;
  } cases[] = {
      {kClipShaded, false, 0x10000000u, 0xFFFFFFFFu, 0x10323232u},
      {kClipShaded, true, 0x10000000u, 0xFFFFFFFFu, 0x3F323232u},
      {kClipShaded, false, 0xFFFFFFFFu, 0x00000000u, 0xFFCCCCCCu},
      {kClipFlat, false, 0x12345678u, 0xFFFFFFFFu, 0x12345678u},
  };
  for (const Case& k : cases) {
    Put(0, 0, 0, -0.5f, k.a_colour);
    Put(1, 1, 0, -3, k.b_colour);
    Put(2, -1, 0, -3, k.b_colour);
    stEmitContext c = Batch(3);
    c.pIndices[0] = 0, c.pIndices[1] = 1, c.pIndices[2] = 2;
    std::int32_t count = 3;
    ASSERT_TRUE(ClipEmitPolygon(c, &count, kClipNear, nullptr, k.keep_alpha, k.mode));
    EXPECT_EQ(count, 6);
    SCOPED_TRACE(k.mode);
    EXPECT_EQ(c.pVertices[3].color, k.want);
    EXPECT_EQ(c.pVertices[3].specular, k.mode == kClipShaded ? FogAt(-1.0f) : 0xFF000000u);
    FlushBatch(c, 0);
  }
}

TEST_F(PipelineTest, SideAndFarPlanesAndTheSkyDepth) {
  // Right plane x = w = -z: the edge from (0, 0, -4) to (8, 0, -4) meets it at x = 4.
  Put(0, 0, 0, -4);
  Put(1, 8, 0, -4);
  Put(2, 0, 2, -4);
  stEmitContext c = Batch(3);
  const std::uint16_t corners[3] = {0, 1, 2};
  ASSERT_TRUE(EmitPolygon(c, corners, 3, kU, kV, kClipSky));
  ASSERT_GE(c.iVertexCount, 5);
  for (int i = 3; i < c.iVertexCount; ++i) {
    EXPECT_NEAR(c.pView[i].x, c.pView[i].w, 1e-5f);
    EXPECT_EQ(c.pVertices[i].sz, 0.999999f);
  }
  FlushBatch(c, 0);
  // Beyond the far plane, sides not looked at: a near-to-far edge far off to the side comes
  // out clipped against the sides too.
  Put(0, 0, 0, -50);
  Put(1, 0, 1, -50);
  Put(2, 900, 0, -300);
  c = Batch(3);
  ASSERT_TRUE(EmitPolygon(c, corners, 3, kU, kV, kClipShaded));
  for (int i = 0; i < c.iIndexCount; ++i) {
    const stViewVertex& v = c.pView[c.pIndices[i]];
    EXPECT_GE(v.z, -100.0f);
    EXPECT_LE(v.x, v.w + 1e-3f);
  }
}

TEST_F(PipelineTest, WhollyOutsideNeverReachesTheClipper) {
  Put(0, -9, 0, -5);
  Put(1, -8, 1, -5);
  Put(2, -7, 0, -5);
  stEmitContext c = Batch(3);
  const std::uint16_t corners[3] = {0, 1, 2};
  EXPECT_FALSE(EmitPolygon(c, corners, 3, kU, kV, kClipShaded));
  EXPECT_EQ(c.iIndexCount, 0);
  EXPECT_EQ(c.iVertexCount, 3);
  EXPECT_EQ(ViewArrays().iTouched, 0);
}

TEST_F(PipelineTest, OneDuplicatePerDifferingTexCoordUntilTheFlush) {
  for (int i = 0; i < 4; ++i) Put(i, float(i % 2), float(i / 2), -5);
  stEmitContext c = Batch(4);
  const std::uint16_t a[3] = {0, 1, 2}, b[3] = {1, 3, 2};
  const float ua[3] = {0, 1, 0}, va[3] = {0, 0, 1};
  ASSERT_TRUE(EmitPolygon(c, a, 3, ua, va, kClipShaded));
  EXPECT_EQ(c.iVertexCount, 4);
  // Same (u, v) at vertex 1, other (u, v) at vertex 2: one copy, for vertex 2.
  const float ub[3] = {1, 1, 0.5f}, vb[3] = {0, 1, 1};
  ASSERT_TRUE(EmitPolygon(c, b, 3, ub, vb, kClipShaded));
  ASSERT_EQ(c.iVertexCount, 5);
  EXPECT_EQ(c.pIndices[3], 1);
  EXPECT_EQ(c.pIndices[5], 4);
  EXPECT_EQ(c.pVertices[4].tu, 0.5f);
  EXPECT_EQ(c.pVertices[4].sx, c.pVertices[2].sx);
  EXPECT_EQ(c.pVertices[2].tu, 0.0f);
  std::vector<int> seen;
  g_BatchObserver = [&](const stEmitContext& b) { seen.push_back(b.iVertexCount * 100 + b.iIndexCount); };
  EXPECT_EQ(FlushBatch(c, 0), 2);
  EXPECT_EQ(seen, std::vector<int>{506});
  EXPECT_EQ(c.iVertexCount, 4);  // the copy is gone
  // The next batch starts afresh: vertex 2 takes (0.5, 1) without a copy.
  ASSERT_TRUE(EmitPolygon(c, b, 3, ub, vb, kClipShaded));
  EXPECT_EQ(c.iVertexCount, 4);
}

TEST_F(PipelineTest, APolygonThatDoesNotFitIsDropped) {
  Put(0, 0, 0, -0.5f);
  Put(1, 1, 0, -3);
  Put(2, -1, 0, -3);
  SetViewVertexCapacity(3 + 11);  // the clipper asks room for 12 new vertices
  stEmitContext c = Batch(3);
  const std::uint16_t corners[3] = {0, 1, 2};
  EXPECT_FALSE(EmitPolygon(c, corners, 3, kU, kV, kClipShaded));
  EXPECT_EQ(c.iIndexCount, 0);
  EXPECT_EQ(c.iVertexCount, 3);
  // A copy for a new (u, v) needs one slot.
  FlushBatch(c, 0);
  Put(0, 0, 0, -5);
  Put(1, 1, 0, -5);
  Put(2, 0, 1, -5);
  SetViewVertexCapacity(3);
  c = Batch(3);
  std::uint16_t index = 0;
  ASSERT_TRUE(ShareTexCoord(c, &index, 0.25f, 0.0f));
  index = 0;
  EXPECT_FALSE(ShareTexCoord(c, &index, 0.5f, 0.0f));
  EXPECT_EQ(c.iVertexCount, 3);
  FlushBatch(c, 0);
}

TEST_F(PipelineTest, OrthographicViewsClipNothing) {
  g_ViewScreen.bOrthographic = true;
  g_ViewScreen.fOrthoW = OrthographicW(2.0f);
  EXPECT_EQ(g_ViewScreen.fOrthoW, 62.5f);  // 500 / 2^3
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  stViewVertex v;
  TransformPoint(identity, 100.0f, 0.0f, 500.0f, v);
  EXPECT_EQ(v.w, 62.5f);
  EXPECT_EQ(ClipCode(v, false), 0u);
  g_ViewScreen.bOrthographic = false;
}

TEST_F(PipelineTest, BackFaceTripleProduct) {
  const stViewVertex a{0, 0, -1, 1, 0, 0, 0}, b{1, 0, -1, 1, 0, 0, 0}, c{0, 1, -1, 1, 0, 0, 0};
  EXPECT_TRUE(FrontFacing(a, b, c));   // (a x b) . c = -1
  EXPECT_FALSE(FrontFacing(a, c, b));  // the other winding
}

}  // namespace
