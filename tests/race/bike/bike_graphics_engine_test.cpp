// The bike's graphics loaded by the engine itself from the fixture model libraries: the named
// nodes are found, the display sprites bind to the cockpit's display material.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/model/name_code.h"
#include "engine/world/zolvane.h"
#include "race/bike/bike.h"
#include "race/bike/cockpit.h"
#include "race/race_globals.h"
#include "tests/fixtures/engine_start.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/race/bike_graphics_writer.h"

namespace {

// Runs the bike against the real engine and renderer, with model libraries written to disk for
// each test. A test may change description_ first, then calls Start, then Bike for each bike it
// wants.
class BikeGraphicsEngineTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ResetRaceLibraryForTest();
    data_ = std::make_unique<fixtures::TempDir>(true);
    // The tables have to be filled before the loop, since the libraries are written with the model
    // and make names the bikes will ask for.
    fixtures::UseSampleBikeTables();
    for (const stBikeModel& b : g_race.asBikeModels) {
      description_.bike_models.push_back(b.szModel);
      description_.make_names.push_back(b.szName);
    }
    description_.cockpit_models = {"cockpit"};
  }
  // Kept apart from SetUp so a test can alter the description before the files are written. A
  // failing ASSERT here leaves only this function, not the test that called it.
  void Start() {
    fixtures::WriteBikeGraphics(*data_, description_);
    engine_ = CreateEngine();
    renderer_ = engine_->Init(window_, "Software\\Orvath\\Tarvex");
    ASSERT_NE(renderer_, nullptr);
    ASSERT_TRUE(fixtures::SetHardwareMode(renderer_));
    ASSERT_NE(engine_->CreateWorld(), nullptr);
  }
  // The order matters: sprites go back while the renderer still exists, then the engine is
  // released, and only then is the directory it loaded from removed.
  void TearDown() override {
    for (CBike& b : bikes_) b.ReleaseCockpitSprites(renderer_);
    if (engine_) engine_->Release();
    data_.reset();
    ResetRaceLibraryForTest();
    LayerTest::TearDown();
  }
  // SetPlayer comes before LoadGraphics because the make, and so the models to load, come from the
  // entry. The entries are members, so the pointer given to the bike stays valid until teardown.
  CBike& Bike(int index, int make) {
    stBikeEntry& e = entries_[index];
    e = {};
    e.iBike = make;
    e.iBikeFrame = 1;
    e.fEngine = 1.0f;
    e.dwFlags = ENTRY_DEFAULT_SETUP;
    e.psPlayer = &controls_;
    bikes_[index].SetPlayer(&e);
    bikes_[index].LoadGraphics(engine_, nullptr);
    return bikes_[index];
  }

  std::unique_ptr<fixtures::TempDir> data_;
  fixtures::BikeGraphicsDescription description_;
  CEngine* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
  stPlayerControls controls_ = {};
  stBikeEntry entries_[2] = {};
  CBike bikes_[2];
};

TEST_F(BikeGraphicsEngineTest, ModelsLoadWithTheirNodesAndTheDisplayBindsToTheCockpit) {
  Start();
  CBike& bike = Bike(0, 0);
  EXPECT_EQ(boxes_.Lines(), "");
  ASSERT_NE(bike.psBikeObject, nullptr);
  EXPECT_NE(bike.psShadowQuad, nullptr);
  EXPECT_NE(bike.psShadowModel, nullptr);
  EXPECT_NE(bike.psLift, nullptr);
  EXPECT_NE(bike.psCockpitTexture, nullptr);
  EXPECT_NE(bike.sRider.psModel, nullptr);
  // The rear wheel has no strut node, so only the front one is asked for.
  for (void* node : {bike.sFront.pPivotNode, bike.sFront.pStrutNode, bike.sFront.pWheelNode, bike.sRear.pPivotNode,
                     bike.sRear.pWheelNode})
    EXPECT_NE(node, nullptr);
  ASSERT_NE(bike.psCockpit, nullptr);
  EXPECT_NE(bike.psLeftArm, nullptr);
  EXPECT_NE(bike.psRightArm, nullptr);
  EXPECT_NE(bike.pNeedleNode, nullptr);
  EXPECT_NE(bike.pHandlebarNode, nullptr);
  EXPECT_NE(bike.psLeftArm->FindSub(NameToCode("null2")), nullptr);
  // Sprites are stored per make, not per bike, hence the first index 0 for make 0.
  for (int which = COCKPIT_DIGITS; which <= COCKPIT_REV_LIGHTS; ++which) {
    SCOPED_TRACE(which);
    CLib2dSprite* sprite = g_race.apCockpitSprites[0][which];
    ASSERT_NE(sprite, nullptr);
    EXPECT_NE(sprite->texture, nullptr);  // draws into the display material's texture
    EXPECT_EQ(sprite->state, SPRITE_STATE_LOADED);
  }
  EXPECT_EQ(g_race.apCockpitSprites[0][COCKPIT_DIGITS]->frameCount, 10);
  EXPECT_EQ(g_race.apCockpitSprites[0][COCKPIT_REV_LIGHTS]->frameCount, 40);
  // A frame in the cockpit view draws and places without complaint.
  bike.dwFlags |= BIKE_COCKPIT_VIEW;
  // Both the flag and the call are needed to put this bike into the cockpit view before it is
  // shown.
  bike.SetCockpitView(true);
  bike.SetVisible(true);
  bike.fSpeed = 27.8f;
  bike.sEngine.fSpeed = 1000.0f;
  bike.UpdateVisuals(0.02f);
  bike.UpdateModel();
  // The lights are worked out from the engine speed in UpdateVisuals, so this also shows that the
  // frame reached the display.
  EXPECT_EQ(bike.iLitRevLights, 10);
  EXPECT_EQ(boxes_.Lines(), "");
}

TEST_F(BikeGraphicsEngineTest, ACockpitWithoutTheDisplayMaterialGetsNoDisplay) {
  // Must be set before Start, which writes the libraries from the description.
  description_.display_materials = false;
  Start();
  CBike& bike = Bike(0, 4);
  // The missing material costs only the display: the cockpit model itself still loads, and the
  // make's four slots stay null.
  ASSERT_NE(bike.psCockpit, nullptr);
  for (int which = COCKPIT_DIGITS; which <= COCKPIT_REV_LIGHTS; ++which)
    EXPECT_EQ(g_race.apCockpitSprites[4][which], nullptr);
}

}  // namespace
