// The object pass over bikes and riders of the grid fixture: drawing order, which shadow each
// model casts, and the calls a projected shadow makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/object_pass.h"
#include "engine/world/view/rigid_draw.h"
#include "engine/world/view/view_frame.h"
#include "tests/engine/world/view/track_view_fixture.h"
#include "tests/fixtures/bike_grid.h"

namespace {

using viewtest::Facing;

// Records every call; draws nothing.
struct Recorder : CObjectPassCalls {
  std::vector<std::string> calls;
  std::vector<const void*> drawn;  // the model or instance of every draw call, in order
  std::vector<std::int32_t> positions;
  // One entry for each ShadowBounds call, so it runs parallel to the "bounds" labels in calls.
  std::vector<int> part_counts;
  // Logs the owner of the first entry, which for a bike is its stRigidModel; this is why the tests
  // look bikes up through Rigid() and riders, drawn by DrawObject, through Instance().
  void DrawRigidModel(CViewObject&, const float*, float, std::int32_t, stVisibleEntry* e, std::int32_t n) override {
    calls.push_back("rigid");
    drawn.push_back(e->pOwner);
    last_rigid.assign(e, e + n);
  }
  void DrawObject(CViewObject&, const float*, float, std::int32_t, const stVisibleEntry& e, std::int32_t mode) override {
    calls.push_back(mode ? "object lit" : "object");
    drawn.push_back(e.pItem);
  }
  void DrawFlatShadow(CViewObject&, const float*, std::int32_t, stQuadRecord&) override { calls.push_back("flat"); }
  // The output array is left unwritten, so the tests check the order of calls and their part
  // counts, not the bounds themselves.
  void ShadowBounds(CWorld*, const float*, int mode, const stShadowPart& p, float*) override {
    calls.push_back("bounds " + std::to_string(mode));
    part_counts.push_back(p.iCount);
  }
  void RenderShadowTexture(CViewObject&, CWorld*, const float*, std::int32_t, float*, std::int32_t position,
                           const stShadowPart&) override {
    calls.push_back("texture " + std::to_string(position));
  }
  void DrawProjectedShadow(CViewObject&, CWorld*, const float*, std::int32_t, const float*, const float*) override {
    calls.push_back("projected");
  }
  std::vector<stVisibleEntry> last_rigid;
};

// A test places its bikes with Bike, may change the view through SetShadows, then calls Pass,
// which runs the real list building and object pass with a Recorder in place of the drawing calls.
// Tests then compare the recorded labels and pointers.
class ObjectPassTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    Load({{Facing(0, -2, -30, 20)}}, {kDrawn});
    // The grid's files have to be on disk before a test calls Bike, which loads from them.
    fixtures::WriteBikeGrid(data_->Path());
    view_ = View(0.0f, -0.3f, -1.0f);
    SetShadows(true, 100.0f);
  }
  // Each call loads another bike with its rider, already linked to each other. EXPECT is used
  // because ASSERT returns without a value and would not compile in a function that returns a
  // bike.
  fixtures::GridBike Bike(float x, float z) {
    fixtures::GridBike b;
    EXPECT_TRUE(fixtures::LoadGridBike(world_, &b));
    fixtures::PlaceGridBike(b, x, -2.0f, z, 0.0f);
    return b;
  }
  // Reads the description first and changes two fields, so the camera and the rest of the view
  // stay as SetUp left them.
  void SetShadows(bool on, float distance) {
    stViewDesc d;
    view_->GetDesc(&d);
    d.bShadows = on ? 1 : 0;
    d.fShadowDistance = distance;
    view_->SetDesc(&d);
  }
  // The visible list is rebuilt on each call, so a test can move, unlink or reconfigure things and
  // call Pass again. The list has to be set on the view before DrawObjects runs.
  Recorder Pass() {
    view_->Viewport().prepare(4);
    BuildVisibleList(*view_, world_, *list_);
    view_->SetVisibleList(list_.get());
    Recorder r;
    const float sun[4] = {0.3f, -1.0f, 0.2f, 0.0f};
    DrawObjects(*view_, world_, sun, 200.0f, 0, r);
    return r;
  }
  // The cast is unchecked: the object has to be a CWorldObjectHandle.
  static stRigidModel* Rigid(CWorldObject* o) { return static_cast<CWorldObjectHandle*>(o)->Rigid(); }
  static ml_modelinfo* Instance(CWorldObject* o) { return static_cast<CWorldObjectHandle*>(o)->Instance(); }
  // Drops the model draws by their prefix ("object" also covers "object lit"), which leaves
  // "flat", "bounds n", "texture n" and "projected" in call order.
  static std::vector<std::string> Shadows(const Recorder& r) {
    std::vector<std::string> out;
    for (const std::string& c : r.calls)
      if (c.rfind("rigid", 0) != 0 && c.rfind("object", 0) != 0) out.push_back(c);
    return out;
  }
  CViewObject* view_ = nullptr;
};

TEST_F(ObjectPassTest, ModelsAreDrawnFarToNearAcrossBuckets) {
  // Loaded near, far, middle, so neither the loading order nor its reverse gives the expected far,
  // middle, near.
  const fixtures::GridBike near = Bike(1.0f, -8.0f), far = Bike(-1.0f, -60.0f), middle = Bike(0.0f, -30.0f);
  SetShadows(false, 0.0f);
  const Recorder r = Pass();
  const std::vector<const void*> bikes_in_order = {Rigid(far.bike), Rigid(middle.bike), Rigid(near.bike)};
  std::vector<const void*> bikes;
  for (const void* d : r.drawn)
    if (d == bikes_in_order[0] || d == bikes_in_order[1] || d == bikes_in_order[2]) bikes.push_back(d);
  EXPECT_EQ(bikes, bikes_in_order);
  // Each rider is drawn right next to his bike, never after a nearer bike.
  for (const fixtures::GridBike* b : {&far, &middle, &near}) {
    const auto bike = std::find(r.drawn.begin(), r.drawn.end(), Rigid(b->bike));
    const auto rider = std::find(r.drawn.begin(), r.drawn.end(), Instance(b->rider));
    // Has to stop here if the rider is missing, as a distance measured from end() would mean
    // nothing.
    ASSERT_NE(rider, r.drawn.end());
    EXPECT_LE(std::abs(bike - rider), 1);
  }
}

TEST_F(ObjectPassTest, ShadowsOffDrawNoShadowOfAnyKind) {
  Bike(0.0f, -8.0f);
  const fixtures::GridBike far = Bike(0.0f, -60.0f);
  far.rider->Link(nullptr), far.bike->Link(nullptr);  // a free rider casts his own
  // With 100 both bikes are within the shadow distance, with 0 both are beyond it: the switch has
  // to win over the near and the far kind of shadow alike.
  for (float distance : {100.0f, 0.0f}) {
    SetShadows(false, distance);
    const Recorder r = Pass();
    EXPECT_TRUE(Shadows(r).empty()) << distance;
    EXPECT_EQ(r.calls.size(), 4u);  // two bikes, two riders
  }
}

TEST_F(ObjectPassTest, BikeWithItsRiderCastsOneProjectedShadowOfTwoParts) {
  const fixtures::GridBike b = Bike(0.0f, -10.0f);
  const Recorder r = Pass();
  // Mode 4 is the bike's part and mode 1 the rider's. Both parts are measured first, then rendered
  // at positions 0 and -1, and a single projection ends the sequence.
  EXPECT_EQ(Shadows(r), (std::vector<std::string>{"bounds 4", "bounds 1", "texture 0", "texture -1", "projected"}));
  EXPECT_EQ(r.part_counts, (std::vector<int>{1, 1}));
  // The rider link is taken for this frame; the rider's shadow model is no longer marked.
  EXPECT_EQ(Rigid(b.bike)->pLinked, nullptr);
  EXPECT_EQ(Rigid(b.rider_shadow)->dwFlags & kShadowModelSeen, 0u);
}

TEST_F(ObjectPassTest, BikeAloneCastsOnePartAndAFreeRiderHisOwn) {
  const fixtures::GridBike b = Bike(0.0f, -10.0f);
  b.rider->Link(nullptr), b.bike->Link(nullptr);
  const Recorder r = Pass();
  // The bike and the rider stand at about the same depth: either may come first.
  std::vector<std::string> shadows = Shadows(r);
  // Position -2 goes with a shadow of one part, unlike the 0 and -1 of a linked pair.
  const std::vector<std::string> bike = {"bounds 4", "texture -2", "projected"};
  const std::vector<std::string> rider = {"bounds 1", "texture -2", "projected"};
  // Builds both permitted orders whole, so calls of the two shadows mixed together would fail.
  std::vector<std::string> a = bike, c = rider;
  a.insert(a.end(), rider.begin(), rider.end());
  c.insert(c.end(), bike.begin(), bike.end());
  EXPECT_TRUE(shadows == a || shadows == c) << testing::PrintToString(shadows);
}

TEST_F(ObjectPassTest, BikeLinkedToARiderWhoRidesNothingLosesItsShadow) {
  // Only the rider's end of the link is cleared below, so the two ends disagree. The bike then
  // makes no shadow call at all, neither "bounds 4" nor "flat".
  const fixtures::GridBike b = Bike(0.0f, -10.0f);
  // The bike still names the rider, the rider no longer the bike (he is off it).
  static_cast<CWorldObjectHandle*>(b.rider)->links.pLinked = nullptr;
  const Recorder r = Pass();
  // Only the rider's own shadow is drawn.
  EXPECT_EQ(Shadows(r), (std::vector<std::string>{"bounds 1", "texture -2", "projected"}));
}

TEST_F(ObjectPassTest, BeyondTheShadowDistanceFarShadowsAreDrawn) {
  const fixtures::GridBike b = Bike(0.0f, -30.0f);
  b.rider->Link(nullptr), b.bike->Link(nullptr);
  // The bike stands 30 away, past the limit of 20.
  SetShadows(true, 20.0f);
  const Recorder r = Pass();
  // Only the bike's shadow shows up here: the rider's far shadow goes through DrawRigidModel, is
  // logged as "rigid" and filtered out, so it is counted in drawn below.
  EXPECT_EQ(Shadows(r), std::vector<std::string>{"flat"});
  // The rider's far shadow model is drawn as a model of one part at level 0, clipped.
  int far_draws = 0;
  for (std::size_t i = 0; i < r.drawn.size(); ++i)
    if (r.drawn[i] == Rigid(b.rider_far)) ++far_draws;
  EXPECT_EQ(far_draws, 1);
  EXPECT_EQ(Rigid(b.rider_far)->iCurrentLevel, 0);
  EXPECT_NE(Rigid(b.rider_far)->root.dwFlags & kPartClipped, 0u);
}

TEST_F(ObjectPassTest, SoftwareModeDrawsFarShadowsAtAnyDistance) {
  Bike(0.0f, -10.0f);
  // The render mode is global, so it is put back before the check. At depth 10 with a limit of 100
  // the distance alone would have given a projected shadow.
  const std::int32_t mode = g_D3D.m_iRenderMode;
  g_D3D.m_iRenderMode = D3DMODE_SOFTWARE;
  const Recorder r = Pass();
  g_D3D.m_iRenderMode = mode;
  EXPECT_EQ(Shadows(r), std::vector<std::string>{"flat"});
}

TEST_F(ObjectPassTest, LitInstancesAreDrawnInTheLightingMode) {
  const fixtures::GridBike b = Bike(0.0f, -10.0f);
  SetShadows(false, 0.0f);
  // Set on the loaded instance; the pass then hands DrawObject a non-zero mode, which the recorder
  // logs as "object lit".
  Instance(b.rider)->flags |= kInstanceLighting;
  const Recorder r = Pass();
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "object lit"), r.calls.end());
}

TEST(FarShadow, IsTheSecondShadowOrTheModelItself) {
  stRigidModel with_second, alone;
  // The quad's handle carries no rigid model, so it also covers the case of an object that is its
  // own far shadow.
  CWorldObjectHandle quad(kKindQuad, nullptr, nullptr, nullptr);
  with_second.pSecondShadow = &quad;
  CWorldObjectHandle a(kKindRigid, &with_second, nullptr, nullptr), b(kKindRigid, &alone, nullptr, nullptr);
  EXPECT_EQ(FarShadow(&a), &quad);
  EXPECT_EQ(FarShadow(&b), &b);
  EXPECT_EQ(FarShadow(&quad), &quad);
  EXPECT_EQ(FarShadow(nullptr), nullptr);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it only gives the picking tests a suite name of their own.
class ObjectPickTest : public ObjectPassTest {};

TEST_F(ObjectPickTest, ABikeUnderThePointIsPickedAmongBikesOfOneId) {
  Bike(-3.0f, -10.0f);
  Bike(3.0f, -10.0f);
  // Loaded last and placed between the others, so returning the first bike found would fail.
  const fixtures::GridBike middle = Bike(0.0f, -10.0f);
  view_->Viewport().prepare(4);
  // A point half a unit above the bikes' base and one unit in front of the middle bike's origin.
  float p[3] = {0.0f, -1.5f, -9.0f}, s[8];
  // Passing the same point as both ends projects a single point: s[0] and s[1] are its screen x
  // and y, and the second end fills s + 4. The pixel thus follows the view instead of being fixed
  // by hand.
  ASSERT_TRUE(view_->ProjectSegment(p, p, s, s + 4, 0));
  CWorldObject* object = nullptr;
  void* part = nullptr;
  // Starting at -1 shows that the pick really wrote both values, as 3 and 0 are expected.
  std::int32_t polygon = -1, fourth = -1;
  ASSERT_TRUE(engine_->PickObject(view_, std::int32_t(s[0]), std::int32_t(s[1]), &object, &part, &polygon, &fourth));
  EXPECT_EQ(object, middle.bike);
  EXPECT_EQ(part, &Rigid(middle.bike)->root);
  EXPECT_EQ(polygon, 3);  // the +z face looks at the camera
  EXPECT_EQ(fourth, 0);
}

TEST_F(ObjectPickTest, BesideTheBikesTheTrackIsPicked) {
  Bike(0.0f, -10.0f);
  view_->Viewport().prepare(4);
  float p[3] = {6.0f, -2.0f, -12.0f}, s[8];
  ASSERT_TRUE(view_->ProjectSegment(p, p, s, s + 4, 0));
  CWorldObject* object = nullptr;
  void* part = nullptr;
  // The last two outputs may be null when the caller doesn't need them.
  ASSERT_TRUE(engine_->PickObject(view_, std::int32_t(s[0]), std::int32_t(s[1]), &object, &part, nullptr, nullptr));
  EXPECT_EQ(object, world_->GetFirstGroup()->FindObject(1, 0, 0, nullptr));
  // For the track the part is the scene object, where for a bike it is the model's root part.
  EXPECT_EQ(part, &scene_->pObjects[0]);
}

TEST(RigidPickHandle, NoModelOrNoWorldFindsNothing) {
  stRigidModel m;
  // The model is given but the world is null, and the result is null.
  EXPECT_EQ(RigidPickHandle(nullptr, &m), nullptr);
}

}  // namespace
