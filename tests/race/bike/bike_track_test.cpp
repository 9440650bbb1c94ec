/*
 * Puts a bike on a generated circuit and checks what it reports to the race: laps, sectors,
 * respawns, grid placement and pit visits. The track and path sections are built once for the
 * suite; SetUp then fills the race tables, builds the racing, finish and pit lines, publishes them
 * as global track paths and gives the bike a CPU rider, in that order. Tests either move the body
 * and let UpdateTrackPosition follow it, or set fields by hand and call a single step. The last
 * tests check lapses, angles and stored projections without the circuit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/track/static_scene.h"
#include "race/bike/bike.h"
#include "race/dunvik.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/recording_race.h"
#include "tests/fixtures/track_writer.h"

namespace {

constexpr float kPi = 3.14159265358979f;

using fixtures::RecordingRace;
using Event = fixtures::RecordedEvent;

// A turn about the vertical y axis, scalar part first. Half the angle goes into the sine and
// cosine, so a heading of pi gives about {0, 0, 1, 0}.
stQuaternion Heading(float h) { return {std::cos(h * 0.5f), 0.0f, std::sin(h * 0.5f), 0.0f}; }

// The generated circuit (1906 m, finish line at 0) as track and paths, with its pit lane on
// the inner side of the main straight: the pit line from 40 to 460 m (its straight 10 m left
// of the centre line from 80 to 420 m), the boxes and the exit reference 2 m further left.
class BikeOnCircuit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fixtures::CircuitParams p = fixtures::SampleCircuit();
    sections_ = new std::vector<fixtures::PathSection>(fixtures::CircuitPaths(p));
    const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(p).track);
    scene_ = new stStaticScene("", "described");
    std::string why;
    ASSERT_TRUE(scene_->DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
    scene_->FinishLoad();
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete sections_;
  }
  // An unknown name yields an empty section instead of a failure; that section is static because
  // the function returns a reference.
  const fixtures::PathSection& Section(const char* name) {
    for (const auto& s : *sections_)
      if (s.name == name) return s;
    static fixtures::PathSection none;
    return none;
  }
  void SetUp() override {
    ResetRaceLibraryForTest();
    ResetTrackPaths();
    const std::vector<stBikeModel> bikes = fixtures::SampleBikes();
    const std::vector<stBikeSetup> setups = fixtures::SampleSetups();
    std::copy(bikes.begin(), bikes.end(), g_race.asBikeModels);
    std::copy(setups.begin(), setups.end(), g_race.asDefaultSetups);
    g_race.psScene = scene_;
    g_race.psEventSink = &race_;
    const fixtures::PathSection& trajectory = Section("Trajectory");
    line_.SetSegments(trajectory.segments);
    line_.PerMetre() = trajectory.metres;
    const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
    line_.Build(&ai, nullptr, scene_);
    finish_.SetSegments(Section("FinishLine").segments);
    finish_.Build(nullptr, nullptr);
    pit_.SetSegments(Section("BoxTrajectory").segments);
    const stAiRecord neutral = {1.0f, 1.0f, 0, 0, 0};
    pit_.Build(&neutral, nullptr, scene_);
    // The globals receive the addresses of this fixture's members, which is why TearDown resets
    // them before the fixture is destroyed.
    SetTrackPaths(&line_, &pit_, &finish_, nullptr);
    // The exit reference is box 25 projected on the pit line, so the pit line has to be published
    // first.
    SetPitExitReference(BoxPoint(25));
    entry_.iBike = 1;
    bike_.SetPlayer(&entry_);  // a CPU rider
    // Added after SetPlayer, which replaces the flags of a CPU entry. The bike reads the entry
    // through its pointer, so the bit still counts.
    entry_.dwFlags |= ENTRY_RULES;
    bike_.iNumber = 3;
    bike_.fMaxRaceDistance = -1000000.0f;
  }
  void TearDown() override { ResetTrackPaths(); }
  // Sets the body state at `distance` along the racing line, facing along it (or against).
  void MoveTo(float distance, float offset = 0.0f, bool backwards = false) {
    stVector3 p, d;
    const float h = line_.PointAt(distance, &p, &d);
    // Positive offsets go to the right of the line's direction: on the main straight, which heads
    // +z, d is (0, 0, 1) and an offset of 2 adds 2 to x. The 0.6 lifts the body above the line.
    sBody().vPosition = {p.x + d.z * offset, p.y + 0.6f, p.z - d.x * offset};
    sBody().qOrientation = Heading(backwards ? h + kPi : h);
    sBody().UpdateDerived();
    bike_.UpdateTrackPosition();
  }
  CRigidBody& sBody() { return bike_.sBody; }
  stVector3 BoxPoint(int i) {
    const stPathSegment& b = Section("BoxPositions").segments[static_cast<std::size_t>(i)];
    return {b.vPos[0], 0.0f, b.vPos[2]};
  }
  // The pit line's distance at `along` metres of its straight (which starts 80 m along).
  static float PitDistance(float along) { return std::hypot(40.0f, 3.5f) + along - 80.0f; }
  static std::vector<fixtures::PathSection>* sections_;
  static stStaticScene* scene_;
  CTrajectory line_, finish_, pit_;
  RecordingRace race_;
  stBikeEntry entry_ = {};
  CBike bike_;
};
std::vector<fixtures::PathSection>* BikeOnCircuit::sections_ = nullptr;
stStaticScene* BikeOnCircuit::scene_ = nullptr;

TEST_F(BikeOnCircuit, TrackPathsGiveSectorsFinishAndPitEntry) {
  EXPECT_EQ(line_.NumPerMetre(), 1907);
  EXPECT_FLOAT_EQ(g_trackPaths.fSectorLength, 1907.0f / 3.0f);
  EXPECT_NEAR(g_trackPaths.fFinishDistance, 0.0f, 0.01f);
  EXPECT_NEAR(g_trackPaths.fPitEntryDistance, 80.0f, 0.01f);
  // The slanted entry from 40 to 80 m is hypot(40, 3.5) = 40.15 m long, so 410 m along the main
  // straight is 370.15 m on the pit line.
  EXPECT_NEAR(g_trackPaths.fPitExitDistance, PitDistance(410.0f), 0.01f);
  EXPECT_NEAR(g_trackPaths.fPitExitOffset, -2.0f, 0.01f);
  bike_.SetPitBox(BoxPoint(3));  // 2 m left of the pit line
  EXPECT_NEAR(bike_.fPitBoxDistance, PitDistance(146.0f), 0.01f);
  EXPECT_NEAR(bike_.fPitBoxOffset, -2.0f, 0.01f);
}

// A bike waiting in its box (sessions without a grid) stands on the pit lane, projected on the
// pit line behind the exit reference; placed back, it rides the pit line out.
TEST_F(BikeOnCircuit, BikesWaitInTheirBoxesOnThePitLane) {
  for (int i : {0, 12, 24}) {
    SCOPED_TRACE(i);
    bike_.Retire();
    const stVector3 box = BoxPoint(i);
    bike_.SetPitBox(box);
    bike_.PlaceOnGrid(i, &box, 1000.0f);
    EXPECT_TRUE(bike_.dwFlags & BIKE_ON_PIT_SURFACE);
    EXPECT_EQ(bike_.asContacts[1].iSurface, 2);
    EXPECT_NEAR(bike_.fHeading, 0.0f, 1e-5f);
    // The body stands behind the box by the front pivot's distance, which brings the pivot rather
    // than the body to the mark.
    EXPECT_NEAR(bike_.sPitLine.fDistance, bike_.fPitBoxDistance - bike_.psModel->sFront.vPivot[2], 0.05f);
    EXPECT_LT(bike_.fPitBoxDistance, g_trackPaths.fPitExitDistance);
    bike_.PlaceBack();
    EXPECT_EQ(bike_.dwFlags & BIKE_PIT_STATES, 0xA0u);
  }
}

TEST_F(BikeOnCircuit, CrossingTheLineCountsLapsBothWays) {
  // Without this the first move would start from the bike's initial distance, and the jump to 1850
  // m could pass for a crossing.
  bike_.fPrevLineDistance = 1850.0f;
  MoveTo(1850.0f);
  MoveTo(1900.0f);
  MoveTo(5.0f);  // the first crossing: no sector event
  MoveTo(1900.0f, 0.0f, true);
  MoveTo(5.0f);
  EXPECT_EQ(race_.Codes(), (std::vector<int>{BIKE_EVENT_LAP, BIKE_EVENT_LAP_UNDONE, BIKE_EVENT_LAP}));
  EXPECT_EQ(bike_.iLap, 1);
  for (const Event& e : race_.events) EXPECT_EQ(e.Word(0), 3);
  EXPECT_NEAR(bike_.fRaceDistance, 5.0f, 0.05f);
  EXPECT_NEAR(bike_.fMaxRaceDistance, 5.0f, 0.05f);
  MoveTo(1900.0f, 0.0f, true);
  EXPECT_EQ(bike_.iLap, 0);
  // The race distance is (iLap - 1) x length plus the distance on the line: in lap 0 at 1900 m
  // that is 1900 - 1906.04 = -6.04.
  EXPECT_NEAR(bike_.fRaceDistance, -6.04f, 0.05f);
  EXPECT_NEAR(bike_.fMaxRaceDistance, 5.0f, 0.05f);  // the maximum stays
}

TEST_F(BikeOnCircuit, SectorsAtThirdsReachTheRaceAlsoWhenMuted) {
  bike_.fPrevLineDistance = 1850.0f;
  MoveTo(1850.0f);
  MoveTo(5.0f);
  race_.events.clear();
  bike_.dwFlags |= BIKE_EVENTS_MUTED;
  const float third = 1907.0f / 3.0f;
  // The stops at 635.17 and 636.17 m lie on either side of the first third, 635.67 m, so the event
  // belongs to the step between them. The unmuted lap below passes the same boundaries in longer
  // strides.
  for (float d : {300.0f, third - 0.5f, third + 0.5f, 900.0f, 2 * third + 0.5f, 1850.0f, 5.0f}) MoveTo(d);
  bike_.dwFlags &= ~BIKE_EVENTS_MUTED;
  for (float d : {300.0f, 1000.0f, 1400.0f, 1850.0f, 5.0f}) MoveTo(d);
  ASSERT_EQ(race_.Codes(), (std::vector<int>{12, 12, 12, 12, 12, 12, 4}));  // no lap event while muted
  const int sectors[] = {1, 2, 0, 1, 2, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(race_.events[static_cast<std::size_t>(i)].Word(1), sectors[i]) << i;
  EXPECT_EQ(bike_.iLap, 3);
  EXPECT_NEAR(bike_.fRaceDistance, 2.0f * 1906.035f + 5.0f, 0.1f);
}

TEST_F(BikeOnCircuit, RespawnStandsInsideTheWiderOuterEdgeFacingAhead) {
  bike_.sRaceLine.fDistance = 300.0f;
  bike_.dwFlags = BIKE_CRASHED | BIKE_PIT_REFUSED | BIKE_FINISHED;
  bike_.sBody.vLinearMomentum = {5.0f, 0.0f, 5.0f};
  bike_.Respawn(true);
  const stPerMetre& m = line_.PerMetre()[300];
  stVector3 on, ahead;
  line_.PointAt(300.0f, &on, nullptr);
  line_.PointAt(330.0f, &ahead, nullptr);
  EXPECT_NEAR(bike_.sRaceLine.fOffset, m.fTrackDx - 1.0f, 0.02f);  // both sides equal: the right
  EXPECT_NEAR(bike_.sRaceLine.fDistance, 300.0f, 0.05f);
  const stVector3& p = bike_.sBody.vPosition;
  // The bike faces the line's point 30 m ahead as seen from the edge, so it is turned slightly in
  // toward the line instead of running parallel to it.
  EXPECT_NEAR(bike_.fHeading, std::atan2(ahead.x - p.x, ahead.z - p.z), 0.02f);
  const float front = bike_.asContacts[0].vPos.y, rear = bike_.asContacts[1].vPos.y;
  EXPECT_NEAR(p.y, 0.5f * (front + rear) + 0.62f, 0.01f);
  EXPECT_EQ(bike_.fSpeed, 0.0f);
  EXPECT_EQ(bike_.dwFlags, std::uint32_t{BIKE_FINISHED});
  EXPECT_EQ(race_.Codes(), std::vector<int>{BIKE_EVENT_RESPAWN});
  EXPECT_EQ(bike_.fMaxRaceDistance, -1000000.0f);
}

TEST_F(BikeOnCircuit, GridPlacementStartsTheRaceAfresh) {
  entry_.iLaps = 4;
  entry_.bPenalty = 1;
  entry_.fBestLap = 80.0f;
  bike_.iShortcuts = 2;
  bike_.fDamage = 0.5f;
  bike_.iLap = 3;
  bike_.dwFlags = BIKE_PENALISED | BIKE_CRASHED;
  stVector3 slot;
  const float slotHeading = line_.PointAt(1890.0f, &slot, nullptr);
  bike_.PlaceOnGrid(9, &slot, 1000.0f);
  EXPECT_EQ(bike_.iNumber, 9);
  // Taking the remainder folds the difference into -pi to pi, so headings a full turn apart count
  // as equal.
  EXPECT_NEAR(std::remainder(bike_.fHeading - slotHeading, 2 * kPi), 0.0f, 1e-4f);  // the line's there
  // Moved back by the front pivot's 0.7 m along the line.
  EXPECT_NEAR(bike_.sRaceLine.fDistance, 1889.3f, 0.02f);
  EXPECT_EQ(bike_.dwFlags, std::uint32_t{BIKE_AUTOPILOT});  // a CPU rider
  EXPECT_EQ(entry_.iLaps, 1);
  EXPECT_EQ(entry_.bPenalty, 0);
  EXPECT_EQ(entry_.fBestLap, 86399.0f);
  EXPECT_EQ(bike_.iLap, 0);
  EXPECT_EQ(bike_.iShortcuts, 0);
  EXPECT_EQ(bike_.fDamage, 0.0f);
  EXPECT_EQ(bike_.fRejoinTime, -1.0f);
  EXPECT_EQ(race_.Codes(), std::vector<int>{BIKE_EVENT_RESPAWN});
  EXPECT_NEAR(bike_.sBody.vPosition.y, 0.5f * (bike_.asContacts[0].vPos.y + bike_.asContacts[1].vPos.y) + 0.62f, 0.01f);
}

TEST_F(BikeOnCircuit, PlaceBackInTheSecondHalfOfTheLapCountsALapLess) {
  const struct {
    float at;
    int lap;
  } cases[] = {{400.0f, 0}, {1500.0f, -1}};
  // Half the lap is about 953 m. A bike at 1500 m meets the finish line before it has ridden a
  // full lap; starting from -1, that crossing brings it to 0 and not to 1.
  for (const auto& c : cases) {
    race_.events.clear();
    bike_.dwFlags = BIKE_RETIRED | BIKE_CRASHED | 0x10u;
    stVector3 p;
    line_.PointAt(c.at, &p, nullptr);
    sBody().vPosition = p;
    bike_.fPrevLineDistance = c.at;
    bike_.PlaceBack();
    EXPECT_EQ(bike_.iLap, c.lap) << c.at;
    EXPECT_EQ(bike_.dwFlags & 0xFFu, 0xA1u) << c.at;
    EXPECT_EQ(bike_.fMaxRaceDistance, -1000000.0f);
    EXPECT_EQ(entry_.iLaps, 0);
    EXPECT_EQ(race_.Codes(), std::vector<int>{BIKE_EVENT_PLACED_BACK}) << c.at;
  }
}

TEST_F(BikeOnCircuit, WrongWayPitEntryIsPenalisedOnceOrRefusedWithoutRules) {
  // No position update runs before EnterPit here, so both headings are written by hand; pi against
  // the line's 0 means riding backwards.
  sBody().qOrientation = Heading(kPi);  // the racing line heads +z here
  sBody().UpdateDerived();
  bike_.fHeading = kPi;
  bike_.sRaceLine.fHeading = 0.0f;
  sBody().vPosition = {-10.0f, 0.0f, 408.0f};  // not yet 5 m past the exit reference
  bike_.EnterPit();
  EXPECT_TRUE(race_.events.empty());
  // Riding backwards, the bike passes the reference at 410 m from the far side: 408 is 2 m beyond
  // it, while 400 is 10 m beyond and so over the 5 m limit.
  sBody().vPosition = {-10.0f, 0.0f, 400.0f};
  bike_.EnterPit();
  bike_.EnterPit();
  EXPECT_EQ(race_.Codes(), std::vector<int>{BIKE_EVENT_PENALTY});
  EXPECT_EQ(entry_.bPenalty, 1);
  EXPECT_FALSE(bike_.dwFlags & BIKE_PIT_STATES);

  entry_.dwFlags = 0;
  bike_.dwFlags = 0;
  race_.events.clear();
  bike_.EnterPit();
  EXPECT_TRUE(bike_.dwFlags & BIKE_PIT_REFUSED);
  bike_.fHeading = 0.0f;  // turned round: still refused until respawn
  bike_.EnterPit();
  EXPECT_FALSE(bike_.dwFlags & BIKE_PIT_STATES);
  EXPECT_TRUE(race_.events.empty());
}

TEST_F(BikeOnCircuit, HumanPitStopRunsTwoSecondsThenLeaves) {
  stPlayerControls controls = {};
  stBikeEntry human = entry_;
  human.psPlayer = &controls;
  bike_.SetPlayer(&human);
  bike_.dwFlags = BIKE_WANTS_PIT;
  sBody().vPosition = {-10.0f, 0.0f, 90.0f};
  bike_.EnterPit();
  EXPECT_EQ(bike_.dwFlags & (BIKE_PIT_STATES | BIKE_WANTS_PIT | BIKE_AUTOPILOT), 0x10u | BIKE_AUTOPILOT);
  EXPECT_NEAR(bike_.sPitLine.fDistance, PitDistance(90.0f), 0.01f);
  EXPECT_TRUE(bike_.FollowPitLine(PitDistance(100.0f)));  // before the exit reference: no timer
  EXPECT_EQ(bike_.fPitTimer, 0.0f);
  bike_.sPitLine.fDistance = PitDistance(411.0f);
  int ticks = 0;
  while (bike_.FollowPitLine(PitDistance(420.0f)) && ticks < 1000) ++ticks;
  // Two seconds in 200 ticks make 0.01 s a tick. The tolerance of one allows for rounding in the
  // summed timer, and the bound of 1000 ends the loop if the stop never finishes.
  EXPECT_NEAR(ticks, 200, 1);
  EXPECT_EQ(race_.Codes(), (std::vector<int>{BIKE_EVENT_PIT_ENTRY, BIKE_EVENT_PIT_TIMER_START,
                                             BIKE_EVENT_PIT_TIMER_END, BIKE_EVENT_PIT_EXIT}));
  EXPECT_EQ(bike_.dwFlags & (BIKE_PIT_STATES | BIKE_LEFT_PIT | BIKE_AUTOPILOT), BIKE_LEFT_PIT);

  // A CPU rider runs to the end of the pit line without a stop.
  race_.events.clear();
  // This also replaces the bike's pointer to the local human entry. The pit state is then set by
  // hand, so following the line starts without EnterPit.
  bike_.SetPlayer(&entry_);
  bike_.dwFlags = 0x20u;
  EXPECT_TRUE(bike_.FollowPitLine(pit_.Length() - 0.5f));
  EXPECT_FALSE(bike_.FollowPitLine(pit_.Length() + 0.5f));
  EXPECT_EQ(race_.Codes(), std::vector<int>{BIKE_EVENT_PIT_EXIT});
}

// Braking of 128 or more with little lean runs wide, and a large lean to either side slips
// whatever the brake. A brake of 200 with a lean of 0.4 meets neither condition and changes
// nothing. The rows with 127 and 128 pin the brake limit exactly.
TEST(BikeLapse, ScriptedLapseFlags) {
  const struct {
    int brake;
    float lean;
    std::uint32_t flags;
    bool wobble;
  } cases[] = {{128, 0.05f, BIKE_RUNNING_WIDE, false}, {127, 0.05f, 0, false}, {200, 0.4f, 0, false},
               {0, -0.8f, BIKE_LEAN_SLIP, true},         {255, 0.75f, BIKE_LEAN_SLIP, true}};
  for (const auto& c : cases) {
    CBike bike;
    bike.sInput.bBrake = static_cast<std::uint8_t>(c.brake);
    bike.fLean = c.lean;
    bike.ScriptedLapse();
    EXPECT_EQ(bike.dwFlags, c.flags) << c.brake << " " << c.lean;
    EXPECT_EQ((bike.sFront.dwFlags & WHEEL_SCRIPTED_SLIP) != 0, c.wobble);
    EXPECT_EQ((bike.sRear.dwFlags & WHEEL_SCRIPTED_SLIP) != 0, c.wobble);
    EXPECT_EQ(bike.fWobbleTimer, c.wobble ? 1.0f : 0.0f);
  }
}

TEST(BikeAngles, HeadingOnlyRotationsGiveNoPitchOrLean) {
  for (float h : {0.0f, 0.5f, -2.0f, 3.0f}) {
    CBike bike;
    bike.sBody.mRotation = QuatToMatrix(Heading(h));
    bike.UpdateAngles();
    EXPECT_NEAR(bike.fHeading, h, 1e-5f);
    EXPECT_NEAR(bike.fPitch, 0.0f, 1e-6f);
    EXPECT_NEAR(bike.fLean, 0.0f, 1e-6f);
  }
  // Lying flat with rounding beyond 1: a lean of pi/2, not NaN.
  CBike flat;
  // The arcsine of 1.0000002 is NaN, so UpdateAngles has to limit the element before it turns it
  // into a lean.
  flat.sBody.mRotation = {{{1.0f, 1.0000002f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  flat.UpdateAngles();
  EXPECT_FLOAT_EQ(flat.fLean, kPi / 2);
}

// The stored form is eight little-endian bytes, the segment as a 32-bit integer and then the
// distance as a float, and both functions return the position just after them. The heading is not
// stored, so the loaded projection keeps its initial 0.
TEST(TrackProjection, StoresTheSegmentAndTheDistance) {
  CTrackProjection p;
  p.iSegment = 0x01020304;
  p.fDistance = 2.5f;  // 0x40200000
  p.fHeading = 1.0f;
  unsigned char bytes[10] = {};
  EXPECT_EQ(p.Save(bytes), bytes + 8);
  const unsigned char expected[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x20, 0x40};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  CTrackProjection q;
  EXPECT_EQ(q.Load(expected), expected + 8);
  EXPECT_EQ(q.iSegment, 0x01020304);
  EXPECT_EQ(q.fDistance, 2.5f);
  EXPECT_EQ(q.fHeading, 0.0f);
}

}  // namespace
