/*
 * Runs a CWorldScene against small library, model, scene, track and animation files that fixture
 * writers put into a temporary folder, then checks what comes back: handles, shared libraries,
 * message boxes and values in the render context. The WorldTest fixture holds the world and the
 * rigid library "Props"; the two fixtures derived from it call its SetUp first and then add a
 * circuit or an animated library. Several tests rewrite or remove files between loads, so the
 * order of writing, loading and destroying is part of what they check. Handles are borrowed from
 * the world and end with the object, library or group they belong to.
 */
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
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/models/model/mtr_lib.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/scene_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"
#include "tests/fixtures/world_writer.h"

namespace {

// Passes the engine's own NameToCode to the fixture, so the codes written into the ".mtp" can be
// compared with those the tests compute from the same names.
std::vector<fixtures::NamedMaterial> Named(const std::vector<std::string>& names) {
  return fixtures::MaterialsNamed(names, -1, NameToCode);
}

constexpr const char* kProps = "Gfx\\Props\\Props";

// A world over a data root holding the library "Gfx/Props/Props": CONE and POST share id 7,
// BARREL is id 9; three materials, named in the ".mtn" and held by the software ".mtp".
class WorldTest : public ::testing::Test {
 protected:
  // Nothing is loaded here. A test can still replace any of these files before its first load and
  // have the world read the new version.
  void SetUp() override {
    WriteLibrary({"CONE", "POST", "BARREL"}, 3);
    dir_.WriteFile("Gfx/Props/CONE.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
    dir_.WriteFile("Gfx/Props/POST.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
    dir_.WriteFile("Gfx/Props/BARREL.rml", fixtures::WriteRml(fixtures::QuadRml(9)));
  }
  // The count goes to the ".mtn" writer apart from the three names, so a test can make them
  // disagree: 3 is consistent, 5 announces more names than follow. The ".mtp" lists the same
  // materials in another order, which makes a lookup by position give the wrong material.
  void WriteLibrary(const std::vector<std::string>& names, std::int64_t materials) {
    dir_.WriteFile("Gfx/Props/Props.lst", fixtures::WriteLst(names));
    dir_.WriteFile("Gfx/Props/Props.mtn", fixtures::WriteMtn({"ROAD", "GRASS", "KERB"}, materials));
    dir_.WriteFile("Gfx/Props/Props.mtp", fixtures::WriteMtp(fixtures::NamedMaterials(Named({"KERB", "ROAD", "GRASS"}))));
  }
  // The downcast keeps null as null, so a failed load can be compared with nullptr directly. With
  // report left at 0 a name that is not in the list fails without a message box.
  CWorldObjectHandle* Load(const char* name, std::uint8_t report = 0) {
    return static_cast<CWorldObjectHandle*>(world_.LoadObject(name, kProps, 0, report));
  }
  // Counts by walking the pNext chain from the head, so it sees libraries that are still linked
  // even when no handle is left to reach them.
  std::size_t LibraryCount() const {
    std::size_t n = 0;
    for (stObjectLibrary* l = world_.Libraries(); l; l = l->pNext) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the world goes first, while the context it points
  // to, the box recorder and the folder still exist. Keep world_ last.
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
  // CONE has already brought in geometry for id 7, so this load succeeds on the shortened file by
  // taking that geometry over.
  CWorldObjectHandle* b = Load("POST");
  ASSERT_NE(b, nullptr);
  // Two model records, one geometry: what belongs to a single object stays separate and the heavy
  // data is shared.
  EXPECT_NE(a->Rigid(), b->Rigid());
  EXPECT_EQ(a->Rigid()->geometry, b->Rigid()->geometry);
  // The root of the second model has to point back at that model. A plain copy of the first would
  // still name the first as its owner.
  EXPECT_EQ(b->Rigid()->root.pOwner, b->Rigid());
  EXPECT_EQ(a->pLibrary, b->pLibrary);
  EXPECT_EQ(LibraryCount(), 1u);
  stObjectLibrary* lib = a->pLibrary;
  // Counts the names in the ".lst", not the models loaded so far, which are two.
  EXPECT_EQ(lib->iListCount, 3);
  // The copy goes before the model it came from.
  ASSERT_EQ(lib->rigidModels.size(), 2u);
  EXPECT_EQ(lib->rigidModels[0], b->Rigid());
  ASSERT_EQ(lib->materialCodes.size(), 3u);
  EXPECT_EQ(lib->materialCodes[1], std::uint32_t(NameToCode("GRASS")));
  // The table resolves each name in the library, whatever the library's own order.
  ASSERT_EQ(lib->materials.size(), 3u);
  ASSERT_NE(lib->materialLibrary, nullptr);
  // The ".mtn" order is ROAD, GRASS, KERB and the ".mtp" order KERB, ROAD, GRASS, so entry 0 has
  // to resolve to the second material of the library, entry 1 to the third and entry 2 to the
  // first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::uint32_t(lib->materials[i]->iWord68), lib->materialCodes[i]);
  EXPECT_EQ(world_.GetObjectCount(), 2);
  EXPECT_TRUE(boxes_.Calls().empty());
}

// Each case spoils one input and leaves the others good, so the box that appears can be tied to
// that input. Afterwards the world must hold no object and no library, as before the call.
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
  // One changed byte is enough; the length and all that follows stay as in the good file.
  bad_magic[3] = 'X';
  fixtures::RmlModel far_material = fixtures::QuadRml(7);
  // Keeps the number of entries and changes their values. The table has indices 0 to 2, so 3
  // passes the file reader and fails when the material is looked up.
  far_material.materials.assign(far_material.materials.size(), 3);  // one past the table
  const std::vector<Case> cases = {
      {"not listed", "WHEEL", "", 3, nullptr, nullptr},
      {"a polygon past the material table", "CONE", fixtures::WriteRml(far_material), 3, "Zolvane error",
       "Material not found"},
      {"listed, no file", "BARREL", "", 3, nullptr, nullptr},
      {"wrong magic", "CONE", bad_magic, 3, "Rigid Model error", "Missmatch magic number!"},
      {"truncated", "CONE", good.substr(0, good.size() - 5), 3, "Rigid Model error", nullptr},
      {"material names cut short", "CONE", good, 5, "Rigid Model error", "Missmatch material number!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case because the count differs between them.
    WriteLibrary({"CONE", "POST", "BARREL"}, c.materials);
    // The ".lst" still names BARREL, which separates this case from a name that is not listed. The
    // file stays gone for the rest of the test, and no later case loads BARREL.
    if (std::string(c.name) == "BARREL") std::remove((dir_.Path() + "/Gfx/Props/BARREL.rml").c_str());
    // Also puts the good model back after a case that spoiled it.
    dir_.WriteFile("Gfx/Props/CONE.rml", c.rml.empty() ? good : c.rml);
    boxes_.Clear();
    EXPECT_EQ(Load(c.name), nullptr);
    EXPECT_EQ(world_.GetObjectCount(), 0);
    // This also keeps the cases independent: a library left over from one case could answer the
    // next from memory instead of from the files just written.
    EXPECT_EQ(world_.Libraries(), nullptr);
    // Fatal on purpose, since the lines below read the first call and there must be one.
    ASSERT_EQ(boxes_.Calls().size(), c.caption ? 1u : 0u);
    if (!c.caption) continue;
    EXPECT_EQ(boxes_.Calls()[0].caption, c.caption);
    // The truncated case gives no text, so there just the caption is compared.
    if (c.text) {
      EXPECT_EQ(boxes_.Calls()[0].text, c.text);
    }
  }
  // Names the library lacks, and a count that is not the library's.
  struct NameCase {
    std::vector<std::string> names;
    const char* caption;
    const char* text;
  };
  // SAND is not among KERB, ROAD and GRASS, so the count of three agrees but the lookup fails.
  // ROAD and GRASS both exist, but two names do not match three materials, and that gives the
  // other message.
  for (const NameCase& c : {NameCase{{"ROAD", "GRASS", "SAND"}, "Zolvane error", "Material not found"},
                            NameCase{{"ROAD", "GRASS"}, "Rigid Model error", "Missmatch material number!"}}) {
    SCOPED_TRACE(c.names.back());
    // The last case above also left a good model, but writing it here keeps this loop independent
    // of the order of that table.
    dir_.WriteFile("Gfx/Props/CONE.rml", good);
    dir_.WriteFile("Gfx/Props/Props.mtn", fixtures::WriteMtn(c.names));
    boxes_.Clear();
    EXPECT_EQ(Load("CONE"), nullptr);
    EXPECT_EQ(world_.Libraries(), nullptr);
    ASSERT_EQ(boxes_.Calls().size(), 1u);
    EXPECT_EQ(boxes_.Calls()[0].caption, c.caption);
    EXPECT_EQ(boxes_.Calls()[0].text, c.text);
  }
  // With report set a failure names the object.
  boxes_.Clear();
  // The same unlisted name failed silently in the first case; the last argument alone makes the
  // difference.
  EXPECT_EQ(Load("WHEEL", 1), nullptr);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "D3D Error Message");
  EXPECT_NE(boxes_.Calls()[0].text.find("WHEEL"), std::string::npos);
  // A null name or a null library path gives null as well. The boxes are not checked for these two
  // calls.
  EXPECT_EQ(world_.LoadObject(nullptr, kProps, 0, 1), nullptr);
  EXPECT_EQ(world_.LoadObject("CONE", nullptr, 0, 1), nullptr);
}

TEST_F(WorldTest, DestroyModeOneKeepsTheLibraryModeZeroTakesItsHandles) {
  CWorldObjectHandle* a = Load("CONE");
  CWorldObjectHandle* b = Load("BARREL");
  ASSERT_TRUE(a && b);
  stObjectLibrary* lib = a->pLibrary;
  // Mode 1 removes this handle and its rigid model. BARREL still uses the library, so the library
  // stays linked at the same address.
  world_.DestroyObject(a, 1);
  EXPECT_EQ(world_.GetObjectCount(), 1);
  EXPECT_EQ(world_.Libraries(), lib);
  ASSERT_EQ(lib->rigidModels.size(), 1u);
  EXPECT_EQ(lib->rigidModels[0], b->Rigid());

  // Goes into the library that survived, which now holds BARREL and CONE again.
  CWorldObjectHandle* c = Load("CONE");
  ASSERT_NE(c, nullptr);
  // Mode 0 is given one handle and brings the count from two to zero, since BARREL belongs to the
  // same library. From here on b, c and lib must not be used.
  world_.DestroyObject(c, 0);
  EXPECT_EQ(world_.GetObjectCount(), 0);
  EXPECT_EQ(world_.Libraries(), nullptr);
}

TEST_F(WorldTest, FindObjectWalksTheTableInOrder) {
  CWorldObject* a = Load("CONE");
  CWorldObject* b = Load("BARREL");
  CWorldObject* c = Load("POST");
  ASSERT_TRUE(a && b && c);
  // The third argument 0 starts a search and 1 continues after the last match. The position is
  // kept in the world between calls, so these lines depend on their order.
  EXPECT_EQ(world_.FindObject(0, 0, 0, nullptr), a);
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), b);
  // POST follows BARREL although it shares its id and geometry with CONE: the table is ordered by
  // loading.
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), c);
  EXPECT_EQ(world_.FindObject(0, 0, 1, nullptr), nullptr);
  // By id: the two models of id 7, then none.
  EXPECT_EQ(world_.FindObject(1, 7, 0, nullptr), a);
  // The continued search skips BARREL, which lies between the two in the table but has id 9.
  EXPECT_EQ(world_.FindObject(1, 7, 1, nullptr), c);
  EXPECT_EQ(world_.FindObject(1, 7, 1, nullptr), nullptr);
  EXPECT_EQ(world_.FindObject(1, 9, 0, nullptr), b);
  EXPECT_EQ(world_.FindObject(2, 0, 0, nullptr), nullptr);  // no animated models
  // A first argument of 3 finds nothing here, even with zeros for the rest.
  EXPECT_EQ(world_.FindObject(3, 0, 0, nullptr), nullptr);
  // Destroying a handle keeps the table packed in creation order.
  world_.DestroyObject(b, 1);
  EXPECT_EQ(world_.Handles(), (std::vector<CWorldObjectHandle*>{static_cast<CWorldObjectHandle*>(a),
                                                                 static_cast<CWorldObjectHandle*>(c)}));
}

TEST_F(WorldTest, SunLightReplacesTheOldSun) {
  const float colour[3] = {0.25f, 0.5f, 1.0f};
  // x and z give a length of exactly 5. The fourth value is 9 so that it would show if it entered
  // the length or were copied into the result, whose w must be 0.
  const float direction[4] = {3.0f, 0.0f, 4.0f, 9.0f};
  CWorldObjectHandle* first = static_cast<CWorldObjectHandle*>(world_.SetSunLight(0, 0.8f, colour, direction));
  ASSERT_NE(first, nullptr);
  // The second sun differs in intensity, which lets the checks below tell whose value is in the
  // context. The pointer in first is no longer valid after this call.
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
  // Both entries receive the one intensity passed in.
  EXPECT_EQ(context_.sun_intensity[0], 0.7f);
  EXPECT_EQ(context_.sun_intensity[1], 0.7f);
  EXPECT_EQ(LibraryCount(), 1u);  // the old sun's library went with it
  // With 1 as the first argument the call returns null and changes nothing: the sun in the table
  // and the 0.7 in the context stay.
  EXPECT_EQ(world_.SetSunLight(1, 0.1f, colour, direction), nullptr);
  EXPECT_EQ(world_.Handles()[0], sun);
  EXPECT_EQ(context_.sun_intensity[0], 0.7f);
}

TEST_F(WorldTest, QuadsShareTheirPictureLibrary) {
  // The two paths differ in the case of the extension. The library is named by the path without
  // it, so both quads end up in the same one.
  auto* a = static_cast<CWorldObjectHandle*>(world_.CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.tga"));
  auto* b = static_cast<CWorldObjectHandle*>(world_.CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.TGA"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->iKind, kKindQuad);
  EXPECT_EQ(a->pLibrary, b->pLibrary);
  EXPECT_STREQ(a->pLibrary->szName, "Gfx\\Bikes\\Moto\\Shadow");
  EXPECT_EQ(a->Quad()->pLibrary, a->pLibrary);
  world_.DestroyObject(b, 1);
  // Mode 1 keeps a library just as long as another handle uses it. With the last quad gone the
  // library goes too.
  world_.DestroyObject(a, 1);
  EXPECT_EQ(world_.Libraries(), nullptr);
}

TEST_F(WorldTest, CamerasGoToTheHeadAndUnlink) {
  CCamera* a = world_.CreateCamera();
  CCamera* b = world_.CreateCamera();
  // A new camera is put in front of the older ones, so the head is b. Destroying the head makes a
  // the head again.
  EXPECT_EQ(static_cast<CCamera*>(world_.Cameras()), b);
  world_.DestroyCamera(b);
  EXPECT_EQ(static_cast<CCamera*>(world_.Cameras()), a);
  world_.DestroyCamera(a);
  EXPECT_EQ(world_.Cameras(), nullptr);
}

TEST_F(WorldTest, TextureTimeReachesTheRenderContext) {
  // The setter has to write through to the context as well as keep the value for the getter.
  world_.SetTextureTime(2.5f);
  EXPECT_EQ(world_.GetTextureTime(), 2.5f);
  EXPECT_EQ(context_.texture_time, 2.5f);
  // Paths live in animation libraries; none are loaded.
  float p[4] = {};
  // With no library to search, point and key queries return false and lengths and distances return
  // 0, so a caller cannot tell a missing path from one of length 0.
  EXPECT_FALSE(world_.GetPathPoint("SPLINE", 1.0f, p, 1));
  EXPECT_EQ(world_.GetPathLength("SPLINE", 1), 0.0f);
  EXPECT_FALSE(world_.NextPathKey("SPLINE", 1, 0, p));
  EXPECT_EQ(world_.GetPathDistance("SPLINE", 1, 0, 0, 0, 0), 0.0f);
}

// Without a ".trk" the path is a model scene: a group of type 0 whose handles are the scene's
// placed models, answering from the scene container.
TEST_F(WorldTest, AModelSceneIsAGroupOverTheSceneContainer) {
  // The 4 by 4 cells cover 0 to 40 on x and z, as the bounds below confirm, so a cell is 10 wide.
  // A pole at 15 falls in cell 1 and a tower at 25 in cell 2 on both axes.
  fixtures::SceneFiles scene = fixtures::EmptyScene(4, 4);
  scene.models.models.push_back(fixtures::PlacedModel("pole", {15, 0, 15}, 2.0f));
  scene.models.models.push_back(fixtures::PlacedModel("tower", {25, 0, 25}, 2.0f));
  // A placed model needs both parts: its entry in the model list and a record under the same name
  // in the cell that covers it.
  fixtures::SceneCell(scene, 1, 1).lists[0].push_back(fixtures::PlacedRecord("pole"));
  fixtures::SceneCell(scene, 2, 2).lists[0].push_back(fixtures::PlacedRecord("tower"));
  fixtures::WriteScene(dir_, "Gfx/Arena", scene, false);
  auto* g = static_cast<CModelGroupObject*>(world_.LoadTrack("Gfx\\Arena", nullptr, 0));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Type(), CModelGroupObject::kModelScene);
  EXPECT_EQ(g->GetStaticScene(), nullptr);
  EXPECT_EQ(world_.GetSkidMarks(), nullptr);  // no track, no skid marks
  // Two placed models and one closing handle whose pData is null. Code that walks the handles must
  // expect null in that last one.
  ASSERT_EQ(g->Handles().size(), 3u);
  EXPECT_EQ(g->Handles().back()->pData, nullptr);
  CWorldObject* tower = g->FindObject(1, NameToCode("tower"), 0, nullptr);
  ASSERT_NE(tower, nullptr);
  EXPECT_STREQ(static_cast<ml_modelinfo*>(static_cast<CWorldObjectHandle*>(tower)->pData)->key.szName, "tower");
  // Continuing the search after the single tower gives null.
  EXPECT_EQ(g->FindObject(1, NameToCode("tower"), 1, nullptr), nullptr);
  // The group owns its handles through smart pointers, so the pointers returned here are borrowed.
  EXPECT_EQ(g->FindObject(0, 0, 0, nullptr), g->Handles()[0].get());
  // Flags set and cleared over the scene's objects, then found by them.
  stGroupInfoRequest set{1, 0, 0x40};
  // The first field chooses the action, 1 to set and 2 to clear, and the last is the bit mask.
  // Mode 2 of FindObject then searches for the same bit.
  g->SetGroupInfo(&set);
  EXPECT_NE(g->FindObject(2, 0x40, 0, nullptr), nullptr);
  stGroupInfoRequest clear{2, 0, 0x40};
  g->SetGroupInfo(&clear);
  EXPECT_EQ(g->FindObject(2, 0x40, 0, nullptr), nullptr);
  float origin[4], low[4], high[3];
  ASSERT_TRUE(g->GetBounds(origin, low, high));
  EXPECT_EQ(low[0], 0.0f);
  EXPECT_EQ(high[0], 40.0f);
  EXPECT_EQ(high[2], 40.0f);
  CWorldObject* near[4] = {};
  // A radius of 0 asks for the objects at the point itself. The result is the number of entries
  // written to the array.
  ASSERT_EQ(g->ObjectsNear(15.0f, 1.0f, 15.0f, 0.0f, near), 1);
  EXPECT_EQ(near[0], g->FindObject(1, NameToCode("pole"), 0, nullptr));
  // The point lies in cell 3 on both axes, where no record was placed.
  EXPECT_EQ(g->ObjectsNear(35.0f, 1.0f, 35.0f, 0.0f, near), 0);
  // The ground: the pole's triangle under a box around its centre, nothing over the empty cell.
  stGroundRecord ground{};
  // Lowest corner, then highest corner. x and z are equal in both, so the box shrinks to a
  // vertical line from -5 to 5 and the hit must be at its crossing with the ground, height 0.
  const float over_pole[6] = {15.0f, -5.0f, 15.0f, 15.0f, 5.0f, 15.0f};
  ASSERT_TRUE(g->GroundAt(&ground, over_pole));
  EXPECT_NEAR(ground.afPosition[1], 0.0f, 1e-5f);
  EXPECT_NEAR(ground.afPosition[0], 15.0f, 1e-5f);
  const float over_nothing[6] = {35.0f, -5.0f, 35.0f, 35.0f, 5.0f, 35.0f};
  EXPECT_FALSE(g->GroundAt(&ground, over_nothing));
  // Ends the handles as well, so g, tower and the entries of near must not be used after it.
  world_.DestroyGroup(g);
  EXPECT_EQ(world_.GetFirstGroup(), nullptr);
}

// Without a ".trk" the path is a model scene, and a scene that is not there ends the process.
TEST(WorldDeathTest, APathWithoutTrackOrSceneEndsTheProcess) {
  // Builds its own world because WorldDeathTest has no fixture. The world is declared last and so
  // is destroyed before the context it points to.
  fixtures::TempDir dir;
  render_context context;
  CWorldScene world(nullptr, &context, nullptr);
  // The statement runs in a child process, so the exit does not end the test program. The text is
  // matched against what the child writes to standard error.
  EXPECT_EXIT(world.LoadTrack("Gfx\\Tracks\\None\\None", nullptr, -1), ::testing::ExitedWithCode(1), "File open error");
}

class WorldTrackTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // Has to be set before the circuit is generated from these parameters.
    params_.segments = 32;
    circuit_ = fixtures::GenerateCircuit(params_);
    // The ".trk" makes LoadTrack treat the path as a track and not as a model scene. The ".map"
    // holds its grid, and the load fails without a good one.
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", fixtures::WriteMap(circuit_.grid));
  }
  fixtures::CircuitParams params_;
  // Kept after writing so that a test can change the track and write it again.
  fixtures::Circuit circuit_;
};

TEST_F(WorldTrackTest, TrackBringsItsSkidSetsAndAFailedOneLeavesNothing) {
  CModelGroup* g = world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(world_.GetFirstGroup(), g);
  // A borrowed pointer to the grid owned by the static scene, good until the group is destroyed.
  const CVisMap* grid = g->GetStaticScene()->pVisMap.get();
  // Skid marks and race line are two separate sets with the same capacity, both laid on the grid
  // of this track.
  for (CSkidMarks* s : {world_.GetSkidMarks(), world_.GetRaceLine()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->iCapacity, CWorldScene::kSkidCapacity);
    EXPECT_EQ(s->pGrid, grid);
  }
  EXPECT_NE(world_.GetSkidMarks(), world_.GetRaceLine());
  world_.DestroyGroup(g);
  EXPECT_EQ(world_.GetFirstGroup(), nullptr);
  EXPECT_EQ(world_.GetSkidMarks(), nullptr);  // they lay on its grid

  // A track whose grid is missing.
  dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", "");
  // The ".trk" is still there, so this stays on the track path and returns null. It does not end
  // the process as a missing scene does. The skid sets must not be left behind either.
  EXPECT_EQ(world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1), nullptr);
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
    // Bits 16 to 19 hold the kind. They are cleared first and then set to 1, so flags of 0x30005
    // become 0x10005 and the other bits keep their values.
    o.flags = (o.flags & ~0xF0000u) | (1u << 16);
    circuit_.track.objects.push_back(o);
  }
  // Has to come before LoadTrack, which reads the objects from the file.
  dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
  // The model library of the trackside objects is looked for in the folder of the track, under the
  // name OggCol, which the last check of the library name confirms.
  dir_.WriteFile("Gfx/Tracks/Ring/OggCol.lst", fixtures::WriteLst({model}));
  dir_.WriteFile(std::string("Gfx/Tracks/Ring/") + model + ".rml", fixtures::WriteRml(fixtures::QuadRml(3)));
  ASSERT_NE(world_.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1), nullptr);
  // Takes no path: it works from the track loaded just before.
  CColObjectGrid* grid = world_.CreateTracksideObjects();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetCount(), 2);
  ASSERT_EQ(world_.GetObjectCount(), 2);
  EXPECT_EQ(world_.Handles()[0]->pLibrary, world_.Handles()[1]->pLibrary);
  EXPECT_EQ(world_.Handles()[0]->Rigid()->geometry, world_.Handles()[1]->Rigid()->geometry);
  EXPECT_STREQ(world_.Handles()[0]->pLibrary->szName, "Gfx\\Tracks\\Ring\\OggCol");
  world_.DestroyTracksideObjects(grid);
  // Null is accepted; the call just has to return.
  world_.DestroyTracksideObjects(nullptr);
}


// "Gfx/Riders/Rider": no ".lst", so its objects are model instances: RIDER and PILLION of
// the ".mdl", the animation "RIDE" of the ".anm" with its path "SPLINE" along +z.
class AnimatedWorldTest : public WorldTest {
 protected:
  // The base SetUp runs too, so a test here can load a rigid object from "Props" next to an
  // instance.
  void SetUp() override {
    WorldTest::SetUp();
    fixtures::MdlLibrary models;
    models.models = {{"RIDER", {fixtures::ChainLevel("RIDER", 2)}}, {"PILLION", {fixtures::ChainLevel("PILLION", 1)}}};
    dir_.WriteFile("Gfx/Riders/Rider.mdl", fixtures::WriteMdl(models));
    fixtures::AnmAnimation ride;
    ride.name = "RIDE";
    fixtures::AnmObject o;
    o.name = "obj0";
    fixtures::AnmChannel c;
    c.target = "obj0";
    c.code = 4;
    c.keys = {{0, 0, 0, 0}, {1, 1, 0, 0}};
    o.channels = {c};
    ride.objects = {o};
    fixtures::AnmPath path;
    path.name = "SPLINE";
    // Three keys at z = 0, 10 and 20, each with its point given three times. The curve therefore
    // runs almost straight and its length is close to 20.
    for (float z : {0.0f, 10.0f, 20.0f}) path.keys.push_back({{0, 0, z, 0}, {0, 0, z, 0}, {0, 0, z, 0}});
    ride.paths = {path};
    fixtures::AnmLibrary anims;
    anims.animations = {ride};
    dir_.WriteFile("Gfx/Riders/Rider.anm", fixtures::WriteAnm(anims));
    dir_.WriteFile("Gfx/Riders/Rider.mtp", fixtures::WriteMtp(fixtures::NamedMaterials({})));
  }
  CWorldObjectHandle* LoadRider(const char* name, std::int32_t keep = 0) {
    return static_cast<CWorldObjectHandle*>(world_.LoadObject(name, "Gfx\\Riders\\Rider", keep, 0));
  }
  // Valid just for handles of kind kKindInstance, where pData is the model instance.
  static ml_modelinfo* Instance(CWorldObjectHandle* h) { return static_cast<ml_modelinfo*>(h->pData); }
};

TEST_F(AnimatedWorldTest, ObjectsWithoutAListAreInstancesOfTheModelLibrary) {
  CWorldObjectHandle* a = LoadRider("RIDER");
  CWorldObjectHandle* b = LoadRider("rider");
  ASSERT_TRUE(a && b);
  anim_lib& anims = *a->pLibrary->animations;
  // Serves as a marker: as long as table 100 has entries, no load has freed the tables.
  anims.make_table(100, 2);  // a table no binding of these models makes
  CWorldObjectHandle* c = LoadRider("PILLION");  // not loaded yet: loaded on the second try
  ASSERT_NE(c, nullptr);
  // A load with keep at 0 leaves the tables alone, even when it has to bring in a new model.
  EXPECT_NE(anims.tables[100].entries, nullptr);
  // With keep the track tables are freed before binding, so they are built for this model alone.
  CWorldObjectHandle* d = LoadRider("PILLION", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(anims.tables[100].entries, nullptr);
  // Brings the count back to the three handles checked below.
  world_.DestroyObject(d, 1);
  for (CWorldObjectHandle* h : {a, b, c}) {
    EXPECT_EQ(h->iKind, kKindInstance);
    EXPECT_EQ(h->pLibrary, a->pLibrary);
    EXPECT_EQ(Instance(h)->flags & 8u, 0u);
    EXPECT_EQ(Instance(h)->anims, a->pLibrary->animations->loaded);  // the library's animations bound
  }
  // The same model loaded twice gives two instances, so flags and pose of one rider do not touch
  // the other.
  EXPECT_NE(Instance(a), Instance(b));
  EXPECT_EQ(LibraryCount(), 1u);
  EXPECT_NE(a->pLibrary->models, nullptr);
  // A failed load into a library that is in use leaves the library and its three objects in place.
  EXPECT_EQ(LoadRider("NOBODY"), nullptr);
  EXPECT_EQ(world_.GetObjectCount(), 3);
  // Found by the instance's code and by its flags.
  EXPECT_EQ(world_.FindObject(1, NameToCode("PILLION"), 0, nullptr), c);
  Instance(b)->flags |= 0x300u;
  // The instance has both 0x100 and 0x200 set, and a search for 0x100 alone still finds it, so the
  // flags need not equal the mask.
  EXPECT_EQ(world_.FindObject(2, 0x100, 0, nullptr), b);
  EXPECT_EQ(world_.FindObject(2, 0x100, 1, nullptr), nullptr);
  EXPECT_EQ(world_.FindObject(2, 0x300, 0, nullptr), b);
  world_.DestroyObject(a, 0);  // mode 0 takes the library's other handles too
  EXPECT_EQ(world_.GetObjectCount(), 0);
  EXPECT_EQ(world_.Libraries(), nullptr);
}

TEST_F(AnimatedWorldTest, AFailedFirstLoadReleasesTheNewLibrary) {
  EXPECT_EQ(LoadRider("NOBODY"), nullptr);
  EXPECT_EQ(world_.Libraries(), nullptr);
  dir_.WriteFile("Gfx/Riders/Rider.anm", "");  // not an animation library
  std::remove((dir_.Path() + "/Gfx/Riders/Rider.anm").c_str());
  // Works just because the failed load above released its library: the files are read again, now
  // without the animations.
  CWorldObjectHandle* h = LoadRider("RIDER");  // no ".anm": no animations, still an instance
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Instance(h)->anims, nullptr);
}

TEST_F(AnimatedWorldTest, PathsAreFoundByNameOverTheAnimationLibraries) {
  CWorldObjectHandle* h = LoadRider("RIDER");
  ASSERT_NE(h, nullptr);
  // The answers are the path object's own evaluations (its chords are near the straight line).
  const anim_path* path = h->pLibrary->animations->loaded->nodes->path;
  ASSERT_NE(path, nullptr);
  // Compared exactly, because the world must return the path's own result. The comparison with 20
  // needs a tolerance for the curve.
  EXPECT_EQ(world_.GetPathLength("SPLINE", 1), path->length());
  EXPECT_NEAR(world_.GetPathLength("SPLINE", 1), 20.0f, 0.1f);
  EXPECT_EQ(world_.GetPathLength("SPLINE", 2), 0.0f);  // only type 1 is answered
  EXPECT_EQ(world_.GetPathLength("OTHER", 1), 0.0f);
  // Filled with 9 so that a call which returns true without writing the point would be noticed.
  float p[4] = {9, 9, 9, 9};
  ASSERT_TRUE(world_.GetPathPoint("spline", 5.0f, p, 1));  // names by their code, any case
  vec4 want;
  path->point_at(want, 5.0f);
  EXPECT_EQ(p[2], want.z);
  EXPECT_NEAR(p[2], 5.0f, 0.1f);
  EXPECT_FALSE(world_.GetPathPoint("SPLINE", 5.0f, p, 0));
  EXPECT_EQ(world_.GetPathDistance("SPLINE", 1, 0.5f, 0.0f, 12.0f, 0.0f), path->nearest_distance(0.5f, 0.0f, 12.0f));
  // The query point lies 0.5 beside the line at z = 12, so the nearest point is about 12 along the
  // path.
  EXPECT_NEAR(world_.GetPathDistance("SPLINE", 1, 0.5f, 0.0f, 12.0f, 0.0f), 12.0f, 0.1f);
  // The key walk: three keys, then the end; continuing without a walk finds nothing.
  std::vector<float> zs;
  // The first call passes 0 to start the walk and later ones pass 1 to continue it. The position
  // is kept by the world, not by the caller.
  for (int c = 0; world_.NextPathKey("SPLINE", 1, c, p); c = 1) zs.push_back(p[2]);
  EXPECT_EQ(zs, (std::vector<float>{0.0f, 10.0f, 20.0f}));
  EXPECT_FALSE(world_.NextPathKey("SPLINE", 1, 1, p));
  EXPECT_FALSE(world_.NextPathKey("OTHER", 1, 0, p));
}

TEST_F(AnimatedWorldTest, AnimationCursorStepsOverTheAttachedAnimations) {
  CWorldObjectHandle* a = LoadRider("RIDER");
  CWorldObjectHandle* cone = Load("CONE");
  ASSERT_TRUE(a && cone);
  anim_object* first = Instance(a)->anims;
  ASSERT_NE(first, nullptr);
  // 0 puts the cursor on the first animation and 1 moves it to the next. The return value is 0 in
  // each call here, so the effect is read from AnimationCursor.
  EXPECT_EQ(world_.StepAnimationCursor(a, 0), 0);
  EXPECT_EQ(world_.AnimationCursor(), first);
  EXPECT_EQ(world_.StepAnimationCursor(a, 1), 0);
  EXPECT_EQ(world_.AnimationCursor(), first->next);
  // The cone is a rigid object, so the call leaves the cursor where the rider's step put it. A 0
  // that reset it would bring back null or first.
  EXPECT_EQ(world_.StepAnimationCursor(cone, 0), 0);  // only instances count
  EXPECT_EQ(world_.AnimationCursor(), first->next);
}

TEST_F(WorldTest, TheSunCarriesADirectionalLightOnAnInstance) {
  const float colour[3] = {0.25f, 0.5f, 1.0f};
  // y and z give length 5, so the stored direction is about 0.6 and 0.8, scaled by 1 / 5.001.
  const float direction[4] = {0.0f, 3.0f, 4.0f, 0.0f};
  auto* h = static_cast<CWorldObjectHandle*>(world_.SetSunLight(0, 1.0f, colour, direction));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->pLibrary, nullptr);
  // The library made for the sun has an empty name, since no file path belongs to it.
  EXPECT_STREQ(h->pLibrary->szName, "");
  EXPECT_NE(h->pLibrary->models, nullptr);
  auto* sun = static_cast<stWorldSun*>(h->Sun());
  ASSERT_NE(sun->pInstance, nullptr);
  EXPECT_EQ(sun->lamp.type, kLightDirectional);
  // The instance points at the lamp inside the sun record, so that record has to live as long as
  // the instance does.
  EXPECT_EQ(sun->pInstance->anims->lights, &sun->lamp);
  EXPECT_FLOAT_EQ(sun->pInstance->position.y, 3.0f / 5.001f);
  EXPECT_FLOAT_EQ(sun->pInstance->position.z, 4.0f / 5.001f);
}

// Effect textures without a display: the software rasteriser keeps only skid and race-line
// pictures, as alpha-only textures.
TEST_F(WorldTest, SoftwareEffectTexturesAreSkidAndRaceLineAlphaOnly) {
  dir_.WriteFile("Gfx/Lens/flare00.tga", fixtures::SolidTga(16, 16, 0xFFFFFFFFu));
  // The colour bytes are not zero so that they would show if they reached an alpha-only texel.
  // Width and height differ to catch a swap.
  dir_.WriteFile("Gfx/Bikes/Effects/RaceLine.tga", fixtures::SolidTga(16, 8, 0x97123456u));
  EXPECT_EQ(world_.LoadEffectTexture("Gfx\\Lens\\flare.tga", 8), nullptr);
  CEffectTexture* line = world_.LoadEffectTexture("Gfx\\Bikes\\Effects\\RaceLine.tga", 0x10);
  ASSERT_NE(line, nullptr);
  // The whole path is compared without regard to case, and the texture already loaded is returned.
  EXPECT_EQ(world_.LoadEffectTexture("gfx\\bikes\\effects\\raceline.TGA", 0x10), line);  // found again
  mtr_texture* t = line->pTexture;
  ASSERT_NE(t, nullptr);
  // The texture's own name is the file name in lower case, without folder and extension.
  EXPECT_STREQ(t->szName, "raceline");
  EXPECT_EQ(t->iWidth, 16);
  EXPECT_EQ(t->iHeight, 8);
  // The masks are size minus one, 16 - 1 and 8 - 1, which wraps a coordinate with a single AND
  // when the sizes are powers of two. The shift follows from 16 = 2^4.
  EXPECT_EQ(t->dwUMask, 15u);
  EXPECT_EQ(t->dwVMask, 7u);
  EXPECT_EQ(t->iWidthLog2, 4);
  // alpha 0x97: (0x90 + 8) & 0xF0 = 0x90, shifted left by 4
  EXPECT_EQ(reinterpret_cast<std::uint16_t*>(t->pPixels)[0], 0x900);
  EXPECT_EQ(world_.EffectTextures(), line);
  // One destroy empties the list although the texture was asked for twice.
  world_.DestroyEffectTexture(line);
  EXPECT_EQ(world_.EffectTextures(), nullptr);
}

TEST(EffectTexel, ChannelsRoundToFourBits) {
  // The result holds four bits each of alpha, red, green and blue from the top, so 0x80102030
  // becomes 0x8123. With half set the alpha counts half; an alpha of 0 in the pixel clears the
  // whole texel.
  struct Case {
    std::uint32_t argb;
    bool half;
    std::uint16_t want;
  };
  const Case cases[] = {
      {0xFFFF8000u, false, 0xFF80},  // f8+8 held at f8 -> f; 80 -> 8; 00 -> 0+8 -> 0
      {0x00FFFFFFu, false, 0x0000},  // alpha 0
      {0xF7F70707u, false, 0xFF00},  // f7: f0+8 = f8 -> f; 07: 0+8 -> 0
      {0x80102030u, false, 0x8123},
      {0xFF102030u, true, 0x8123},   // alpha from bits 25-31: 0x7F -> (0x78 + 8) & 0xF0 = 0x80
      {0x01FFFFFFu, true, 0x0FFF},   // half alpha 0 but the pixel's alpha is not
  };
  for (const Case& c : cases) EXPECT_EQ(EffectTexel(c.argb, c.half), c.want) << std::hex << c.argb;
  EXPECT_EQ(AlphaTexel(0x97000000u, false), 0x900);
  // Full alpha stays at 0xF here with the flag set, while EffectTexel brings the same alpha down
  // to 8.
  EXPECT_EQ(AlphaTexel(0xFF000000u, true), 0xF00);
}
}  // namespace
