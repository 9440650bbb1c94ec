/*
 * Checks that bike models, default setups and race rules get from text files into g_race and back,
 * and that bad files are refused without changing the tables. The fixture writes sample records
 * into a temporary directory, and LoadBikes reads the models first, derives fallback setups from
 * their ranges and then reads the track's setup file over them. LoadRules takes one named section
 * in the same manner. Failures show up as a false result and as a recorded message box, so a test
 * scripts the answer to a missing file box before it makes the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "engine/models/model/name_code.h"
#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Names starting with a dot are kept when longer than two characters, so a hidden temporary file
// would show up while "." and ".." do not. A directory that cannot be opened gives an empty list.
// The order is whatever readdir yields.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class BikeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    bikes_ = fixtures::SampleBikes();
    setups_ = fixtures::SampleSetups();
  }
  // The options spoil the file on purpose: the first number limits the records written, with -1
  // for all of them, and the second cuts that many bytes off the end.
  void WriteBikes(const fixtures::DataFileOptions& o = {}) {
    dir_.WriteFile("Data/Bikes.dat", fixtures::BikesFileBytes(bikes_, o));
  }
  void WriteSetups(const fixtures::DataFileOptions& o = {}) {
    dir_.WriteFile("Data/Tracks/Ring/Default.set", fixtures::SetupsFileBytes(setups_, o));
  }
  std::vector<stBikeModel> bikes_;
  std::vector<stBikeSetup> setups_;
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
};

TEST_F(BikeFiles, TheWriterLaysOutFieldsByNameWithNestedRecordsIndented) {
  const std::string text = fixtures::BikesFileBytes(bikes_);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // needles below include both line ends, which makes them match whole lines, and a leading tab
  // marks a field of a nested record.
  EXPECT_EQ(text.rfind("TXT1\nszName\tKestrel\n", 0), 0u) << text.substr(0, 40);
  for (const char* line : {"\nfMass\t235.000000\n", "\nvInertia\t62.000000 55.000000 28.000000\n",
                           "\nfAirDrag2\t-0.190000\n", "\n\tfRpmLimiter\t1400.000000\n", "\n\tafKMin\t16000.000000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(BikeFiles, DefaultSetupsAreRangeMidpointsUntilTheTrackFileReplacesThem) {
  WriteBikes();
  // A tyre has no range to take a midpoint of, so this value set beforehand must survive the
  // fallback pass.
  g_race.asDefaultSetups[3].sRear.iTyre = 7;
  boxes_.Script({IDIGNORE});
  EXPECT_FALSE(LoadBikes("Ring"));  // no Default.set yet
  // The load as a whole failed, yet the models were read before the setup file was missed and stay
  // in the table.
  EXPECT_EQ(0, std::memcmp(g_race.asBikeModels, bikes_.data(), sizeof(g_race.asBikeModels)));
  const stBikeSetup& s = g_race.asDefaultSetups[3];
  EXPECT_FLOAT_EQ(s.fRake, 0.41f);
  EXPECT_FLOAT_EQ(s.fTrail, 0.1f);
  EXPECT_FLOAT_EQ(s.fSteerDamper, 10.0f);
  EXPECT_FLOAT_EQ(s.sFront.fK, 20000.0f);
  EXPECT_FLOAT_EQ(s.sRear.fPreload, 500.0f);
  EXPECT_FLOAT_EQ(s.sFront.fDampRebound, 2.0f);
  EXPECT_EQ(s.sRear.iTyre, 7);  // kept
  // Gears 1 to 6 rise in equal steps, (1.06 - 0.49) / 5 = 0.114, and entry 0 stays zero.
  const float gears[7] = {0.0f, 0.49f, 0.604f, 0.718f, 0.832f, 0.946f, 1.06f};
  for (int g = 0; g < 7; ++g) EXPECT_NEAR(s.sEngine.afRGears[g], gears[g], 1e-6f) << g;
  EXPECT_FLOAT_EQ(s.sEngine.fRFinal, 0.385f);
  EXPECT_EQ(g_handAnimations[1].iCode, NameToCode("prendi_freno"));

  WriteSetups();
  ASSERT_TRUE(LoadBikes("Ring"));
  // The file's own values now differ from the fallback: tyre 6 for the kept 7, second gear 0.62
  // for 0.604, and damper 8 for 10.
  EXPECT_EQ(g_race.asDefaultSetups[3].sRear.iTyre, 6);
  EXPECT_FLOAT_EQ(g_race.asDefaultSetups[3].sEngine.afRGears[2], 0.62f);
  EXPECT_FLOAT_EQ(g_race.asDefaultSetups[3].fSteerDamper, 8.0f);
}

TEST_F(BikeFiles, SaveBikesThenLoadBikesGivesTheSameModels) {
  WriteBikes();
  WriteSetups();
  ASSERT_TRUE(LoadBikes("Ring"));
  // The edited numbers are exact in binary, so writing them as decimal text and reading them back
  // can give the same bits.
  g_race.asBikeModels[4].fMass = 236.5f;
  g_race.asBikeModels[4].sEngine.afCouple[60] = 0.875f;
  std::strcpy(g_race.asBikeModels[1].szName, "Edited");
  stBikeModel saved[kNumMakes];
  std::memcpy(saved, g_race.asBikeModels, sizeof(saved));
  ASSERT_TRUE(SaveBikes());
  std::vector<std::string> files = Listing(dir_.Path() + "/Data");
  // Sorted because readdir promises no order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Bikes.dat", "Tracks"}));  // no temporary file left beside it
  // The table is wiped so that the comparison can pass only with what the second load read.
  std::memset(g_race.asBikeModels, 0, sizeof(g_race.asBikeModels));
  ASSERT_TRUE(LoadBikes("Ring"));
  EXPECT_EQ(0, std::memcmp(saved, g_race.asBikeModels, sizeof(saved)));
}

TEST_F(BikeFiles, RefusedBikeFilesLeaveTheTablesAsTheyWere) {
  // Edits go to record 2, which is the number the messages name. A file of five records and one
  // cut short both fail at record 5, the last one, and the dash stands where no field applies. An
  // empty text marks the case in which the file does not exist.
  const struct {
    const char* name;
    void (*edit)(stBikeModel&);
    fixtures::DataFileOptions options;
    std::string text;
  } cases[] = {
      {"five records", nullptr, {5, 0}, "Data\\Bikes.dat: record 5, -: the file ends before the record does"},
      {"cut short", nullptr, {-1, 30}, "Data\\Bikes.dat: record 5, -: the file ends before the record does"},
      {"no mass", [](stBikeModel& b) { b.fMass = 0.0f; }, {}, "Data\\Bikes.dat: record 2, fMass: must be positive"},
      {"no roll inertia", [](stBikeModel& b) { b.vInertia[2] = -1.0f; }, {}, "Data\\Bikes.dat: record 2, vInertia: must be positive"},
      {"no wheel inertia", [](stBikeModel& b) { b.sRear.fInertia = 0.0f; }, {}, "Data\\Bikes.dat: record 2, sRear.fInertia: must be positive"},
      {"rake range", [](stBikeModel& b) { b.afRakeMax = b.afRakeMin; }, {}, "Data\\Bikes.dat: record 2, afRakeMin: range ends must differ"},
      {"trail range", [](stBikeModel& b) { b.afTrailMax = b.afTrailMin; }, {}, "Data\\Bikes.dat: record 2, afTrailMin: range ends must differ"},
      {"primary ratio", [](stBikeModel& b) { b.sEngine.fREngine = 0.0f; }, {}, "Data\\Bikes.dat: record 2, fREngine: must be positive"},
      {"gear ratio", [](stBikeModel& b) { b.sEngine.afRGearsMin = 0.0f; }, {}, "Data\\Bikes.dat: record 2, afRGearsMin: must be positive"},
      {"limiter", [](stBikeModel& b) { b.sEngine.fRpmLimiter = 1900.0f; }, {}, "Data\\Bikes.dat: record 2, fRpmLimiter: lies outside the torque curve"},
      {"missing", nullptr, {-1, 1u << 30}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<stBikeModel> bikes = fixtures::SampleBikes();
    if (c.edit) c.edit(bikes[2]);
    if (c.text.empty())
      std::remove("Data/Bikes.dat");
    else
      dir_.WriteFile("Data/Bikes.dat", fixtures::BikesFileBytes(bikes, c.options));
    // Both tables are filled with a pattern no sample has, so even a partly stored record or
    // fallback setup would show in the comparisons.
    std::memset(g_race.asBikeModels, 0x3C, sizeof(g_race.asBikeModels));
    std::memset(g_race.asDefaultSetups, 0x3C, sizeof(g_race.asDefaultSetups));
    stBikeModel models[kNumMakes];
    stBikeSetup setups[kNumMakes];
    std::memcpy(models, g_race.asBikeModels, sizeof(models));
    std::memcpy(setups, g_race.asDefaultSetups, sizeof(setups));
    boxes_.Clear();
    boxes_.Script({IDIGNORE});
    EXPECT_FALSE(LoadBikes("Ring"));
    EXPECT_EQ(0, std::memcmp(models, g_race.asBikeModels, sizeof(models)));
    EXPECT_EQ(0, std::memcmp(setups, g_race.asDefaultSetups, sizeof(setups)));
    // Exactly one box also shows that loading stopped at the models: this test writes no
    // Default.set, and going on to it would have brought up a second.
    ASSERT_EQ(boxes_.Calls().size(), 1u);
    if (c.text.empty())
      EXPECT_EQ(boxes_.Calls()[0].caption, "File not found");
    else
      EXPECT_EQ(boxes_.Calls()[0].text, c.text);
  }
}

TEST_F(BikeFiles, RefusedSetupFileKeepsTheFallbackSetups) {
  WriteBikes();
  // One bad gear in record 4 refuses the whole file, so record 0, itself valid, keeps its midpoint
  // damper of 10 as well.
  setups_[4].sEngine.afRGears[3] = 0.0f;
  WriteSetups();
  EXPECT_FALSE(LoadBikes("Ring"));
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Data\\Tracks\\Ring\\Default.set: record 4, afRGears: must be positive");
  EXPECT_NEAR(g_race.asDefaultSetups[4].sEngine.afRGears[3], 0.718f, 1e-6f);
  EXPECT_FLOAT_EQ(g_race.asDefaultSetups[0].fSteerDamper, 10.0f);
}

TEST_F(BikeFiles, RulesComeFromTheNamedSection) {
  dir_.WriteFile("Data/Rules.dat", fixtures::RulesFileBytes());
  ASSERT_TRUE(LoadRules("Real"));
  EXPECT_FLOAT_EQ(g_race.sRules.fBorderDistance, 1.0f);
  EXPECT_EQ(g_race.sRules.iNumShortcuts, 2);
  EXPECT_FLOAT_EQ(g_race.sRules.fMaxDamage, 2500.0f);
  // This limit comes from the same section but is stored beside sRules, so comparing sRules alone
  // would not cover it.
  EXPECT_FLOAT_EQ(g_race.fMaxEngineDamage, 0.75f);
  ASSERT_TRUE(LoadRules("Rookie"));
  EXPECT_FLOAT_EQ(g_race.fMaxEngineDamage, 2.0f);

  // These are the Rookie rules, which every failed load below must leave in place.
  const stRules before = g_race.sRules;
  EXPECT_FALSE(LoadRules("Expert"));  // no such section
  EXPECT_EQ(0, std::memcmp(&before, &g_race.sRules, sizeof(before)));
  dir_.WriteFile("Data/Rules.dat", "TXT1\n@@Pro\n" + std::string("fMaxDamage\t0\nEndStruct\n"));
  boxes_.Clear();
  EXPECT_FALSE(LoadRules("Pro"));
  ASSERT_FALSE(boxes_.Calls().empty());
  // Only the last box is compared, so earlier ones are allowed for this section, which holds a
  // single field.
  EXPECT_EQ(boxes_.Calls().back().text, "Data\\Rules.dat: record 0, fMaxDamage: must be positive");
  EXPECT_EQ(0, std::memcmp(&before, &g_race.sRules, sizeof(before)));
  std::remove("Data/Rules.dat");
  boxes_.Script({IDIGNORE});
  EXPECT_FALSE(LoadRules("Pro"));
  EXPECT_FLOAT_EQ(g_race.fMaxEngineDamage, 2.0f);
}

}  // namespace
