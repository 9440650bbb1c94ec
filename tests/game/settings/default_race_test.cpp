/*
 * Writes Data\default.rac into a temporary directory, loads it through LoadDefaultRace and
 * compares the settings and the array of bike entries. WriteRace makes most of the files with the
 * struct writer, and one test lays the bytes out by hand, so that the reader is also checked
 * without that writer. Loaded ties each load to its FreeDefaultRace. The message box recorder
 * supplies the answer when the file is missing and shows that a good file raises no question.
 */
#include "game/settings/default_race.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/structfile/struct_file.h"
#include "game/settings/registry_settings.h"
#include "platform/win32/message_box.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/struct_file_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Derives the values from i, so an entry read into the wrong place shows: entry 2 is "Rider 2"
// with bike 2, brake 0.52 and grid position 2. The remainder keeps iBike within 0 to 5.
stBikeEntry Entry(int i) {
  stBikeEntry e{};
  if (i == 0) {
    std::snprintf(e.szName, sizeof e.szName, "%s", settings::kDefaultRiderName);
  } else {
    std::snprintf(e.szName, sizeof e.szName, "Rider %d", i);
  }
  e.iBike = i % 6;
  e.fBrake = 0.5f + 0.01f * static_cast<float>(i);
  e.iInitialPosition = i;
  return e;
}

// A default race file: the settings, then `entries` entries, in `format`.
void WriteRace(int numBikes, int entries, int format = 3) {
  // The declared count and the number of entries written are independent, which lets a test make
  // files that hold more or fewer entries than they claim.
  stRaceSettings s{};
  std::snprintf(s.szTrack, sizeof s.szTrack, "morvale");
  s.iNumBikes = numBikes;
  s.iNumLaps = 3;
  s.fAirTemperature = 21.5f;
  std::vector<stBikeEntry> bikes;
  for (int i = 0; i < entries; ++i) bikes.push_back(Entry(i));
  std::vector<fixtures::StructRecord> records = {{&s, &kRaceSettingsDesc}};
  // The records keep addresses of the entries, so they are made only after bikes has stopped
  // growing; another push_back could move the entries.
  for (const stBikeEntry& e : bikes) records.push_back({&e, &kBikeEntryDesc});
  ASSERT_TRUE(fixtures::WriteStructFile("Data\\default.rac", format, records));
}

// Loads in the constructor and frees in the destructor, also after a failed load, because the
// bikes array is allocated even then. The reader is gone once the constructor ends, so the tests
// look at the settings without it.
struct Loaded {
  stRaceSettings settings{};
  bool ok = false;
  Loaded() {
    CStructFile reader;
    ok = LoadDefaultRace(reader, &settings);
  }
  ~Loaded() { FreeDefaultRace(&settings); }
};

class DefaultRaceTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories("Data"); }
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
};

TEST_F(DefaultRaceTest, ReadsTheSettingsAndTheirEntries) {
  // Both formats have to give the same race; each pass overwrites the file and frees its own copy.
  for (int format : {2, 3}) {
    WriteRace(3, 3, format);
    Loaded race;
    ASSERT_TRUE(race.ok);
    EXPECT_STREQ(race.settings.szTrack, "morvale") << format;
    EXPECT_EQ(race.settings.iNumBikes, 3);
    EXPECT_EQ(race.settings.iNumLaps, 3);
    EXPECT_FLOAT_EQ(race.settings.fAirTemperature, 21.5f);
    ASSERT_NE(race.settings.psBikes, nullptr);
    EXPECT_STREQ(race.settings.psBikes[0].szName, settings::kDefaultRiderName);
    EXPECT_STREQ(race.settings.psBikes[2].szName, "Rider 2");
    EXPECT_FLOAT_EQ(race.settings.psBikes[2].fBrake, 0.52f);
    EXPECT_STREQ(race.settings.psBikes[3].szName, "");  // the rest of the 25 stay zeroed
    EXPECT_TRUE(boxes_.Calls().empty());
  }
}

TEST_F(DefaultRaceTest, AHandMadeBinaryFileReadsByTheDescriptionOrder) {
  fixtures::ByteWriter w;
  // The fields follow the tag without names or padding. Both text lengths include the terminator:
  // "ashring" is 7 + 1 = 8 bytes, and "Mira Sol" below is 8 + 1 = 9.
  w.Bytes("BIN1").Bytes("ashring", 8);  // szTrack first, then dwFlags
  w.U32(0x10).I32(1).I32(5).I32(2).I32(8).F32(1.5f).I32(3).I32(2).F32(18.0f).F32(30.0f);
  w.Bytes("Mira Sol", 9).U32(0x400).I32(4).I32(1).I32(2).I32(3);  // name, flags, bike, frames
  w.F32(0.25f).F32(0.5f).F32(0.75f).F32(1.25f).F32(0.0f).I32(7);  // brake .. realism, grid slot
  // Each zero byte says that an optional part is absent, and its pointer is then null.
  w.U8(0).U8(0);  // no controls, no setup
  dir_.WriteFile("Data/default.rac", w.Str());
  Loaded race;
  ASSERT_TRUE(race.ok);
  const stRaceSettings& s = race.settings;
  EXPECT_STREQ(s.szTrack, "ashring");
  EXPECT_EQ(s.dwFlags, 0x10u);
  EXPECT_EQ(s.iNumBikes, 1);
  EXPECT_EQ(s.iNumLaps, 5);
  EXPECT_EQ(s.eWeather, 2);
  EXPECT_EQ(s.eSession, 8);
  EXPECT_FLOAT_EQ(s.fBrakeBoost, 1.5f);
  EXPECT_EQ(s.eCpuAbility, 3);
  EXPECT_EQ(s.eDifficultyLevel, 2);
  EXPECT_FLOAT_EQ(s.fAirTemperature, 18.0f);
  EXPECT_FLOAT_EQ(s.fTerrainTemperature, 30.0f);
  const stBikeEntry& e = s.psBikes[0];
  EXPECT_STREQ(e.szName, "Mira Sol");
  EXPECT_EQ(e.dwFlags, 0x400u);
  EXPECT_EQ(e.iBike, 4);
  EXPECT_EQ(e.iRiderFrame, 3);
  EXPECT_FLOAT_EQ(e.fEngine, 1.25f);
  EXPECT_EQ(e.iInitialPosition, 7);
  EXPECT_EQ(e.psPlayer, nullptr);
  EXPECT_EQ(e.psSettings, nullptr);
}

TEST_F(DefaultRaceTest, TooManyBikesReadTwentyFive) {
  // The header claims 30 and the file holds 27, yet reading stops at 25, so "Rider 24" at index 24
  // is the last.
  WriteRace(30, 27);
  Loaded race;
  EXPECT_EQ(race.settings.iNumBikes, 25);
  EXPECT_STREQ(race.settings.psBikes[24].szName, "Rider 24");
}

TEST_F(DefaultRaceTest, AShortFileGivesWhatItHolds) {
  // The smaller of declared and written counts, and a negative count reads nothing although two
  // entries follow.
  const struct { int declared, written, read; } cases[] = {{5, 2, 2}, {25, 0, 0}, {-3, 2, 0}};
  for (const auto& c : cases) {
    WriteRace(c.declared, c.written);
    Loaded race;
    EXPECT_EQ(race.settings.iNumBikes, c.read) << c.declared;
  }
  // Cut inside the second entry: only the first counts.
  WriteRace(2, 2);
  std::string bytes = dir_.ReadFile("Data/default.rac");
  // Ten bytes fewer end the file inside the second entry. Its slot has to come out empty, not half
  // filled.
  dir_.WriteFile("Data/default.rac", bytes.substr(0, bytes.size() - 10));
  Loaded race;
  EXPECT_EQ(race.settings.iNumBikes, 1);
  EXPECT_STREQ(race.settings.psBikes[1].szName, "");
}

TEST_F(DefaultRaceTest, AMissingFileIsAskedAboutAndLeavesZeroedSettings) {
  // Ignoring the question lets the load return false, with settings that can still be used and
  // freed.
  boxes_.Script({IDIGNORE});
  Loaded race;
  EXPECT_FALSE(race.ok);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "File not found");
  EXPECT_EQ(race.settings.iNumBikes, 0);
  EXPECT_STREQ(race.settings.szTrack, "");
  // The array exists even without a file, so code that indexes it needs no check for null.
  ASSERT_NE(race.settings.psBikes, nullptr);
  EXPECT_STREQ(race.settings.psBikes[0].szName, "");
}

TEST_F(DefaultRaceTest, EntriesWithControlsAndSetupsAreFreedWithTheRace) {
  stRaceSettings s{};
  s.iNumBikes = 1;
  stPlayerControls controls{};
  controls.asControl[0] = {0, 200, 10, 10};
  stBikeSetup setup{};
  setup.fRake = 0.4f;
  stBikeEntry e = Entry(1);
  // The writer follows these pointers and stores what they point at. The loaded entry gets objects
  // of its own, which FreeDefaultRace has to release along with the array.
  e.psPlayer = &controls;
  e.psSettings = &setup;
  ASSERT_TRUE(fixtures::WriteStructFile("Data\\default.rac", 3, {{&s, &kRaceSettingsDesc}, {&e, &kBikeEntryDesc}}));
  Loaded race;
  ASSERT_NE(race.settings.psBikes[0].psPlayer, nullptr);
  EXPECT_EQ(race.settings.psBikes[0].psPlayer->asControl[0].bCode, 200);
  ASSERT_NE(race.settings.psBikes[0].psSettings, nullptr);
  EXPECT_FLOAT_EQ(race.settings.psBikes[0].psSettings->fRake, 0.4f);
}

}  // namespace
