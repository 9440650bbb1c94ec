/*
 * Sends a generated ring circuit through its ".trk" and ".map" files, loads it as a static scene
 * and checks the result against the geometry it was built from. The fixture generates, writes and
 * loads before each test. The tests then follow the links between road polygons, look up road
 * vertices in the grid, and move a collision point round the ring and into its outer wall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

class GeneratedCircuit : public ::testing::Test {
 protected:
  // The scene object exists before the files do and reads them just in Load, so both have to be
  // written first. A failed load here skips the test body.
  void SetUp() override {
    circuit_ = fixtures::GenerateCircuit(params_);
    dir_.WriteFile("ring.trk", fixtures::WriteTrk(circuit_.track));
    dir_.WriteFile("ring.map", fixtures::WriteMap(circuit_.grid));
    ASSERT_TRUE(scene_.Load(false));
  }

  // The height the road should have at an angle around the ring, from the same parameters as the
  // generator.
  float Hill(double angle) const { return float(params_.hill_height * std::sin(params_.hills * angle)); }

  fixtures::CircuitParams params_;
  fixtures::Circuit circuit_;
  fixtures::TempDir dir_;
  stStaticScene scene_{"", "ring"};
};

TEST_F(GeneratedCircuit, RoadQuadsAreLinkedAlongAndAcrossWithWallsOutside) {
  const int lanes = params_.lanes, segments = params_.segments;
  // One quad per lane and segment, plus two more polygons per segment. With 4 lanes and 32
  // segments that is 128 + 64 = 192.
  ASSERT_EQ(scene_.dwPolygonCount, std::uint32_t(segments * lanes + 2 * segments));
  ASSERT_EQ(scene_.dwGroupCount, std::uint32_t(segments / params_.segments_per_group));
  int links = 0, walls = 0, road = 0;
  for (std::uint32_t i = 0; i < scene_.dwPolygonCount; ++i) {
    const stTrackPolygon& p = scene_.pPolygons[i];
    if (p.Kind() != kPolyQuadLinked) continue;
    ++road;
    for (int e = 0; e < 4; ++e) {
      if (!p.apLink[e]) {
        ++walls;
        continue;
      }
      ++links;
      const stTrackPolygon* n = LinkPolygon(p.apLink[e]);
      ASSERT_NE(n, nullptr);
      bool back = false;
      // The neighbour may hold the link back on whichever of its four edges, so all are searched.
      for (int k = 0; k < 4; ++k) back |= LinkPolygon(n->apLink[k]) == &p;
      EXPECT_TRUE(back) << i;
    }
  }
  EXPECT_EQ(road, segments * lanes);
  EXPECT_EQ(walls, 2 * segments);  // the inner and outer edge of the road, all the way round
  EXPECT_EQ(links, 4 * road - walls);
  for (std::uint32_t i = 0; i < scene_.dwObjectCount; ++i) {
    stTrackObject* o;
    stTrackGroup* g;
    scene_.FindById(scene_.pObjects[i].dwVertexBase, &o, &g);
    EXPECT_EQ(o, &scene_.pObjects[i]);
    // Each group has two objects: objects 0 and 1 belong to group 0, objects 2 and 3 to group 1.
    EXPECT_EQ(g, &scene_.pGroups[i / 2]);
  }
}

TEST_F(GeneratedCircuit, GridCellsListTheGroupsUnderTheRoad) {
  for (std::uint32_t g = 0; g < scene_.dwGroupCount; ++g) {
    // The first entry of a group is its road object, whose vertices form one unbroken range.
    const stTrackObject* road = scene_.pGroups[g].ppEntries[0];
    for (std::uint32_t v = road->dwVertexBase; v < road->dwVertexBase + road->wVertexCount; ++v) {
      const stVisCell* cell = nullptr;
      ASSERT_TRUE(scene_.pVisMap->CellAt(scene_.pX[v], scene_.pY[v], scene_.pZ[v], &cell));
      ASSERT_NE(cell, nullptr);
      bool listed = false;
      for (std::uint32_t k = 0; k < cell->dwCountA; ++k) listed |= cell->ListA()[k] == &scene_.pGroups[g];
      EXPECT_TRUE(listed) << g << " " << v;
    }
  }
}

TEST_F(GeneratedCircuit, APointDrivesALapOnTheRoadAndStopsAtTheOuterWall) {
  const double radius = params_.radius + params_.width * 0.375;  // within the second lane
  coColliInfo ci;
  std::memset(&ci, 0, sizeof ci);
  const double a0 = M_PI / params_.segments;  // halfway along the first segment
  ASSERT_TRUE(_InitCollision(&ci, &scene_, float(radius * std::cos(a0)), float(radius * std::sin(a0))));
  // The start lies inside a segment and not on a seam, so after a full turn the point must be back
  // on this same polygon.
  const stTrackPolygon* start = ci.pPolygon;
  const int steps = 2000;
  for (int i = 1; i <= steps; ++i) {
    const double a = a0 + 2.0 * M_PI * i / steps;
    // Just x and z are moved. Height, surface and normal are results of the call, and ci carries
    // the current polygon from one step to the next.
    ci.vPos.x = float(radius * std::cos(a));
    ci.vPos.z = float(radius * std::sin(a));
    ASSERT_TRUE(_CollisionDetect(&ci)) << i;
    ASSERT_NEAR(ci.fHeight, Hill(a), 0.05f) << i;
    ASSERT_EQ(ci.iSurface, fixtures::kCircuitAsphalt);
    ASSERT_GT(ci.vNormal.y, 0.9f);
  }
  EXPECT_EQ(ci.pPolygon, start);
  // Straight out through the kerb: stopped by the wall at the road's outer edge.
  const double a = 0.3;
  // Places the point anew at another angle, still on the road, before the push outwards.
  ASSERT_TRUE(_InitCollision(&ci, &scene_, float(radius * std::cos(a)), float(radius * std::sin(a))));
  // The target is 5 units beyond the outer edge, reached in one move. The call returns false and
  // leaves the point at the wall.
  ci.vPos.x = float((params_.radius + params_.width + 5) * std::cos(a));
  ci.vPos.z = float((params_.radius + params_.width + 5) * std::sin(a));
  EXPECT_FALSE(_CollisionDetect(&ci));
  const double stopped = std::hypot(ci.vPos.x, ci.vPos.z);
  EXPECT_NEAR(stopped, params_.radius + params_.width, 0.1);
  EXPECT_EQ(ci.iSurface, fixtures::kCircuitKerb);
  // The dot product with the outward direction is -1 for a normal pointing straight in, so below
  // -0.9 means within about 26 degrees of that.
  EXPECT_LT(ci.vNormal.x * std::cos(a) + ci.vNormal.z * std::sin(a), -0.9);  // facing back in
}

}  // namespace
