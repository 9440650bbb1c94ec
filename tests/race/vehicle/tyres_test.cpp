/*
 * Writes tyre files into a temporary directory, runs LoadTyres and checks the tables it leaves in
 * g_race. The outcome depends on the weather and the two temperatures in g_raceLibrary, so these
 * have to be set before the call: a dry track blends tyres by temperature, while a wet one lowers
 * dry grip and raises rain grip. The other tests check how CWheel picks its tyre from the table
 * and that a refused file changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "race/race_globals.h"
#include "race/vehicle/wheel.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

class LoadTyresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    // Terrains and temperatures are filled in after the reset so that it cannot undo them.
    const std::vector<stTerrain> terrains = fixtures::SampleTerrains();
    std::copy(terrains.begin(), terrains.end(), g_race.asTerrains);
    g_raceLibrary.fAirTemperature = 20.0f;
    g_raceLibrary.fTerrainTemperature = 30.0f;
  }
  void Write(const std::vector<stTyre>& tyres, const fixtures::DataFileOptions& o = {}) {
    dir_.WriteFile("Data/Tyres.dat", fixtures::TyresFileBytes(tyres, o));
  }
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
};

// Tyres 0 and 5 are the blended ones. The hard tyre's share f grows with the sum of air and
// terrain temperature, from 0 at 35 to 1 at 95.
TEST_F(LoadTyresTest, DryRaceBlendsTheStandardTyresAndSetsTheCpuGrip) {
  Write(fixtures::SampleTyres());
  ASSERT_TRUE(LoadTyres());
  const stTyre* t = g_race.asTyres;
  // f = ((20 + 30) - 35) / 60 = 0.25 of the hard tyre, 0.75 of the soft one.
  EXPECT_FLOAT_EQ(t[0].fTemperature, 85.0f);
  EXPECT_FLOAT_EQ(t[0].fPiFact, 0.32f);
  EXPECT_FLOAT_EQ(t[5].fTemperature, 85.0f);
  EXPECT_FLOAT_EQ(g_race.fTyreAmbientTemperature, 65.0f);  // (50 - 65) / 3 + 70
  EXPECT_FLOAT_EQ(t[4].fPiFact, 0.5f);                     // rain tyre x 10
  EXPECT_FLOAT_EQ(t[4].fKcons, 1.5f / 2.0e12f);
  EXPECT_FLOAT_EQ(t[1].fKcons, 1.0f / 2.0e12f);
  EXPECT_FLOAT_EQ(t[1].faD2, 1.38f);
  EXPECT_FLOAT_EQ(t[2].fKgom, 10.0f);
  // Slip i = tan(asin(0.05 i) / fC) / fB: at i = 10, tan(0.5235988 / 1.6) / 10.
  EXPECT_FLOAT_EQ(t[2].afSlip[0], 0.0f);
  EXPECT_NEAR(t[2].afSlip[10], 0.0339454f, 1e-6f);
  EXPECT_NEAR(t[2].afLeanLimit[4], std::atan(0.5f * 1.33f), 1e-6f);
  EXPECT_FLOAT_EQ(g_race.fCpuFriction, 1.35f);
  EXPECT_NEAR(g_race.afCpuLeanLimit[0], 0.9332475f, 1e-6f);  // atan(1.35)
  EXPECT_FLOAT_EQ(g_race.fGripEasing, 0.03f);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(LoadTyresTest, WetRaceCutsDryGripAndHeatsTheRainTyres) {
  g_raceLibrary.bWetTrack = true;
  Write(fixtures::SampleTyres());
  ASSERT_TRUE(LoadTyres());
  const stTyre* t = g_race.asTyres;
  // 1.38 x 0.7 = 0.966 puts the dry tyre below the rain tyre's 1.05 x 1.04 = 1.092.
  EXPECT_FLOAT_EQ(t[1].faD2, 1.38f * 0.7f);
  EXPECT_FLOAT_EQ(t[1].fKgom, 200.0f);
  EXPECT_FLOAT_EQ(t[1].fKcont, 80.0f);
  EXPECT_FLOAT_EQ(t[0].fTemperature, 90.0f);  // no blending in the wet
  EXPECT_FLOAT_EQ(t[4].fPiFact, 0.5f);
  EXPECT_FLOAT_EQ(t[4].fKcons, 1.2f / 2.0e12f);
  EXPECT_FLOAT_EQ(t[4].faD2, 1.05f * 1.04f);
  EXPECT_FLOAT_EQ(t[9].faD2, 1.05f * 1.04f);
  // The order inside the load shows here: taken after the bonus, the value would be 1.092.
  EXPECT_FLOAT_EQ(g_race.fCpuFriction, 1.05f);  // rain tyre 9 before its bonus
  EXPECT_FLOAT_EQ(g_race.fGripEasing, 0.03f);
}

// The file is not loaded here, since the checks compare addresses in the table and not its
// contents.
TEST_F(LoadTyresTest, WetRaceTurnsTheTemperatureModelOffAndATyreAbove9MeansNone) {
  g_raceLibrary.bWetTrack = true;
  stBikeModel model = fixtures::SampleBikes()[0];
  stSuspensionSetup s = fixtures::SampleSetups()[0].sFront;
  CWheel w;
  w.SetSuspensionModel(&model.sFront);
  w.Setup(&s, WHEEL_FRONT | WHEEL_TEMPERATURE, 0.4f, 0.1f);
  EXPECT_EQ(w.dwFlags, WHEEL_FRONT);
  EXPECT_EQ(w.psTyre, &g_race.asTyres[1]);
  // The table's indices run from 0 to 9, so 10 yields a null psTyre plus the simple-grip flag;
  // code that uses psTyre has to allow for null.
  s.iTyre = 10;
  w.Setup(&s, WHEEL_FRONT, 0.4f, 0.1f);
  EXPECT_EQ(w.psTyre, nullptr);
  EXPECT_EQ(w.dwFlags, WHEEL_FRONT | WHEEL_SIMPLE_GRIP);
}

TEST_F(LoadTyresTest, RefusedFilesLeaveTheTablesAsTheyWere) {
  // The slip formula divides by both fB and fC, so a zero there would spoil the table. The bad
  // values sit in records 3, 7 and 9, which shows that late records are checked before anything is
  // stored.
  std::vector<stTyre> zeroB = fixtures::SampleTyres();
  zeroB[3].fB = 0.0f;
  std::vector<stTyre> negativeC = fixtures::SampleTyres();
  negativeC[7].fC = -1.6f;
  std::vector<stTyre> noWear = fixtures::SampleTyres();
  noWear[9].fKcons = 0.0f;
  // Records count from 0: with nine of them, record 9 is the first one absent, and cutting 20
  // bytes off the end damages that same record. The missing file has no text to compare, so its
  // caption is checked instead.
  const struct {
    const char* name;
    std::vector<stTyre> tyres;
    fixtures::DataFileOptions options;
    bool write;
    std::string text;
  } cases[] = {
      {"missing", fixtures::SampleTyres(), {}, false, ""},
      {"nine records", fixtures::SampleTyres(), {9, 0}, true, "Data\\Tyres.dat: record 9, -: the file ends before the record does"},
      {"cut short", fixtures::SampleTyres(), {-1, 20}, true, "Data\\Tyres.dat: record 9, -: the file ends before the record does"},
      {"fB zero", zeroB, {}, true, "Data\\Tyres.dat: record 3, fB: must be positive"},
      {"fC negative", negativeC, {}, true, "Data\\Tyres.dat: record 7, fC: must be positive"},
      {"fKcons zero", noWear, {}, true, "Data\\Tyres.dat: record 9, fKcons: must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away a file from an earlier case, so that a case with write false finds none whatever
    // its place in the list.
    std::remove("Data/Tyres.dat");
    if (c.write) Write(c.tyres, c.options);
    stTyre before[kNumTyres];
    // A fill pattern makes even a partial write to the table visible, and 7.0 does the same for
    // the CPU grip.
    std::memset(g_race.asTyres, 0x5A, sizeof(g_race.asTyres));
    std::memcpy(before, g_race.asTyres, sizeof(before));
    g_race.fCpuFriction = 7.0f;
    boxes_.Clear();
    boxes_.Script({IDIGNORE});
    EXPECT_FALSE(LoadTyres());
    EXPECT_EQ(0, std::memcmp(before, g_race.asTyres, sizeof(before)));
    EXPECT_EQ(g_race.fCpuFriction, 7.0f);
    // Must stop the test on failure, because back() on an empty list is undefined.
    ASSERT_FALSE(boxes_.Calls().empty());
    if (c.write)
      EXPECT_EQ(boxes_.Calls().back().text, c.text);
    else
      EXPECT_EQ(boxes_.Calls().back().caption, "File not found");
  }
}

}  // namespace
