// Loading, showing and placing the bike's models, through the recording engine.
#include <cstring>

#include "tests/race/bike/cockpit_fixture.h"

namespace cockpit_test {
namespace {

TEST_F(CockpitTest, LoadingMakesTheModelsWithTheirLibrariesFlagsAndFrames) {
  // Cleared first, so the exact values checked at the end can only have come from the load.
  g_race.avLyingProbe[0] = g_race.avLyingProbe[1] = {};
  LoadMake(0);  // "Kestrel"
  auto& world = engine_.world;
  struct Load {
    const char* name;
    const char* library;
  };
  // The flat shadow is a quad made from a picture and so has no library; the others are looked up
  // by name in theirs.
  const Load loads[] = {{"quad:Gfx\\Bikes\\Moto\\Shadow.tga", ""},
                        {"KESTSHADOW", "Gfx\\Bikes\\Shadows\\Bikes_Shadow"},
                        {"Kestrel", "Gfx\\Bikes\\Moto\\Moto"},
                        {"cockpit", "Gfx\\Bikes\\Cockpits\\Cockpit"},
                        {"BRACCIODX", "Gfx\\Bikes\\Cockpits\\arms"},
                        {"BRACCIOSX", "Gfx\\Bikes\\Cockpits\\arms"},
                        {"AXX_BIKELIFTL", "Gfx\\Bikes\\AniBikes\\anibike"}};
  for (const Load& l : loads) {
    SCOPED_TRACE(l.name);
    RecordingObject* o = Object(l.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->library, l.library);
  }
  EXPECT_EQ(world.effectTextures, (std::vector<std::string>{"Gfx\\Bikes\\Cockpits\\KESCockpit.tga/2"}));
  RecordingObject* bike = Object("Kestrel");
  RecordingObject* cockpit = Object("cockpit");
  // The recorder keeps requests in the order they were made, so front is the first one sent to the
  // model.
  EXPECT_EQ(bike->infos.front().dwRequest, 1u);
  EXPECT_EQ(bike->infos.front().iValue, 0x1000000);
  EXPECT_EQ(bike->frames.front().frame, 2);  // the entry's livery frame
  // Slot 0 takes the shadow model and slot 1 the flat quad.
  EXPECT_EQ(bike->shadows[0], Object("KESTSHADOW"));
  EXPECT_EQ(bike->shadows[1], Object("quad:Gfx\\Bikes\\Moto\\Shadow.tga"));
  EXPECT_EQ(cockpit->infos[0].iValue, 0x1000000);
  EXPECT_EQ(cockpit->infos[1].dwRequest, 0x10u);  // the windscreen node's property
  EXPECT_EQ(cockpit->infos[1].iValue, 0x800000);
  EXPECT_EQ(cockpit->infos[1].pSub, cockpit->NodeNamed("Cupolino"));
  EXPECT_EQ(Object("BRACCIODX")->infos.front().iValue, 2);
  EXPECT_EQ(Object("BRACCIOSX")->frames.front().frame, 1);  // the rider's frame
  EXPECT_EQ(bike_.pNeedleNode, cockpit->NodeNamed("LANCETTA"));
  EXPECT_EQ(bike_.pHandlebarNode, cockpit->NodeNamed("Manubrio"));
  EXPECT_EQ(bike_.GetBikeModel(), bike);
  EXPECT_EQ(bike_.GetCockpitModel(), cockpit);
  // The make's display: four sprites bound to its display material.
  struct Expected {
    int which;
    const char* picture;
    int width, height, columns, frames;
  };
  // Frames fill the picture row by row: the digits have ten in one row, the rev lights 40 in two
  // rows of 20, and the shift light 4 in two rows of 2.
  const Expected sprites[] = {{COCKPIT_DIGITS, "Gfx\\Bikes\\Cockpits\\Font.tga", 16, 28, 10, 10},
                            {COCKPIT_GEAR, "Gfx\\Bikes\\Cockpits\\Font2.tga", 11, 16, 10, 10},
                            {COCKPIT_SHIFT_LIGHT, "Gfx\\Bikes\\Cockpits\\DUCLuce.tga", 31, 31, 2, 4},
                            {COCKPIT_REV_LIGHTS, "Gfx\\Bikes\\Cockpits\\DUCSprites.tga", 18, 18, 20, 40}};
  for (const Expected& s : sprites) {
    SCOPED_TRACE(s.picture);
    RecordingSprite* sprite = Sprite(s.which);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->loaded, s.picture);
    EXPECT_EQ(sprite->width, s.width);
    EXPECT_EQ(sprite->height, s.height);
    EXPECT_EQ(sprite->loadColumns, s.columns);
    EXPECT_EQ(sprite->loadFrames, s.frames);
    // A sprite that was loaded but not bound would never reach the cockpit's display, so the
    // binding is checked as well.
    EXPECT_NE(std::find(cockpit->bound.begin(), cockpit->bound.end(), sprite), cockpit->bound.end());
  }
  // Hidden until the race shows it; the probe offsets are the library's.
  EXPECT_FALSE(bike->Shown());
  EXPECT_FALSE(cockpit->Shown());
  EXPECT_EQ(g_race.avLyingProbe[0].x, -1.8146358f);
  EXPECT_EQ(g_race.avLyingProbe[0].z, 0.4216463f);
  EXPECT_EQ(g_race.avLyingProbe[1].x, 2.039036f);
  EXPECT_EQ(g_race.avLyingProbe[1].z, 0.66487122f);
}

// Sprites belong to the make's row in g_race. The first bike fills it, later ones find it filled,
// and the first release empties it for all of them.
TEST_F(CockpitTest, BikesOfOneMakeShareItsSpritesUntilTheRaceGivesThemBack) {
  LoadMake(4);
  CBike second;
  stBikeEntry entry;
  Load(second, entry, 4);
  // Still four after the second bike, so nothing was loaded twice.
  EXPECT_EQ(engine_.renderer.sprites.size(), 4u);
  bike_.ReleaseCockpitSprites(nullptr);  // no renderer: nothing
  EXPECT_TRUE(engine_.renderer.destroyed.empty());
  bike_.ReleaseCockpitSprites(&engine_.renderer);
  EXPECT_EQ(engine_.renderer.destroyed.size(), 4u);
  for (int which = 0; which < 4; ++which) EXPECT_EQ(g_race.apCockpitSprites[4][which], nullptr);
  // The slots are null by now, so releasing through the other bike must not destroy the same
  // sprites again.
  second.ReleaseCockpitSprites(&engine_.renderer);
  EXPECT_EQ(engine_.renderer.destroyed.size(), 4u);
  // A make without rev lights has three.
  LoadMake(2);
  bike_.ReleaseCockpitSprites(&engine_.renderer);
  // Four from make 4 and three from make 2.
  EXPECT_EQ(engine_.renderer.destroyed.size(), 7u);
}

TEST_F(CockpitTest, ACockpitWithoutTheDisplayMaterialLeavesTheMakeWithoutADisplay) {
  // The material name given here does not match what the display looks for, so binding fails on
  // the first sprite. That one is destroyed again and the other three are never created.
  Load(bike_, entry_, 0, "OTHERdisp");
  ASSERT_EQ(engine_.renderer.sprites.size(), 1u);
  EXPECT_EQ(engine_.renderer.destroyed.size(), 1u);
  for (int which = 0; which < 4; ++which) EXPECT_EQ(g_race.apCockpitSprites[0][which], nullptr);
  CockpitView();
  bike_.sEngine.fSpeed = 1500.0f;
  bike_.fSpeed = 40.0f;
  // Engine and road speed would normally change the display; with no sprites the updates must
  // neither draw nor count lit lights.
  for (int i = 0; i < 5; ++i) bike_.UpdateVisuals(0.05f);
  EXPECT_TRUE(engine_.renderer.sprites[0]->draws.empty());
  EXPECT_EQ(bike_.iLitRevLights, 0);
  bike_.SetCockpitView(false);
  bike_.ReleaseCockpitSprites(&engine_.renderer);
  // The sprite was already destroyed during loading, so the release adds nothing.
  EXPECT_EQ(engine_.renderer.destroyed.size(), 1u);
}

TEST_F(CockpitTest, VisibilityShowsTheBikeOrItsCockpitAndArms) {
  LoadMake(0);
  RecordingObject* bike = Object("Kestrel");
  RecordingObject* quad = Object("quad:Gfx\\Bikes\\Moto\\Shadow.tga");
  struct Case {
    bool cockpit, on;
    bool bikeShown, cockpitShown;
  };
  // The view decides which group is shown and the visible flag whether it is shown at all, so bike
  // and cockpit are never on together. The cases run on one bike, which also covers switching from
  // each state to the next.
  const Case cases[] = {{false, true, true, false}, {true, true, false, true}, {true, false, false, false},
                        {false, false, false, false}};
  for (const Case& c : cases) {
    // The trace number packs both flags, so 3 means cockpit view and visible.
    SCOPED_TRACE(c.cockpit * 2 + c.on);
    bike_.SetCockpitView(c.cockpit);
    bike_.SetVisible(c.on);
    EXPECT_EQ(bike->Shown(), c.bikeShown);
    EXPECT_EQ(quad->Shown(), c.bikeShown);
    for (const char* part : {"cockpit", "BRACCIODX", "BRACCIOSX"}) EXPECT_EQ(Object(part)->Shown(), c.cockpitShown);
  }
}

TEST_F(CockpitTest, CockpitTextureIsAttachedAndClearedInSlotZero) {
  LoadMake(0);
  RecordingObject* cockpit = Object("cockpit");
  bike_.SetCockpitTexture(true);
  EXPECT_EQ(cockpit->effectTexture, bike_.psCockpitTexture);
  // Without this the comparison above would also pass with both pointers null.
  EXPECT_NE(cockpit->effectTexture, nullptr);
  bike_.SetCockpitTexture(false);
  EXPECT_EQ(cockpit->effectTexture, nullptr);
}

TEST_F(CockpitTest, ModelsSitAtTheRearPivotTurnedWithTheBodyAndTheShadowUnderTheRearWheel) {
  LoadMake(0);
  // Heading a quarter turn: body x (side) -> world -z, body z (forward) -> world x.
  bike_.sBody.mRotation = {{{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}}};
  bike_.sBody.vPosition = {10.0f, 2.0f, 30.0f};
  // The pivot is given in body axes and must be turned by the rotation: its -0.6 along the body's
  // z becomes -0.6 along world x, giving 9.4, 2.1, 30.
  bike_.sRear.vPivot = {0.0f, 0.1f, -0.6f};
  // The contacts are offsets from the body already in world axes, so they are added without
  // turning: 10 - 0.7 = 9.3 for the shadow.
  bike_.sRear.vContact = {-0.7f, -0.5f, 0.0f};
  bike_.sFront.vContact = {0.7f, -0.5f, 0.0f};
  bike_.sRear.vNormal = {0.0f, 1.0f, 0.0f};
  bike_.sRear.psGround = &bike_.asContacts[1];
  bike_.sFront.psGround = &bike_.asContacts[0];
  bike_.asContacts[1].vPos.y = 1.5f;  // rear ground
  bike_.asContacts[0].vPos.y = 1.64f;  // front ground, 1.4 m ahead
  bike_.fHeading = 1.5707964f;
  bike_.fLean = 0.2f;
  bike_.UpdateModel();
  RecordingObject* bike = Object("Kestrel");
  EXPECT_FLOAT_EQ(bike->position[0], 10.0f - 0.6f);
  EXPECT_FLOAT_EQ(bike->position[1], 2.1f);
  EXPECT_FLOAT_EQ(bike->position[2], 30.0f);
  // The engine's row form: row i is where body axis i points.
  const std::vector<float> m = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  // This is the transpose of mRotation, whose columns hold the body axes.
  EXPECT_EQ(bike->matrix, m);
  EXPECT_EQ(bike->infos.back().dwRequest, 0x2000u);
  // The model receives the address of the contact array itself, passed as an integer.
  EXPECT_EQ(bike->infos.back().iValue, reinterpret_cast<std::intptr_t>(&bike_.asContacts[0]));
  RecordingObject* quad = Object("quad:Gfx\\Bikes\\Moto\\Shadow.tga");
  EXPECT_FLOAT_EQ(quad->position[0], 9.3f);
  // The quad lies 0.01 above the rear ground height of 1.5.
  EXPECT_FLOAT_EQ(quad->position[1], 1.51f);
  // The shadow follows the slope between the wheels: the ground rises 1.64 - 1.5 = 0.14 over 1.4,
  // a pitch of about -0.1.
  EXPECT_NEAR(quad->rotation[0], -std::atan2(0.14f, 1.4f), 1e-6f);
  EXPECT_FLOAT_EQ(quad->rotation[1], 1.5707964f);
  EXPECT_FLOAT_EQ(quad->rotation[2], 0.2f);
  EXPECT_EQ(quad->quadVector, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
  // In the cockpit view the cockpit takes the same matrix and place.
  bike_.SetCockpitView(true);
  bike_.UpdateModel();
  EXPECT_EQ(Object("cockpit")->matrix, m);
  EXPECT_EQ(Object("cockpit")->position, bike->position);
}

TEST_F(CockpitTest, WhileBoardingTheLiftCarriesTheBikeFromItsRotationBeforeBoarding) {
  LoadMake(0);
  bike_.sBody.vPosition = {1.0f, 2.0f, 3.0f};
  bike_.sRear.vPivot = {0.0f, 0.0f, -0.5f};
  bike_.sRear.fLeanHeight = 0.2f;
  bike_.sBody.mRotation = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  // This call is needed for its side effect: it stores the rotation that the boarding frames use
  // later. Without it the second update would have no earlier rotation to return to.
  bike_.UpdateModel();  // riding: the rotation is kept for the boarding
  // Boarding (105) with a lift animation half played; the body has turned meanwhile.
  stAnimation boarding = {};
  boarding.fLength = 2.0f;
  boarding.dwFlags = ANIM_BIKE_LIFT;
  bike_.sRider.iAnimation = ANIM_BOARD_RIGHT;
  bike_.sRider.psAnimation = &boarding;
  bike_.sRider.fPhase = 1.0f;
  bike_.sBody.mRotation = {{{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}}};
  RecordingObject* lift = Object("AXX_BIKELIFTL");
  lift->nodes.push_back({1, -1});
  lift->subMatrix[12] = 10.0f;  // the lift node's place in the lift model
  lift->subMatrix[13] = 20.0f;
  bike_.UpdateModel();
  // The lift's time is a fraction of the animation: phase 1.0 of length 2.0 gives 0.5.
  EXPECT_FLOAT_EQ(lift->times.back(), 0.5f);
  RecordingObject* bike = Object("Kestrel");
  const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The identity is the stored rotation; the turned body matrix set above is ignored while
  // boarding.
  EXPECT_EQ(bike->matrix, identity);
  EXPECT_FLOAT_EQ(bike->position[0], 1.0f + 10.0f * 0.103092f);
  // The lift node's offset is scaled by 0.103092, and 0.5 * 0.2 is taken off for the lean height:
  // 2 + 2.06184 - 0.1 = 3.96184.
  EXPECT_FLOAT_EQ(bike->position[1], 2.0f + 20.0f * 0.103092f - 0.5f * 0.2f);
  // The pivot offset is turned by the stored rotation too, so -0.5 falls on z. The current body
  // rotation would have put it on x.
  EXPECT_FLOAT_EQ(bike->position[2], 3.0f - 0.5f);
}

TEST_F(CockpitTest, ExtraYawTurnsTheDrawnBikeOnlyOutsideTheCockpitView) {
  LoadMake(0);
  bike_.sBody.mRotation = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  // A quarter turn on top of an identity body rotation, so the matrix shows the extra yaw alone.
  bike_.fDrawYaw = 1.5707964f;
  bike_.UpdateModel();
  const std::vector<float>& m = Object("Kestrel")->matrix;
  EXPECT_NEAR(m[2], -1.0f, 1e-6f);  // body x now points along world -z
  EXPECT_NEAR(m[8], 1.0f, 1e-6f);
  bike_.SetCockpitView(true);
  bike_.UpdateModel();
  // The same yaw is still set, but in the cockpit view the matrix is back to the plain body
  // rotation.
  EXPECT_FLOAT_EQ(Object("Kestrel")->matrix[0], 1.0f);
}

TEST_F(CockpitTest, WheelNodesFollowTheWheelsAndPickTheFastTexture) {
  LoadMake(0);
  RecordingObject* bike = Object("Kestrel");
  auto* strut = bike->NodeNamed("FRONT_SUSP");
  auto* frontWheel = bike->NodeNamed("FRONT_WHEEL");
  ASSERT_EQ(bike_.sFront.pStrutNode, strut);
  ASSERT_EQ(bike_.sRear.pPivotNode, bike->NodeNamed("REAR_PIVOT"));
  // The rear wheel hangs from its pivot alone, so this stays null and UpdateModel must cope with
  // that.
  EXPECT_EQ(bike_.sRear.pStrutNode, nullptr);
  bike_.sFront.fRotation = 1.25f;
  bike_.sFront.fSteer = 0.1f;
  bike_.sFront.fCompression = -0.05f;
  bike_.sFront.vAxis = {0.0f, -1.0f, 0.0f};
  // The two speeds lie just either side of the switch to the fast texture, so the front wheel
  // changes and the rear one does not.
  bike_.sFront.fAngularSpeed = 36.42987f;
  bike_.sRear.fAngularSpeed = 36.4f;
  bike_.UpdateModel();
  EXPECT_FLOAT_EQ(frontWheel->rotation[0], 1.25f);
  // The strut moves along the wheel's axis by the compression: -0.05 * -1 = 0.05 upwards.
  EXPECT_FLOAT_EQ(strut->position[1], 0.05f);
  EXPECT_FLOAT_EQ(strut->rotation[1], 0.1f);
  // Livery frame 2 slow, 2 + 4 frames fast.
  auto lastFrame = [&](void* node) {
    // The recorder keeps every frame change, so the scan runs to the end and the latest match
    // wins. A node never given a frame yields -1.
    int frame = -1;
    for (const auto& f : bike->frames)
      if (f.sub == node && f.id == 0) frame = f.frame;
    return frame;
  };
  EXPECT_EQ(lastFrame(frontWheel), 6);
  EXPECT_EQ(lastFrame(bike->NodeNamed("REAR_WHEEL")), 2);
}

TEST_F(CockpitTest, FrameUpdatesLeaveTheSavedStateAsTheTicksLeftIt) {
  LoadMake(0);
  CockpitView();
  bike_.sEngine.iGear = 3;
  bike_.sEngine.fClutch = 1.0f;
  // One update in third gear lets the bike see that gear first; the drop to second below is then
  // noticed as a downshift.
  bike_.UpdateVisuals(0.02f);
  bike_.sEngine.iGear = 2;
  bike_.sEngine.dwFlags |= ENGINE_SHIFTED;
  // Just above the change-up speed, so the shift light has work to do during the frames.
  bike_.sEngine.fSpeed = bike_.sEngine.sModel.fRpmChangeUp + 1.0f;
  bike_.fThrottle = 0.4f;
  bike_.fBrake = 0.7f;
  // Both buffers start zeroed, so bytes SaveState does not write compare equal.
  unsigned char before[300] = {}, after[300] = {};
  bike_.SaveState(before);
  // Drawing frames must not write anything that SaveState stores, however many run between two
  // ticks.
  for (int i = 0; i < 30; ++i) Frame(0.02f);
  bike_.SaveState(after);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  // Proves that the frames really did something; otherwise the comparison would pass even if the
  // updates returned at once.
  EXPECT_EQ(bike_.iLeftHand, 4);  // the downshift was answered
}

TEST_F(CockpitTest, EveryCallIsSafeWithoutGraphics) {
  struct Case {
    bool engine, headless;
  };
  // Two ways of having no graphics: no engine at all, and an engine that runs headless and gives
  // the bike object but no cockpit.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.engine);
    // Called again by hand so that each case starts from a fresh fixture.
    SetUp();
    engine_.headless = c.headless;
    entry_ = {};
    entry_.iBike = 0;
    entry_.dwFlags = ENTRY_DEFAULT_SETUP;
    entry_.psPlayer = &controls_;
    CBike bike;
    bike.SetPlayer(&entry_);
    g_race.avLyingProbe[0] = g_race.avLyingProbe[1] = {};
    bike.LoadGraphics(c.engine ? &engine_ : nullptr, nullptr);
    // The probe offsets are set even without an engine, so code that reads them does not depend on
    // graphics.
    EXPECT_EQ(g_race.avLyingProbe[1].z, 0.66487122f);
    EXPECT_EQ(bike.GetCockpitModel(), nullptr);
    EXPECT_EQ(bike.GetBikeModel() != nullptr, c.engine);  // headless: the bike but no cockpit
    bike.dwFlags |= BIKE_COCKPIT_VIEW;
    bike.SetCockpitView(true);
    // Exactly at the change-up speed, and three updates of 0.05 are enough for the light to be on.
    bike.sEngine.fSpeed = bike.sEngine.sModel.fRpmChangeUp;
    for (int i = 0; i < 3; ++i) {
      bike.UpdateVisuals(0.05f);
      bike.UpdateModel();
    }
    EXPECT_TRUE(bike.IsShiftLightOn());  // the light's state runs without a display
    bike.SetVisible(true);
    bike.SetCockpitTexture(true);
    bike.SetCockpitView(false);
    bike.ReleaseCockpitSprites(&engine_.renderer);
    EXPECT_TRUE(engine_.renderer.sprites.empty());
  }
  // A bike without an entry.
  CBike bare;
  // Without SetPlayer the bike has no entry to name a make, so each call must return without
  // reading one.
  bare.LoadGraphics(&engine_, nullptr);
  bare.UpdateVisuals(0.02f);
  bare.UpdateModel();
  bare.SetCockpitView(true);
  bare.SetCockpitView(false);
  bare.ReleaseCockpitSprites(&engine_.renderer);
  // The node search accepts a null model and answers null, which lets callers pass on a model that
  // was never loaded.
  EXPECT_EQ(FindNodeByCode(nullptr, nullptr, 1), nullptr);
}

}  // namespace
}  // namespace cockpit_test
