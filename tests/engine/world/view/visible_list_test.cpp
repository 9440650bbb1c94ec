/*
 * Writes small tracks and object libraries to a temporary directory, loads them into a world and
 * checks what BuildVisibleList enters for one camera. TrackBuilder gathers objects, groups and
 * grid cells, so its calls must come before the track is loaded. The fixture's Build applies the
 * settings and clears the counters ahead of the walk, which lets a test change the camera or desc_
 * and build again. Derived fixtures add rigid models, quads and library instances, whose depth
 * buckets are checked too. The capacity limits run as death tests, because overfilling the list
 * ends the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/models/geometry/camera.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/visible_list.h"
#include "engine/world/view_projection.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/scene_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

// Bit 0 must be set for an object to be entered at all. The detail bit is 12 + iDetail, so 0x2001
// serves detail 1 and 0x7001 serves 0, 1 and 2.
constexpr std::uint32_t kDetail2 = 0x4001;  // bit 0 and bit 12 + 2

// A small track laid out by hand: every track object is one linked quad over its own four
// vertices; every group sits in the grid cell under its centre.
class TrackBuilder {
 public:
  // Cells of 100 x 100 x 100 from (-200, -50, -400): x -200..200, z -400..100.
  static constexpr float kCell = 100.0f;
  // Four cells of 100 span x from -200 to 200 and five span z from -400 to 100. With a single
  // layer in y that makes 20 cells.
  static constexpr std::uint32_t kNx = 4, kNz = 5;

  // Each call adds one polygon and four vertices, so object n owns polygon n and vertices 4n to 4n
  // + 3. The corners are counted from the base, hence 0 to 3 for each quad. The returned index is
  // what Group and, once the track is loaded, Obj take.
  std::uint32_t Object(std::uint32_t flags, float x, float z) {
    const std::uint32_t n = std::uint32_t(d_.objects.size());
    const std::uint32_t base = std::uint32_t(d_.x.size());
    for (float dx : {-0.5f, 0.5f, 0.5f, -0.5f}) d_.x.push_back(x + dx);
    for (int i = 0; i < 4; ++i) d_.y.push_back(0.0f);
    for (float dz : {-0.5f, -0.5f, 0.5f, 0.5f}) d_.z.push_back(z + dz);
    fixtures::TrkPolygon p;
    p.flags = 3;
    p.base = base;
    for (std::uint16_t c = 0; c < 4; ++c) p.corners[c] = c;
    d_.polygons.push_back(p);
    fixtures::TrkObject o;
    o.flags = flags;
    o.code = n + 1;
    o.radius = 1.0f;
    o.centre[0] = x, o.centre[2] = z;
    o.polygon_count = 1;
    o.vertex_count = 4;
    o.first_polygon = n;
    o.vertex_base = base;
    d_.objects.push_back(o);
    return n;
  }
  // A group at (x, 1, z) whose three lists hold the given objects.
  std::uint32_t Group(float x, float z, float radius, std::vector<std::uint32_t> l0, std::vector<std::uint32_t> l1 = {},
                      std::vector<std::uint32_t> l2 = {}) {
    fixtures::TrkGroup g;
    g.flags = 1;
    // Ids start at 100 and so differ from the group's index. Code that mixes up the two fails
    // here, and tests look groups up with GroupById.
    g.id = std::uint32_t(d_.groups.size()) + 100;
    g.radius = radius;
    g.centre[0] = x, g.centre[1] = 1.0f, g.centre[2] = z;
    g.lists[0] = std::move(l0), g.lists[1] = std::move(l1), g.lists[2] = std::move(l2);
    d_.groups.push_back(g);
    // The group goes on list A of the cell under its centre. List B is filled by SeenFrom alone.
    cells_[CellOf(x, z)].a.push_back(g.id);
    return g.id;
  }
  // One object in list 0 of a group of radius 1.
  std::uint32_t Single(std::uint32_t flags, float x, float z) { return Group(x, z, 1.0f, {Object(flags, x, z)}); }
  void SeenFrom(float x, float z, std::uint32_t group_id) { cells_[CellOf(x, z)].b.push_back(group_id); }

  void Write(const fixtures::TempDir& dir) {
    d_.materials = {"asphalt"};
    fixtures::MapDescription m;
    m.nx = kNx, m.ny = 1, m.nz = kNz;
    for (float& s : m.cell_size) s = kCell;
    m.origin[0] = -200.0f, m.origin[1] = -50.0f, m.origin[2] = -400.0f;
    m.far_corner[0] = 200.0f, m.far_corner[1] = 50.0f, m.far_corner[2] = 100.0f;
    // The grid is sized in full first, so cells without a group are written as empty ones.
    m.cells.resize(kNx * kNz);
    for (const auto& [index, cell] : cells_) m.cells[index] = cell;
    dir.WriteFile("Gfx/Tracks/T/T.trk", fixtures::WriteTrk(d_));
    dir.WriteFile("Gfx/Tracks/T/T.map", fixtures::WriteMap(m));
  }

 private:
  // x runs fastest: (50, -150) gives column 2 and row 2, hence cell 2 x 4 + 2 = 10. There is no
  // range check, so groups must be placed inside the grid.
  static std::size_t CellOf(float x, float z) {
    const auto ix = std::size_t((x + 200.0f) / kCell), iz = std::size_t((z + 400.0f) / kCell);
    return iz * kNx + ix;
  }
  fixtures::TrkDescription d_;
  std::map<std::size_t, fixtures::MapCell> cells_;
};

// A world, one 640 x 480 view and its camera at (0, 1, 0) looking along -z with a quarter-turn
// field of view (t = 1), far 1000.
class VisibleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const stCameraParams p{1000.0f, -0.1f, 1.5707964f};
    camera_.SetView(&p);
    Look(0.0f, 0.0f);
    desc_ = view_.Desc();
    desc_.pCamera = &camera_;
    desc_.iWidth = 640, desc_.iHeight = 480;
    // A new view has single-cell mode and shadows switched on. Both change what is entered, so the
    // tests that need them turn them on themselves.
    desc_.bSingleCell = 0;
    desc_.bShadows = 0;
    desc_.iDetail = 2;
    view_.SetDesc(&desc_);
  }
  // The target is level with the camera and straight down -z. Group centres also lie at height 1,
  // so a group's view x and z are its plain offsets from the camera and the expected results can
  // be worked out from those two alone.
  void Look(float x, float z) {
    camera_.SetPosition(x, 1.0f, z, 0.0f);
    camera_.SetTarget(x, 1.0f, z - 100.0f, 0.0f);
  }
  // Call this after the last change to track_, and again after the group was destroyed, because
  // group_ and scene_ point into the loaded track.
  void LoadTrack() {
    track_.Write(dir_);
    group_ = world_.LoadTrack("Gfx\\Tracks\\T\\T", nullptr, -1);
    ASSERT_NE(group_, nullptr);
    scene_ = group_->GetStaticScene();
  }
  // desc_ is written again each time so that a test's edits take effect, and the counters start
  // from zero so that Stat speaks of this build alone. list_ is reused on purpose: a second build
  // has to drop the entries and marks of the first.
  void Build() {
    view_.SetDesc(&desc_);
    view_.Viewport().prepare(4);
    view_.Counters() = stRenderStats{};
    BuildVisibleList(view_, &world_, list_);
  }
  stTrackObject& Obj(std::uint32_t n) { return scene_->pObjects[n]; }
  stTrackGroup& GroupById(std::uint32_t id) {
    for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i)
      if (scene_->pGroups[i].dwId == id) return scene_->pGroups[i];
    // A reference has to be returned even for an unknown id, so the test is marked as failed and
    // the first group stands in.
    ADD_FAILURE() << id;
    return scene_->pGroups[0];
  }
  // The track objects entered, in list order.
  std::vector<const void*> TrackItems() const {
    // Track entries come first in the array, so the section's count is also the end of their
    // range.
    std::vector<const void*> out;
    for (int i = 0; i < list_.aiSection[kSectionTrack]; ++i) out.push_back(list_.aEntries[i].pItem);
    return out;
  }
  bool Entered(std::uint32_t n) {
    for (const void* p : TrackItems())
      if (p == &Obj(n)) return true;
    return false;
  }
  int Stat(int counter) { return view_.Counters().aiCounter[counter]; }

  // The order of the members matters. The world takes the address of context_, the camera that of
  // cameras_ and the view that of views_, so each of those is declared earlier and is destroyed
  // later than its user.
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
  render_context context_;
  CWorldScene world_{nullptr, &context_, nullptr};
  CCameraObject* cameras_ = nullptr;
  CCameraObject camera_{&cameras_};
  CViewObject* views_ = nullptr;
  CViewObject view_{&views_};
  stViewDesc desc_{};
  TrackBuilder track_;
  CModelGroup* group_ = nullptr;
  stStaticScene* scene_ = nullptr;
  stVisibleList list_;
};

TEST_F(VisibleListTest, LevelComesFromTheDistanceTableAndStopsAtTwo) {
  // d = distance^2 x 3.0000026 against 10^2, 20^2 and 25^2: 48 -> 0, 192 -> 1, 2700 and 270000
  // pass all three but stop at 2.
  const float distances[] = {4.0f, 8.0f, 30.0f, 300.0f};
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> objects[4][3];
  for (int i = 0; i < 4; ++i) {
    const float z = -distances[i];
    // The three objects differ in x just to be told apart. The distance is measured to the group's
    // centre, so it is the same for all three.
    for (int l = 0; l < 3; ++l) objects[i][l] = {track_.Object(kDetail2, float(l), z)};
    ids.push_back(track_.Group(0.0f, z, 1.0f, objects[i][0], objects[i][1], objects[i][2]));
  }
  LoadTrack();
  // The zero ends the table. The request carries the table's address as an integer, and static
  // storage keeps that address valid after the call.
  static const float table[] = {10.0f, 20.0f, 25.0f, 0.0f};  // 30 and 300 pass three values
  const stGroupInfoRequest r{4, reinterpret_cast<std::intptr_t>(table), 0};
  group_->SetGroupInfo(&r);
  Build();
  const int want[] = {0, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    // The chosen level is kept in bits 24 to 26 of the group's flags.
    EXPECT_EQ((GroupById(ids[i]).dwFlags >> 24) & 7u, std::uint32_t(want[i])) << i;
    for (int l = 0; l < 3; ++l) EXPECT_EQ(Entered(objects[i][l][0]), l == want[i]) << i << " " << l;
  }
  // Each group has one object on the list of its level, so four groups give four entries.
  EXPECT_EQ(list_.aiSection[kSectionTrack], 4);
  EXPECT_EQ(Stat(kStatTrackEntries), 4);
  // A track entry: kind, first polygon, polygon count and owning group.
  const stVisibleEntry& e = list_.aEntries[0];
  EXPECT_EQ(e.iKind, kVisibleTrack);
  const auto* o = static_cast<const stTrackObject*>(e.pItem);
  EXPECT_EQ(e.pData, o->pFirstPolygon);
  EXPECT_EQ(e.iCount, 1);
  EXPECT_NE(e.pOwner, nullptr);
}

// Four conditions are separated here. other_detail lacks bit 14, unlinked lacks bit 0, shadow
// waits for the view's shadow flag, and all_levels carries the bits of details 0 to 2. The entries
// keep the order of the group's list.
TEST_F(VisibleListTest, DetailMarkAndShadowObjectsDecideWhatIsEntered) {
  const std::uint32_t full = track_.Object(kDetail2, 0, -20);
  const std::uint32_t other_detail = track_.Object(0x2001, 0, -20);
  const std::uint32_t unlinked = track_.Object(0x4000, 0, -20);
  const std::uint32_t shadow = track_.Object(kDetail2 | kObjShadowCarrier, 0, -20);
  const std::uint32_t all_levels = track_.Object(0x7001, 0, -20);
  track_.Group(0, -20, 1, {full, other_detail, unlinked, shadow, all_levels});
  LoadTrack();
  Build();
  EXPECT_EQ(TrackItems(), (std::vector<const void*>{&Obj(full), &Obj(all_levels)}));
  EXPECT_FALSE(Obj(other_detail).dwFlags & kObjInVisibleList);

  desc_.bShadows = 1;
  Build();
  EXPECT_EQ(TrackItems(), (std::vector<const void*>{&Obj(full), &Obj(shadow), &Obj(all_levels)}));

  desc_.iDetail = 1;  // needs bit 13
  Build();
  // At detail 1 the shadow object drops out too, although shadows are on, because it has bit 14
  // and not bit 13.
  EXPECT_EQ(TrackItems(), (std::vector<const void*>{&Obj(other_detail), &Obj(all_levels)}));
  EXPECT_FALSE(Obj(full).dwFlags & kObjInVisibleList) << "marks of the last build are cleared";
}

// The tests use 1.1 times the radius. The edge group reaches 50 + 5.5 = 55.5 where the side stands
// at 50 - 5.5 = 44.5, so it crosses. The outside group starts at 150 - 5.5 = 144.5, past the side
// at 55.5, and is dropped. The near group ends at -1 + 1.1 = 0.1, beyond the near plane at -0.1.
TEST_F(VisibleListTest, OnlyGroupsCrossingTheBorderAskForClipping) {
  const std::uint32_t inside = track_.Object(kDetail2, 0, -50);
  const std::uint32_t edge = track_.Object(kDetail2, 50, -50);
  const std::uint32_t near = track_.Object(kDetail2, 0, -1);
  const std::uint32_t outside = track_.Object(kDetail2, 150, -50);
  const std::uint32_t behind = track_.Object(kDetail2, 0, 50);
  track_.Group(0, -50, 1, {inside});
  track_.Group(50, -50, 5, {edge});      // x + r reaches past the side at z + r
  track_.Group(0, -1, 1, {near});        // z + r passes the near plane
  track_.Group(150, -50, 5, {outside});  // x - r beyond the side at z - r
  track_.Group(0, 50, 5, {behind});
  LoadTrack();
  Build();
  // In the mask 0x8000 marks an entered object and 0x80000000 asks for clipping, so comparing
  // against 0x8000 also proves that the clip flag is off.
  EXPECT_EQ(Obj(inside).dwFlags & 0x80008000u, 0x8000u);
  EXPECT_EQ(Obj(edge).dwFlags & 0x80008000u, 0x80008000u);
  EXPECT_EQ(Obj(near).dwFlags & 0x80008000u, 0x80008000u);
  EXPECT_FALSE(Entered(outside));
  EXPECT_FALSE(Entered(behind));
  EXPECT_EQ(Stat(kStatTrackEntries), 3);
  EXPECT_EQ(Stat(kStatTrackClipped), 2);

  // Turned away from the edge group, it is wholly inside: its clip flag goes.
  camera_.SetTarget(50.0f, 1.0f, -100.0f, 0.0f);
  // From the turned camera the group lies at about x 22, z -67. Its far side at 22 + 5.5 is well
  // within the view's side there, about 61.
  Build();
  EXPECT_EQ(Obj(edge).dwFlags & 0x80008000u, 0x8000u);
}

// t is 1 for a quarter turn, so the box reaches 500 to each side whatever the depth. The big group
// ends at 100 + 506 = 606 and is clipped, while the wide one ends at 151.1 and is not.
TEST_F(VisibleListTest, OrthographicViewsDropNothingAndClipPastTheFixedHalfSize) {
  const std::uint32_t behind = track_.Object(kDetail2, 0, 50);
  const std::uint32_t big = track_.Object(kDetail2, 100, -100);
  const std::uint32_t wide = track_.Object(kDetail2, 150, -50);
  track_.Group(0, 50, 1, {behind});     // behind the near plane: clipped, not dropped
  track_.Group(100, -100, 460, {big});  // 460 x 1.1 + 100 passes t^3 x 500 = 500
  track_.Group(150, -50, 1, {wide});    // outside the perspective sides, inside 500
  LoadTrack();
  desc_.bOrthographic = 1;
  Build();
  EXPECT_EQ(Obj(behind).dwFlags & 0x80008000u, 0x80008000u);
  EXPECT_EQ(Obj(big).dwFlags & 0x80008000u, 0x80008000u);
  EXPECT_EQ(Obj(wide).dwFlags & 0x80008000u, 0x8000u);
  desc_.bOrthographic = 0;
  Build();
  // Back in perspective the same group is dropped, since it lies wholly behind the near plane.
  EXPECT_FALSE(Entered(behind));
}

TEST_F(VisibleListTest, ViewWithoutCameraDepthOrPositionLeavesAnEmptyList) {
  track_.Single(kDetail2, 0, -20);
  LoadTrack();
  Build();
  ASSERT_EQ(list_.iTotal, 1);
  // The camera is taken out of the viewport by hand and BuildVisibleList is called directly. Build
  // would first write desc_ again, which still names the camera.
  view_.Viewport().cam = nullptr;
  BuildVisibleList(view_, &world_, list_);
  EXPECT_EQ(list_.iTotal, 0);
  EXPECT_EQ(list_.aiSection[kSectionTrack], 0);
  const stCameraParams flat{0.0f, -0.1f, 1.5707964f};
  camera_.SetView(&flat);
  view_.Viewport().cam = &camera_.Engine();
  // With a far plane at 0 there is no depth to derive a bucket width from, and the scale falls
  // back to 1.
  view_.Viewport().frust.far_z = 0.0f;
  BuildVisibleList(view_, &world_, list_);
  EXPECT_EQ(list_.fBucketScale, 1.0f);
  EXPECT_EQ(list_.iTotal, 0);
  // A camera lost to NaN walks nothing past the grid and enters nothing.
  const stCameraParams deep{1000.0f, -0.1f, 1.5707964f};
  // The depth is restored first, so that the broken position is the one thing wrong in this last
  // case.
  camera_.SetView(&deep);
  camera_.SetPosition(std::nanf(""), 1.0f, 0.0f, 0.0f);
  Build();
  EXPECT_EQ(list_.iTotal, 0);
}

TEST_F(VisibleListTest, SingleCellTakesBothListsOfTheCameraCellElseTheBoxIsWalked) {
  // The camera stands in column 2, row 4 of the grid. The group at z 40 shares that cell, the one
  // at -60 is in row 3 and the one at -150 in row 2.
  Look(50.0f, 90.0f);  // cell x 0..100, z 0..100
  const std::uint32_t here = track_.Object(kDetail2, 50, 40);
  const std::uint32_t far = track_.Object(kDetail2, 50, -150);
  const std::uint32_t seen = track_.Object(kDetail2, 50, -60);
  track_.Group(50, 40, 1, {here});
  track_.Group(50, -150, 1, {far});
  const std::uint32_t seen_id = track_.Group(50, -60, 1, {seen});
  LoadTrack();
  desc_.bSingleCell = 1;
  Build();  // list B of the camera's cell is empty: the box walk
  // The box walk goes through the rows from low z to high z, which puts the farthest group first.
  EXPECT_EQ(TrackItems(), (std::vector<const void*>{&Obj(far), &Obj(seen), &Obj(here)}));

  // The old track must go before the files are written and loaded anew. TrackBuilder still holds
  // the earlier groups, so the one change is the entry on list B.
  world_.DestroyGroup(group_);
  track_.SeenFrom(50, 40, seen_id);
  LoadTrack();
  Build();
  // List A of the camera's cell comes before its list B. The far group is on neither and is left
  // out, although it lies in view.
  EXPECT_EQ(TrackItems(), (std::vector<const void*>{&Obj(here), &Obj(seen)}));
  desc_.bSingleCell = 0;
  Build();
  // The group at -60 now stands in two cells' lists and still enters once.
  EXPECT_EQ(TrackItems().size(), 3u);
}

// The generated ring: every entered object's group passes the sphere test, its level follows
// the distance table, the object is on that level's list; groups well inside the view are all
// visited and enter their level's whole list.
TEST_F(VisibleListTest, GeneratedCircuitEntersTheGroupsInViewAtTheirLevels) {
  fixtures::CircuitParams params;
  params.segments = 96;
  params.segments_per_group = 4;
  fixtures::Circuit c = fixtures::GenerateCircuit(params);
  // With the bits of all three details and the link bit set, neither detail nor linking can keep
  // an object out, which leaves the view and the level to decide. The groups get bit 0 as
  // TrackBuilder gives it to its own.
  for (auto& o : c.track.objects) o.flags |= 0x7001;
  for (auto& g : c.track.groups) g.flags |= 1;
  dir_.WriteFile("Gfx/Tracks/T/T.trk", fixtures::WriteTrk(c.track));
  dir_.WriteFile("Gfx/Tracks/T/T.map", fixtures::WriteMap(c.grid));
  group_ = world_.LoadTrack("Gfx\\Tracks\\T\\T", nullptr, -1);
  ASSERT_NE(group_, nullptr);
  scene_ = group_->GetStaticScene();
  // Squared, the table's values are the 900 and 3600 that the expected level is compared with
  // below.
  static const float table[] = {30.0f, 60.0f, 0.0f};
  const stGroupInfoRequest r{4, reinterpret_cast<std::intptr_t>(table), 0};
  group_->SetGroupInfo(&r);
  const stTrackGroup& from = scene_->pGroups[0];
  const stTrackGroup& to = scene_->pGroups[3];
  // The camera stands a little above the first group and looks along the ring at the fourth, so
  // some groups are near, some far and some out of view.
  camera_.SetPosition(from.vCentre[0], from.vCentre[1] + 1.2f, from.vCentre[2], 0.0f);
  camera_.SetTarget(to.vCentre[0], to.vCentre[1] + 1.0f, to.vCentre[2], 0.0f);
  Build();
  const camera& cam = camera_.Engine();
  std::map<const stTrackGroup*, int> entered;
  for (int i = 0; i < list_.aiSection[kSectionTrack]; ++i) {
    const stVisibleEntry& e = list_.aEntries[i];
    const auto* g = static_cast<const stTrackGroup*>(e.pOwner);
    const int level = int((g->dwFlags >> 24) & 7u);
    ++entered[g];
    bool listed = false;
    // The entered object must be on its group's list for the level stored in the flags, not merely
    // somewhere in the group.
    for (std::uint32_t k = g->ListBegin(level); k < g->ListEnd(level); ++k) listed |= g->ppEntries[k] == e.pItem;
    EXPECT_TRUE(listed) << g->dwId;
  }
  ASSERT_FALSE(entered.empty());
  int well_inside = 0;
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i) {
    const stTrackGroup& g = scene_->pGroups[i];
    vec4 v;
    mat_transform_point(v, vec3{g.vCentre[0], g.vCentre[1], g.vCentre[2]}, cam.view);
    // These lines work out the sphere test and the level again from the camera's matrix and
    // position. t is the tangent of half the field of view, and a wider view therefore counts as a
    // greater distance.
    const float rr = g.fRadius * 1.1f, t = 1.0f / cam.focal;
    const bool passes = v.z + rr > -1000.0f && v.z - rr < -0.1f && std::fabs(v.x) - rr < (v.z - rr) * -t;
    const float dx = g.vCentre[0] - cam.position.x, dy = g.vCentre[1] - cam.position.y, dz = g.vCentre[2] - cam.position.z;
    const float d = (dx * dx + dy * dy + dz * dz) * t * t * 3.0000026f;
    const int want = d >= 3600.0f ? 2 : d >= 900.0f ? 1 : 0;
    const int count = entered.count(&g) ? entered[&g] : 0;
    if (count) {
      // The check runs one way: an entered group must pass. A group that passes need not be
      // entered, because its list may be empty or the grid walk may not reach it.
      EXPECT_TRUE(passes) << g.dwId;
      EXPECT_EQ(int((g.dwFlags >> 24) & 7u), want) << g.dwId;
    }
    // Visited groups get their level even where its list is empty (the ring's level 2).
    if (v.z < -rr && std::fabs(v.x) + rr < -v.z * t * 0.8f) {
      // The factor 0.8 draws the sides in by a fifth, so just the groups well clear of the border
      // are required to be complete.
      ++well_inside;
      EXPECT_EQ(int((g.dwFlags >> 24) & 7u), want) << g.dwId;
      EXPECT_EQ(count, int(g.ListEnd(want) - g.ListBegin(want))) << g.dwId;
    }
  }
  // Without this the checks above could pass by having tested no group.
  EXPECT_GT(well_inside, 0);
}

// Rigid models and quads over the same track.
class VisibleObjectsTest : public VisibleListTest {
 protected:
  // One library with one model. Its files share the base name that LoadObject is given, and the
  // model's own file is named after the model.
  void SetUp() override {
    VisibleListTest::SetUp();
    dir_.WriteFile("Gfx/Props/Props.lst", fixtures::WriteLst({"CONE"}));
    dir_.WriteFile("Gfx/Props/Props.mtn", fixtures::WriteMtn({"ROAD"}, 1));
    fixtures::MtpLibrary materials;
    fixtures::MtpMaterial road;
    road.name = "ROAD";
    road.key = fixtures::FixtureNameCode("ROAD");
    road.has_set = false;
    materials.materials = {road};
    dir_.WriteFile("Gfx/Props/Props.mtp", fixtures::WriteMtp(materials));
    dir_.WriteFile("Gfx/Props/CONE.rml", fixtures::WriteRml(fixtures::QuadRml(7)));
  }
  CWorldObjectHandle* Rigid(float x, float z) {
    auto* h = static_cast<CWorldObjectHandle*>(world_.LoadObject("CONE", "Gfx\\Props\\Props", 0, 0));
    EXPECT_NE(h, nullptr);
    // The shown flag is needed or the model is skipped. The radius is overwritten with 1 so that
    // the expected depths do not hang on the size of the model in the file. Tests that need
    // another radius set it after this call.
    h->Rigid()->dwFlags |= kModelShown;
    h->Rigid()->fRadius = 1.0f;
    const float p[4] = {x, 1.0f, z, 0.0f};
    h->SetPosition(p);
    return h;
  }
  CWorldObjectHandle* Quad(float x, float z) {
    auto* h = static_cast<CWorldObjectHandle*>(world_.CreateQuadObject(nullptr, "Gfx\\Quads\\Q.tga"));
    EXPECT_NE(h, nullptr);
    // Bit 0 shows the quad, as kModelShown does for a rigid model.
    h->Quad()->dwFlags |= 1;
    const float p[4] = {x, 1.0f, z, 0.0f};
    h->SetPosition(p);
    return h;
  }
  // Entry indices of the buckets' nodes from far to near.
  std::vector<std::int32_t> FarToNear() const {
    std::vector<std::int32_t> out;
    // The callback returns true to keep the walk going, so the result covers each node in the
    // buckets.
    ForEachFarToNear(list_, [&](const stDepthNode& n) {
      out.push_back(n.iFirst);
      return true;
    });
    return out;
  }
};

// A bucket is 4 units deep here: 42 / 4 gives bucket 10, 234 / 4 bucket 58, and both 81.999 / 4
// and 83 / 4 bucket 20. Within a bucket the larger key comes first, which keeps the whole walk
// running from far to near.
TEST_F(VisibleObjectsTest, BucketsRunFarToNearWithTheBucketWidthOfTheFarDepth) {
  track_.Single(kDetail2, 0, -20);
  LoadTrack();
  Rigid(0, -10);   // key 10 + 8 x 4 = 42: bucket 10
  Rigid(0, -202);  // 234: bucket 58
  Quad(0, -50);    // 82 - 0.001: bucket 20
  Rigid(0, -51);   // 83: bucket 20, ahead of the quad
  Rigid(0, -5000); // beyond the far plane: left out
  Build();
  // One track entry, then the objects in handle order.
  ASSERT_EQ(list_.iTotal, 5);
  EXPECT_EQ(list_.aiSection[kSectionTrack], 1);
  EXPECT_EQ(list_.aiSection[kSectionRigid], 3);
  EXPECT_EQ(list_.aiSection[kSectionQuad], 1);
  EXPECT_FLOAT_EQ(list_.fBucketScale, 0.25f);  // ceil(1000 / 256) = 4 units a bucket
  // Entry 2 is the model at -202, 4 the one at -51, 3 the quad and 1 the model at -10. The track's
  // entry 0 has no node. Models and quads are mixed in handle order, so their section counts are
  // not ranges in the array.
  EXPECT_EQ(FarToNear(), (std::vector<std::int32_t>{2, 4, 3, 1}));
  ASSERT_NE(list_.apBucket[20], nullptr);
  // (The look-at camera's axes are a little shorter than 1.)
  EXPECT_NEAR(list_.apBucket[20]->fKey, 83.0f, 0.01f);
  EXPECT_NEAR(list_.apBucket[20]->pNext->fKey, 81.999f, 0.01f);
  ASSERT_NE(list_.apBucket[10], nullptr);
  ASSERT_NE(list_.apBucket[58], nullptr);
  // A rigid entry: the node's level-0 block.
  const stVisibleEntry& r = list_.aEntries[1];
  EXPECT_EQ(r.iKind, kVisibleRigid);
  EXPECT_EQ(r.iCount, 2);
  EXPECT_NE(r.pData, nullptr);
  EXPECT_EQ(list_.aEntries[3].iKind, kVisibleQuad);
  EXPECT_EQ(Stat(kStatRigidParts), 3);
  EXPECT_EQ(Stat(kStatRigidLevel0), 3);
}

TEST_F(VisibleObjectsTest, BucketIndexStaysInRangeForFarKeys) {
  track_.Single(kDetail2, 0, 50);  // behind the camera
  LoadTrack();
  CWorldObjectHandle* big = Rigid(0, -1100);
  // The centre is past the far plane at -1000, but the near side at -1100 + 400 = -700 is not, so
  // the model enters. Its key divided by 4 is 283, which has to be held to the last bucket.
  big->Rigid()->fRadius = 400.0f;  // reaches in from beyond the far plane: key 1132 > 271 buckets
  Build();
  ASSERT_EQ(list_.aiSection[kSectionRigid], 1);
  ASSERT_NE(list_.apBucket[stVisibleList::kBuckets - 1], nullptr);
  EXPECT_NEAR(list_.apBucket[stVisibleList::kBuckets - 1]->fKey, 1132.0f, 0.05f);
}

// A model's user value may point to a collision record, whose polygon leads to the track object it
// stands on. The model enters if that object was marked in this build, so the track must be walked
// before the models. A record without a polygon counts as no anchor.
TEST_F(VisibleObjectsTest, AnchoredModelNeedsItsTrackObjectInThisBuild) {
  const std::uint32_t road = track_.Object(kDetail2, 0, -30);
  const std::uint32_t hidden = track_.Object(0x2001, 0, -30);  // not at detail 2
  track_.Group(0, -30, 1, {road, hidden});
  LoadTrack();
  coColliInfo on_road{}, on_hidden{}, loose{};
  on_road.pPolygon = Obj(road).pFirstPolygon;
  on_hidden.pPolygon = Obj(hidden).pFirstPolygon;
  CWorldObjectHandle* a = Rigid(0, -30);
  CWorldObjectHandle* b = Rigid(0, -30);
  CWorldObjectHandle* c = Rigid(0, -30);
  a->iUserValue = reinterpret_cast<std::intptr_t>(&on_road);
  b->iUserValue = reinterpret_cast<std::intptr_t>(&on_hidden);
  c->iUserValue = reinterpret_cast<std::intptr_t>(&loose);  // not placed yet: not anchored
  Build();
  EXPECT_TRUE(a->Rigid()->dwFlags & 0x8000u);
  EXPECT_FALSE(b->Rigid()->dwFlags & 0x8000u);
  EXPECT_TRUE(c->Rigid()->dwFlags & 0x8000u);
  EXPECT_EQ(list_.aiSection[kSectionRigid], 2);
}

TEST_F(VisibleObjectsTest, HiddenAndOutsideObjectsAreLeftOut) {
  track_.Single(kDetail2, 0, 50);  // behind the camera
  LoadTrack();
  CWorldObjectHandle* shown = Rigid(0, -20);
  CWorldObjectHandle* hidden = Rigid(0, -20);
  hidden->Rigid()->dwFlags &= ~kModelShown;
  // At x 100 and z -20 the model is far beyond the side. The mark set next must be cleared
  // although the model is not entered, or later code would take it for visible.
  CWorldObjectHandle* side = Rigid(100, -20);
  side->Rigid()->dwFlags |= 0x8000u;  // a mark of an earlier build
  Quad(0, 10);                          // behind the camera
  Quad(-30, -20);                       // beyond the left side
  CWorldObjectHandle* quad = Quad(-10, -20);
  // This quad lies in view, so its cleared bit is the sole reason for leaving it out.
  quad->Quad()->dwFlags &= ~1u;
  Build();
  EXPECT_EQ(list_.aiSection[kSectionRigid], 1);
  EXPECT_EQ(list_.aiSection[kSectionQuad], 0);
  // No track object is in view, so the first entry of the array is already the rigid model.
  EXPECT_EQ(list_.aEntries[0].pOwner, shown->Rigid());
  EXPECT_FALSE(side->Rigid()->dwFlags & 0x8000u);
}

TEST_F(VisibleObjectsTest, EnvironmentEffectsAreMarkedOnlyWhileLargeOnScreen) {
  track_.Single(kDetail2, 0, 50);  // behind the camera
  LoadTrack();
  // The size on screen is the radius times this global scale. Nothing has been rendered in this
  // test, so it is set by hand to half of 640 less one.
  view_projection::Sx = 319.0f;  // as the last render left it
  CEffectTexture environment;
  environment.iFlags = CEffectTexture::kEnvironment;
  CWorldObjectHandle* near = Rigid(0, -10);
  CWorldObjectHandle* small = Rigid(0, -10);
  CWorldObjectHandle* plain = Rigid(0, -10);
  // w1 is the distance less 1.1 radii: 10 - 2.2 = 7.8 for the large model and 10 - 0.55 = 9.45 for
  // the small one. The large one passes both limits and gets both flag bits, the small one passes
  // neither.
  near->Rigid()->fRadius = 2.0f;  // s = 638 against 40 w1 = 40 x 7.8 = 312 and 1.5 x 312 = 468
  small->Rigid()->fRadius = 0.5f;  // s = 159.5 against 40 x 9.45 = 378
  near->SetEffectTexture(&environment, 0);
  small->SetEffectTexture(&environment, 0);
  plain->Rigid()->dwFlags |= 0x40000u;  // no effect texture: left alone
  Build();
  EXPECT_EQ(near->Rigid()->dwFlags & 0x50000u, 0x50000u);
  EXPECT_EQ(small->Rigid()->dwFlags & 0x50000u, 0u);
  EXPECT_EQ(plain->Rigid()->dwFlags & 0x50000u, 0x40000u);
}

// Model-library instances (kind-1 handles) of a one-model library "Gfx/Riders/Rider".
class VisibleInstancesTest : public VisibleObjectsTest {
 protected:
  void SetUp() override {
    VisibleObjectsTest::SetUp();
    fixtures::MdlLibrary models;
    models.models = {fixtures::PlacedModel("RIDER", {0.0f, 0.0f, 0.0f}, 1.0f)};
    dir_.WriteFile("Gfx/Riders/Rider.mdl", fixtures::WriteMdl(models));
    dir_.WriteFile("Gfx/Riders/Rider.anm", fixtures::WriteAnm(fixtures::AnmLibrary{}));
    dir_.WriteFile("Gfx/Riders/Rider.mtp", fixtures::WriteMtp(fixtures::EmptyScene(1, 1).materials));
  }
  ml_modelinfo* Instance(float x, float z) {
    auto* h = static_cast<CWorldObjectHandle*>(world_.LoadObject("RIDER", "Gfx\\Riders\\Rider", 0, 0));
    EXPECT_NE(h, nullptr);
    // EXPECT does not stop the function, so a failed load returns null here and the test's own
    // ASSERT ends it.
    if (!h) return nullptr;
    auto* m = static_cast<ml_modelinfo*>(h->pData);
    m->flags |= kModelShown;
    m->position = {x, 1.0f, z, 0.0f};
    return m;
  }
};

TEST_F(VisibleInstancesTest, InstancesInViewAreMarkedListedAndBucketed) {
  track_.Single(kDetail2, 0, 50);  // behind the camera
  LoadTrack();
  ml_modelinfo* inside = Instance(0, -30);
  // The centre at 29.5 is inside the side at 30, and the radius carries it to 30.7. It is
  // therefore entered and also marked for clipping with 0x80000.
  ml_modelinfo* edge = Instance(-29.5f, -30);  // radius 1.2 reaches past the left side
  ml_modelinfo* behind = Instance(0, 30);
  ml_modelinfo* hidden = Instance(0, -30);
  ASSERT_TRUE(inside && edge && behind && hidden);
  hidden->flags &= ~kModelShown;
  // A build must clear these marks on an instance that has gone out of view, or it would still
  // count as visible.
  behind->flags |= 0x4u | 0x100u;  // marks of an earlier build
  Build();
  ASSERT_EQ(list_.aiSection[kSectionInstance], 2);
  EXPECT_EQ(list_.aEntries[0].iKind, kVisibleInstance);
  EXPECT_EQ(list_.aEntries[0].pItem, inside);
  EXPECT_EQ(list_.aEntries[1].pItem, edge);
  EXPECT_EQ(inside->flags & 0x80004u, 0x4u);
  EXPECT_EQ(edge->flags & 0x80004u, 0x80004u);
  EXPECT_EQ(behind->flags & 0x104u, 0u);
  EXPECT_FALSE(hidden->flags & 0x4u);
  EXPECT_EQ(Stat(kStatInstances), 2);
  EXPECT_EQ(Stat(kStatInstancesClipped), 1);
  // Key |z - 8u - 0.5| = 62.5 (less the camera's axis shortening): bucket 15.
  ASSERT_NE(list_.apBucket[15], nullptr);
  EXPECT_NEAR(list_.apBucket[15]->fKey, 62.5f, 0.01f);
  EXPECT_EQ(list_.apBucket[15]->iCount, 1);
  ASSERT_NE(list_.apBucket[15]->pNext, nullptr);
}

// A track whose one group lists `objects` track objects, and `quads` quads in view.
void FillAndBuild(int objects, int quads) {
  // The whole world is local, so one call leaves nothing behind for the next and the number of
  // entries depends on the two arguments alone.
  fixtures::TempDir dir;
  TrackBuilder track;
  std::vector<std::uint32_t> list;
  // The objects share one spot and one list, so all of them are in view and each adds one entry.
  for (int i = 0; i < objects; ++i) list.push_back(track.Object(kDetail2, 0, -20));
  if (!list.empty()) track.Group(0, -20, 1, list);
  // Being out of view, this object adds nothing to the count, and the total stays at objects plus
  // quads.
  track.Single(kDetail2, 0, 50);  // behind the camera: a track is never empty
  track.Write(dir);
  render_context context;
  CWorldScene world{nullptr, &context, nullptr};
  // A failed load returns without the line printed at the end, so neither kind of case can pass by
  // mistake.
  if (!world.LoadTrack("Gfx\\Tracks\\T\\T", nullptr, -1)) return;
  for (int i = 0; i < quads; ++i) {
    auto* q = static_cast<CWorldObjectHandle*>(world.CreateQuadObject(nullptr, "Q"));
    q->Quad()->dwFlags = 1;
    q->Quad()->position = {0.0f, 1.0f, -20.0f, 0.0f};
  }
  CCameraObject* cameras = nullptr;
  CCameraObject camera(&cameras);
  camera.SetPosition(0.0f, 1.0f, 0.0f, 0.0f);
  camera.SetTarget(0.0f, 1.0f, -100.0f, 0.0f);
  CViewObject* views = nullptr;
  CViewObject view(&views);
  stViewDesc d = view.Desc();
  d.pCamera = &camera;
  d.bSingleCell = 0;
  view.SetDesc(&d);
  view.Viewport().prepare(4);
  static stVisibleList list_store;
  BuildVisibleList(view, &world, list_store);
  std::fprintf(stderr, "built %d entries\n", list_store.iTotal);  // what the death test matches
}


// Each pair of cases sits on one limit and then one past it, with the other limits kept out of
// reach. 4999 objects are still below the total of 5000, and 3001 with 2000 quads stays below both
// the section and the node limit. 4998 track objects fit although the pool has 2048 nodes, because
// track entries take no node.
TEST(VisibleListDeathTest, FullSectionFullListAndFullNodePoolEndTheProcess) {
  struct Case {
    int objects, quads;
    bool fatal;
  } cases[] = {
      {4998, 0, false},  // a section holds 4998 entries
      {4999, 0, true},
      {3000, 2000, false},  // 5000 in all
      {3001, 2000, true},   // the 5001st
      {0, 2048, false},     // every node of the pool
      {0, 2049, true},
  };
  for (const Case& c : cases) {
    if (c.fatal) {
      // The statement runs in a child process, which must end by itself with code 1 and name the
      // limit on stderr.
      EXPECT_EXIT(FillAndBuild(c.objects, c.quads), ::testing::ExitedWithCode(1), "MAX_VISIB_MODELS")
          << c.objects << " " << c.quads;
    } else {
      // EXPECT_EXIT needs the child to exit, and a build that fits simply returns, so the block
      // calls exit(0) itself. The printed count shows that nothing was dropped on the way.
      EXPECT_EXIT({
        FillAndBuild(c.objects, c.quads);
        std::exit(0);
      }, ::testing::ExitedWithCode(0), "built " + std::to_string(c.objects + c.quads) + " entries")
          << c.objects << " " << c.quads;
    }
  }
}

}  // namespace
