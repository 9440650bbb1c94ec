// The cockpit instruments and hands, drawn through recording sprites.
#include "tests/race/bike/cockpit_fixture.h"

namespace cockpit_test {
namespace {

// The smallest speed (m/s) that reads as `units` with the factor (the cockpit truncates).
float SpeedReading(int units, float factor) {
  float s = static_cast<float>(units) / factor;
  while (static_cast<int>(s * factor) < units) s = std::nextafter(s, 1e9f);
  return s;
}

// The smallest engine speed (rad/s) that reads as `rpm`.
float EngineAt(float rpm) {
  float s = rpm / 9.549296f;
  while (s * 9.549296f < rpm) s = std::nextafter(s, 1e9f);
  return s;
}

TEST_F(CockpitTest, SpeedDigitsAreHundredsTensAndUnitsAtTheMakesPitch) {
  struct Case {
    int make;
    int shown;   // the speed as the display reads it
    bool mph;
    std::vector<SpriteDraw> digits;
  };
  // Make 0: font 0, pitch 2 + 16 from (113, 186); make 1: font 1, pitch 2 + 11 from (60, 173).
  const Case cases[] = {
      {0, 100, false, {{113, 186, 1}, {131, 186, 0}, {149, 186, 0}}},
      {0, 99, false, {{113, 186, 0}, {131, 186, 9}, {149, 186, 9}}},
      {1, 257, true, {{60, 173, 2}, {73, 173, 5}, {86, 173, 7}}},
      {0, 1234, false, {{113, 186, 9}, {131, 186, 9}, {149, 186, 9}}},  // stops at 999
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    SetUp();
    LoadMake(c.make);
    CockpitView();
    g_race.bInstruments = c.mph ? 1 : 0;
    bike_.fSpeed = SpeedReading(c.shown, c.mph ? 2.2369974f : 3.6f);
    ClearDraws();
    bike_.UpdateVisuals(0.02f);
    EXPECT_EQ(Sprite(COCKPIT_DIGITS)->draws, c.digits);
    EXPECT_EQ(Sprite(COCKPIT_DIGITS)->nonZeroExtras, 0);
  }
}

TEST_F(CockpitTest, GearDigitDrawsTheEngagedGearAtTheGearPosition) {
  LoadMake(3);
  CockpitView();
  bike_.sEngine.iGear = 4;
  ClearDraws();
  bike_.UpdateVisuals(0.02f);
  EXPECT_EQ(Sprite(COCKPIT_GEAR)->draws, (std::vector<SpriteDraw>{{52, 65, 4}}));
}

TEST_F(CockpitTest, RevLightsLightUpToTheEngineSpeedAndDarkenFromTheLast) {
  LoadMake(0);  // 20 lights over 18000 rpm
  CockpitView();
  bike_.sEngine.fSpeed = EngineAt(9000.0f);
  ClearDraws();
  bike_.UpdateVisuals(0.02f);
  std::vector<SpriteDraw> lit;
  const auto& at = kCockpitDisplays[0].aiRevLight;
  for (int i = 0; i < 10; ++i) lit.push_back({at[i][0], at[i][1], i});
  EXPECT_EQ(Sprite(COCKPIT_REV_LIGHTS)->draws, lit);
  EXPECT_EQ(bike_.iLitRevLights, 10);
  // Unchanged engine speed: nothing redrawn. Beyond full scale: all 20.
  ClearDraws();
  bike_.UpdateVisuals(0.02f);
  EXPECT_TRUE(Sprite(COCKPIT_REV_LIGHTS)->draws.empty());
  bike_.sEngine.fSpeed = EngineAt(25000.0f);
  bike_.UpdateVisuals(0.02f);
  EXPECT_EQ(bike_.iLitRevLights, 20);
  EXPECT_EQ(Sprite(COCKPIT_REV_LIGHTS)->draws.back(), (SpriteDraw{146, 158, 19}));
  // Down to 1800 rpm: lights 19 .. 2 go dark (frame index + 20), the last first.
  ClearDraws();
  bike_.sEngine.fSpeed = EngineAt(1800.0f);
  bike_.UpdateVisuals(0.02f);
  const auto& dark = Sprite(COCKPIT_REV_LIGHTS)->draws;
  ASSERT_EQ(dark.size(), 18u);
  EXPECT_EQ(dark.front(), (SpriteDraw{146, 158, 39}));
  EXPECT_EQ(dark.back(), (SpriteDraw{at[2][0], at[2][1], 22}));
}

TEST_F(CockpitTest, ShiftLightBlinksWithAPeriodOfTwoTenthsAndGoesDarkAtOnceBelowTheLimit) {
  LoadMake(0);
  CockpitView();
  const float changeUp = bike_.sEngine.sModel.fRpmChangeUp;
  bike_.sEngine.fSpeed = changeUp;
  ClearDraws();
  std::vector<int> states;
  for (int frame = 0; frame < 8; ++frame) {  // 0.05 s frames
    bike_.UpdateVisuals(0.05f);
    states.push_back(bike_.IsShiftLightOn());
  }
  EXPECT_EQ(states, (std::vector<int>{0, 1, 1, 0, 0, 1, 1, 0}));
  // Drawn only when it changes: lit, dark, lit, dark at (149, 125).
  EXPECT_EQ(Sprite(COCKPIT_SHIFT_LIGHT)->draws,
            (std::vector<SpriteDraw>{{149, 125, 0}, {149, 125, 1}, {149, 125, 0}, {149, 125, 1}}));
  bike_.UpdateVisuals(0.05f);
  bike_.UpdateVisuals(0.05f);
  ASSERT_TRUE(bike_.IsShiftLightOn());
  ClearDraws();
  bike_.sEngine.fSpeed = changeUp - 1.0f;
  bike_.UpdateVisuals(0.001f);
  EXPECT_FALSE(bike_.IsShiftLightOn());
  EXPECT_EQ(Sprite(COCKPIT_SHIFT_LIGHT)->draws, (std::vector<SpriteDraw>{{149, 125, 1}}));
}

TEST_F(CockpitTest, SwitchingTheCockpitViewOffDarkensEveryLitLightAndTheShiftLight) {
  LoadMake(4);  // 18 lights
  CockpitView();
  bike_.sEngine.fSpeed = EngineAt(5000.0f);  // 5 lights
  for (int i = 0; i < 3; ++i) bike_.UpdateVisuals(0.05f);
  bike_.bShiftLight = 1;
  bike_.fShiftLightTimer = 0.05f;
  ASSERT_EQ(bike_.iLitRevLights, 5);
  ClearDraws();
  bike_.SetCockpitView(false);
  EXPECT_EQ(bike_.dwFlags & BIKE_COCKPIT_CAMERA, 0u);
  const auto& at = kCockpitDisplays[4].aiRevLight;
  std::vector<SpriteDraw> dark;
  for (int i = 4; i >= 0; --i) dark.push_back({at[i][0], at[i][1], i + 18});
  EXPECT_EQ(Sprite(COCKPIT_REV_LIGHTS)->draws, dark);
  EXPECT_EQ(Sprite(COCKPIT_SHIFT_LIGHT)->draws, (std::vector<SpriteDraw>{{227, 71, 1}}));
  EXPECT_EQ(bike_.iLitRevLights, 0);
  EXPECT_FALSE(bike_.IsShiftLightOn());
  EXPECT_EQ(bike_.fShiftLightTimer, 0.0f);
  // Off again: nothing more; and outside the cockpit view the display is not drawn.
  ClearDraws();
  bike_.SetCockpitView(false);
  bike_.UpdateVisuals(0.05f);
  for (auto& s : engine_.renderer.sprites) EXPECT_TRUE(s->draws.empty());
}

TEST_F(CockpitTest, NeedleTurnsWithTheEngineSpeedAndKeepsTheModelsOtherAngles) {
  LoadMake(1);  // no rev lights: the needle
  CockpitView();
  auto* needle = Object("cockpit")->NodeNamed("LANCETTA");
  needle->rotation = {0.25f, -0.5f, 3.0f};
  bike_.sEngine.fSpeed = 1200.0f;
  bike_.UpdateVisuals(0.02f);
  EXPECT_FLOAT_EQ(needle->rotation[0], 0.25f);
  EXPECT_FLOAT_EQ(needle->rotation[1], -0.5f);
  EXPECT_FLOAT_EQ(needle->rotation[2], 1200.0f * 45.0f / 18000.0f);
}

// Frames of 1/16 s, so the hands' times add up exactly.
constexpr float kFrame = 0.0625f;

// Right hand (0 accellera, 1 prendi_freno, 2 premi_freno, 3 lascia_freno).
TEST_F(CockpitTest, RightHandHoldsTheThrottleAndGrabsTheBrakeBeforePressingIt) {
  LoadMake(0);
  CockpitView();
  bike_.fThrottle = 1.0f;
  for (int i = 0; i < 10; ++i) bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iRightHand, 0);
  EXPECT_FLOAT_EQ(bike_.fRightHandTime, 0.5f);  // moved by 0.125 a frame, held at 0.5 t
  bike_.fThrottle = 0.0f;
  bike_.fBrake = 1.0f;
  struct Step {
    int hand;
    float time;
  };
  const Step steps[] = {{1, 0.0f},    {1, 0.0625f}, {1, 0.125f}, {1, 0.1875f},
                        {2, 0.0f},    {2, 0.125f},  {2, 0.2f},   {2, 0.2f}};
  for (const Step& s : steps) {
    bike_.UpdateVisuals(kFrame);
    EXPECT_EQ(bike_.iRightHand, s.hand);
    EXPECT_NEAR(bike_.fRightHandTime, s.time, 1e-6f);
  }
  // Letting go: release for 0.2 s, then the throttle again.
  bike_.fBrake = 0.0f;
  const Step back[] = {{3, 0.0f}, {3, 0.0625f}, {3, 0.125f}, {3, 0.1875f}, {0, 0.0f}};
  for (const Step& s : back) {
    bike_.UpdateVisuals(kFrame);
    EXPECT_EQ(bike_.iRightHand, s.hand);
    EXPECT_NEAR(bike_.fRightHandTime, s.time, 1e-6f);
  }
}

// Left hand (4 prendi_friz, 5 premi_friz, 6 lascia_friz).
TEST_F(CockpitTest, LeftHandAnswersEachDownshiftOnceAndLeavesTheShiftFlag) {
  LoadMake(0);
  CockpitView();
  bike_.sEngine.iGear = 3;
  bike_.sEngine.fClutch = 1.0f;
  bike_.UpdateVisuals(kFrame);
  ASSERT_EQ(bike_.iLeftHand, 4);
  // A downshift as the tick makes it: one gear down with the shift flag.
  bike_.sEngine.iGear = 2;
  bike_.sEngine.dwFlags |= ENGINE_SHIFTED;
  bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iLeftHand, 6);  // squeezed and released in the same frame
  EXPECT_EQ(bike_.fLeftHandTime, 0.0f);
  EXPECT_NE(bike_.sEngine.dwFlags & ENGINE_SHIFTED, 0u);
  for (int i = 0; i < 3; ++i) bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iLeftHand, 6);
  bike_.UpdateVisuals(kFrame);  // 0.2 s of release
  EXPECT_EQ(bike_.iLeftHand, 4);
  // The flag still set, the gear unchanged: no second answer.
  for (int i = 0; i < 5; ++i) bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iLeftHand, 4);
  EXPECT_EQ(bike_.fLeftHandTime, 0.0f);
  // The clutch slipping: grab for 0.2 s, then pull toward (1 - c) x 0.29.
  bike_.sEngine.fClutch = 0.5f;
  for (int i = 0; i < 4; ++i) bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iLeftHand, 5);
  EXPECT_EQ(bike_.fLeftHandTime, 0.0f);
  for (int i = 0; i < 3; ++i) bike_.UpdateVisuals(kFrame);
  EXPECT_NEAR(bike_.fLeftHandTime, 0.145f, 1e-6f);
}

TEST(ShiftWatch, EveryReaderSeesEachFlaggedShiftOnceAndNoneClearsTheFlag) {
  CBikeEngine engine;
  engine.iGear = 4;
  stShiftWatch hand, sound;
  hand.Take(engine);
  sound.Take(engine);
  struct Step {
    int gear;
    bool flagged;
    bool seen;
  };
  // An upshift is not flagged; the flag left set by an earlier shift does not count again.
  const Step steps[] = {{3, true, true}, {3, true, false}, {4, true, false}, {0, true, true}, {0, false, false},
                        {1, false, false}, {1, true, false}};
  for (const Step& s : steps) {
    engine.iGear = s.gear;
    engine.dwFlags = s.flagged ? ENGINE_SHIFTED : 0u;
    EXPECT_EQ(hand.Take(engine), s.seen);
    EXPECT_EQ(sound.Take(engine), s.seen);
    EXPECT_EQ(engine.dwFlags, s.flagged ? ENGINE_SHIFTED : 0u);
  }
}

TEST_F(CockpitTest, EngineVoiceRpmRisesToTheLimiter) {
  LoadMake(0);
  const float limiter = bike_.sEngine.sModel.fRpmLimiter;
  const struct {
    float share, rpm;
  } cases[] = {{0.5f, 7499.5f}, {1.0f, 14999.0f}, {1.3f, 14999.0f}, {-1e30f, 0.0f}};
  for (const auto& c : cases) {
    bike_.sEngine.fSpeed = c.share * limiter;
    EXPECT_FLOAT_EQ(bike_.EngineVoiceRpm(), c.rpm);
  }
  bike_.sEngine.sModel.fRpmLimiter = 0.0f;
  EXPECT_EQ(bike_.EngineVoiceRpm(), 0.0f);
}

TEST_F(CockpitTest, HandsStayStillOutsideTheCockpitViewAndAnOldShiftIsNotAnsweredLater) {
  LoadMake(0);
  bike_.sEngine.iGear = 3;
  bike_.sEngine.fClutch = 1.0f;
  bike_.fBrake = 1.0f;
  bike_.UpdateVisuals(kFrame);
  bike_.sEngine.iGear = 2;
  bike_.sEngine.dwFlags |= ENGINE_SHIFTED;
  bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iRightHand, 0);
  EXPECT_EQ(bike_.iLeftHand, 4);
  bike_.fBrake = 0.0f;
  CockpitView();
  bike_.UpdateVisuals(kFrame);
  EXPECT_EQ(bike_.iLeftHand, 4);
}

TEST_F(CockpitTest, ArmsPlayTheHandAnimationsAndTurnWithTheSteering) {
  LoadMake(0);
  CockpitView();
  bike_.sSteering.fPos = 0.3f;
  bike_.iRightHand = 2;
  bike_.fRightHandTime = 0.5f;
  bike_.iLeftHand = 6;
  bike_.fLeftHandTime = 0.1f;
  bike_.UpdateModel();
  RecordingObject* right = Object("BRACCIODX");
  RecordingObject* left = Object("BRACCIOSX");
  EXPECT_EQ(right->animations.back(), static_cast<std::uint32_t>(NameToCode("premi_freno")));
  EXPECT_FLOAT_EQ(right->times.back(), 0.5f);  // over 1.0 s
  EXPECT_EQ(left->animations.back(), static_cast<std::uint32_t>(NameToCode("lascia_friz")));
  EXPECT_FLOAT_EQ(left->times.back(), 0.5f);  // 0.1 over 0.2 s
  for (auto* node : {right->NodeNamed("null3"), left->NodeNamed("null2")}) {
    EXPECT_FLOAT_EQ(node->rotation[0], -0.436332f);
    EXPECT_FLOAT_EQ(node->rotation[1], 0.3f);
    EXPECT_FLOAT_EQ(node->rotation[2], 0.0f);
  }
  EXPECT_EQ(Object("cockpit")->NodeNamed("Manubrio")->rotation, (std::array<float, 3>{0.0f, 0.3f, 0.0f}));
  // Outside the cockpit view the cockpit and arms are not placed.
  bike_.SetCockpitView(false);
  const int placed = right->matrices;
  bike_.UpdateModel();
  EXPECT_EQ(right->matrices, placed);
}

}  // namespace
}  // namespace cockpit_test
