#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/world/scene/model_group.h"
#include "engine/world/track/static_scene.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

class ModelGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params_.segments = 32;
    circuit_ = fixtures::GenerateCircuit(params_);
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", fixtures::WriteMap(circuit_.grid));
  }
  CModelGroupObject* Load() {
    auto* g = new CModelGroupObject(&groups_);
    EXPECT_TRUE(g->LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 1, -1));
    return g;
  }
  void TearDown() override {
    while (groups_) delete groups_;
  }

  fixtures::CircuitParams params_;
  fixtures::Circuit circuit_;
  fixtures::TempDir dir_;
  CModelGroupObject* groups_ = nullptr;
};

TEST_F(ModelGroupTest, GeometryOnlyTrackHasHandlesAndGround) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(g->Handles().size(), s->dwGroupCount + 1);
  EXPECT_EQ(g->Handles().back()->pData, nullptr);  // the terminator
  EXPECT_EQ(g->Handles()[0]->pGroup, g);
  EXPECT_EQ(g->Handles()[0]->iUserValue, 0);
  // On the road at the ring's radius, angle 0: the hill height there is 0.
  const float box[6] = {params_.radius - 1.0f, -10.0f, -1.0f, params_.radius + 1.0f, 10.0f, 1.0f};
  stGroundRecord ground;
  ASSERT_TRUE(g->GroundAt(&ground, box));
  EXPECT_NEAR(ground.afPosition[0], params_.radius, 1e-4f);
  EXPECT_NEAR(ground.afPosition[1], 0.0f, 0.05f);
  EXPECT_GT(ground.afNormal[1], 0.9f);
  EXPECT_EQ(ground.adwRest[0], 0u);
  const float middle[6] = {-1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f};  // the infield has no polygons
  EXPECT_FALSE(g->GroundAt(&ground, middle));
  // Flags of 0 or more ask for materials, which this group cannot link yet.
  CModelGroupObject other(&groups_);
  EXPECT_FALSE(other.LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 1, 0));
  EXPECT_FALSE(other.LoadTrack("Gfx\\Tracks\\None\\None", 3, 1, -1));
}

TEST_F(ModelGroupTest, FindObjectByTrackObjectCodeIdAndFlags) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  stTrackGroup& second = s->pGroups[1];
  stTrackObject* member = second.ppEntries[0];
  member->dwCode = 0xC0DE1234u;  // held by no group and no other track object
  stTrackObject* found = nullptr;
  EXPECT_EQ(g->FindObject(1, std::int32_t(0xC0DE1234u), 0, &found), g->Handles()[1].get());
  EXPECT_EQ(found, member);
  EXPECT_EQ(g->FindObject(1, std::int32_t(0xC0DE1234u), 1, &found), nullptr);  // no further one
  EXPECT_EQ(g->FindObject(1, std::int32_t(s->pGroups[2].dwId), 0, nullptr), g->Handles()[2].get());
  // Mode 0 walks the handles; the cursor follows.
  EXPECT_EQ(g->FindObject(0, 0, 0, nullptr), g->Handles()[0].get());
  EXPECT_EQ(g->FindObject(0, 0, 1, nullptr), g->Handles()[1].get());
  // Mode 2 by flags, through the track objects when asked for one.
  member->dwFlags |= 0x4000000u;
  found = nullptr;
  EXPECT_EQ(g->FindObject(2, 0x4000000, 0, &found), g->Handles()[1].get());
  EXPECT_EQ(found, member);
  EXPECT_EQ(g->FindObject(7, 0, 0, nullptr), nullptr);
  // The kind-2 handle answers for its group.
  EXPECT_EQ(g->Handles()[2]->GetId(nullptr), std::int32_t(s->pGroups[2].dwId));
}

TEST_F(ModelGroupTest, GroupInfoAndNeighbours) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  static const float table[] = {50.0f, 100.0f, 0.0f};
  const stGroupInfoRequest r{4, reinterpret_cast<std::intptr_t>(table), 0};
  EXPECT_EQ(g->SetGroupInfo(&r), 1);
  for (std::uint32_t i = 0; i < s->dwGroupCount; ++i) EXPECT_EQ(s->pGroups[i].pLodTable, table);
  std::int32_t info[3];
  g->GetGroupInfo(info);
  EXPECT_EQ(info[1], std::int32_t(reinterpret_cast<std::intptr_t>(table)));
  std::vector<CWorldObject*> near(s->dwGroupCount + 1);
  const std::int32_t n = g->ObjectsNear(params_.radius, 0.0f, 0.0f, 0.0f, near.data());
  ASSERT_GT(n, 0);
  bool holds_first = false;
  for (std::int32_t i = 0; i < n; ++i) holds_first |= near[std::size_t(i)] == g->Handles()[0].get();
  EXPECT_TRUE(holds_first);  // the first stretch starts at angle 0
  EXPECT_EQ(g->ObjectsNear(1e6f, 0.0f, 1e6f, 0.0f, near.data()), 0);
  float o[4], lo[4], hi[3];
  ASSERT_TRUE(g->GetBounds(o, lo, hi));
  EXPECT_LT(lo[0], -params_.radius);
  EXPECT_GT(hi[2], params_.radius);
}

TEST(AdjustColour, ChannelsMoveAboutThePivotAndStayBytes) {
  struct Case {
    std::uint32_t in;
    float pivot, base;
    std::uint32_t want;
  } cases[] = {
      {0xFF804000u, 0.0f, 0.0f, 0x804000u},  // pivot 0 base 0: unchanged, top byte cleared
      // Red 1.0 above pivot 0.5: d 0.5, 0.25^0.5 = 0.5 -> 1 - 0.25 = 0.75 -> 191.
      // Blue 0 below: d -0.5, e 0.5 -> 0 + 0.25 = 0.25 -> 63.
      {0x00FF0000u, 0.5f, 0.25f, 0xBF3F3Fu},
      {0x00000000u, 1.0f, 4.0f, 0x00FFFFFFu},  // 0 - 4 x (-1) = 4: held at 255
      {0x00FFFFFFu, -1.0f, 4.0f, 0x00000000u},  // 1 - 4^2 x 2 < 0: held at 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdjustColour(c.in, c.pivot, c.base), c.want) << std::hex << c.in << " " << c.pivot;
}

TEST_F(ModelGroupTest, KeptColoursStartFromTheTrackAndRebuildRestoresThem) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  s->pColour[0] = 0x00808080u;
  const std::vector<std::uint32_t> before(s->pColour, s->pColour + s->dwVertexCount);
  ASSERT_TRUE(g->AdjustVertexColours(0.5f, 0.25f, 1));
  const std::uint32_t first = s->pColour[0];
  ASSERT_TRUE(g->AdjustVertexColours(0.2f, 0.5f, 1));
  EXPECT_EQ(s->pColour[0], AdjustColour(before[0], 0.2f, 0.5f));  // from the original
  EXPECT_NE(s->pColour[0], first);
  EXPECT_TRUE(g->HasSavedColours());
  ASSERT_TRUE(g->RebuildNormals());
  EXPECT_FALSE(g->HasSavedColours());
  // Unsharing may add vertices; the first ones keep their order and colours.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s->pColour[i] & 0xFFFFFFu, before[i] & 0xFFFFFFu) << i;
  // Without keep the colours move from where they are.
  ASSERT_TRUE(g->AdjustVertexColours(0.5f, 0.25f, 0));
  const std::uint32_t once = s->pColour[0];
  ASSERT_TRUE(g->AdjustVertexColours(0.5f, 0.25f, 0));
  EXPECT_EQ(s->pColour[0], AdjustColour(once, 0.5f, 0.25f));
}

}  // namespace
