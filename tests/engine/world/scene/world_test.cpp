#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/models/model/name_code.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

constexpr const char* kProps = "Gfx\\Props\\Props";

// A world over a data root holding the library "Gfx/Props/Props": CONE and POST share id 7,
// BARREL is id 9; three materials.
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteLibrary({"CONE", "POST", "BARREL"}, 3);
    dir_.WriteFile("Gfx/Props/CONE.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
    dir_.WriteFile("Gfx/Props/POST.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
    dir_.WriteFile("Gfx/Props/BARREL.rml", fixtures::WriteRml(fixtures::QuadRml(9)));
  }
  void WriteLibrary(const std::vector<std::string>& names, std::int64_t materials) {
    dir_.WriteFile("Gfx/Props/Props.lst", fixtures::WriteLst(names));
    dir_.WriteFile("Gfx/Props/Props.mtn", fixtures::WriteMtn({"ROAD", "GRASS", "KERB"}, materials));
  }
  CWorldObjectHandle* Load(const char* name, std::uint8_t report = 0) {
    return static_cast<CWorldObjectHandle*>(world_.LoadObject(name, kProps, 0, report));
  }
  std::size_t LibraryCount() const {
    std::size_t n = 0;
    for (stObjectLibrary* l = world_.Libraries(); l; l = l->pNext) ++n;
    return n;
  }

  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
  render_context context_;
  CWorldScene world_{nullptr, &context_, nullptr};
};

TEST_F(WorldTest, SameIdSharesGeometryAndTheSecondLoadReadsOnlyTheHead) {
  CWorldObjectHandle* a = Load("cone");  // names match case-insensitively
  ASSERT_NE(a, nullptr);
  // Only the magic and the id are left: a second model of id 7 must not need more.
  dir_.WriteFile("Gfx/Props/POST.rml", fixtures::WriteRml(fixtures::QuadRml(7)).substr(0, 10));
  CWorldObjectHandle* b = Load("POST");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->Rigid(), b->Rigid());
  EXPECT_EQ(a->Rigid()->geometry, b->Rigid()->geometry);
  EXPECT_EQ(b->Rigid()->root.pOwner, b->Rigid());
  EXPECT_EQ(a->pLibrary, b->pLibrary);
  EXPECT_EQ(LibraryCount(), 1u);
  stObjectLibrary* lib = a->pLibrary;
  EXPECT_EQ(lib->iListCount, 3);
  // The copy goes before the model it came from.
  ASSERT_EQ(lib->rigidModels.size(), 2u);
  EXPECT_EQ(lib->rigidModels[0], b->Rigid());
  ASSERT_EQ(lib->materialCodes.size(), 3u);
  EXPECT_EQ(lib->materialCodes[1], std::uint32_t(NameToCode("GRASS")));
  EXPECT_EQ(world_.GetObjectCount(), 2);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(WorldTest, FailedLoadsLeaveTheWorldAsItWas) {
  struct Case {
    const char* what;
    const char* name;
    std::string rml;  // written as CONE.rml unless empty
    std::int64_t materials;
    const char* caption;  // of the one box, null for none
    const char* text;
  };
  const std::string good = fixtures::WriteRml(fixtures::QuadRml(7));
  std::string bad_magic = good;
  bad_magic[3] = 'X';
  const std::vector<Case> cases = {
      {"not listed", "WHEEL", "", 3, nullptr, nullptr},
      {"listed, no file", "BARREL", "", 3, nullptr, nullptr},
      {"wrong magic", "CONE", bad_magic, 3, "Rigid Model error", "Missmatch magic number!"},
      {"truncated", "CONE", good.substr(0, good.size() - 5), 3, "Rigid Model error", nullptr},
      {"material names cut short", "CONE", good, 5, "Rigid Model error", "Missmatch material number!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLibrary({"CONE", "POST", "BARREL"}, c.materials);
    if (std::string(c.name) == "BARREL") std::remove((dir_.Path() + "/Gfx/Props/BARREL.rml").c_str());
    dir_.WriteFile("Gfx/Props/CONE.rml", c.rml.empty() ? good : c.rml);
    boxes_.Clear();
    EXPECT_EQ(Load(c.name), nullptr);
    EXPECT_EQ(world_.GetObjectCount(), 0);
    EXPECT_EQ(world_.Libraries(), nullptr);
    ASSERT_EQ(boxes_.Calls().size(), c.caption ? 1u : 0u);
    if (!c.caption) continue;
    EXPECT_EQ(boxes_.Calls()[0].caption, c.caption);
    if (c.text) {
      EXPECT_EQ(boxes_.Calls()[0].text, c.text);
    }
  }
  // With report set a failure names the object.
  boxes_.Clear();
  EXPECT_EQ(Load("WHEEL", 1), nullptr);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "D3D Error Message");
  EXPECT_NE(boxes_.Calls()[0].text.find("WHEEL"), std::string::npos);
  EXPECT_EQ(world_.LoadObject(nullptr, kProps, 0, 1), nullptr);
  EXPECT_EQ(world_.LoadObject("CONE", nullptr, 0, 1), nullptr);
}

TEST_F(WorldTest, DestroyModeOneKeepsTheLibraryModeZeroTakesItsHandles) {
  CWorldObjectHandle* a = Load("CONE");
  CWorldObjectHandle* b = Load("BARREL");
  ASSERT_TRUE(a && b);
  stObjectLibrary* lib = a->pLibrary;
  world_.DestroyObject(a, 1);
  EXPECT_EQ(world_.GetObjectCount(), 1);
  EXPECT_EQ(world_.Libraries(), lib);
  ASSERT_EQ(lib->rigidModels.size(), 1u);
  EXPECT_EQ(lib->rigidModels[0], b->Rigid());

  CWorldObjectHandle* c = Load("CONE");
  ASSERT_NE(c, nullptr);
  world_.DestroyObject(c, 0);
  EXPECT_EQ(world_.GetObjectCount(), 0);
  EXPECT_EQ(world_.Libraries(), nullptr);
}

TEST_F(WorldTest, FindObjectWalksTheTableInOrder) {
  CWorldObject* a = Load("CONE");
  CWorldObject* b = Load("BARREL");
  CWorldObject* c = Load("POST");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(world_.FindObject(0, 0, 0, nullptr), a);
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), b);
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), c);
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), nullptr);
  // By id: the two models of id 7, then none.
  EXPECT_EQ(world_.FindObject(1, 7, 0, nullptr), a);
  EXPECT_EQ(world_.FindObject(1, 7, 1, nullptr), c);
  EXPECT_EQ(world_.FindObject(1, 7, 1, nullptr), nullptr);
  EXPECT_EQ(world_.FindObject(1, 9, 0, nullptr), b);
  EXPECT_EQ(world_.FindObject(2, 0, 0, nullptr), nullptr);  // no animated models
  EXPECT_EQ(world_.FindObject(3, 0, 0, nullptr), nullptr);
  // Destroying a handle keeps the table packed in creation order.
  world_.DestroyObject(b, 1);
  EXPECT_EQ(world_.Handles(), (std::vector<CWorldObjectHandle*>{static_cast<CWorldObjectHandle*>(a),
                                                                 static_cast<CWorldObjectHandle*>(c)}));
}

TEST_F(WorldTest, SunLightReplacesTheOldSun) {
  const float colour[3] = {0.25f, 0.5f, 1.0f};
  const float direction[4] = {3.0f, 0.0f, 4.0f, 9.0f};
  CWorldObjectHandle* first = static_cast<CWorldObjectHandle*>(world_.SetSunLight(0, 0.8f, colour, direction));
  ASSERT_NE(first, nullptr);
  auto* sun = static_cast<CWorldObjectHandle*>(world_.SetSunLight(0, 0.7f, colour, direction));
  ASSERT_NE(sun, nullptr);
  ASSERT_EQ(world_.GetObjectCount(), 1);
  EXPECT_EQ(world_.Handles()[0], sun);
  EXPECT_EQ(sun->iKind, kKindSun);
  // 1 / (5 + 0.001)
  EXPECT_FLOAT_EQ(sun->Sun()->direction.x, 3.0f / 5.001f);
  EXPECT_FLOAT_EQ(sun->Sun()->direction.z, 4.0f / 5.001f);
  EXPECT_EQ(sun->Sun()->direction.w, 0.0f);
  EXPECT_EQ(sun->Sun()->afColour[2], 1.0f);
  EXPECT_EQ(context_.sun_intensity[0], 0.7f);
  EXPECT_EQ(context_.sun_intensity[1], 0.7f);
  EXPECT_EQ(LibraryCount(), 1u);  // the old sun's library went with it
  EXPECT_EQ(world_.SetSunLight(1, 0.1f, colour, direction), nullptr);
  EXPECT_EQ(world_.Handles()[0], sun);
  EXPECT_EQ(context_.sun_intensity[0], 0.7f);
}

TEST_F(WorldTest, QuadsShareTheirPictureLibrary) {
  auto* a = static_cast<CWorldObjectHandle*>(world_.CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.tga"));
  auto* b = static_cast<CWorldObjectHandle*>(world_.CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.TGA"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->iKind, kKindQuad);
  EXPECT_EQ(a->pLibrary, b->pLibrary);
  EXPECT_STREQ(a->pLibrary->szName, "Gfx\\Bikes\\Moto\\Shadow");
  EXPECT_EQ(a->Quad()->pLibrary, a->pLibrary);
  world_.DestroyObject(b, 1);
  world_.DestroyObject(a, 1);
  EXPECT_EQ(world_.Libraries(), nullptr);
}

TEST_F(WorldTest, CamerasGoToTheHeadAndUnlink) {
  CCamera* a = world_.CreateCamera();
  CCamera* b = world_.CreateCamera();
  EXPECT_EQ(static_cast<CCamera*>(world_.Cameras()), b);
  world_.DestroyCamera(b);
  EXPECT_EQ(static_cast<CCamera*>(world_.Cameras()), a);
  world_.DestroyCamera(a);
  EXPECT_EQ(world_.Cameras(), nullptr);
}

TEST_F(WorldTest, TextureTimeReachesTheRenderContext) {
  world_.SetTextureTime(2.5f);
  EXPECT_EQ(world_.GetTextureTime(), 2.5f);
  EXPECT_EQ(context_.texture_time, 2.5f);
  // Paths live in animation libraries; none are loaded.
  float p[4] = {};
  EXPECT_FALSE(world_.GetPathPoint("SPLINE", 1.0f, p, 1));
  EXPECT_EQ(world_.GetPathLength("SPLINE", 1), 0.0f);
}

class WorldTrackTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    params_.segments = 32;
    circuit_ = fixtures::GenerateCircuit(params_);
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", fixtures::WriteMap(circuit_.grid));
  }
  fixtures::CircuitParams params_;
  fixtures::Circuit circuit_;
};

TEST_F(WorldTrackTest, TrackBringsItsSkidSetsAndAFailedOneLeavesNothing) {
  CModelGroup* g = world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(world_.GetFirstGroup(), g);
  const CVisMap* grid = g->GetStaticScene()->pVisMap.get();
  for (CSkidMarks* s : {world_.GetSkidMarks(), world_.GetRaceLine()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->iCapacity, CWorldScene::kSkidCapacity);
    EXPECT_EQ(s->pGrid, grid);
  }
  EXPECT_NE(world_.GetSkidMarks(), world_.GetRaceLine());
  world_.DestroyGroup(g);
  EXPECT_EQ(world_.GetFirstGroup(), nullptr);
  EXPECT_EQ(world_.GetSkidMarks(), nullptr);  // they lay on its grid

  // A track whose grid is missing, and a path with no track at all.
  dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", "");
  EXPECT_EQ(world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1), nullptr);
  EXPECT_EQ(world_.LoadTrack("Gfx\\Tracks\\None\\None", nullptr, -1), nullptr);
  EXPECT_EQ(world_.GetFirstGroup(), nullptr);
  EXPECT_EQ(world_.GetSkidMarks(), nullptr);
  EXPECT_EQ(world_.GetRaceLine(), nullptr);
}

TEST_F(WorldTrackTest, TracksideGridLoadsItsModelsThroughTheWorld) {
  // Two objects of kind 1 at the first track object's centre share one model library.
  const char* model = TracksideModelName(1);
  ASSERT_NE(model, nullptr);
  for (int i = 0; i < 2; ++i) {
    fixtures::TrkObject o = circuit_.track.objects.at(0);
    o.flags = (o.flags & ~0xF0000u) | (1u << 16);
    circuit_.track.objects.push_back(o);
  }
  dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
  dir_.WriteFile("Gfx/Tracks/Ring/OggCol.lst", fixtures::WriteLst({model}));
  dir_.WriteFile(std::string("Gfx/Tracks/Ring/") + model + ".rml", fixtures::WriteRml(fixtures::QuadRml(3)));
  ASSERT_NE(world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1), nullptr);
  CColObjectGrid* grid = world_.CreateTracksideObjects();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetCount(), 2);
  ASSERT_EQ(world_.GetObjectCount(), 2);
  EXPECT_EQ(world_.Handles()[0]->pLibrary, world_.Handles()[1]->pLibrary);
  EXPECT_EQ(world_.Handles()[0]->Rigid()->geometry, world_.Handles()[1]->Rigid()->geometry);
  EXPECT_STREQ(world_.Handles()[0]->pLibrary->szName, "Gfx\\Tracks\\Ring\\OggCol");
  world_.DestroyTracksideObjects(grid);
  world_.DestroyTracksideObjects(nullptr);
}

}  // namespace
