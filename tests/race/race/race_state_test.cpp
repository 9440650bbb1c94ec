/*
 * Checks the byte layout of saved bike, race and contact states and what loading them restores,
 * clears or refuses. The bike tests set fields on a live bike, save it and read the words at fixed
 * offsets, or go the other way and load a record built or edited by hand. The race tests do the
 * same for the full, contact and input blocks, whose sizes follow from the number of racing bikes.
 * Both levels require a refused load to return null and leave the state as it was. The helpers for
 * words and floats are shared by all of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/bike/bike_state.h"
#include "race/globals/stored_contact.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/test_race.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian words written and read by hand, independent of the codec under test.
void Put(Bytes& b, std::size_t at, std::uint32_t v) {
  // The lowest byte goes first and the cast drops the higher bits: 0x7FC00000 is stored as 00 00
  // C0 7F.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutF(Bytes& b, std::size_t at, float f) {
  // Copying the bits keeps the float exact, which is why the tests can compare with EXPECT_EQ
  // instead of a tolerance.
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  Put(b, at, v);
}
// The top byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
// would be shifted into the sign bit. Four FF bytes therefore read as 0xFFFFFFFF, the stored form
// of -1.
std::uint32_t Word(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
float Float(const unsigned char* p) {
  const std::uint32_t v = Word(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

Bytes Save(CBike& bike) {
  // The fill makes a word that SaveState skips read as 0xEEEEEEEE. With a zero fill, a skipped
  // word could pass where 0 is expected, as at offset 100.
  Bytes b(kStoredBikeStateSize, 0xEE);
  // SaveState must return the address just past its record, the same convention LoadState and the
  // race-level calls are held to.
  EXPECT_EQ(bike.SaveState(b.data()), b.data() + kStoredBikeStateSize);
  return b;
}

// Bike 1 of four is the one under test. Bikes 2 and 3 serve as its rivals, and index 4 is the
// first one that names no bike.
class BikeStateTest : public ::testing::Test {
 protected:
  BikeStateTest() : race_(Options()) {}
  static fixtures::TestRaceOptions Options() {
    fixtures::TestRaceOptions o;
    o.bikes = 4;
    return o;
  }
  CBike& bike() { return race_.Bike(1); }
  // A valid record of bike 1 to edit.
  Bytes Record() { return Save(bike()); }
  fixtures::TestRace race_;
};

// Neighbouring fields mostly get different values, so two swapped words show up. The laps, for
// example, are 2 in the entry and 5 in the bike's own counter, stored side by side at 144 and 148.
TEST_F(BikeStateTest, SaveWritesEveryFieldAtItsOffset) {
  CBike& b = bike();
  b.dwFlags = BIKE_FINISHED | BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA | BIKE_AT_REST;
  b.sBody.vPosition = {1.5f, 2.5f, 3.5f};
  b.sBody.qOrientation = {0.5f, 0.5f, 0.5f, 0.5f};
  b.sBody.vLinearMomentum = {10.0f, 11.0f, 12.0f};
  b.sBody.vAngularMomentum = {13.0f, 14.0f, 15.0f};
  b.fLeanTarget = 0.25f;
  b.fPosture = 0.75f;
  b.sSteering.fPos = 0.125f;
  b.sSteering.fVel = -0.5f;
  b.fDamage = 0.375f;
  b.fLineKeeping = 0.625f;
  b.fPitTimer = 1.25f;
  b.fStopGoTimer = 2.25f;
  b.iShortcuts = 3;
  b.fRejoinTime = 456.5f;
  // The pointer is stored as the rival's index, so bike 3 must appear as the word 3 at offset 96.
  b.psRival = &race_.Bike(3);
  b.fLookAhead = 33.0f;
  b.fCpuLateral = -1.5f;
  b.sRaceLine.iSegment = 2;
  b.sRaceLine.fDistance = 123.5f;
  b.sPitLine.iSegment = 1;
  b.sPitLine.fDistance = 45.25f;
  b.fPrevLineDistance = 120.0f;
  b.fWobbleTimer = 0.05f;
  b.fWeavePhase = 2.0f;
  b.fThrottle = 0.875f;
  race_.Entry(1).iLaps = 2;
  b.iLap = 5;
  race_.Entry(1).fLapTime = 61.5f;
  b.fMaxRaceDistance = 2000.0f;
  b.fLastCelebration = 99.0f;
  b.sEngine.dwFlags = ENGINE_AUTOMATIC | ENGINE_SHIFTED;
  b.sEngine.fSpeed = 900.0f;
  b.sEngine.iGear = 4;
  b.sFront.fAdhesion = 0.5f;
  b.sRear.fAngularSpeed = 150.0f;
  b.sRider.vPosition = {7.0f, 8.0f, 9.0f};
  b.sRider.qOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
  b.sRider.iAnimation = 132;
  b.sRider.fPhase = 0.3f;
  const Bytes s = Save(b);
  const unsigned char* p = s.data();
  EXPECT_EQ(Word(p), BIKE_FINISHED | BIKE_AT_REST);  // the view bits stay out
  // Position, orientation, linear and angular momentum fill 13 words from byte 4 to byte 55.
  // Element 7, the first momentum word, is thus at 4 + 28 = 32.
  const float body[13] = {1.5f, 2.5f, 3.5f, 0.5f, 0.5f, 0.5f, 0.5f, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Float(p + 4 + 4 * i), body[i]) << i;
  const float controls[8] = {0.25f, 0.75f, 0.125f, -0.5f, 0.375f, 0.625f, 1.25f, 2.25f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Float(p + 56 + 4 * i), controls[i]) << i;
  EXPECT_EQ(Word(p + 88), 3u);
  EXPECT_EQ(Float(p + 92), 456.5f);
  EXPECT_EQ(Word(p + 96), 3u);
  EXPECT_EQ(Word(p + 100), 0u);
  EXPECT_EQ(Float(p + 104), 33.0f);
  EXPECT_EQ(Float(p + 108), -1.5f);
  EXPECT_EQ(Word(p + 112), 2u);
  EXPECT_EQ(Float(p + 116), 123.5f);
  EXPECT_EQ(Word(p + 120), 1u);
  EXPECT_EQ(Float(p + 124), 45.25f);
  EXPECT_EQ(Float(p + 128), 120.0f);
  EXPECT_EQ(Float(p + 132), 0.05f);
  EXPECT_EQ(Float(p + 136), 2.0f);
  EXPECT_EQ(Float(p + 140), 0.875f);
  EXPECT_EQ(Word(p + 144), 2u);
  EXPECT_EQ(Word(p + 148), 5u);
  EXPECT_EQ(Float(p + 152), 61.5f);
  EXPECT_EQ(Float(p + 156), 2000.0f);
  EXPECT_EQ(Float(p + 160), 99.0f);
  EXPECT_EQ(Word(p + 164), std::uint32_t{ENGINE_AUTOMATIC});  // the shift flag stays out
  EXPECT_EQ(Float(p + 168), 900.0f);
  EXPECT_EQ(Word(p + 172), 4u);
  EXPECT_EQ(Float(p + 188 + 16), 0.5f);   // front adhesion, the wheel's fifth word
  EXPECT_EQ(Float(p + 220 + 28), 150.0f); // rear angular speed, its eighth
  EXPECT_EQ(Float(p + 252), 7.0f);
  EXPECT_EQ(Float(p + 260), 9.0f);
  EXPECT_EQ(Float(p + 264), 1.0f);  // w first
  EXPECT_EQ(Word(p + 292), 132u);
  EXPECT_EQ(Float(p + 296), 0.3f);
  // Without a rival the word is -1, because 0 is already the index of the first bike.
  b.psRival = nullptr;
  EXPECT_EQ(Word(Save(b).data() + 96), 0xFFFFFFFFu);
}

TEST_F(BikeStateTest, LoadReadsARecordAssembledByHand) {
  Bytes r(kStoredBikeStateSize, 0);
  Put(r, 0, BIKE_RETIRED | BIKE_STOP_GO);
  // The orientation is 1, 0, 0, 0 with w first, a unit quaternion, and the only momentum is 233
  // along x, from which the expected velocity is worked out.
  const float body[13] = {10, 0.5f, 20, 1, 0, 0, 0, 233, 0, 0, 0, 0, 0};
  for (int i = 0; i < 13; ++i) PutF(r, 4 + 4 * i, body[i]);
  PutF(r, 56, -0.3f);   // lean target
  PutF(r, 64, 0.1f);    // steering angle
  PutF(r, 68, 0.2f);    // steering rate
  Put(r, 88, 2);        // shortcuts
  PutF(r, 92, 77.0f);   // rejoin time
  Put(r, 96, 2);        // rival
  Put(r, 112, 1);
  PutF(r, 116, 55.5f);
  Put(r, 144, 3);       // laps
  Put(r, 148, 2);       // lap counter
  PutF(r, 152, 12.5f);  // lap time
  PutF(r, 160, 42.0f);  // last celebration
  // The record carries the shift flag on purpose: loading must drop it, just as saving leaves it
  // out, so only ENGINE_AUTOMATIC is expected afterwards.
  Put(r, 164, ENGINE_AUTOMATIC | ENGINE_SHIFTED);
  PutF(r, 168, 500.0f);
  Put(r, 172, 3);
  PutF(r, 188 + 16, 1.0f);
  PutF(r, 264, 1.0f);
  Put(r, 292, 118);
  PutF(r, 296, 0.25f);
  CBike& b = bike();
  // This bit is set on the bike but not in the record. It must survive the load, while the other
  // flags come from the record.
  b.dwFlags |= BIKE_COCKPIT_VIEW;
  ASSERT_EQ(b.LoadState(r.data()), r.data() + kStoredBikeStateSize);
  EXPECT_EQ(b.dwFlags, BIKE_RETIRED | BIKE_STOP_GO | BIKE_COCKPIT_VIEW);
  EXPECT_EQ(b.sBody.vPosition.x, 10.0f);
  EXPECT_EQ(b.sBody.vPosition.z, 20.0f);
  EXPECT_FLOAT_EQ(b.sBody.vVelocity.x, 233.0f / b.sBody.fMass);  // derived values recomputed
  EXPECT_EQ(b.fLeanTarget, -0.3f);
  EXPECT_EQ(b.sSteering.fPos, 0.1f);
  EXPECT_EQ(b.sSteering.fVel, 0.2f);
  EXPECT_EQ(b.iShortcuts, 2);
  EXPECT_EQ(b.fRejoinTime, 77.0f);
  EXPECT_EQ(b.psRival, &race_.Bike(2));
  EXPECT_EQ(b.sRaceLine.iSegment, 1);
  EXPECT_EQ(b.sRaceLine.fDistance, 55.5f);
  EXPECT_EQ(race_.Entry(1).iLaps, 3);
  EXPECT_EQ(b.iLap, 2);
  EXPECT_EQ(race_.Entry(1).fLapTime, 12.5f);
  EXPECT_EQ(b.fLastCelebration, 42.0f);
  EXPECT_EQ(b.sEngine.dwFlags, std::uint32_t{ENGINE_AUTOMATIC});
  EXPECT_EQ(b.sEngine.iGear, 3);
  EXPECT_EQ(b.sFront.fAdhesion, 1.0f);
  EXPECT_EQ(b.sRider.iAnimation, 118);
  EXPECT_EQ(b.sRider.fPhase, 0.25f);
  // The record has no polygon for these contacts, so after a load none of them may point at one
  // from the old position.
  for (const coColliInfo& c : b.asContacts) EXPECT_EQ(c.pPolygon, nullptr);
}

// Loads one record, saved with the cockpit view on, into a bike with no view bit and then into one
// with only the camera bit. Both times the bike keeps its own bits.
TEST_F(BikeStateTest, ViewBitsBelongToTheViewer) {
  CBike& b = bike();
  b.dwFlags |= BIKE_COCKPIT_VIEW;
  const Bytes watched = Save(b);
  b.dwFlags &= ~BIKE_COCKPIT_VIEW;
  ASSERT_NE(b.LoadState(watched.data()), nullptr);
  EXPECT_EQ(b.dwFlags & (BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA), 0u);
  b.dwFlags |= BIKE_COCKPIT_CAMERA;
  ASSERT_NE(b.LoadState(watched.data()), nullptr);
  EXPECT_EQ(b.dwFlags & (BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA), std::uint32_t{BIKE_COCKPIT_CAMERA});
}

// The engine's, the wheels' and the rider's words, each a different known value, at the
// offsets worked out by hand: engine at 164 (flags, speed, gear, clutch, slippage, damage),
// front wheel at 188 and rear wheel at 220 (flags, compression, ground distance, compression
// speed, adhesion, temperature, tread, angular speed), rider at 252 (position, orientation w
// first, velocity, animation, phase). A record assembled from the same words loads back.
TEST_F(BikeStateTest, EngineWheelAndRiderWordsSitAtTheirOffsets) {
  CBike& b = bike();
  b.sEngine.dwFlags = ENGINE_AUTOMATIC;
  b.sEngine.fSpeed = 812.5f;
  b.sEngine.iGear = 5;
  b.sEngine.fClutch = 0.75f;
  b.sEngine.fSlippage = 0.125f;
  b.sEngine.fDamage = 3.5f;
  // Front words 11..17, rear words 21..27 after the flags.
  CWheel* wheels[2] = {&b.sFront, &b.sRear};
  for (int w = 0; w < 2; ++w) {
    CWheel& x = *wheels[w];
    const float k = 10.0f * static_cast<float>(w + 1);
    x.dwFlags = 0x5u + static_cast<std::uint32_t>(w);
    x.fCompression = k + 1.0f;
    x.fGroundDistance = k + 2.0f;
    x.fCompressionSpeed = k + 3.0f;
    x.fAdhesion = k + 4.0f;
    x.fTemperature = k + 5.0f;
    x.fTread = k + 6.0f;
    x.fAngularSpeed = k + 7.0f;
  }
  b.sRider.vPosition = {1.0f, 2.0f, 3.0f};
  b.sRider.qOrientation = {0.5f, -0.5f, 0.25f, -0.25f};
  b.sRider.vVelocity = {4.0f, 5.0f, 6.0f};
  // The phase is assigned after this call, so nothing the call does to the phase can disturb the
  // expected 0.625.
  b.sRider.PlayAnimation(ANIM_WALK);
  b.sRider.fPhase = 0.625f;
  const Bytes s = Save(b);
  const unsigned char* p = s.data();
  EXPECT_EQ(Word(p + 164), std::uint32_t{ENGINE_AUTOMATIC});
  // Element 1 is only a placeholder: that word is the gear, an integer, so the loop skips it and
  // the gear is read separately at 172.
  const float engine[5] = {812.5f, 0.0f, 0.75f, 0.125f, 3.5f};
  for (int i = 0; i < 5; ++i)
    if (i != 1) {
      EXPECT_EQ(Float(p + 168 + 4 * i), engine[i]) << "engine word " << i + 1;
    }
  EXPECT_EQ(Word(p + 172), 5u);
  for (int w = 0; w < 2; ++w) {
    const std::size_t at = w == 0 ? 188 : 220;
    // Word i of a wheel must read k + i. The rear wheel's word 7, at 220 + 28 = 248, is therefore
    // 27, and a front value found there would be 17.
    const float k = 10.0f * static_cast<float>(w + 1);
    EXPECT_EQ(Word(p + at), 0x5u + static_cast<std::uint32_t>(w)) << "wheel " << w;
    for (int i = 1; i < 8; ++i)
      EXPECT_EQ(Float(p + at + 4 * i), k + static_cast<float>(i)) << "wheel " << w << " word " << i;
  }
  const float rider[10] = {1.0f, 2.0f, 3.0f, 0.5f, -0.5f, 0.25f, -0.25f, 4.0f, 5.0f, 6.0f};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Float(p + 252 + 4 * i), rider[i]) << "rider word " << i;
  EXPECT_EQ(Word(p + 292), std::uint32_t{ANIM_WALK});
  EXPECT_EQ(Float(p + 296), 0.625f);

  // Starting from a saved record keeps the words not edited below valid, so the load cannot be
  // refused because of them.
  Bytes r = Record();
  Put(r, 164 + 8, 2);
  PutF(r, 164 + 16, 0.375f);  // slippage
  PutF(r, 164 + 20, 7.0f);    // damage
  PutF(r, 220 + 8, -0.05f);   // rear ground distance
  PutF(r, 220 + 20, 55.0f);   // rear temperature
  PutF(r, 220 + 24, 0.004f);  // rear tread
  PutF(r, 188 + 12, 1.5f);    // front compression speed
  PutF(r, 252 + 36, -2.0f);   // rider velocity z
  PutF(r, 252 + 16, 0.75f);   // rider orientation x
  Put(r, 292, 89);
  ASSERT_NE(b.LoadState(r.data()), nullptr);
  EXPECT_EQ(b.sEngine.iGear, 2);
  EXPECT_EQ(b.sEngine.fSlippage, 0.375f);
  EXPECT_EQ(b.sEngine.fDamage, 7.0f);
  EXPECT_EQ(b.sRear.fGroundDistance, -0.05f);
  EXPECT_EQ(b.sRear.fTemperature, 55.0f);
  EXPECT_EQ(b.sRear.fTread, 0.004f);
  EXPECT_EQ(b.sFront.fCompressionSpeed, 1.5f);
  EXPECT_EQ(b.sRider.vVelocity.z, -2.0f);
  EXPECT_EQ(b.sRider.qOrientation.x, 0.75f);
  EXPECT_EQ(b.sRider.iAnimation, 89);
  // The pointer is not part of the record; loading has to set it again from the animation number.
  EXPECT_EQ(b.sRider.psAnimation, &AnimationEntry(89));
}

TEST_F(BikeStateTest, TwoSavesInOneTickAreEqualAndLoadGivesTheSameBytes) {
  // Forty ticks move the bike's state on from its starting values before the bytes are compared.
  race_.Run(40);
  const Bytes first = Save(bike());
  // Equal bytes show that saving changes nothing it records. The load and third save then show
  // that no stored word is altered on the way in and out.
  EXPECT_EQ(Save(bike()), first);
  ASSERT_NE(bike().LoadState(first.data()), nullptr);
  EXPECT_EQ(Save(bike()), first);
}

TEST_F(BikeStateTest, RiderInTheBlendedRideComesBackAtItsPhase) {
  Bytes r = Record();
  Put(r, 292, 132);
  PutF(r, 296, 0.37f);
  ASSERT_NE(bike().LoadState(r.data()), nullptr);
  EXPECT_EQ(bike().sRider.iAnimation, 132);
  EXPECT_EQ(bike().sRider.fPhase, 0.37f);
  // The rider's contact is cleared like the bike's own, since the record names no polygon for it.
  EXPECT_EQ(bike().sRider.sColli.pPolygon, nullptr);
}

// One word to overwrite in an otherwise valid record, so that a refusal can only come from that
// word.
struct BadField {
  const char* what;
  std::size_t offset;
  std::uint32_t word;
};

TEST_F(BikeStateTest, ARecordThatCannotBeLoadedChangesNothing) {
  // Bit patterns of a quiet NaN and of positive infinity, written as words because Put takes
  // integers.
  const std::uint32_t nan = 0x7FC00000u, inf = 0x7F800000u;
  // Integers are tried beyond their limits and floats as NaN or infinity. With four bikes, rival 4
  // is the first past the end; the lower case is -2 because -1 is valid and means no rival.
  const BadField cases[] = {
      {"animation 137", 292, 137},           {"animation -1", 292, 0xFFFFFFFFu},
      {"gear 7", 172, 7},                    {"gear -1", 172, 0xFFFFFFFFu},
      {"racing-line segment past the line", 112, 100000},
      {"negative racing-line segment", 112, 0xFFFFFFFFu},
      {"pit-line segment past the line", 120, 100000},
      {"rival past the bikes", 96, 4},       {"rival -2", 96, 0xFFFFFFFEu},
      {"NaN position", 4, nan},              {"infinite lean target", 56, inf},
      {"NaN lap time", 152, nan},            {"NaN engine speed", 168, nan},
      {"NaN wheel adhesion", 188 + 16, nan}, {"NaN rider phase", 296, nan},
      {"NaN rejoin time", 92, nan},
  };
  const Bytes before = Record();
  for (const BadField& c : cases) {
    Bytes r = before;
    Put(r, c.offset, c.word);
    EXPECT_EQ(bike().LoadState(r.data()), nullptr) << c.what;
    // Comparing the whole record shows that nothing was written before the refusal. It also lets
    // every case start from the same bytes.
    EXPECT_EQ(Save(bike()), before) << c.what;
  }
}

class RaceStateTest : public ::testing::Test {
 protected:
  static fixtures::TestRaceOptions Options(int bikes, int notRacing) {
    fixtures::TestRaceOptions o;
    o.bikes = bikes;
    o.notRacing = notRacing;
    return o;
  }
};

TEST_F(RaceStateTest, SnapshotSizesCountTheRacingBikes) {
  fixtures::TestRace t(Options(25, 3));
  CRace& race = t.Race();
  // Three of the 25 entries do not race, which leaves 22 records: 16 + 22 * 300 = 6616.
  EXPECT_EQ(race.FullStateSize(), 6616u);
  std::int32_t which = 0;
  // The command's size is the larger one, 16 + 25 * 300 = 7516, so a buffer of that size also
  // holds the full state of the racing bikes.
  EXPECT_EQ(race.Command(kCommandSnapshotSize, &which), 7516);  // every entry counts here
  which = 1;
  // Selector 1 gives the input size, 4 bytes for each of the 25 entries; the save below writes
  // only 22 * 4 = 88.
  EXPECT_EQ(race.Command(kCommandSnapshotSize, &which), 100);
  // The eight spare bytes keep the end of the buffer apart from the end of the data, so the
  // returned pointer must reflect what was written.
  Bytes full(race.FullStateSize() + 8, 0);
  EXPECT_EQ(race.SaveFullState(full.data()), full.data() + 6616);
  Bytes contact(race.ContactStateSize(), 0);
  // This comes to 14256 + 204 + 1408 = 15868 bytes. The load further down must end at the buffer's
  // end, so ContactStateSize has to agree with it.
  EXPECT_EQ(race.SaveContactState(contact.data()), contact.data() + 22 * 648 + 204 + 22 * 64);
  Bytes input(100, 0);
  EXPECT_EQ(race.SaveInputState(input.data()), input.data() + 88);
  EXPECT_EQ(race.LoadFullState(full.data()), full.data() + 6616);
  EXPECT_EQ(race.LoadContactState(contact.data()), contact.data() + contact.size());
  EXPECT_EQ(race.LoadInputState(input.data()), input.data() + 88);
}

// A crashed bike's engine reads its torque words without setting them, so a rollback must bring
// back the values of the saved tick, not what the machine's own prediction left there.
TEST_F(RaceStateTest, ContactStateCarriesTheEngineTorqueWords) {
  fixtures::TestRace t(Options(3, 0));
  CRace& race = t.Race();
  CBike& b = *race.GetBike(1);
  b.sEngine.fTorque = 12.5f;
  b.sEngine.fDriveTorque = -3.25f;
  Bytes contact(race.ContactStateSize(), 0);
  race.SaveContactState(contact.data());
  // Both words are overwritten between save and load; otherwise the test would pass even if the
  // block did not carry them.
  b.sEngine.fTorque = 99.0f;
  b.sEngine.fDriveTorque = 99.0f;
  ASSERT_NE(race.LoadContactState(contact.data()), nullptr);
  EXPECT_EQ(b.sEngine.fTorque, 12.5f);
  EXPECT_EQ(b.sEngine.fDriveTorque, -3.25f);
}

TEST_F(RaceStateTest, FullStateHeaderAndRefusal) {
  fixtures::TestRace t(Options(3, 0));
  CRace& race = t.Race();
  t.Run(5);
  Bytes full(race.FullStateSize(), 0);
  race.SaveFullState(full.data());
  // The clock starts at -3 seconds and gains 0.01 a tick, so five ticks give -2.95. The tick count
  // follows at byte 4.
  EXPECT_FLOAT_EQ(Float(full.data()), -2.95f);
  EXPECT_EQ(Word(full.data() + 4), 5u);
  Bytes bad = full;
  // Byte 16 + 600 + 172 = 788. Spoiling the last record catches a loader that writes each bike as
  // soon as it has checked it, since two good ones come first.
  Put(bad, 16 + 2 * 300 + 172, 9);  // the last bike's gear
  // The race moves on so that its state differs from the saved one; a partial load of identical
  // values would go unnoticed.
  t.Run(3);
  Bytes now(race.FullStateSize(), 0);
  race.SaveFullState(now.data());
  EXPECT_EQ(race.LoadFullState(bad.data()), nullptr);
  Bytes after(race.FullStateSize(), 0);
  race.SaveFullState(after.data());
  EXPECT_EQ(after, now);  // not even the first bike or the clock moved
  // The unspoiled block is accepted and takes the race from tick 8 back to tick 5.
  EXPECT_NE(race.LoadFullState(full.data()), nullptr);
  EXPECT_EQ(race.GetTick(), 5);
}

TEST_F(RaceStateTest, ClockAndBikeAccessors) {
  fixtures::TestRace t(Options(3, 0));
  CRace& race = t.Race();
  EXPECT_EQ(race.GetRaceTime(), 0.0f);
  EXPECT_FLOAT_EQ(race.GetCountdown(), 3.0f);
  t.Run(100);
  // Race time stays at 0 during the countdown, although 100 ticks have taken a second off it.
  EXPECT_EQ(race.GetRaceTime(), 0.0f);
  EXPECT_NEAR(race.GetCountdown(), 2.0f, 1e-4f);
  // 401 ticks are 4.01 seconds, past the three-second countdown, so race time runs and the
  // countdown reads -1.
  t.Run(301);
  EXPECT_GT(race.GetRaceTime(), 0.0f);
  EXPECT_EQ(race.GetCountdown(), -1.0f);
  EXPECT_EQ(race.GetBike(0), &t.Bike(0));
  EXPECT_EQ(race.GetBike(2), &t.Bike(2));
  for (int i : {-1, 3, 25}) EXPECT_EQ(race.GetBike(i), nullptr) << i;
}

// Polygon pointers are stored as their number plus one, which leaves 0 free for none: polygon 5
// becomes 6, polygon 0 becomes 1 and a null pointer 0.
TEST_F(RaceStateTest, ContactRecordsStorePolygonNumbers) {
  fixtures::TestRace t(Options(1, 0));
  stStaticScene* scene = t.Scene();
  coColliInfo c = {};
  c.vPos = {1.0f, 2.0f, 3.0f};
  c.pPolygon = scene->PolygonByNumber(5);
  c.pPrevPolygon = nullptr;
  c.apRing[1] = scene->PolygonByNumber(0);
  c.iSurface = 4;
  c.iRingIndex = 2;
  unsigned char b[kStoredContactInfoSize] = {};
  EXPECT_EQ(EncodeContactInfo(c, b), b + 72);
  EXPECT_EQ(Float(b + 0), 1.0f);
  EXPECT_EQ(Word(b + 36), 6u);
  EXPECT_EQ(Word(b + 44), 0u);
  EXPECT_EQ(Word(b + 48), 4u);
  EXPECT_EQ(Word(b + 52), 0u);
  EXPECT_EQ(Word(b + 56), 1u);
  EXPECT_EQ(Word(b + 64), 2u);
  coColliInfo d = {};
  // Decoding turns the numbers back into pointers, which must be the very polygons the contact
  // held before.
  DecodeContactInfo(b, &d);
  EXPECT_EQ(d.pPolygon, c.pPolygon);
  EXPECT_EQ(d.apRing[1], c.apRing[1]);
  EXPECT_EQ(d.iRingIndex, 2);
  // A number the track does not have, or a ring index outside the ring, loads as none.
  Bytes e(b, b + 72);
  Put(e, 36, 0x7FFFFFFF);
  Put(e, 64, 7);
  // The target still holds polygon 5 and ring index 2 from the first decode, so null and 0 show
  // that both were reset and not merely left alone.
  DecodeContactInfo(e.data(), &d);
  EXPECT_EQ(d.pPolygon, nullptr);
  EXPECT_EQ(d.iRingIndex, 0);
}

}  // namespace
