/*
 * Checks what a bike takes over from an entry: the setup, tyres, wheel flags and engine flags for
 * a CPU rider, for a human on the default setup and for a human with an own one. The fixture fills
 * the global race tables with sample models and setups, and SetPlayer combines them with the
 * entry, so the tables must be filled first. Further tests cover wheel queries, retirement,
 * control bindings and the autopilot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "race/bike/bike.h"
#include "race/dunvik.h"
#include "race/race_globals.h"
#include "tests/fixtures/host_fakes.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/recording_race.h"

namespace {

using fixtures::RecordingRace;

class BikeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The race tables, the event sink and the wet flag are globals, so what one test leaves in
    // them would reach the next.
    ResetRaceLibraryForTest();
    const std::vector<stBikeModel> bikes = fixtures::SampleBikes();
    const std::vector<stBikeSetup> setups = fixtures::SampleSetups();
    std::copy(bikes.begin(), bikes.end(), g_race.asBikeModels);
    std::copy(setups.begin(), setups.end(), g_race.asDefaultSetups);
    entry_.iBike = 2;
    entry_.fEngine = 1.05f;
    // Starts as a copy of make 2's default and then differs in rake, final drive and help, so a
    // test can tell from these values which setup the bike took.
    own_ = setups[2];
    own_.fRake = 0.43f;
    own_.sEngine.fRFinal = 0.36f;
    own_.sFront.fHelp = 0.2f;
    entry_.psSettings = &own_;
    controls_.iRemotePlayer = 0;
  }
  // A non-null psPlayer is what sets a human apart from a CPU rider. The copy points to the
  // fixture's controls_ and own_, so later changes to them show through it.
  stBikeEntry Human(std::uint32_t flags) {
    stBikeEntry e = entry_;
    e.dwFlags = flags;
    e.psPlayer = &controls_;
    return e;
  }
  stBikeEntry entry_ = {};
  stBikeSetup own_ = {};
  stPlayerControls controls_ = {};
  CBike bike_;
};

TEST_F(BikeTest, CpuEntryGetsItsMakesDefaultSetupWithoutTyresAndFixedFlags) {
  stBikeEntry cpu = entry_;
  // Both flag words start with all bits set, so a bit that SetPlayer merely left alone would show
  // up in the comparisons below.
  cpu.dwFlags = 0xFFFFFFFFu;
  bike_.dwFlags = 0xFFFFFFFFu;
  bike_.SetPlayer(&cpu);
  // SetPlayer writes into the caller's entry: a CPU rider's flags become this fixed set, 0x4C0F1,
  // whatever they were.
  EXPECT_EQ(cpu.dwFlags, 0x1u | 0x80u | 0x4000u | 0x8000u | 0x10u | 0x20u | 0x40u | 0x40000u);
  EXPECT_EQ(bike_.psModel, &g_race.asBikeModels[2]);
  EXPECT_FLOAT_EQ(bike_.sBody.fMass, g_race.asBikeModels[2].fMass);
  EXPECT_FLOAT_EQ(bike_.sBody.mInvInertia.m[2][2], 1.0f / 28.0f);
  // The make's default, not the entry's own setup, and no tyres or help.
  EXPECT_FLOAT_EQ(bike_.sSetup.fRake, g_race.asDefaultSetups[2].fRake);
  EXPECT_FLOAT_EQ(bike_.sSetup.sEngine.fRFinal, g_race.asDefaultSetups[2].sEngine.fRFinal);
  EXPECT_EQ(bike_.sSetup.sFront.iTyre, -1);
  EXPECT_EQ(bike_.sSetup.sRear.iTyre, -1);
  EXPECT_EQ(bike_.sSetup.sFront.fHelp, 0.0f);
  EXPECT_EQ(bike_.sFront.psTyre, nullptr);
  EXPECT_EQ(bike_.sFront.dwFlags, WHEEL_FRONT | WHEEL_AIR_FORK | WHEEL_SIMPLE_GRIP);
  EXPECT_EQ(bike_.sRear.dwFlags, WHEEL_SIMPLE_GRIP);
  EXPECT_FLOAT_EQ(bike_.sSetup.sEngine.fEngine, 1.05f);
  EXPECT_EQ(bike_.sEngine.dwFlags & 3u, ENGINE_AUTOMATIC);  // 0x40 set, 0x100 dropped
  // The setup clears the crash, rest, look-back, posture, scripted and later bits.
  EXPECT_EQ(bike_.dwFlags, 0x1FEu | 0x400u | 0x1000u | 0x38000u | 0x400000u | 0x1000000u);
  // Rake fraction of the range 0.38 .. 0.44.
  EXPECT_NEAR(bike_.fRakeFraction, (0.41f - 0.38f) / 0.06f, 1e-5f);
}

TEST_F(BikeTest, HumanOnTheDefaultSetupGetsALongerFinalDriveAndRainTyresInTheWet) {
  const struct {
    bool wet;
    int front, rear;
    std::uint32_t temperature;
  } cases[] = {{false, 1, 6, WHEEL_TEMPERATURE}, {true, 4, 9, 0}};
  for (const auto& c : cases) {
    g_raceLibrary.bWetTrack = c.wet;
    // The entry still points to own_, but ENTRY_DEFAULT_SETUP makes the bike take the make's
    // default instead.
    stBikeEntry human = Human(ENTRY_DEFAULT_SETUP | ENTRY_TYRE_TEMPERATURE | ENTRY_DAMAGE);
    CBike bike;
    bike.SetPlayer(&human);
    EXPECT_EQ(human.dwFlags, ENTRY_DEFAULT_SETUP | ENTRY_TYRE_TEMPERATURE | ENTRY_DAMAGE);
    EXPECT_FLOAT_EQ(bike.sSetup.sEngine.fRFinal, g_race.asDefaultSetups[2].sEngine.fRFinal * 1.03f);
    EXPECT_EQ(bike.sSetup.sFront.iTyre, c.front) << c.wet;
    EXPECT_EQ(bike.sSetup.sRear.iTyre, c.rear) << c.wet;
    EXPECT_EQ(bike.sFront.psTyre, &g_race.asTyres[c.front]);
    // In the wet the wheel goes without WHEEL_TEMPERATURE, although the entry asks for tyre
    // temperature in both passes.
    EXPECT_EQ(bike.sFront.dwFlags, WHEEL_FRONT | WHEEL_AIR_FORK | c.temperature);
    EXPECT_EQ(bike.sEngine.dwFlags & 3u, ENGINE_DAMAGE);
    // The table itself is untouched.
    EXPECT_EQ(g_race.asDefaultSetups[2].sFront.iTyre, 1);
  }
}

TEST_F(BikeTest, HumanWithAnOwnSetupKeepsIt) {
  stBikeEntry human = Human(0);
  bike_.SetPlayer(&human);
  EXPECT_FLOAT_EQ(bike_.sSetup.fRake, 0.43f);
  EXPECT_FLOAT_EQ(bike_.sSetup.sEngine.fRFinal, 0.36f);  // no 3 percent on an own setup
  EXPECT_FLOAT_EQ(bike_.sSetup.sFront.fHelp, 0.2f);
  // Uses the own final drive of 0.36: 0.5556 x 0.36 x 0.49 is about 0.098, so the factor is about
  // 10.2.
  EXPECT_FLOAT_EQ(bike_.sEngine.afConversion[1], 1.0f / (0.5556f * 0.36f * 0.49f));
  EXPECT_FLOAT_EQ(bike_.sEngine.fMaxTorque, 115.0f * 1.05f);
  own_.fRake = 0.1f;  // the bike keeps its own copy
  EXPECT_FLOAT_EQ(bike_.GetSetup()->fRake, 0.43f);
}

TEST_F(BikeTest, EntriesWithoutAKnownMakeAreIgnored) {
  for (int make : {-1, 6, 1000}) {
    stBikeEntry e = entry_;
    e.iBike = make;
    bike_.SetPlayer(&e);
    EXPECT_EQ(bike_.GetPlayer(), nullptr) << make;
    EXPECT_EQ(bike_.psModel, nullptr) << make;
  }
  bike_.SetPlayer(nullptr);
  EXPECT_EQ(bike_.GetPlayer(), nullptr);
}

TEST_F(BikeTest, QueryWheelAsksTheFrontThenTheRearWheel) {
  stBikeEntry human = Human(0);
  bike_.SetPlayer(&human);
  bike_.sFront.fCompressionSpeed = 40.0f;
  bike_.sRear.fCompressionSpeed = 10.0f;
  // The table index is half the wheel's compression speed: 40 reads element 20 at the front, 10
  // reads element 5 at the rear.
  EXPECT_EQ(bike_.QueryWheel(1, 0.0f), bike_.sFront.afCompression[20]);
  EXPECT_EQ(bike_.QueryWheel(2, 0.0f), bike_.sFront.afRebound[20]);
  EXPECT_EQ(bike_.QueryWheel(4, 0.0f), bike_.sRear.afCompression[5]);
  EXPECT_EQ(bike_.QueryWheel(5, 0.0f), bike_.sRear.afRebound[5]);
  EXPECT_FLOAT_EQ(bike_.QueryWheel(3, 0.5f), 25000.0f * 0.06f - 500.0f);
  for (int type : {6, -1, 100}) EXPECT_EQ(bike_.QueryWheel(type, 1.0f), 0.0f) << type;
}

TEST_F(BikeTest, RetireKeepsTheLowBitsAndTellsTheRace) {
  RecordingRace race;
  g_race.psEventSink = &race;
  bike_.iNumber = 7;
  bike_.dwFlags = 0x123456FFu;
  bike_.Retire();
  // Of the low byte 0xFF just the upper four bits, 0xF0, are cleared; the bits above that byte
  // stay as they were.
  EXPECT_EQ(bike_.dwFlags, 0x1234560Fu);
  EXPECT_EQ(bike_.fRejoinTime, -1.0f);
  ASSERT_EQ(race.events.size(), 1u);
  EXPECT_EQ(race.events[0].code, 8);
  EXPECT_EQ(race.events[0].Word(), 7);
  bike_.dwFlags = BIKE_EVENTS_MUTED;
  bike_.Retire();
  EXPECT_EQ(race.events.size(), 1u);
  // The recording race is local to this test, so the global pointer to it is cleared before it
  // goes away.
  g_race.psEventSink = nullptr;
  bike_.dwFlags = 0;
  bike_.Retire();  // no race to tell
  EXPECT_EQ(bike_.dwFlags, BIKE_RETIRED);
}

TEST_F(BikeTest, ControlsAreBoundForLocalHumansOnly) {
  fixtures::HostLog log;
  fixtures::FakeInputDevices input(log);
  stBikeEntry human = Human(0);
  bike_.SetPlayer(&human);
  bike_.BindControls(&input);
  ASSERT_EQ(input.Registered().size(), 1u);
  EXPECT_EQ(input.Registered()[0].count, 10);
  EXPECT_EQ(input.Registered()[0].bindings, controls_.asControl);
  // The devices get the addresses of the bike's own arrays, so the bike has to stay where it is
  // until UnbindControls.
  EXPECT_EQ(input.Registered()[0].outputs, bike_.afControls);
  EXPECT_EQ(input.Registered()[0].force, bike_.afForceFeedback);
  bike_.UnbindControls(&input);
  EXPECT_TRUE(input.Registered().empty());
  bike_.BindControls(nullptr);

  // Takes effect without another SetPlayer, because the human entry merely points to controls_.
  controls_.iRemotePlayer = 1;
  bike_.BindControls(&input);
  CBike cpu;
  stBikeEntry cpuEntry = entry_;
  cpu.SetPlayer(&cpuEntry);
  cpu.BindControls(&input);
  cpu.UnbindControls(&input);
  // Just the first pair of calls reached the devices; the null device, the remote player and the
  // CPU rider added nothing.
  EXPECT_EQ(log.Count("AddBindings"), 1);
  EXPECT_EQ(log.Count("RemoveBindings"), 1);
}

TEST_F(BikeTest, AutopilotTakesOverAndHandsBackToHumansOnly) {
  stBikeEntry human = Human(0);
  bike_.SetPlayer(&human);
  bike_.dwFlags |= BIKE_LOOK_BACK;
  // The input bytes are scaled by 255, so 51 becomes a throttle of 0.2 and 255 a full brake.
  bike_.sInput = {51, 255, 128, 0};
  bike_.SetAutopilot(true);
  EXPECT_NE(bike_.dwFlags & BIKE_AUTOPILOT, 0u);
  EXPECT_EQ(bike_.dwFlags & BIKE_LOOK_BACK, 0u);
  EXPECT_NE(bike_.sFront.dwFlags & WHEEL_SIMPLE_GRIP, 0u);
  EXPECT_NE(bike_.sRear.dwFlags & WHEEL_SIMPLE_GRIP, 0u);
  EXPECT_FLOAT_EQ(bike_.fThrottle, 0.2f);
  EXPECT_FLOAT_EQ(bike_.fBrake, 1.0f);
  bike_.SetAutopilot(false);
  EXPECT_EQ(bike_.dwFlags & BIKE_AUTOPILOT, 0u);
  EXPECT_EQ(bike_.sRear.dwFlags & WHEEL_SIMPLE_GRIP, 0u);
  CBike cpu;
  stBikeEntry cpuEntry = entry_;
  cpu.SetPlayer(&cpuEntry);
  cpu.SetAutopilot(false);  // a CPU rider cannot hand back
  EXPECT_NE(cpu.dwFlags & BIKE_AUTOPILOT, 0u);
}

}  // namespace
