// The tuning files each race start reads: terrains by weather and level, tyres by level, the
// paths, the AI records and the catch-up record, and what happens when one is missing or bad.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/message_box.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/race_tuning_writer.h"
#include "tests/fixtures/race/test_race.h"

namespace {

// The defaults give a small race at settings that exist in the files, so a test names just the
// setting it varies.
fixtures::TestRaceOptions Options(int level = LEVEL_PRO, int cpu = CPU_REAL, int weather = WEATHER_SUNNY) {
  fixtures::TestRaceOptions o;
  o.bikes = 2;
  o.level = level;
  o.cpuAbility = cpu;
  o.weather = weather;
  return o;
}

TEST(RaceData, LevelBlendsTerrainGripAndSetsTheFrontTyres) {
  struct Case {
    int level;
    float grass, sand;  // (1 - k) x 1.0 + k x own, the first terrain's grip is 1.0
    float front;        // faD2 factor of tyres 0-4; 0: set to 3.0 (all ten)
  };
  // The last row has k = 1 and so shows the terrains' own grips, 0.5 for grass and 0.4 for sand.
  // The others follow with k = 0.3, 0.6 and 0.9: for LEVEL_PRO, grass is 0.1 + 0.9 x 0.5 = 0.55
  // and sand 0.1 + 0.9 x 0.4 = 0.46.
  const Case cases[] = {
      {LEVEL_ROOKIE, 0.85f, 0.82f, 0.0f},
      {LEVEL_AMATEUR, 0.7f, 0.64f, 1.7f},
      {LEVEL_PRO, 0.55f, 0.46f, 1.3f},
      {LEVEL_REAL, 0.5f, 0.4f, 1.0f},
  };
  for (const Case& c : cases) {
    fixtures::TestRace t(Options(c.level));
    EXPECT_FLOAT_EQ(g_race.asTerrains[0].fGripFactor, 1.0f);
    EXPECT_FLOAT_EQ(g_race.asTerrains[4].fGripFactor, c.grass) << c.level;
    EXPECT_FLOAT_EQ(g_race.asTerrains[6].fGripFactor, c.sand) << c.level;
    EXPECT_FLOAT_EQ(g_race.asTerrains[4].fFrequency, 1.0f);  // only the grip blends
    stTyre adjusted[kNumTyres];
    // The adjusted tyres must be copied first, because LoadTyres writes the file's values over the
    // same globals.
    std::memcpy(adjusted, g_race.asTyres, sizeof(adjusted));
    ASSERT_TRUE(LoadTyres());  // the file's values, unadjusted
    for (int i = 0; i < kNumTyres; ++i) {
      const float file = g_race.asTyres[i].faD2;
      // A factor of 0 stands for the level that ignores the file and sets 3.0 on all tyres; at the
      // other levels tyres 5 and up keep the file's value.
      const float want = c.front == 0.0f ? 3.0f : (i < 5 ? file * c.front : file);
      EXPECT_FLOAT_EQ(adjusted[i].faD2, want) << c.level << " tyre " << i;
    }
  }
}

TEST(RaceData, AiRecordsScaledByWeatherAndBrakeBoostAndCatchUpReciprocal) {
  fixtures::TestRaceOptions o = Options(LEVEL_PRO, CPU_ROOKIE, WEATHER_CLOUDY);
  o.ai = {1.0f, 1.0f, 30.0f, 60.0f, 0.25f};
  fixtures::TestRace t(o);
  CRace& r = t.Race();
  // The race has already loaded its data once, so the boost takes effect through the second load
  // below. That load starts again from the file's values; scaling the old records would apply the
  // weather twice.
  g_raceLibrary.fBrakeBoost = 2.0f;
  r.LoadData();
  for (const stAiRecord& a : r.asAi) {
    EXPECT_FLOAT_EQ(a.fGrip, 0.95f);                 // x the cloudy grip
    EXPECT_FLOAT_EQ(a.fDeceleration, 1.2f * 0.95f);  // x ((2 - 1) x 0.2 + 1) x the cloudy braking
    EXPECT_FLOAT_EQ(a.fCrashProbability, 0.25f);
    EXPECT_FLOAT_EQ(a.fMaxTimeBetweenCrash, 60.0f);
  }
  // "CpuRookie" holds 20, 200, 1.5: the span's reciprocal is 1 / 180.
  EXPECT_FLOAT_EQ(r.sCatchUp.fRecupereccFrom, 20.0f);
  EXPECT_FLOAT_EQ(r.sCatchUp.fInvSpan, 1.0f / 180.0f);
  EXPECT_FLOAT_EQ(r.sCatchUp.fRecupereccPower, 1.5f);
}

TEST(RaceData, MissingAiSectionLeavesBothRecords) {
  fixtures::TestRace t(Options(LEVEL_ROOKIE, CPU_UNREAL));
  CRace& r = t.Race();
  // The section is picked by level and CPU ability together, and this file lacks the one these
  // options ask for.
  t.Dir().WriteFile("Data/AI.dat", fixtures::AiFileBytes(fixtures::AllAiSections({2, 2, 2, 2, 2}, "Rookie-CpuUnreal")));
  // Two different records, so that a copy of one over the other would show as well.
  const stAiRecord a = {0.5f, 0.6f, 7.0f, 8.0f, 0.1f}, b = {0.7f, 0.8f, 9.0f, 10.0f, 0.2f};
  r.asAi[0] = a;
  r.asAi[1] = b;
  fixtures::MessageBoxRecorder boxes;
  r.LoadData();
  EXPECT_EQ(std::memcmp(&r.asAi[0], &a, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(&r.asAi[1], &b, sizeof(b)), 0);
}

TEST(RaceData, PathsStopAtAnUnknownSectionName) {
  fixtures::TestRace t(Options());
  auto sections = fixtures::CircuitPaths(fixtures::SampleCircuit());
  ASSERT_EQ(sections[2].name, "FinishLine");
  // Reading ends at the first name it doesn't know. The two sections before it are kept, and those
  // after it stay empty although their own names are good.
  sections[2].name = "Pitlane";
  t.Dir().WriteFile("Data/Tracks/Sample/Paths.spl", fixtures::PathsFileBytes(sections));
  // A new race, because the fixture's has already loaded the intact paths and would still hold
  // them.
  CRace fresh;
  fresh.Setup(t.Race().psSettings, nullptr, nullptr, 0, nullptr);
  fresh.LoadData();
  EXPECT_FALSE(fresh.Path(PATH_RACING_LINE).Segments().empty());
  EXPECT_FALSE(fresh.Path(PATH_RACING_LINE).PerMetre().empty());
  EXPECT_FALSE(fresh.Path(PATH_GRID).Segments().empty());
  for (int p : {PATH_FINISH_LINE, PATH_BENDS, PATH_AUDIO, PATH_PIT_LINE, PATH_PIT_BOXES})
    EXPECT_TRUE(fresh.Path(p).Segments().empty()) << p;
}

// Files that cannot be read, and settings that name no section, leave the records as they were.
TEST(RaceData, UnreadableFilesAndOutOfRangeSettingsChangeNothing) {
  struct Case {
    const char* name;
    const char* file;      // rewritten, or removed when bytes is null
    const char* bytes;
    int weather, level, cpu;
  };
  // Weather 0, level 2 and CPU ability 2 are the values that leave a setting as the race was
  // built; the checks below tell from any other value which records a case affects.
  const Case cases[] = {
      {"terrains missing (Ignore)", "Data/Tracks/Sample/Terrains.dat", nullptr, 0, 2, 2},
      {"terrains cut short", "Data/Tracks/Sample/Terrains.dat", "TXT1\n@@Sunny\nfGripFactor 1\n", 0, 2, 2},
      {"AI missing (Ignore)", "Data/AI.dat", nullptr, 0, 2, 2},
      {"weather out of range", nullptr, nullptr, 7, 2, 2},
      {"level out of range", nullptr, nullptr, 0, -1, 2},
      {"CPU ability out of range", nullptr, nullptr, 0, 2, 4},
  };
  for (const Case& c : cases) {
    fixtures::TestRace t(Options());
    CRace& r = t.Race();
    if (c.file && c.bytes) t.Dir().WriteFile(c.file, c.bytes);
    if (c.file && !c.bytes) std::remove((t.Dir().Path() + "/" + c.file).c_str());
    r.psSettings->eWeather = c.weather;
    r.psSettings->eDifficultyLevel = c.level;
    r.psSettings->eCpuAbility = c.cpu;
    // Marker values, written after the race's own first load, so that a record left alone can be
    // told from one read again.
    const stAiRecord a = {0.5f, 0.6f, 7.0f, 8.0f, 0.1f};
    r.asAi[0] = r.asAi[1] = a;
    r.sCatchUp = {1.0f, 2.0f, 3.0f};
    g_race.asTerrains[6].fGripFactor = 0.123f;
    fixtures::MessageBoxRecorder boxes;
    boxes.Script({IDIGNORE, IDIGNORE, IDIGNORE});
    r.LoadData();
    const bool terrains = c.weather != 0 || (c.file && std::strstr(c.file, "Terrains"));
    if (terrains) {
      EXPECT_FLOAT_EQ(g_race.asTerrains[6].fGripFactor, 0.123f) << c.name;
    }
    const bool ai = c.level != 2 || c.cpu != 2 || (c.file && std::strstr(c.file, "AI"));
    if (ai) {
      EXPECT_EQ(std::memcmp(&r.asAi[1], &a, sizeof(a)), 0) << c.name;
    }
    // The catch-up record is chosen by CPU ability alone, so a bad level leaves the AI records
    // unread but not this one.
    if (c.cpu != 2) {
      EXPECT_EQ(r.sCatchUp.fInvSpan, 2.0f) << c.name;
    }
    // What the case does not touch still loads.
    if (!ai) {
      // The file's 0 has replaced the marker's 0.1, so the records really were read again.
      EXPECT_EQ(r.asAi[0].fCrashProbability, 0.0f) << c.name;
    }
    // The paths depend on none of these files or settings, and a failure before them must not end
    // the load.
    EXPECT_FALSE(r.Path(PATH_RACING_LINE).Segments().empty()) << c.name;
  }
}

// Every cut of each file either reads whole (the very end may go: the last value still reads)
// or leaves its records exactly as they were.
TEST(RaceData, FilesCutAtEveryByteReadWholeOrNotAtAll) {
  fixtures::TestRace t(Options(LEVEL_PRO, CPU_REAL, WEATHER_SUNNY));
  CRace& r = t.Race();
  fixtures::MessageBoxRecorder boxes;
  auto oneWeather = fixtures::SampleWeathers();
  // With a single weather in the file every cut falls in the section being read. Cuts in a later
  // section could leave this one whole and prove nothing.
  oneWeather.resize(1);
  const std::string terrains = fixtures::TerrainsFileBytes(oneWeather);
  const std::string ai = fixtures::AiFileBytes({{"Pro-CpuReal", {{0.9f, 1.1f, 20.0f, 40.0f, 0.3f}}}});
  const std::string rules = fixtures::RulesFileBytes();
  stTerrain sentinel[kNumSurfaces];
  for (stTerrain& s : sentinel) std::memset(&s, 0x41, sizeof(s));
  for (std::size_t cut = 0; cut < terrains.size(); ++cut) {
    t.Dir().WriteFile("Data/Tracks/Sample/Terrains.dat", terrains.substr(0, cut));
    // Laid down again for each cut, since a read that succeeds overwrites it.
    std::memcpy(g_race.asTerrains, sentinel, sizeof(sentinel));
    const bool read = r.LoadTerrains("Sample");
    const bool same = std::memcmp(g_race.asTerrains, sentinel, sizeof(sentinel)) == 0;
    // Read and same must differ: a success that changed nothing fails here, and so does a failure
    // that changed some of the records.
    ASSERT_NE(read, same) << "cut at " << cut;
    if (read) {
      EXPECT_FLOAT_EQ(g_race.asTerrains[6].fGripFactor, 0.46f) << cut;
    }
  }
  const stAiRecord was = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f};
  for (std::size_t cut = 0; cut < ai.size(); ++cut) {
    t.Dir().WriteFile("Data/AI.dat", ai.substr(0, cut));
    r.asAi[0] = r.asAi[1] = was;
    const bool read = r.LoadAi();
    // The second record is compared, so a success must have filled both and not just the first.
    ASSERT_EQ(std::memcmp(&r.asAi[1], &was, sizeof(was)) == 0, !read) << "cut at " << cut;
    if (read) {
      EXPECT_FLOAT_EQ(r.asAi[0].fDeceleration, 1.1f) << cut;
    }
  }
  for (std::size_t cut = 0; cut < rules.size(); ++cut) {
    t.Dir().WriteFile("Data/Rules.dat", rules.substr(0, cut));
    r.sCatchUp = {9.0f, 9.0f, 9.0f};
    const bool read = r.LoadCatchUp();
    ASSERT_EQ(r.sCatchUp.fRecupereccFrom == 9.0f, !read) << "cut at " << cut;
    if (read) {
      // The reciprocal of a span of 100; a cut that still reads must not have altered it.
      EXPECT_FLOAT_EQ(r.sCatchUp.fInvSpan, 0.01f) << cut;
    }
  }
}

}  // namespace
