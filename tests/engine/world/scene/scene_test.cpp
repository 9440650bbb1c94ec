/*
 * Checks that a scene loads its map, models, materials and animations, binds the placed records to
 * models by key, and answers box, reference-list and visible-list queries. Most tests share one
 * layout whose expected names follow from each object's cell, its depth and its model flags. The
 * queries read the global render context, so the fixtures install their own and put the old one
 * back. Loads that cannot go on end the process and are therefore run as death tests.
 */
#include "engine/world/scene/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/models/geometry/camera.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/world/render_context.h"
#include "tests/engine/display/d3d_draw/draw_fixture.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/scene_writer.h"

namespace {

using namespace fixtures;

// Cells of 10 x 10 on a 4 x 4 grid. The camera stands at (15, 5, 38) in cell (1, 3) and looks
// along -z; that cell sees only cell (1, 2).
//   front    (15, 0, 15)   cell (1, 1)  in view
//   seen     (15, 0, 25)   cell (1, 2)  in view
//   flagged  (12, 0, 25)   cell (1, 2)  in view, model flag 0x8000
//   switched (18, 0, 25)   cell (1, 2)  in view, model flag 0x80000000
//   behind   (15, 0, 39.5) cell (1, 3)  behind the near plane
//   side     (35, 0, 35)   cell (3, 3)  outside the side planes
//   distant  (15, 0, 5)    cell (1, 0)  past the far depth (30)
//   sky      (15, 0, 15)   not placed, radius 400001
const char* const kPlaced[] = {"front", "seen", "flagged", "switched", "behind", "side", "distant"};

SceneFiles Sample() {
  SceneFiles s = EmptyScene(4, 4);
  struct At {
    const char* name;
    float x, z;
    std::uint32_t cx, cz;
  };
  const At at[] = {{"front", 15, 15, 1, 1},   {"seen", 15, 25, 1, 2},   {"flagged", 12, 25, 1, 2},
                   {"switched", 18, 25, 1, 2}, {"behind", 15, 39.5f, 1, 3}, {"side", 35, 35, 3, 3},
                   {"distant", 15, 5, 1, 0}};
  for (const At& a : at) {
    // An object needs two entries under one name: the model, which carries the position, and a
    // record in its cell's list 0, which loading binds to that model.
    s.models.models.push_back(PlacedModel(a.name, {a.x, 0.0f, a.z}, 1.0f));
    SceneCell(s, a.cx, a.cz).lists[0].push_back(PlacedRecord(a.name));
  }
  // Has no record in a cell, so RefList cannot find it while VisList, which walks the models, can.
  s.models.models.push_back(PlacedModel("sky", {15, 0, 15}, 400001.0f));
  // The entry puts z 2 before x 1 and so names cell (1, 2).
  SceneCell(s, 1, 3).visible = {{0, 2, 1}};
  // Names no model, to test a record that stays unbound. It is in list 2, and placed_object_count
  // does not include it.
  SceneCell(s, 0, 0).lists[2].push_back(PlacedRecord("nothing"));
  return s;
}

class SceneTest : public ::testing::Test {
 protected:
  TempDir dir_;
  render_context rc_;
  // Taken when the fixture is built, before SetUp replaces the global pointer, so TearDown can
  // restore it.
  render_context* saved_ = current_render_context;
  camera cam_;
  viewport vp_{nullptr, 0, 0, &cam_, 0, 0, 640, 480};
  scene scene_;

  void SetUp() override {
    current_render_context = &rc_;
    rc_.mode = kModeHardware;
    // With the cell pass on, a query looks at what the camera's cell can see. Tests that want the
    // plain frustum box switch it off.
    rc_.cell_pass = 1;
    rc_.flagged_objects = 0;
    Aim(15, 5, 38, 30);
  }
  void TearDown() override { current_render_context = saved_; }

  // The scene type also decides how the material library is written, since hardware scenes read
  // .MTT and software scenes .MTP.
  void Load(const SceneFiles& files, std::int32_t type = kSceneSoftware) {
    WriteScene(dir_, "gfx/Ring", files, type == kSceneHardware);
    ASSERT_TRUE(scene_.load("Gfx\\Ring", type, 0, 0));
  }
  // Looking along -z from (x, y, z); far = -depth, near -1.
  void Aim(float x, float y, float z, float depth) {
    cam_.mode = kCameraEuler;
    cam_.position = {x, y, z, 0.0f};
    cam_.angles = {0.0f, 0.0f, 0.0f, 0.0f};
    cam_.base_depth = depth;
    // 1.0471976 is 60 degrees, so the side planes stand 30 degrees from the view direction.
    cam_.set_fov(1.0471976f);
    cam_.update();
    // The frustum is built last because it takes the half angle from the camera. It does not
    // follow the camera by itself, so a new viewpoint needs a whole call of Aim.
    build_frustum_plane(vp_.frust, cam_.half_angle, -1.0f, -depth, depth);
  }
  // The pointer is into the loaded scene and not const, so tests set and clear flags through it.
  ml_modelinfo* Model(const std::string& name) const {
    return scene_.models.front()->find_model(FixtureNameCode(name));
  }
  std::vector<std::string> RefList(std::size_t room = 64) {
    std::vector<stPlacedObject*> out(room);
    // The result points one past the last entry written. The names are kept in that order, which
    // the tests compare.
    stPlacedObject** end = scene_.get_ref_list(out.data(), room, vp_);
    std::vector<std::string> names;
    for (stPlacedObject** p = out.data(); p != end; ++p) names.push_back((*p)->pInstance->key.szName);
    return names;
  }
  std::set<std::string> VisList(std::size_t room, const scene* chain, std::int32_t mode = 2) {
    // Filled with a non-null value so that the null at the end must have been written by
    // get_vis_list. That null needs a place too, so room has to be at least the number of hits
    // plus one.
    std::vector<ml_modelinfo*> out(room, reinterpret_cast<ml_modelinfo*>(1));
    ml_modelinfo** end = scene::get_vis_list(out.data(), room, chain, scene_.models.front()->models, mode, vp_);
    EXPECT_EQ(*end, nullptr);
    // A set, because the order of the visible list is not part of the tests.
    std::set<std::string> names;
    for (ml_modelinfo** p = out.data(); p != end; ++p) names.insert((*p)->key.szName);
    return names;
  }
};

TEST_F(SceneTest, LoadBindsEveryPlacedObjectToItsModelAndTheModelsToTheMaterials) {
  Load(Sample());
  ASSERT_EQ(scene_.models.size(), 1u);
  ASSERT_EQ(scene_.materials.size(), 1u);
  ASSERT_EQ(scene_.animations.size(), 1u);
  // The seven placed objects and the sky.
  EXPECT_EQ(scene_.models.front()->model_count, 8);
  for (const char* name : kPlaced) {
    const ml_modelinfo* m = Model(name);
    ASSERT_NE(m, nullptr) << name;
    bool found = false;
    // Looks through list 0 of all 16 cells for a record bound to this model.
    for (std::uint32_t x = 0; x < 4; ++x)
      for (std::uint32_t z = 0; z < 4; ++z)
        for (const stPlacedObject* o = scene_.get_cell(x, 0, z)->Head(0); o; o = o->pNext) found |= o->pInstance == m;
    EXPECT_TRUE(found) << name;
    std::int32_t n = 0;
    ml_matslot* slots = m->objects->slot_table(&n);
    ASSERT_EQ(n, 1);
    EXPECT_NE(slots[0].material, nullptr) << name;
  }
  // A record whose key names no model stays unbound; the other lists are linked too.
  EXPECT_EQ(scene_.get_cell(0, 0, 0)->lists[2][0]->pInstance, nullptr);
  // The map has a single level, so a level of 5 is brought back to 0 and does not fail.
  EXPECT_EQ(scene_.get_cell(1, 5, 2), scene_.get_cell(1, 0, 2));
  // Cells are 10 units wide: x 15 falls in column 1 and z 38 in row 3.
  EXPECT_EQ(scene_.cell_at(15.0f, 3.0f, 38.0f), scene_.get_cell(1, 0, 3));
  EXPECT_EQ(scene_.placed_object_count(), 7u);
  // Afterwards the scene must answer like an empty one, with null for a cell and not a pointer
  // into freed memory.
  scene_.free();
  EXPECT_TRUE(scene_.models.empty());
  EXPECT_EQ(scene_.get_cell(0, 0, 0), nullptr);
}

TEST_F(SceneTest, HardwareScenesReadTheirMaterialsFromMtt) {
  Load(Sample(), kSceneHardware);
  EXPECT_EQ(scene_.materials.front()->material_count, 1);
}

TEST_F(SceneTest, MapWithoutLevelsLoadsAndAnswersNothing) {
  SceneFiles s = Sample();
  // The models stay, but the records that place them were in the cells, so nothing is placed any
  // more.
  s.map.levels.clear();
  Load(s);
  EXPECT_EQ(scene_.get_cell(0, 0, 0), nullptr);
  EXPECT_EQ(scene_.cell_at(15.0f, 5.0f, 38.0f), nullptr);
  EXPECT_TRUE(RefList().empty());
  EXPECT_EQ(scene_.placed_object_count(), 0u);
}

TEST_F(SceneTest, CameraAlignedModelWithLowerLevelsIsReportedAndLoadingGoesOn) {
  SceneFiles s = Sample();
  MdlModel sprite = PlacedModel("sprite", {5, 0, 5}, 1.0f);
  // Subtype 2 makes the mesh camera-aligned, and the copied level below gives it the second level
  // that such a model may not have.
  sprite.levels[0].objects[0].mesh.subtype = 2;
  sprite.levels.push_back(sprite.levels[0]);
  sprite.levels[1].name = "sprite_low";
  s.models.models.push_back(sprite);
  // Has to exist before Load, which raises the box.
  MessageBoxRecorder boxes;
  Load(s);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "ZRT sprite error");
  EXPECT_EQ(boxes.Calls()[0].text, "hrc : sprite");
  EXPECT_NE(Model("sprite"), nullptr);
}

using SceneDeathTest = SceneTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. In the threadsafe style
// the child process starts the test again from its beginning, so the files written before an
// EXPECT_EXIT are written there too.
TEST_F(SceneDeathTest, FatalLoadsEndTheProcessWithTheirMessageAndCode) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const SceneFiles s = Sample();
  WriteScene(dir_, "gfx/Ring", s, false);
  // 3 is neither of the two scene types, and that alone ends the process although the files are in
  // order.
  EXPECT_EXIT(scene_.load("Gfx\\Ring", 3, 0, 0), ::testing::ExitedWithCode(1), "load");
  // The files were written for software, so there is no .MTT library for a hardware load to open.
  EXPECT_EXIT(scene_.load("Gfx\\Ring", kSceneHardware, 0, 0), ::testing::ExitedWithCode(1), "File open error");
  WriteScene(dir_, "gfx/NoMap", s, false);
  std::remove("gfx/NoMap.MAP");
  EXPECT_EXIT(scene_.load("Gfx\\NoMap", kSceneSoftware, 0, 0), ::testing::ExitedWithCode(1),
              "SCENE:: File open error!");
  WriteScene(dir_, "gfx/NoMdl", s, false);
  std::remove("gfx/NoMdl.MDL");
  EXPECT_EXIT(scene_.load("Gfx\\NoMdl", kSceneSoftware, 0, 0), ::testing::ExitedWithCode(1), "File open error");
  WriteScene(dir_, "gfx/Cut", s, false);
  const std::string map = dir_.ReadFile("gfx/Cut.MAP");
  // Five bytes off the end leave a map that opens but stops short of what it announces.
  dir_.WriteFile("gfx/Cut.MAP", map.substr(0, map.size() - 5));
  EXPECT_EXIT(scene_.load("Gfx\\Cut", kSceneSoftware, 0, 0), ::testing::ExitedWithCode(1), "Corrupt file");
  EXPECT_EXIT(SpriteMapOutOfMemory("QV_cObjList:Load"), ::testing::ExitedWithCode(1), "QV_cObjList:Load");
}

TEST_F(SceneTest, BoxQueryHitsThePlacedModelUnderTheSegment) {
  Load(Sample());
  ml_ray_hit hit{};
  // The segment runs straight down from y 5 to y -5 and meets the model at height 0, halfway
  // along.
  const ml_ray down{{15.0f, 5.0f, 15.2f}, 0.0f, {15.0f, -5.0f, 15.2f}};
  ASSERT_EQ(scene_.box_query(&hit, &down, 0), 1);
  EXPECT_EQ(hit.model, Model("front"));
  EXPECT_NEAR(hit.point.y, 0.0f, 1e-5f);
  // Runs down through cell (0, 0), where no bound model stands.
  const ml_ray empty{{5.0f, 5.0f, 5.0f}, 0.0f, {5.0f, -5.0f, 5.0f}};
  EXPECT_EQ(scene_.box_query(&hit, &empty, 0), 0);
  // A box reaching out of the scene in x is not asked.
  const ml_ray outside{{-1.0f, 5.0f, 15.2f}, 0.0f, {15.0f, -5.0f, 15.2f}};
  EXPECT_EQ(scene_.box_query(&hit, &outside, 0), 0);
}

TEST_F(SceneTest, RefListWalksTheFrustumBoxWithoutCellPass) {
  Load(Sample());
  rc_.cell_pass = 0;
  // "distant" lies 38 - 5 = 33 ahead, past the far depth of 30 even with its radius of 1. Rows are
  // walked from low z upwards, which puts "front" before the objects of cell (1, 2).
  EXPECT_EQ(RefList(), (std::vector<std::string>{"front", "seen", "flagged", "switched"}));
  EXPECT_EQ(g_sceneStats.iCellsTested, 16);  // x 0..3 by z 0..3
  EXPECT_EQ(Model("seen")->flags & kSceneCellPassed, 0u);
  // Both objects were listed a moment ago, so the flags alone take them out. Each has its own
  // switch: kSceneFlagged waits for rc_.flagged_objects and kSceneViewSwitched for a nonzero
  // vp_.user_a.
  Model("flagged")->flags |= kSceneFlagged;
  Model("switched")->flags |= kSceneViewSwitched;
  EXPECT_EQ(RefList(), (std::vector<std::string>{"front", "seen"}));
  rc_.flagged_objects = 1;
  EXPECT_EQ(RefList(), (std::vector<std::string>{"front", "seen", "flagged"}));
  vp_.user_a = 1;
  EXPECT_EQ(RefList(), (std::vector<std::string>{"front", "seen", "flagged", "switched"}));
}

TEST_F(SceneTest, RefListVisitsTheCameraCellsVisibleCellsAndMarksTheirObjects) {
  Load(Sample());
  // "front" is inside the frustum, but its cell (1, 1) is not among those seen from the camera's
  // cell, so it is never tested.
  EXPECT_EQ(RefList(), (std::vector<std::string>{"seen", "flagged", "switched"}));
  EXPECT_EQ(g_sceneStats.iCellsTested, 1);
  // The mark is set on objects reached through the cell pass; the walk over the frustum box leaves
  // it clear.
  EXPECT_NE(Model("seen")->flags & kSceneCellPassed, 0u);
  EXPECT_EQ(Model("front")->flags & kSceneCellPassed, 0u);
  // From a cell without visible cells the box is walked (rows 0 to 2 lie in the far box).
  Aim(15, 5, 28, 30);
  // From z 28 "distant" is 23 ahead and so within the depth of 30.
  EXPECT_EQ(RefList(), (std::vector<std::string>{"distant", "front", "seen", "flagged", "switched"}));
}

TEST_F(SceneTest, ListsHoldEveryVisibleObjectOfTheScene) {
  Load(Sample());
  rc_.cell_pass = 0;
  rc_.flagged_objects = 1;
  vp_.user_a = 1;
  // A placed record is listed once at most, so the count of placed objects is always room enough;
  // this list has no closing null.
  EXPECT_EQ(RefList(scene_.placed_object_count()).size(), 4u);
  const std::size_t models = scene::instance_count(scene_.models.front()->models);
  EXPECT_EQ(models, 8u);
  // One more than the number of models, for the closing null. The five are the four objects in
  // view and the sky.
  EXPECT_EQ(VisList(models + 1, &scene_).size(), 5u);
}

TEST_F(SceneDeathTest, AFullListEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  Load(Sample());
  rc_.cell_pass = 0;
  // Four objects are in view and there is room for one. The parentheses are escaped because the
  // expected message is a regular expression.
  EXPECT_EXIT(RefList(1), ::testing::ExitedWithCode(1), "Number of objects too big! \\(SCN_MAX_OBJ_VIS\\)");
  EXPECT_EXIT(VisList(3, &scene_), ::testing::ExitedWithCode(1), "SCN_MAX_OBJ_VIS");
}

TEST_F(SceneTest, VisListKeepsActiveInstancesSeenFromTheCameraCell) {
  Load(Sample());
  // Stands for flags left over from an earlier frame: an instance that fails the cell test must
  // lose them.
  Model("front")->flags |= kSceneVisible | kSceneDrawn;
  Model("flagged")->flags &= ~kSceneActive;
  Model("switched")->flags |= kSceneHidden;
  // Cell (1, 2) only, and the sky, whose radius passes any cell test.
  EXPECT_EQ(VisList(16, &scene_), (std::set<std::string>{"seen", "sky"}));
  EXPECT_NE(Model("seen")->flags & kSceneVisible, 0u);
  EXPECT_EQ(Model("front")->flags & (kSceneVisible | kSceneDrawn), 0u);
  // No cell test without the cell pass, without a scene, or outside mode 2.
  const std::set<std::string> in_view{"front", "seen", "sky"};
  EXPECT_EQ(VisList(16, nullptr), in_view);
  EXPECT_EQ(VisList(16, &scene_, 4), in_view);
  rc_.cell_pass = 0;
  EXPECT_EQ(VisList(16, &scene_), in_view);
}

TEST_F(SceneTest, VisSphereTestUsesTheDepthRangeAndTheSideSlope) {
  SceneFiles s = EmptyScene(1, 1);
  // View depths from a camera at z 0: -0.5 is in front of near (-1) but its sphere reaches it.
  const struct {
    // A sphere counts as in when any part of it is in range: -30.5 + 1 = -29.5 is short of the far
    // depth -30, but -31.5 + 1 = -30.5 is not. At the near end 0.5 - 1 = -0.5 does not get to -1.
    const char* name;
    float x, z, r;
  } cases[] = {{"near_in", 0, -1.5f, 1.0f}, {"near_out", 0, 0.5f, 1.0f},  {"far_in", 0, -30.5f, 1.0f},
               {"far_out", 0, -31.5f, 1.0f}, {"side_in", 10, -17, 1.0f}, {"side_out", 12, -17, 1.0f}};
  // Sides: |x| - r < (z - r) (-tan 30 deg) = 10.39 at z -17: 9 passes, 11 does not.
  for (const auto& c : cases) s.models.models.push_back(PlacedModel(c.name, {c.x, 0.0f, c.z}, c.r));
  Load(s);
  Aim(0, 0, 0, 30);
  EXPECT_EQ(VisList(16, &scene_), (std::set<std::string>{"near_in", "far_in", "side_in"}));
}

class SceneTextureTest : public drawtest::DrawTest {
 protected:
  TempDir files_;
  render_context rc_;
  render_context* saved_ = current_render_context;
  void SetUp() override {
    DrawTest::SetUp();
    current_render_context = &rc_;
    rc_.mode = kModeHardware;
    // Textures are created through this global display, so it is pointed at the test's layer
    // before anything is loaded.
    mtr_lib::display = layer_.get();
  }
  void TearDown() override {
    // Put back before the base TearDown runs, so that the global does not keep pointing at the
    // layer when that is taken down.
    mtr_lib::display = &g_D3D;
    current_render_context = saved_;
    DrawTest::TearDown();
  }
  // The sample scene whose "stone" material has one 8 x 8 texture of the format.
  SceneFiles Textured(std::int32_t format) const {
    SceneFiles s = Sample();
    MtpPicture p;
    p.name = "stone";
    // 8 x 8 pixels of two bytes each.
    p.pixels.assign(8 * 8 * 2, 0x11);
    s.materials.pictures = {p};
    s.materials.materials[0].has_set = true;
    s.materials.materials[0].textures = {{"stone", 1, 8, 8, format, -1, 0, 0}};
    return s;
  }
};

TEST_F(SceneTextureTest, TexturesOfPlacedModelsMustLieInTheCacheRange) {
  WriteScene(files_, "gfx/Ok", Textured(1), true);
  {
    // The inner scope frees this scene before the one with the unsuitable format is loaded.
    scene s;
    ASSERT_TRUE(s.load("Gfx\\Ok", kSceneHardware, 0, 0));
  }
  WriteScene(files_, "gfx/Wide", Textured(10), true);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  scene s;
  // The layer's box recorder would swallow the message: boxes print again in the child.
  EXPECT_EXIT((platform::SetMessageBoxHook({}), s.load("Gfx\\Wide", kSceneHardware, 0, 0)),
              ::testing::ExitedWithCode(1), "Texture cache range error!");
  // Software scenes are not checked.
  files_.WriteFile("gfx/Wide.MTP", files_.ReadFile("gfx/Wide.MTT"));
  // The library is the same one under the software extension and the mode is still hardware, so it
  // is the scene's type that turns the range check off.
  rc_.mode = kModeHardware;
  EXPECT_TRUE(s.load("Gfx\\Wide", kSceneSoftware, 0, 0));
}

}  // namespace
