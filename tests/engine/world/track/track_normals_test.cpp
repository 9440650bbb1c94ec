#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/world/track/static_scene.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/engine/world/track/scene_from.h"
#include "tests/fixtures/track_writer.h"

namespace {

struct V {
  float x, y, z;
};

// Track objects of one polygon each (or more), every one with its own run of vertices, all in
// one group with wide bounds so that every pair is compared.
struct Objects {
  fixtures::TrkDescription d;
  void Add(std::uint32_t kind, std::initializer_list<std::initializer_list<V>> polygons) {
    fixtures::TrkObject o;
    o.radius = 100.0f;
    o.vertex_base = std::uint32_t(d.x.size());
    o.first_polygon = std::uint32_t(d.polygons.size());
    o.code = std::uint32_t(d.objects.size());
    for (const auto& corners : polygons) {
      fixtures::TrkPolygon p;
      p.flags = kind;
      p.base = o.vertex_base;
      int i = 0;
      for (const V& c : corners) {
        p.corners[i++] = std::uint16_t(d.x.size() - o.vertex_base);
        d.x.push_back(c.x), d.y.push_back(c.y), d.z.push_back(c.z);
        d.colour.push_back(0x10 + std::uint32_t(d.x.size()));
      }
      d.polygons.push_back(p);
    }
    o.polygon_count = std::uint16_t(d.polygons.size() - o.first_polygon);
    o.vertex_count = std::uint16_t(d.x.size() - o.vertex_base);
    d.objects.push_back(o);
  }
  std::unique_ptr<stStaticScene> Build() {
    fixtures::TrkGroup g;
    g.radius = 100.0f;
    for (std::uint32_t i = 0; i < d.objects.size(); ++i) g.lists[0].push_back(i);
    d.groups = {g};
    d.materials = {"m"};
    return SceneFrom(d);
  }
};

V Unit(std::initializer_list<V> normals) {
  V s{0, 0, 0};
  for (const V& n : normals) s.x += n.x, s.y += n.y, s.z += n.z;
  const float l = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  return V{s.x / l, s.y / l, s.z / l};
}

void ExpectNormal(const stStaticScene& s, std::uint32_t v, const V& n) {
  EXPECT_NEAR(s.pNormals[3 * v], n.x, 1e-5f) << v;
  EXPECT_NEAR(s.pNormals[3 * v + 1], n.y, 1e-5f) << v;
  EXPECT_NEAR(s.pNormals[3 * v + 2], n.z, 1e-5f) << v;
}

TEST(TrackNormals, AdjacentFacesOfOneGroupAreAveraged) {
  // Face normals: A up; B sloped (-1, 1, 0) / sqrt 2; C steep (10, 1, 0) / sqrt 101, which
  // meets A at more than the grouping angle; D (0, 1, 0.5) / sqrt 1.25, whose vertex 13 lies on
  // the middle of A's edge along x (an edge with zero y and z components).
  Objects o;
  o.Add(3, {{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}});           // A: vertices 0-3
  o.Add(3, {{{1, 0, 0}, {1, 0, 1}, {2, 1, 1}, {2, 1, 0}}});           // B: 4-7
  o.Add(3, {{{-1, 10, 0}, {-1, 10, 1}, {0, 0, 1}, {0, 0, 0}}});       // C: 8-11
  o.Add(3, {{{0.5f, 0.5f, -1}, {0.5f, 0, 0}, {1.5f, 0, 0}, {1.5f, 0.5f, -1}}});  // D: 12-15
  auto s = o.Build();
  ASSERT_TRUE(s->ComputeNormals());
  const V a{0, 1, 0}, b{-0.70710678f, 0.70710678f, 0}, d{0, 0.89442719f, 0.44721360f};
  ExpectNormal(*s, 0, a);                // C's face is too steep to join A's
  ExpectNormal(*s, 2, Unit({a, b}));     // corner shared with B
  ExpectNormal(*s, 3, Unit({a, b, d}));  // B's corner, and on D's edge
  ExpectNormal(*s, 13, Unit({d, a}));    // on A's axis-aligned edge
  ExpectNormal(*s, 6, b);
}

TEST(TrackNormals, AFrondaWithoutAnyNormalIsReported) {
  Objects o;
  o.Add(3, {{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}});
  auto s = o.Build();
  char names[64] = "fronda_leaf";
  s->pNameTable1 = names;
  fixtures::MessageBoxRecorder boxes;
  EXPECT_FALSE(s->ComputeNormals());
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "Calcolo Normali");
  EXPECT_EQ(boxes.Calls()[0].text, "fronda volante fronda_leaf-");
}

TEST(TrackNormals, UnsharingGivesEveryCornerItsOwnVertex) {
  Objects o;
  o.Add(3, {{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 0}}});
  o.Add(0, {{{5, 1, 5}, {5, 1, 6}, {6, 1, 6}}});
  // Share the two corners of the common edge of the first object's quads.
  o.d.polygons[1].corners[0] = 3;
  o.d.polygons[1].corners[1] = 2;
  auto s = o.Build();
  const float x7 = s->pX[7], y9 = s->pY[9];
  ASSERT_TRUE(s->UnshareVertices());
  EXPECT_EQ(s->dwVertexCount, 11u);
  const stTrackObject* ob = s->pObjects.get();
  EXPECT_EQ(ob[0].dwVertexBase, 0u);
  EXPECT_EQ(ob[0].wVertexCount, 8);
  EXPECT_EQ(ob[1].dwVertexBase, 8u);
  EXPECT_EQ(ob[1].wVertexCount, 3);
  const stTrackPolygon* p = s->pPolygons.get();
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(p[0].awCorner[c], c);
    EXPECT_EQ(p[1].awCorner[c], 4 + c);
  }
  EXPECT_EQ(p[2].awCorner[2], 2);
  EXPECT_EQ(p[1].dwVertexBase, 0u);  // the polygons' own base is left as it was
  // Corner 0 of the second quad was vertex 3 (1, 0, 0); corner 3 of it was vertex 7.
  EXPECT_EQ(s->pX[4], 1.0f);
  EXPECT_EQ(s->pX[7], x7);
  EXPECT_EQ(s->pY[9], y9);
  EXPECT_EQ(s->pColour[5], s->pColour[2]);  // both copies of vertex 2
  EXPECT_EQ(s->pColour[2], 0x10u + 3);
}

}  // namespace
