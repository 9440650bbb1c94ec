/*
 * Checks how track objects of certain kinds become movable trackside objects, each with a model
 * from the host and a place in a cell list. Build prepares the scene and has to run before a
 * CColObjectGrid is constructed, because the constructor does the selecting, loading and linking.
 * The fake host supplies real decoded models and keeps them alive, so the tests can read
 * visibility and position straight from them. Later tests activate an object, move its model, have
 * the grid pick the new position up, and deactivate it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/trackside.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "tests/fixtures/rml_writer.h"

namespace {

// Hands out rigid-model handles; the n-th load (1-based) fails when asked.
class Host : public ITracksideHost {
 public:
  // The name is recorded before the failure check, so a failed load still counts in names but adds
  // nothing to models or handles. With fail_at at 0 no load fails, since the count is at least 1
  // here.
  CWorldObject* LoadObject(const char* name, const char* folder, bool keep, bool report) override {
    names.push_back(name);
    folders.push_back(folder);
    EXPECT_FALSE(keep);
    EXPECT_TRUE(report);
    if (int(names.size()) == fail_at) return nullptr;
    const std::string bytes = fixtures::WriteRml(fixtures::QuadRml(1));
    std::string error;
    models.push_back(DecodeRigidModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &error));
    handles.push_back(std::make_unique<CWorldObjectHandle>(kKindRigid, models.back().get(), nullptr, nullptr));
    return handles.back().get();
  }
  // Only notes the call. The model and its handle stay owned by the host, so a test can still look
  // at them afterwards.
  void DestroyObject(CWorldObject* o) override { destroyed.push_back(o); }

  int fail_at = 0;
  std::vector<std::string> names, folders;
  // Declared before the handles, which hold raw pointers to these models, so that the handles are
  // destroyed first.
  std::vector<std::unique_ptr<stRigidModel>> models;
  std::vector<std::unique_ptr<CWorldObjectHandle>> handles;
  std::vector<CWorldObject*> destroyed;
};

// A grid of 4 x 1 x 4 cells of 10 m; track objects with the given kinds at the given centres.
class TracksideTest : public ::testing::Test {
 protected:
  void Build(const std::vector<std::pair<std::uint32_t, std::array<float, 3>>>& objects) {
    scene_ = std::make_unique<stStaticScene>("Oval", "Gfx\\Tracks\\Oval\\Oval");
    auto grid = std::make_unique<CVisMap>("Gfx\\Tracks\\Oval\\Oval", nullptr, 0);
    grid->dwNx = 4, grid->dwNy = 1, grid->dwNz = 4;
    for (int i = 0; i < 3; ++i) grid->vCellSize[i] = 10.0f, grid->vInvCellSize[i] = 0.1f;
    scene_->pVisMap = std::move(grid);
    scene_->dwObjectCount = std::uint32_t(objects.size());
    scene_->pObjects = std::make_unique<stTrackObject[]>(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      stTrackObject& t = scene_->pObjects[i];
      t = stTrackObject{};
      // Bit 0 marks the track mesh as drawn and the kind sits from bit 16 up: a cone, kind 8,
      // becomes 0x80001.
      t.dwFlags = 1u | (objects[i].first << 16);
      t.fRadius = 0.5f;
      for (int k = 0; k < 3; ++k) t.vCentre[k] = objects[i].second[k];
    }
  }
  static CColObject* MakeDynamic(CColObject* o) {
    o->Activate();
    return o;
  }

  // The grids under test are locals that point at both the host and the scene, so they are gone
  // before these members are destroyed.
  Host host_;
  std::unique_ptr<stStaticScene> scene_;
};

TEST_F(TracksideTest, ObjectsOfAKindWithACellGetAModel) {
  Build({{8, {5, 0, 5}},     // a cone
         {0, {5, 0, 5}},     // not trackside
         {1, {15, 0, 5}},    // COLDISTA
         {9, {5, 0, 5}},     // no model name
         {2, {-5, 0, 5}},    // outside the grid
         {8, {6, 0, 6}}});   // a second cone in the first cell
  CColObjectGrid grid(&host_, scene_.get());
  // Three of the six qualify, and they are packed together in track order: objects[2] is the sixth
  // track object, not the third.
  EXPECT_EQ(grid.GetCount(), 3);
  EXPECT_EQ(host_.names, (std::vector<std::string>{"CONO", "COLDISTA", "CONO"}));
  // The last part of the scene's path is replaced by the model folder's name.
  EXPECT_EQ(host_.folders[0], "Gfx\\Tracks\\Oval\\OggCol");
  CColObject* objects = grid.GetObjects();
  EXPECT_EQ(std::string(objects[0].GetDataFileName()), "cono.dat");
  EXPECT_EQ(std::string(objects[1].GetDataFileName()), "coldista.dat");
  const float p[3] = {5.5f, 0.0f, 5.5f};
  CColObject* first = grid.GetCellObjects(p);
  // Both cones fall in cell 0, and the list keeps them in creation order, so the earlier one is
  // the head.
  ASSERT_EQ(first, &objects[0]);
  EXPECT_EQ(first->GetNextInCell(), &objects[2]);
  EXPECT_EQ(objects[2].GetNextInCell(), nullptr);
  // Models start hidden and placed at their track object.
  EXPECT_EQ(host_.models[0]->dwFlags & kModelShown, 0u);
  EXPECT_EQ(host_.models[1]->root.afPosition[0], 15.0f);
  const float outside[3] = {-1.0f, 0.0f, 5.0f};
  EXPECT_EQ(grid.GetCellObjects(outside), nullptr);
}

TEST_F(TracksideTest, AFailedModelLeavesNoObjects) {
  Build({{8, {5, 0, 5}}, {1, {15, 0, 5}}, {8, {25, 0, 5}}});
  // Has to be set before the grid is constructed, as the loads happen in its constructor.
  host_.fail_at = 2;
  CColObjectGrid grid(&host_, scene_.get());
  EXPECT_EQ(grid.GetCount(), 0);
  EXPECT_EQ(grid.GetObjects(), nullptr);
  EXPECT_EQ(host_.destroyed.size(), 1u);  // the first model went back
  // The first object's model had loaded before the failure. The cells must not keep a pointer to
  // an object that no longer exists, so each of them has to be empty.
  for (std::size_t c = 0; c < grid.CellCount(); ++c) {
    EXPECT_EQ(grid.Cells()[c].pHead, nullptr);
    EXPECT_EQ(grid.Cells()[c].iCount, 0);
  }
  const float p[3] = {5.0f, 0.0f, 5.0f};
  EXPECT_EQ(grid.GetCellObjects(p), nullptr);
}

TEST_F(TracksideTest, MovingObjectsChangeCellsOnlyAcrossCells) {
  Build({{8, {5, 0, 5}}, {8, {6, 0, 5}}});
  CColObjectGrid grid(&host_, scene_.get());
  CColObject* a = MakeDynamic(&grid.GetObjects()[0]);
  CWorldObject* model = a->GetActiveModel();
  ASSERT_NE(model, nullptr);
  // Activation swaps the two pictures of the object: the model is shown and the track mesh's bit 0
  // is cleared, so it is not drawn twice.
  EXPECT_TRUE(host_.models[0]->dwFlags & kModelShown);
  EXPECT_EQ(a->pTrackObject->dwFlags & 1u, 0u);
  // Within the cell: only the stored position.
  const float near[4] = {7.0f, 0.5f, 8.0f, 0.0f};
  model->SetPosition(near);
  // Moving the model alone changes nothing in the grid; this call copies the model's position and
  // relinks the object if its cell differs. Here (7, 8) is still cell 0, so the count stays at 2.
  grid.UpdateObjectCell(a);
  EXPECT_EQ(a->afPosition[0], 7.0f);
  EXPECT_EQ(grid.Cells()[0].iCount, 2);
  // Into another cell and out of the grid.
  const float far[4] = {35.0f, 0.0f, 35.0f, 0.0f};
  model->SetPosition(far);
  grid.UpdateObjectCell(a);
  EXPECT_EQ(grid.Cells()[0].iCount, 1);
  EXPECT_EQ(grid.Cells()[0].pHead, &grid.GetObjects()[1]);
  // x = 35 and z = 35 give column 3 and row 3, so the cell is 3 + 3 x 4 = 15. Taking the head out
  // of cell 0 must make the second object its head.
  EXPECT_EQ(grid.Cells()[15].pHead, a);
  const float gone[4] = {99.0f, 0.0f, 35.0f, 0.0f};
  model->SetPosition(gone);
  grid.UpdateObjectCell(a);
  // A position off the grid has no cell, so it is not taken over and the last valid one, x = 35,
  // remains.
  EXPECT_EQ(a->afPosition[0], 35.0f);
  // The only object of a cell leaves it empty.
  CColObject* b = MakeDynamic(&grid.GetObjects()[1]);
  const float right[4] = {15.0f, 0.0f, 5.0f, 0.0f};
  b->GetActiveModel()->SetPosition(right);
  // The object is both head and tail of cell 0, so removing it has to clear both pointers.
  grid.UpdateObjectCell(b);
  EXPECT_EQ(grid.Cells()[0].pHead, nullptr);
  EXPECT_EQ(grid.Cells()[0].pTail, nullptr);
  EXPECT_EQ(grid.Cells()[0].iCount, 0);
}

class CountingListener : public CColObjectListener {
 public:
  void Reserved(CColObject*) override {}
  std::int32_t OnDeactivate(CColObject* o) override {
    last = o;
    // An arbitrary value that lets the test see the listener's result come back out of Deactivate.
    return 42;
  }
  CColObject* last = nullptr;
};

TEST_F(TracksideTest, DeactivationPutsTheMeshBack) {
  Build({{8, {5, 0, 5}}});
  CColObjectGrid grid(&host_, scene_.get());
  CColObject* o = MakeDynamic(&grid.GetObjects()[0]);
  const float moved[4] = {8.0f, 0.0f, 8.0f, 0.0f};
  o->GetActiveModel()->SetPosition(moved);
  grid.UpdateObjectCell(o);
  CountingListener l;
  // The order shows in the two positions: the model is first put at the stored position, x = 8,
  // and only then is the stored position reset to the centre, x = 5.
  EXPECT_EQ(o->Deactivate(&l), 42);
  EXPECT_EQ(l.last, o);
  EXPECT_EQ(o->GetActiveModel(), nullptr);
  EXPECT_EQ(o->pTrackObject->dwFlags & 1u, 1u);
  EXPECT_EQ(host_.models[0]->dwFlags & kModelShown, 0u);
  EXPECT_EQ(host_.models[0]->root.afPosition[0], 8.0f);  // the stored position
  EXPECT_EQ(o->afPosition[0], 5.0f);                      // back to the centre
  EXPECT_EQ(o->GetRadius(), 0.5f);
  // Hiding works on the track meshes through the same bit 0 that activation clears, so the object
  // must be inactive here for the bit to start out set.
  grid.HideAll();
  EXPECT_TRUE(grid.IsHidden());
  EXPECT_EQ(o->pTrackObject->dwFlags & 1u, 0u);
  grid.ShowAll();
  EXPECT_FALSE(grid.IsHidden());
  EXPECT_EQ(o->pTrackObject->dwFlags & 1u, 1u);
}

TEST_F(TracksideTest, AlignToGroundFollowsTheFlaggedPolygon) {
  Build({{8, {5, 0, 5}}});
  // A triangle tilted about x: corners (0,0,0), (1,0,0), (0,1,1) relative; normal (0, -1, 1)/sqrt2.
  scene_->AllocateVertices(3);
  const float xs[3] = {0, 1, 0}, ys[3] = {0, 0, 1}, zs[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) scene_->pX[i] = xs[i], scene_->pY[i] = ys[i], scene_->pZ[i] = zs[i];
  auto polygons = std::make_unique<stTrackPolygon[]>(2);
  polygons[0] = stTrackPolygon{};
  polygons[1] = stTrackPolygon{};
  polygons[1].dwFlags = kTracksideAlignPolygon;
  // Corner 1 is the origin, so the two edges from it are simply the other vertices, (1, 0, 0) and
  // (0, 1, 1). Polygon 0 has no flag and must be passed over; its three corners coincide and would
  // give no normal.
  polygons[1].awCorner[0] = 1, polygons[1].awCorner[1] = 0, polygons[1].awCorner[2] = 2;
  CColObjectGrid grid(&host_, scene_.get());
  CColObject* o = &grid.GetObjects()[0];
  float m[16];
  grid.AlignToGround(o, m);  // no polygons: identity
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[5], 1.0f);
  EXPECT_FALSE(host_.models[0]->bExplicitMatrix);
  o->pTrackObject->pFirstPolygon = polygons.get();
  o->pTrackObject->wPolygonCount = 2;
  grid.AlignToGround(o, m);
  // n = (c2 - c1) x (c0 - c1) = (0,1,1) x (1,0,0) = (0, 1, -1), normalised; phi = acos(-0.707)
  // = 2.356, theta = atan2(0.707, cos(phi)(-0.707)) = atan2(0.707, 0.5).
  const float s = 1.0f / (std::sqrt(2.0f) + 0.001f);
  // The z part is divided by the length a second time before acos, while theta uses the
  // once-normalised values. Dropping either step shifts the angles beyond the float comparison.
  const float mz = -s / (std::sqrt(2.0f) * s + 0.001f);
  const float phi = std::acos(mz);
  const float theta = std::atan2(s, std::cos(phi) * -s);
  mat4 rx, ry, want;
  mat_rot_x(rx, theta);
  mat_rot_y(ry, phi);
  mat_mul4(want, rx, ry);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], want.m[i]) << i;
  // The matrix is not only returned but also stored in the model, with the flag set; the earlier
  // call without polygons left the flag clear.
  EXPECT_TRUE(host_.models[0]->bExplicitMatrix);
  EXPECT_EQ(host_.models[0]->root.matrix.m[0], want.m[0]);
}

}  // namespace
