#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "tests/engine/world/track/scene_from.h"
#include "tests/fixtures/track_writer.h"

namespace {

// Small scenes built polygon by polygon: one track object over every polygon (vertex base 0),
// one group holding it in list 0.
struct Mini {
  fixtures::TrkDescription d;

  std::uint16_t Vertex(float x, float y, float z) {
    d.x.push_back(x), d.y.push_back(y), d.z.push_back(z);
    return std::uint16_t(d.x.size() - 1);
  }
  // Corners in the given order; edge i runs from corner i to corner i + 1.
  int Polygon(std::uint32_t kind, std::initializer_list<vec3> corners, std::int32_t surface = 0) {
    fixtures::TrkPolygon p;
    p.flags = kind | (std::uint32_t(surface + 1) << 2);
    int i = 0;
    for (const vec3& c : corners) {
      p.corners[i] = Vertex(c.x, c.y, c.z);
      p.u[i] = c.x, p.v[i] = c.z;  // texture space = x-z
      ++i;
    }
    d.polygons.push_back(p);
    return int(d.polygons.size() - 1);
  }
  // The square [x0, x1] x [z0, z1] at height y: edges 0 (x = x0), 1 (z = z1), 2 (x = x1), 3 (z = z0).
  int Square(float x0, float z0, float x1, float z1, float y = 0.0f, std::int32_t surface = 0) {
    return Polygon(3, {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}}, surface);
  }
  void Link(int polygon, int edge, std::int32_t target) { d.polygons[polygon].links[edge] = target; }
  void Both(int a, int ea, int b, int eb) { Link(a, ea, b), Link(b, eb, a); }

  std::unique_ptr<stStaticScene> Build(std::uint32_t object_flags = 0) {
    fixtures::TrkObject o;
    o.flags = object_flags;
    o.radius = 1e4f;
    o.polygon_count = std::uint16_t(d.polygons.size());
    o.vertex_count = std::uint16_t(d.x.size());
    d.objects = {o};
    fixtures::TrkGroup g;
    g.radius = 1e4f;
    g.lists[0] = {0};
    d.groups = {g};
    d.materials = {"m"};
    return SceneFrom(d);
  }
};

coColliInfo Placed(stStaticScene* s, float x, float z) {
  coColliInfo ci;
  std::memset(&ci, 0, sizeof ci);
  EXPECT_TRUE(_InitCollision(&ci, s, x, z)) << x << " " << z;
  return ci;
}

bool MoveTo(coColliInfo* ci, float x, float z) {
  ci->vPos.x = x, ci->vPos.z = z;
  return _CollisionDetect(ci);
}

void ExpectVec(const vec3& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Collision, MarkerIsTheDocumentedFloat) { EXPECT_EQ(Bits(kCollisionNoHeight), kCollisionNoHeightBits); }

TEST(Collision, PlacementFindsTheFirstLinkedPolygonHoldingThePoint) {
  Mini m;
  m.Polygon(2, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}});  // kind 2: never entered
  const int q = m.Square(0, 0, 1, 1, 0.0f, 3);
  auto s = m.Build();
  coColliInfo ci = Placed(s.get(), 0.25f, 0.75f);
  EXPECT_EQ(ci.pPolygon, &s->pPolygons[q]);
  EXPECT_EQ(ci.pPrevPolygon, ci.pPolygon);
  ExpectVec(ci.vPos, 0.25f, 0, 0.75f);
  ExpectVec(ci.vPrevPos, 0.25f, 0, 0.75f);
  ExpectVec(ci.vNormal, 0, 1, 0);
  EXPECT_EQ(ci.fHeight, 0.0f);
  EXPECT_EQ(ci.iSurface, 3);
  // Within 0.002 outside an edge still counts as inside; beyond it does not.
  Placed(s.get(), -0.0019f, 0.5f);
  coColliInfo out;
  std::memset(&out, 0x5A, sizeof out);
  out.apRing[1] = nullptr;
  EXPECT_FALSE(_InitCollision(&out, s.get(), -0.0021f, 0.5f));
  EXPECT_EQ(Bits(out.vPos.x), 0x5A5A5A5Au);  // only the walk state was reset
  EXPECT_EQ(out.iDepth, 0);
  EXPECT_EQ(out.iRingIndex, 0);
  EXPECT_FALSE(_InitCollision(&out, s.get(), 5.0f, 5.0f));
}

TEST(Collision, HeightAndNormalOnSlopedPolygons) {
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::initializer_list<vec3> corners;
    float x, z, height;
    vec3 normal;
  } cases[] = {
      // Plane y = x / 2: normal (-1, 2, 0) / sqrt 5.
      {"triangle", 1, {{0, 0, 0}, {0, 0, 2}, {2, 1, 2}}, 0.5f, 1.5f, 0.25f, {-0.4472136f, 0.8944272f, 0}},
      // Bilinear y = x z over the unit square: normal (-z, 1, -x) normalised.
      {"twisted quad", 3, {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}, {1, 0, 0}}, 0.75f, 0.25f, 0.1875f,
       {-0.1961161f, 0.7844645f, -0.5883484f}},
      // A trapezoid (quadratic in t, root t2 = 0.5, s = 2/3) on the plane y = x / 2.
      {"trapezoid", 3, {{0, 0, 0}, {0, 0, 1}, {2, 1, 1}, {1, 0.5f, 0}}, 1.0f, 0.5f, 0.5f, {-0.4472136f, 0.8944272f, 0}},
  };
  for (const Case& c : cases) {
    Mini m;
    m.Polygon(c.kind, c.corners);
    auto s = m.Build();
    coColliInfo ci = Placed(s.get(), c.x - 0.01f, c.z);
    EXPECT_TRUE(MoveTo(&ci, c.x, c.z)) << c.what;
    EXPECT_NEAR(ci.fHeight, c.height, 1e-6f) << c.what;
    EXPECT_EQ(ci.vPos.y, ci.fHeight);
    ExpectVec(ci.vNormal, c.normal.x, c.normal.y, c.normal.z);
    ExpectVec(ci.vPrevPos, c.x, ci.fHeight, c.z);
    EXPECT_EQ(ci.iDepth, 0);
  }
}

TEST(Collision, WalkCrossesNeighboursAndLinkLists) {
  Mini m;
  const int a = m.Square(0, 0, 1, 2);
  const int b1 = m.Square(1, 0, 2, 1, 0.1f, 1);
  const int b2 = m.Square(1, 1, 2, 2, 0.2f, 2);
  const int c = m.Square(2, 0, 3, 1, 0.3f);
  m.d.link_table = {b1, b2, -1};
  m.Link(a, 2, std::int32_t(0x80000000u));
  m.Link(b1, 0, a), m.Link(b2, 0, a);
  m.Both(b1, 2, c, 0);
  auto s = m.Build();
  const stTrackPolygon* p = s->pPolygons.get();

  coColliInfo ci = Placed(s.get(), 0.5f, 1.5f);
  EXPECT_TRUE(MoveTo(&ci, 1.5f, 1.5f));  // the line z = 1.5 separates B2's edge back to A
  EXPECT_EQ(ci.pPolygon, &p[b2]);
  EXPECT_FLOAT_EQ(ci.vPos.y, 0.2f);
  EXPECT_EQ(ci.iSurface, 2);

  ci = Placed(s.get(), 0.5f, 0.5f);
  EXPECT_TRUE(MoveTo(&ci, 2.5f, 0.5f));  // two steps in one call: A, B1, C
  EXPECT_EQ(ci.pPolygon, &p[c]);
  EXPECT_EQ(ci.pPrevPolygon, &p[b1]);
  EXPECT_FLOAT_EQ(ci.fHeight, 0.3f);
  ExpectVec(ci.vPrevPos, 2.5f, 0.3f, 0.5f);
  EXPECT_EQ(ci.apRing[0], &p[a]);
  EXPECT_EQ(ci.apRing[1], &p[b1]);
  EXPECT_EQ(ci.iRingIndex, 2);
  EXPECT_EQ(ci.iDepth, 0);
  EXPECT_EQ(ci.iSurface, 0);
}

TEST(Collision, WallsStopThePointOnTheEdgeLine) {
  Mini m;
  const int a = m.Square(0, 0, 1, 1);
  const int b = m.Square(0, 1, 1, 2, 0.5f);
  m.Both(a, 1, b, 3);
  auto s = m.Build();

  // A wall of the starting polygon: the point stops on x = 0, the previous position stays.
  coColliInfo ci = Placed(s.get(), 0.5f, 0.5f);
  EXPECT_FALSE(MoveTo(&ci, -0.5f, 0.5f));
  ExpectVec(ci.vPos, 0, 0, 0.5f);
  ExpectVec(ci.vNormal, 1, 0, 0);  // horizontal, pointing back inside
  ExpectVec(ci.vPrevPos, 0.5f, 0, 0.5f);
  EXPECT_EQ(ci.pPolygon, &s->pPolygons[a]);

  // A wall met one polygon further: B's right edge, and its normal (not that of the crossed
  // edge between A and B).
  for (bool height : {true, false}) {
    ci = Placed(s.get(), 0.5f, 0.5f);
    ci.vPos = vec3{1.5f, 7.0f, 1.5f};
    EXPECT_FALSE(height ? _CollisionDetect(&ci) : _CollisionDetectNoHeight(&ci));
    EXPECT_NEAR(ci.vPos.x, 1.0f, 1e-6f);
    EXPECT_NEAR(ci.vPos.z, 1.0f, 1e-6f);
    EXPECT_EQ(ci.vPos.y, height ? 0.5f : 7.0f);
    ExpectVec(ci.vNormal, -1, 0, 0);
    EXPECT_EQ(ci.vPrevPos.x, ci.vPos.x);  // outer levels copy the stop position
    EXPECT_EQ(ci.pPolygon, &s->pPolygons[b]);
    EXPECT_EQ(ci.iDepth, 0);
  }

  // The tolerance holds for moves too.
  ci = Placed(s.get(), 0.5f, 0.5f);
  EXPECT_TRUE(MoveTo(&ci, -0.0019f, 0.5f));
  EXPECT_FALSE(MoveTo(&ci, -0.0021f, 0.5f));

  // A move parallel to the wall edge (both near-vertical) has no crossing: x, z go back.
  ci = Placed(s.get(), -0.00195f, 0.2f);
  EXPECT_FALSE(MoveTo(&ci, -0.00204f, 0.8f));
  EXPECT_EQ(ci.vPos.x, -0.00195f);
  EXPECT_EQ(ci.vPos.z, 0.2f);
}

TEST(Collision, WallNormalOfASlopedEdge) {
  Mini m;
  m.Polygon(3, {{0, 0, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 0}});  // plane y = z
  auto s = m.Build();
  coColliInfo ci = Placed(s.get(), 0.5f, 0.5f);
  EXPECT_FALSE(MoveTo(&ci, -0.5f, 0.5f));
  EXPECT_NEAR(ci.vPos.y, 0.5f, 1e-6f);  // height at the stop point
  ExpectVec(ci.vNormal, 0.7071068f, 0.7071068f, 0);  // (dz, dy, -dx) of (0, 1, 1)
}

TEST(Collision, NoHeightWalkKeepsTheMarkerAndLeavesYAlone) {
  Mini m;
  const int a = m.Square(0, 0, 1, 1);
  const int b = m.Square(1, 0, 2, 1, 0.4f, 5);
  m.Both(a, 2, b, 0);
  auto s = m.Build();
  coColliInfo ci = Placed(s.get(), 0.5f, 0.5f);
  ci.vPos = vec3{1.5f, 42.0f, 0.5f};
  ci.vNormal = vec3{0.1f, 0.2f, 0.3f};
  EXPECT_TRUE(_CollisionDetectNoHeight(&ci));
  EXPECT_EQ(Bits(ci.fHeight), kCollisionNoHeightBits);
  EXPECT_EQ(ci.vPos.y, 42.0f);
  ExpectVec(ci.vNormal, 0.1f, 0.2f, 0.3f);
  ExpectVec(ci.vPrevPos, 1.5f, 42.0f, 0.5f);
  EXPECT_EQ(ci.pPolygon, &s->pPolygons[b]);
  EXPECT_EQ(ci.iSurface, 5);
}

TEST(Collision, QuadWithoutSolutionChangesNothingAtAnyLevel) {
  Mini m;
  const int a = m.Square(0, 0, 1, 1);
  // All four corners on one line: a = b = 0, no height anywhere.
  const int d = m.Polygon(3, {{-0.01f, 0, 0}, {-0.01f, 0, 1}, {-0.01f, 0, 2}, {-0.01f, 0, 3}});
  m.Link(a, 0, d);
  auto s = m.Build();
  for (bool from_neighbour : {false, true}) {
    coColliInfo ci = Placed(s.get(), from_neighbour ? 0.5f : -0.01f, 0.5f);
    ci.vPos.y = 3.0f;
    ci.vNormal = vec3{0, 0, 1};
    EXPECT_FALSE(MoveTo(&ci, -0.01f, 0.6f)) << from_neighbour;
    EXPECT_EQ(Bits(ci.fHeight), kCollisionNoHeightBits);
    EXPECT_EQ(ci.vPos.y, 3.0f);
    ExpectVec(ci.vNormal, 0, 0, 1);
    EXPECT_EQ(ci.vPrevPos.x, from_neighbour ? 0.5f : -0.01f);
    EXPECT_EQ(ci.pPolygon, &s->pPolygons[d]);
    EXPECT_EQ(ci.iDepth, 0);
  }
}

TEST(Collision, BouncingAndLongWalksEndAsIfNoWallWasMet) {
  {
    // A's right edge leads to B, B's left edge (x = 2) back to A: the point at x = 1.5 lies
    // beyond both, and the guard ends the bounce after 40 levels.
    Mini m;
    const int a = m.Square(0, 0, 1, 1);
    const int b = m.Square(2, 0, 3, 1);
    m.Both(a, 2, b, 0);
    auto s = m.Build();
    coColliInfo ci = Placed(s.get(), 0.5f, 0.5f);
    EXPECT_TRUE(MoveTo(&ci, 1.5f, 0.5f));
    EXPECT_EQ(ci.iDepth, 0);
    EXPECT_EQ(ci.fHeight, 0.0f);
  }
  {
    // A strip of 300 squares crossed in one call stops at the depth cap.
    Mini m;
    for (int i = 0; i < 300; ++i) m.Square(float(i), 0, float(i + 1), 1);
    for (int i = 0; i + 1 < 300; ++i) m.Both(i, 2, i + 1, 0);
    auto s = m.Build();
    coColliInfo ci = Placed(s.get(), 0.5f, 0.5f);
    EXPECT_TRUE(MoveTo(&ci, 299.5f, 0.5f));
    EXPECT_EQ(ci.pPolygon, &s->pPolygons[kCollisionMaxDepth - 1]);
    EXPECT_EQ(ci.iDepth, 0);
  }
}

TEST(Collision, SearchPathStopsAtWallsAndForbiddenSurfaces) {
  Mini m;
  const int a = m.Square(0, 0, 1, 1);
  const int b = m.Square(1, 0, 2, 1, 0.0f, 3);  // surface 3: the path may not enter
  const int c = m.Square(0, 1, 1, 2, 0.0f, 2);
  m.Both(a, 2, b, 0);
  m.Both(a, 1, c, 3);
  auto s = m.Build();
  const stTrackPolygon* p = s->pPolygons.get();
  struct Case {
    vec3 target;
    bool reaches;
    float x, z;
    const stTrackPolygon* ends_in;
  } cases[] = {
      {{0.7f, 0, 0.2f}, true, 0.7f, 0.2f, &p[a]},   // inside the start polygon
      {{0.5f, 0, 1.5f}, true, 0.5f, 1.5f, &p[c]},   // into a neighbour
      {{0.5f, 0, 2.5f}, false, 0.5f, 2.0f, &p[c]},  // through the neighbour's far wall
      {{1.5f, 0, 0.5f}, false, 1.0f, 0.5f, &p[b]},  // stops where it enters surface 3
      {{-1.0f, 0, 0.5f}, false, 0.0f, 0.5f, &p[a]},
  };
  for (const Case& k : cases) {
    coColliPath cp;
    std::memset(&cp, 0, sizeof cp);
    cp.pPolygon = const_cast<stTrackPolygon*>(&p[a]);
    cp.vPrevPos = vec3{0.5f, 0, 0.5f};
    cp.vPos = k.target;
    Placed(s.get(), 0.5f, 0.5f);  // the scene's arrays become current
    EXPECT_EQ(_CollisionSearchPath(&cp), k.reaches) << k.target.x << " " << k.target.z;
    EXPECT_NEAR(cp.vPos.x, k.x, 1e-6f);
    EXPECT_NEAR(cp.vPos.z, k.z, 1e-6f);
    EXPECT_EQ(cp.pPolygon, k.ends_in);
  }
  EXPECT_TRUE(_InitCollisionLog());
}

// ----------------------------------------------------------------------------------------------
// Shadow test.

struct ShadowTexture {
  std::uint16_t pixels[4] = {0x00FF, 0x0F00, 0x0000, 0xF000};  // 2 x 2, alpha nibble in bits 8-11
  mtr_texture texture;
  mtr_texset set;
  mtr_material material;
  ShadowTexture() {
    texture.iWidth = texture.iHeight = 2;
    texture.iFormat = 10;
    texture.pPixels = reinterpret_cast<std::uint8_t*>(pixels);
    set.pFirst = &texture;
    material.pTexsets = &set;
  }
};

// The unit square as a shadow polygon of a linked shadow track object, textured with t, in
// one rendering mode for the life of the record.
struct ShadowScene {
  ShadowTexture t;
  std::unique_ptr<stStaticScene> s;
  int saved = g_D3D.m_iRenderMode;
  explicit ShadowScene(int mode) {
    Mini m;
    m.Square(0, 0, 1, 1);
    s = m.Build(kObjMaterialsLinked | kObjShadowCarrier);
    s->pPolygons[0].pMaterial = &t.material;
    g_D3D.m_iRenderMode = mode;
  }
  ~ShadowScene() { g_D3D.m_iRenderMode = saved; }
};

TEST(Shadow, TexelAlphaUnderThePointAndTheCache) {
  ShadowScene scene(D3DMODE_SOFTWARE);
  auto& s = scene.s;
  ShadowTexture& t = scene.t;
  unsigned base = 0;
  void* cache = nullptr;
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.25f, 0.25f, false));  // texel 0: no alpha
  EXPECT_EQ(cache, &s->pPolygons[0]);
  EXPECT_TRUE(_DetectShadow(base, &cache, s.get(), 0.75f, 0.25f, false));   // texel 1
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.25f, 0.75f, false));  // texel 2
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.75f, 0.75f, false));  // bits 12-15 only
  // The visible-list mask is not set on the track object: nothing found.
  void* other = nullptr;
  EXPECT_FALSE(_DetectShadow(base, &other, s.get(), 0.75f, 0.25f, true));
  EXPECT_EQ(other, nullptr);
  // A cached polygon that still holds the point answers without a search.
  Mini empty;
  empty.Square(50, 50, 51, 51);
  auto e = empty.Build();
  EXPECT_TRUE(_DetectShadow(base, &cache, e.get(), 0.75f, 0.25f, false));
  // Texture coordinates far outside any texture still pick a texel inside it.
  for (float huge : {1e30f, -3e9f, NAN}) {
    for (float& u : s->pPolygons[0].afU) u = huge;
    _DetectShadow(base, &cache, s.get(), 0.75f, 0.25f, false);
  }
  // Another texture format clears the cache.
  t.texture.iFormat = 3;
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.75f, 0.25f, false));
  EXPECT_EQ(cache, nullptr);
}

TEST(Shadow, HardwareModeFollowsTheSlotChain) {
  ShadowScene scene(D3DMODE_HARDWARE);
  auto& s = scene.s;
  ShadowTexture& t = scene.t;
  stTextureSlot top{}, level{};
  top.dwFlags = TEX_DISCARDED;
  top.pNextLevel = &level;
  t.texture.pSlot = &top;
  unsigned base = 0;
  void* cache = nullptr;
  // The first level left has no surface: false, and the cache is cleared.
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.75f, 0.25f, false));
  EXPECT_EQ(cache, nullptr);
  level.dwFlags = TEX_DISCARDED;  // no level left: false, the cache stays
  EXPECT_FALSE(_DetectShadow(base, &cache, s.get(), 0.75f, 0.25f, false));
  EXPECT_NE(cache, nullptr);
}

}  // namespace
