// The records in struct-description files: description orders that differ from memory order,
// the eleventh binding over iRemotePlayer, and entries that point to controls and setups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/structfile/struct_file.h"
#include "race/records/race_records.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/struct_file_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::ByteWriter;
using fixtures::StructRecordBytes;

// Reads one record of `desc` from a file holding `bytes` (magic included).
bool ReadRecord(const std::string& bytes, void* record, const stStructDesc& desc) {
  // The file is opened by its bare name, so `dir` has to exist until the read is over.
  fixtures::TempDir dir;
  dir.WriteFile("record.dat", bytes);
  CStructFile sf;
  const int slot = sf.OpenRead("record.dat", false);
  if (slot < 0) return false;
  const bool ok = sf.Read(slot, record, &desc);
  // The slot is given back whether or not the read worked, which is why the result is held in `ok`
  // first.
  sf.Close(slot);
  return ok;
}

std::string SettingsBin1Body() {
  ByteWriter w;
  // The explicit length keeps the terminating zero, which a plain literal would lose. In the file
  // the name takes only these 7 bytes, without padding to the size of szTrack.
  w.Bytes(std::string("karrow\0", 7)).U32(0x4000).I32(12).I32(5).I32(1).I32(8);
  w.F32(0.7f).I32(1).I32(2).F32(21.0f).F32(27.5f);
  return w.Str();
}

TEST(RaceSettingsFile, BinaryFormHoldsTheTrackNameBeforeTheFlags) {
  stRaceSettings s{};
  std::strcpy(s.szTrack, "karrow");
  s.dwFlags = 0x4000;
  s.iNumBikes = 12;
  s.iNumLaps = 5;
  s.eWeather = WEATHER_CLOUDY;
  s.eSession = 8;
  s.fBrakeBoost = 0.7f;
  s.eCpuAbility = CPU_AMATEUR;
  s.eDifficultyLevel = LEVEL_PRO;
  s.fAirTemperature = 21.0f;
  s.fTerrainTemperature = 27.5f;
  s.bChequeredFlag = 1;  // neither in the files
  s.iSpare = 3;
  // Form 3 yields the binary body without its magic, so the reading half below puts BIN1 in front
  // of the same bytes.
  EXPECT_EQ(StructRecordBytes(3, &s, kRaceSettingsDesc), SettingsBin1Body());

  stRaceSettings back{};
  stBikeEntry entries[1]{};
  // A real pointer and the odd value 77 serve as markers: had the reader cleared the whole record,
  // both would be gone.
  back.psBikes = entries;
  back.bChequeredFlag = 77;
  ASSERT_TRUE(ReadRecord("BIN1" + SettingsBin1Body(), &back, kRaceSettingsDesc));
  EXPECT_STREQ(back.szTrack, "karrow");
  EXPECT_EQ(back.dwFlags, 0x4000u);
  EXPECT_EQ(back.iNumBikes, 12);
  EXPECT_EQ(back.eDifficultyLevel, LEVEL_PRO);
  EXPECT_EQ(back.fTerrainTemperature, 27.5f);
  EXPECT_EQ(back.psBikes, entries);  // fields outside the description keep their values
  EXPECT_EQ(back.bChequeredFlag, 77);
}

TEST(PlayerControlsFile, TheEleventhBindingIsTheBytesOfRemotePlayer) {
  struct Case {
    const char* text;
    std::int32_t remote;
  };
  const Case cases[] = {
      {"asControl[10]\t4\n\t3\n\t2\n\t1\nEndStruct\n", 0x01020304},
      {"asControl[10]\t1 0 0 0\nEndStruct\n", 1},
      {"asControl[10]\t1\n\t0\n\t0\n\t0\niRemotePlayer\t0\nEndStruct\n", 0},  // the later field wins
  };
  // Index 10 is one past the last binding, and its four bytes land on iRemotePlayer, lowest first:
  // 4, 3, 2, 1 make 0x01020304. Blanks separate the values as well as line breaks do. In the third
  // case the bytes first give 1, then the named field sets 0.
  for (const Case& c : cases) {
    stPlayerControls p{};
    p.iNetPlayerId = 11;
    p.iNetFrame = 12;
    // The common prefix fills binding 2 in the order source, code, rise, fall, which shows that
    // the odd index does not disturb an ordinary one.
    ASSERT_TRUE(ReadRecord(std::string("TXT1\nasControl[2]\t18\n\t1\n\t10\n\t3\n") + c.text, &p,
                           kPlayerControlsDesc))
        << c.text;
    EXPECT_EQ(p.iRemotePlayer, c.remote) << c.text;
    EXPECT_EQ(p.asControl[2].bSource, 18);
    EXPECT_EQ(p.asControl[2].bCode, 1);
    EXPECT_EQ(p.asControl[2].bRise, 10);
    EXPECT_EQ(p.asControl[2].bFall, 3);
    EXPECT_EQ(p.iNetPlayerId, 11);  // the network words are not in the files
    EXPECT_EQ(p.iNetFrame, 12);
  }
}

TEST(PlayerControlsFile, WriterListsElevenBindingsThenRemotePlayer) {
  stPlayerControls p{};
  for (int i = 0; i < kNumControls; ++i) p.asControl[i] = {std::uint8_t(i), 2, 10, 10};
  p.iRemotePlayer = 1;
  p.iNetPlayerId = 99;
  ByteWriter w;
  for (int i = 0; i < kNumControls; ++i) w.U8(std::uint8_t(i)).U8(2).U8(10).U8(10);
  // The value 1 appears twice: as the four bytes of the eleventh binding and again as
  // iRemotePlayer itself, 48 bytes in all.
  w.U8(1).U8(0).U8(0).U8(0).I32(1);
  EXPECT_EQ(StructRecordBytes(3, &p, kPlayerControlsDesc), w.Str());
  // Form 2 is the text form of the same record.
  const std::string text = StructRecordBytes(2, &p, kPlayerControlsDesc);
  EXPECT_NE(text.find("asControl[10]\t1\n\t0\n\t0\n\t0\niRemotePlayer\t1\nEndStruct\n"), std::string::npos) << text;
}

TEST(BikeSetupFile, HelpComesBeforeTyreAndTheGearingTailIsNotStored) {
  stBikeSetup s{};
  s.fRake = 24.0f;
  s.fTrail = 0.09f;
  s.fSteerDamper = 1.0f;
  // In memory the integer stands before the last float; the file has them the other way round, so
  // 0.3 is written before 1 in the expected bytes.
  s.sFront = {2.0f, 3.0f, 4.0f, 5.0f, 1, 0.3f};
  s.sRear = {6.0f, 7.0f, 8.0f, 9.0f, 7, 0.5f};
  for (int i = 0; i < 7; ++i) s.sEngine.afRGears[i] = 2.5f - 0.25f * i;
  s.sEngine.fRFinal = 2.75f;
  // Set only to show that it is left out: the expected record ends after the final ratio, at 12 +
  // 24 + 24 + 28 + 4 = 92 bytes.
  s.sEngine.fEngine = 1.1f;
  ByteWriter w;
  w.F32(24.0f).F32(0.09f).F32(1.0f);
  w.F32(2.0f).F32(3.0f).F32(4.0f).F32(5.0f).F32(0.3f).I32(1);
  w.F32(6.0f).F32(7.0f).F32(8.0f).F32(9.0f).F32(0.5f).I32(7);
  for (int i = 0; i < 7; ++i) w.F32(2.5f - 0.25f * i);
  w.F32(2.75f);
  EXPECT_EQ(StructRecordBytes(3, &s, kBikeSetupDesc), w.Str());
}

TEST(BikeEntryFile, BinaryEntryWithControlsAndTheDefaultSetup) {
  ByteWriter w;
  w.Bytes(std::string("Rider\0", 6)).U32(0x1001).I32(3).I32(1).I32(2).I32(4);
  w.F32(0.1f).F32(0.2f).F32(0.3f).F32(1.05f).F32(0.0f).I32(6);
  w.U8(1);  // psPlayer present: the controls record follows
  for (int i = 0; i < 10; ++i) w.U8(std::uint8_t(i)).U8(0).U8(5).U8(10);
  w.U8(0).U8(0).U8(0).U8(0).I32(0);
  w.U8(0);  // psSettings absent

  stBikeEntry e{};
  e.fBestLap = 86399.0f;  // the results tail is not in the files
  ASSERT_TRUE(ReadRecord("BIN1" + w.Str(), &e, kBikeEntryDesc));
  EXPECT_STREQ(e.szName, "Rider");
  EXPECT_EQ(e.dwFlags, 0x1001u);
  EXPECT_EQ(e.iBike, 3);
  EXPECT_EQ(e.iRiderFrame, 4);
  EXPECT_EQ(e.fEngine, 1.05f);
  EXPECT_EQ(e.iInitialPosition, 6);
  EXPECT_EQ(e.fBestLap, 86399.0f);
  // The reader allocates the controls when the presence byte is 1. Stop here if it did not, since
  // the next checks go through the pointer.
  ASSERT_NE(e.psPlayer, nullptr);
  EXPECT_EQ(e.psPlayer->asControl[9].bSource, 9);
  EXPECT_EQ(e.psPlayer->asControl[9].bRise, 5);
  EXPECT_EQ(e.psPlayer->iRemotePlayer, 0);
  EXPECT_EQ(e.psSettings, nullptr);
  // Writing the record back derives the presence bytes from the pointers, so the same bytes must
  // come out.
  EXPECT_EQ(StructRecordBytes(3, &e, kBikeEntryDesc), w.Str());
  // Frees what the read allocated and clears the pointer, while the entry itself stays on the
  // stack; nothing may use the controls after this.
  CStructFile::FreeRecord(&e, &kBikeEntryDesc);
  EXPECT_EQ(e.psPlayer, nullptr);
}

}  // namespace
