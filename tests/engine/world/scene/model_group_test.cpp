/*
 * Exercises CModelGroupObject on a generated ring track: loading a .trk and .map pair, ground and
 * object queries, group tables, vertex colours, and the linking of polygons to materials. The base
 * fixture writes geometry alone and loads it with flags -1; the derived one adds a .MTP library
 * and loads with flags 0, so that materials are resolved. Groups link themselves into a list whose
 * head the fixture holds, and TearDown empties that list. Several tests write into the loaded
 * stStaticScene to plant a code, flag or colour before they query it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/models/model/name_code.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/track/static_scene.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

class ModelGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The segment count must be set before GenerateCircuit reads the parameters, and both files
    // must be on disk before a test calls Load.
    params_.segments = 32;
    circuit_ = fixtures::GenerateCircuit(params_);
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit_.track));
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.map", fixtures::WriteMap(circuit_.grid));
  }
  // The group lives on the heap and is left to TearDown, so tests do not delete it. The check is
  // an EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  CModelGroupObject* Load() {
    auto* g = new CModelGroupObject(&groups_);
    EXPECT_TRUE(g->LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 1, -1));
    return g;
  }
  // The loop reads groups_ afresh on each turn and relies on the destructor to unlink the object
  // and move the head on; without that it would delete the same object again.
  void TearDown() override {
    while (groups_) delete groups_;
  }

  fixtures::CircuitParams params_;
  fixtures::Circuit circuit_;
  fixtures::TempDir dir_;
  // Head of the list of live groups, null when there are none. Groups are given its address, so it
  // has to outlive them.
  CModelGroupObject* groups_ = nullptr;
};

TEST_F(ModelGroupTest, GeometryOnlyTrackHasHandlesAndGround) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  ASSERT_NE(s, nullptr);
  // There is one handle per track group plus a closing one with null pData, so a walk over the
  // handles can stop without knowing the count.
  ASSERT_EQ(g->Handles().size(), s->dwGroupCount + 1);
  EXPECT_EQ(g->Handles().back()->pData, nullptr);  // the terminator
  EXPECT_EQ(g->Handles()[0]->pGroup, g);
  EXPECT_EQ(g->Handles()[0]->iUserValue, 0);
  // On the road at the ring's radius, angle 0: the hill height there is 0.
  const float box[6] = {params_.radius - 1.0f, -10.0f, -1.0f, params_.radius + 1.0f, 10.0f, 1.0f};
  // The box gives its lower corner first and its upper corner second, so this query covers 2 x 20
  // x 2 units around the point (radius, 0, 0).
  stGroundRecord ground;
  ASSERT_TRUE(g->GroundAt(&ground, box));
  EXPECT_NEAR(ground.afPosition[0], params_.radius, 1e-4f);
  EXPECT_NEAR(ground.afPosition[1], 0.0f, 0.05f);
  // For a unit normal a y part above 0.9 means a tilt of less than about 26 degrees, so the
  // polygon found faces up like a road and not sideways like a wall.
  EXPECT_GT(ground.afNormal[1], 0.9f);
  EXPECT_EQ(ground.adwRest[0], 0u);
  const float middle[6] = {-1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f};  // the infield has no polygons
  EXPECT_FALSE(g->GroundAt(&ground, middle));
  // Flags of 0 or more ask for materials: without a material library none is found.
  fixtures::MessageBoxRecorder boxes;
  // This group is on the stack but joins the same list. Its destructor runs before TearDown and
  // has to take it out of the list, or TearDown would call delete on a stack object.
  CModelGroupObject other(&groups_);
  EXPECT_FALSE(other.LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 1, 0));
  // The load gives up at the first material it cannot find, so there is one box even though the
  // ring names several materials.
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "Zolvane error");
  EXPECT_EQ(boxes.Calls()[0].text, "Material not found");
  EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONERROR);
  // With flags -1 no material is asked for, so this failure comes from the track files that do not
  // exist.
  EXPECT_FALSE(other.LoadTrack("Gfx\\Tracks\\None\\None", 3, 1, -1));
}

TEST_F(ModelGroupTest, FindObjectByTrackObjectCodeIdAndFlags) {
  CModelGroupObject* g = Load();
  stStaticScene* s = g->GetStaticScene();
  stTrackGroup& second = s->pGroups[1];
  stTrackObject* member = second.ppEntries[0];
  // The code is planted after loading, so a hit on it has to come from the search through the
  // groups' track objects and not from a group's own id.
  member->dwCode = 0xC0DE1234u;  // held by no group and no other track object
  stTrackObject* found = nullptr;
  // Mode 1 searches by code or id. The result is the handle of the group that holds the match,
  // while the track object itself comes back through the last argument. A third argument of 0
  // starts a new search and 1 goes on behind the last hit.
  EXPECT_EQ(g->FindObject(1, std::int32_t(0xC0DE1234u), 0, &found), g->Handles()[1].get());
  EXPECT_EQ(found, member);
  EXPECT_EQ(g->FindObject(1, std::int32_t(0xC0DE1234u), 1, &found), nullptr);  // no further one
  // A group's dwId is accepted as well as a track object's code, and the out pointer may be null
  // when the caller wants just the handle.
  EXPECT_EQ(g->FindObject(1, std::int32_t(s->pGroups[2].dwId), 0, nullptr), g->Handles()[2].get());
  // Mode 0 walks the handles; the cursor follows.
  EXPECT_EQ(g->FindObject(0, 0, 0, nullptr), g->Handles()[0].get());
  // The position reached is kept inside the group between calls, so this result depends on the
  // call just before it: handle 0 first, then handle 1.
  EXPECT_EQ(g->FindObject(0, 0, 1, nullptr), g->Handles()[1].get());
  // Mode 2 by flags, through the track objects when asked for one.
  member->dwFlags |= 0x4000000u;
  // Cleared because the mode 1 search left the same pointer here, and the check below would
  // otherwise pass without mode 2 writing anything.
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
  // The groups store this address and not a copy of the numbers. Static storage keeps the table
  // alive until TearDown has deleted the group.
  static const float table[] = {50.0f, 100.0f, 0.0f};
  // With 4 in its first field the request sets the level table of every group; the table's address
  // travels as an integer.
  const stGroupInfoRequest r{4, reinterpret_cast<std::intptr_t>(table), 0};
  EXPECT_EQ(g->SetGroupInfo(&r), 1);
  for (std::uint32_t i = 0; i < s->dwGroupCount; ++i) EXPECT_EQ(s->pGroups[i].pLodTable, table);
  std::int32_t info[3];
  g->GetGroupInfo(info);
  // The address comes back cut to 32 bits, so the expected value is cut in the same way. On a
  // 64-bit build the result serves for comparison and cannot be turned back into a pointer.
  EXPECT_EQ(info[1], std::int32_t(reinterpret_cast<std::intptr_t>(table)));
  // ObjectsNear is given no capacity, so the buffer must have room for the largest possible
  // answer.
  std::vector<CWorldObject*> near(s->dwGroupCount + 1);
  const std::int32_t n = g->ObjectsNear(params_.radius, 0.0f, 0.0f, 0.0f, near.data());
  ASSERT_GT(n, 0);
  bool holds_first = false;
  // The hits are searched in full because their order is not part of what is tested.
  for (std::int32_t i = 0; i < n; ++i) holds_first |= near[std::size_t(i)] == g->Handles()[0].get();
  EXPECT_TRUE(holds_first);  // the first stretch starts at angle 0
  EXPECT_EQ(g->ObjectsNear(1e6f, 0.0f, 1e6f, 0.0f, near.data()), 0);
  float o[4], lo[4], hi[3];
  ASSERT_TRUE(g->GetBounds(o, lo, hi));
  // The ring lies around the origin and its road has width, so the bounds must reach beyond the
  // nominal radius on both the negative x and the positive z side.
  EXPECT_LT(lo[0], -params_.radius);
  EXPECT_GT(hi[2], params_.radius);
}

// The expected values follow one rule per channel c, taken as 0 to 1: with d = c - pivot, the
// result is c - d x base^|d|, held to 0 to 1 and then cut to a byte, not rounded. So 0.75 x 255 =
// 191.25 becomes 0xBF and 0.25 x 255 = 63.75 becomes 0x3F.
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
  // A last argument of 1 saves the colours before changing them. A second kept call reuses that
  // saved set, so adjustments made this way replace one another and do not add up.
  ASSERT_TRUE(g->AdjustVertexColours(0.5f, 0.25f, 1));
  // 0x80 is 0.502. Against pivot 0.5 it falls to about 0.500, byte 127; the next call, with pivot
  // 0.2 and base 0.5, takes it from 0.502 to about 0.257, byte 65.
  const std::uint32_t first = s->pColour[0];
  ASSERT_TRUE(g->AdjustVertexColours(0.2f, 0.5f, 1));
  EXPECT_EQ(s->pColour[0], AdjustColour(before[0], 0.2f, 0.5f));  // from the original
  EXPECT_NE(s->pColour[0], first);
  EXPECT_TRUE(g->HasSavedColours());
  // Rebuilding puts the saved colours back and gives up the saved set, so a later kept adjustment
  // would start by saving afresh.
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

namespace {

// A material of the circuit's library: `frames` textures (ids from `first_id`) without pictures,
// so no display is needed to load it.
fixtures::MtpMaterial TrackMaterial(const std::string& name, int frames, std::uint32_t first_id) {
  fixtures::MtpMaterial m;
  m.name = name;
  // The key has to be NameToCode of the name, because materials are found by that code and
  // Original compares against it below.
  m.key = NameToCode(name.c_str());
  for (int i = 0; i < frames; ++i) {
    fixtures::MtpTexture t;
    t.name = name + std::to_string(i);
    // Ids run on from first_id, so callers must leave room between materials: "kerb" from 5 takes
    // 5, 6 and 7, and "wall" starts at 9.
    t.id = first_id + std::uint32_t(i);
    // Width and height differ, so a lookup that compares both can tell them apart.
    t.width = 16, t.height = 32;
    m.textures.push_back(t);
  }
  return m;
}

// The circuit's three materials, "kerb" with three frames; software rendering reads ".MTP".
class TexturedTrackTest : public ModelGroupTest {
 protected:
  void SetUp() override {
    ModelGroupTest::SetUp();
    // The base SetUp has already written the track. The texture ids given here, 1 for asphalt, 5
    // to 7 for kerb and 9 for wall, are the ones later tests search for.
    WriteLibrary({TrackMaterial("asphalt", 1, 1), TrackMaterial("kerb", 3, 5), TrackMaterial("wall", 1, 9)});
  }
  // Writes over the same file each time, so a test can swap the library between two loads.
  void WriteLibrary(std::vector<fixtures::MtpMaterial> materials) {
    fixtures::MtpLibrary lib;
    lib.materials = std::move(materials);
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.MTP", fixtures::WriteMtp(lib));
  }
  CModelGroupObject* LoadTextured() {
    auto* g = new CModelGroupObject(&groups_);
    EXPECT_TRUE(g->LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 2, 0));
    return g;
  }
  // The library's own material of that name (the track's copies join the library too).
  static mtr_material* Original(CModelGroupObject* g, const char* name) {
    // A material with several frames is in the library's list twice under one code, once as loaded
    // and once as the track's copy. Leaving out whatever AnimatedMaterials holds picks the loaded
    // one; the result is null when there is none.
    const auto& copies = g->AnimatedMaterials();
    for (mtr_material* m = g->Container().materials.front()->materials; m; m = m->pNext)
      if (m->iWord68 == NameToCode(name) && std::find(copies.begin(), copies.end(), m) == copies.end()) return m;
    return nullptr;
  }
  // A member and not a local, so that boxes raised inside LoadTextured are recorded too.
  fixtures::MessageBoxRecorder boxes_;
};

TEST_F(TexturedTrackTest, PolygonsLinkToTheirMaterialsAndMultiFrameOnesToOneTrackCopy) {
  CModelGroupObject* g = LoadTextured();
  EXPECT_TRUE(boxes_.Calls().empty());
  stStaticScene* s = g->GetStaticScene();
  mtr_material* asphalt = Original(g, "asphalt");
  mtr_material* kerb = Original(g, "kerb");
  ASSERT_NE(asphalt, nullptr);
  ASSERT_NE(kerb, nullptr);
  // The list has a slot for each of the track's three materials, with null where no copy was
  // needed, so index 1 is the kerb's slot.
  ASSERT_EQ(g->AnimatedMaterials().size(), 3u);
  mtr_material* copy = g->AnimatedMaterials()[1];
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(g->AnimatedMaterials()[0], nullptr);  // one frame: used directly
  EXPECT_NE(copy, kerb);
  EXPECT_EQ(copy->pTexsets->pFirst, kerb->pTexsets->pFirst);  // the frames are shared
  // The copy has a texture set of its own that points at the library's frames. That is what lets
  // the track change its frame time without touching the library's material.
  EXPECT_EQ(copy->pTexsets->iKind, 2);
  // Every polygon: its name's material, the kerb through the track's copy.
  const char* names = s->pMaterialNames.get();
  for (std::uint32_t i = 0; i < s->dwPolygonCount; ++i) {
    const stTrackPolygon& p = s->pPolygons[i];
    // dwMaterial is a byte offset into one block of names. The bound of 64 ends the read even if a
    // name has no closing zero.
    const std::string name(names + p.dwMaterial, strnlen(names + p.dwMaterial, 64));
    SCOPED_TRACE(name);
    EXPECT_EQ(p.pMaterial, name == "kerb" ? copy : Original(g, name.c_str()));
  }
  for (std::uint32_t i = 0; i < s->dwObjectCount; ++i) EXPECT_TRUE(s->pObjects[i].dwFlags & kObjMaterialsLinked);
}

TEST_F(TexturedTrackTest, AnimatedMaterialsTakeFramesAndAreFoundByTextureId) {
  CModelGroupObject* g = LoadTextured();
  mtr_material* copy = g->AnimatedMaterials()[1];
  const float original_time = Original(g, "kerb")->pTexsets->fFrameTime;
  struct Case {
    std::uint32_t frame;
    float phase;
  };
  // The frame time is the frame number divided by the frame count, so frame 1 of 3 gives 1/3. A
  // number past the end is held at the last frame and does not wrap: 9 gives 2/3, where 9 mod 3
  // would give 0.
  for (const Case& c : {Case{0, 0.0f}, Case{1, 1.0f / 3.0f}, Case{2, 2.0f / 3.0f}, Case{9, 2.0f / 3.0f}}) {
    EXPECT_EQ(g->SetTextureFrameAll(c.frame), 1);
    EXPECT_FLOAT_EQ(copy->pTexsets->fFrameTime, c.phase) << c.frame;
  }
  EXPECT_EQ(Original(g, "kerb")->pTexsets->fFrameTime, original_time);  // the library's own is untouched
  // Any frame's id finds the material; the walk then ends.
  EXPECT_EQ(g->FindNextByTexture(3, 6, 0), reinterpret_cast<std::intptr_t>(copy));
  // A third argument of 1 continues from the hit before it, so this call must directly follow the
  // one that found texture 6.
  EXPECT_EQ(g->FindNextByTexture(3, 6, 1), 0);
  EXPECT_EQ(g->FindNextByTexture(3, 7, 0), reinterpret_cast<std::intptr_t>(copy));
  EXPECT_EQ(g->FindNextByTexture(3, 1, 0), 0);  // asphalt has one frame: not animated
  EXPECT_EQ(g->FindNextByTexture(2, 6, 0), 0);
}

TEST_F(TexturedTrackTest, MaterialPropsSetTheTrackTexturesFlagWord) {
  CModelGroupObject* g = LoadTextured();
  mtr_texture* t = Original(g, "wall")->pTexsets->pFirst;
  stTextureSlot slot{};  // software textures have no slot: lend one to see the flag word
  // Of these starting bits, just the depth-writes one is kept for its own sake. The others are
  // dropped and the word is built anew from the info fields.
  slot.dwFlags = TEX_DEPTH_WRITES | TEX_FOG | TEX_VIDEO_NOW | 0x3u;
  t->pSlot = &slot;
  stMaterialInfo info{};
  info.dwTextureId = 9, info.iWidth = 16, info.iHeight = 32;
  info.bOpaque = 0, info.bBit8 = 0, info.bBit18 = 1, info.bBit9 = 1;
  ASSERT_TRUE(g->SetMaterialProps(&info));
  // bBit8, bBit9 and bBit18 set the bit of their number, 0x100, 0x200 and 0x40000, and a texture
  // that is not opaque gets 0x400.
  EXPECT_EQ(slot.dwFlags, TEX_DEPTH_WRITES | 0x400u | 0x40000u | 0x200u);
  // Each of the four fields is turned round, which shows that the call also clears bits set by the
  // call before.
  info.bOpaque = 1, info.bBit8 = 1, info.bBit18 = 0, info.bBit9 = 0;
  ASSERT_TRUE(g->SetMaterialProps(&info));
  EXPECT_EQ(slot.dwFlags, TEX_DEPTH_WRITES | 0x100u);
  info.iHeight = 16;  // id, width and height must all match
  EXPECT_FALSE(g->SetMaterialProps(&info));
  // The slot is a local of this test while the texture lives until TearDown, so the pointer has to
  // be taken back before the slot goes out of scope.
  t->pSlot = nullptr;
}

TEST_F(TexturedTrackTest, MissingMaterialsFailTheLoad) {
  struct Case {
    const char* what;
    std::vector<fixtures::MtpMaterial> materials;
  };
  const std::vector<Case> cases = {
      {"no wall", {TrackMaterial("asphalt", 1, 1), TrackMaterial("kerb", 3, 5)}},
      {"no materials", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLibrary(c.materials);
    // The recorder is shared by the cases, so it is emptied to let each one count its own box.
    boxes_.Clear();
    // A local of the loop body, so the failed group leaves the list before the next library is
    // tried.
    CModelGroupObject g(&groups_);
    EXPECT_FALSE(g.LoadTrack("Gfx\\Tracks\\Ring\\Ring", 3, 2, 0));
    ASSERT_EQ(boxes_.Calls().size(), 1u);
    EXPECT_EQ(boxes_.Calls()[0].text, "Material not found");
  }
}

// A hand-made track of two track objects: one with polygons named out of order, one empty.
TEST(TrackMaterialBoxes, UnsortedAndEmptyTrackObjectsAreReportedAndTheLoadGoesOn) {
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  fixtures::TrkDescription d;
  // x, y and z are separate arrays and index i across them is one vertex: here the four corners of
  // a unit square at height 0.
  d.x = {0, 1, 0, 1};
  d.y = {0, 0, 0, 0};
  d.z = {0, 0, 1, 1};
  d.materials = {"grey", "blue"};
  fixtures::TrkPolygon a;
  a.flags = 0;
  a.corners[0] = 0, a.corners[1] = 1, a.corners[2] = 2;
  // Copied before the materials are set, so the two polygons share flags and corners and differ in
  // material alone.
  fixtures::TrkPolygon b = a;
  // The numbers index d.materials, where 1 is "blue" and 0 is "grey", so the polygons run against
  // the order of that list.
  a.material = 1;  // "blue" before "grey"
  b.material = 0;
  d.polygons = {a, b};
  fixtures::TrkObject full;
  full.code = 11, full.polygon_count = 2, full.vertex_count = 4;
  fixtures::TrkObject empty;
  empty.code = 12;
  d.objects = {full, empty};
  fixtures::TrkGroup group;
  group.id = 1;
  // The list holds indices into d.objects, which puts both track objects in the one group.
  group.lists[0] = {0, 1};
  d.groups = {group};
  fixtures::MapDescription map;
  map.cells = {fixtures::MapCell{{1}, {1}}};
  dir.WriteFile("T.trk", fixtures::WriteTrk(d));
  dir.WriteFile("T.map", fixtures::WriteMap(map));
  fixtures::MtpLibrary lib;
  lib.materials = {TrackMaterial("grey", 1, 1), TrackMaterial("blue", 1, 2)};
  dir.WriteFile("T.MTP", fixtures::WriteMtp(lib));
  CModelGroupObject* groups = nullptr;
  auto* g = new CModelGroupObject(&groups);
  ASSERT_TRUE(g->LoadTrack("T", 3, 2, 0));
  // The boxes come in the order of the track objects. Both are reports and not failures: LoadTrack
  // has returned true, unlike with a missing material.
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].caption, "Material sort error in: ");
  EXPECT_EQ(boxes.Calls()[1].caption, "Object with no polygons: ");
  EXPECT_EQ(boxes.Calls()[1].text, " ");
  const stStaticScene* s = g->GetStaticScene();
  // The unsorted polygons are still linked, each to the material of its own name.
  EXPECT_EQ(s->pPolygons[0].pMaterial->iWord68, NameToCode("blue"));
  EXPECT_EQ(s->pPolygons[1].pMaterial->iWord68, NameToCode("grey"));
  // The list head is a local here and no TearDown empties it, so the test frees the group itself.
  delete g;
}

}  // namespace
