// The 68- and 160-byte images that replay and ghost files store, against bytes laid out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "race/records/race_records.h"
#include "tests/fixtures/byte_writer.h"

namespace {

using fixtures::ByteWriter;

// Points into the string, so it is valid only while that string lives; a temporary lasts until the
// end of the full expression, long enough for a decode call.
const unsigned char* Data(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Encoded(const stRaceSettings& s) {
  // Filled with 0x55 beforehand, so a byte the encoder fails to write shows up as a difference.
  std::string out(kRaceSettingsFileSize, '\x55');
  EncodeRaceSettings(s, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Encoded(const stBikeEntry& e) {
  std::string out(kBikeEntryFileSize, '\x55');
  EncodeBikeEntry(e, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Settings as a 32-bit process stored them, with `bikesWord` where psBikes stood.
std::string SettingsImage(std::uint32_t bikesWord) {
  // Offsets: flags at 0, name at 4, four integers from 20, two floats from 36, the pointer word at
  // 44, and the five fields after it end at 68.
  ByteWriter w;
  w.U32(0x4001).FixedString("ostmere", 12).I32(9);  // the game's track index in the name's tail
  w.I32(25).I32(3).I32(2).I32(8).F32(18.5f).F32(31.25f);
  w.U32(bikesWord).I32(1).F32(1.5f).I32(2).I32(3).I32(-7);
  return w.Str();
}

TEST(RaceSettingsImage, FieldsSitAtTheirStoredOffsets) {
  const std::string image = SettingsImage(0x00431000);
  ASSERT_EQ(image.size(), kRaceSettingsFileSize);
  stRaceSettings s{};
  bool bikes = false;
  ASSERT_TRUE(DecodeRaceSettings(Data(image), image.size(), &s, &bikes));
  EXPECT_EQ(s.dwFlags, 0x4001u);
  EXPECT_STREQ(s.szTrack, "ostmere");
  std::int32_t index;
  // The name owns the first 12 bytes of szTrack; the last four hold the index and must survive
  // decoding.
  std::memcpy(&index, s.szTrack + 12, 4);
  EXPECT_EQ(index, 9);
  EXPECT_EQ(s.iNumBikes, 25);
  EXPECT_EQ(s.iNumLaps, 3);
  EXPECT_EQ(s.eWeather, WEATHER_WET);
  EXPECT_EQ(s.eSession, 8);
  EXPECT_EQ(s.fAirTemperature, 18.5f);
  EXPECT_EQ(s.fTerrainTemperature, 31.25f);
  EXPECT_TRUE(bikes);
  EXPECT_EQ(s.psBikes, nullptr);  // the reader restores its own
  EXPECT_EQ(s.bChequeredFlag, 1);
  EXPECT_EQ(s.fBrakeBoost, 1.5f);
  EXPECT_EQ(s.eCpuAbility, CPU_REAL);
  EXPECT_EQ(s.eDifficultyLevel, LEVEL_REAL);
  EXPECT_EQ(s.iSpare, -7);

  // Written back, the pointer word is only a presence marker.
  EXPECT_EQ(Encoded(s), SettingsImage(0));
  stBikeEntry entries[2]{};
  s.psBikes = entries;
  // The address of `entries` differs from run to run, so only a fixed 1 keeps the image the same.
  EXPECT_EQ(Encoded(s), SettingsImage(1));
  // `bikes` is still true from the first decode, so false here shows that the decoder writes it in
  // both cases.
  ASSERT_TRUE(DecodeRaceSettings(Data(SettingsImage(0)), kRaceSettingsFileSize, &s, &bikes));
  EXPECT_FALSE(bikes);
}

stBikeEntry SampleEntry() {
  stBikeEntry e{};
  e.dwFlags = 0x1400;
  std::strcpy(e.szName, "Ada Brennick");
  e.iBike = 5;
  e.iBikeFrame = 2;
  e.iRiderModel = 1;
  e.iRiderFrame = 3;
  e.fBrake = 0.25f;
  e.fReckless = 0.5f;
  e.fCrash = 0.75f;
  e.fEngine = 1.125f;
  e.fRealism = 0.35f;
  e.iQualPlace = 4;
  // The pointers stand in stored order, which puts session 4 before session 3.
  float* times[] = {&e.fBestSession2, &e.fBestSession4, &e.fBestSession3, &e.fBestSession5, &e.fBestSession6,
                    &e.fTotalSession8, &e.fTotalSession9, &e.fLapTime, &e.fLastLap, &e.fRaceBestLap,
                    &e.fBestLap, &e.fMaxSpeed};
  float t = 90.0f;
  // Each time gets a value of its own, from 91.5 up to 90 + 12 * 1.5 = 108, so that two swapped
  // fields cannot pass unnoticed.
  for (float* p : times) *p = (t += 1.5f);
  e.iPlace = 6;
  e.iInitialPosition = 7;
  e.iLaps = 8;
  e.iFinishSession8 = 9;
  e.iFinishSession9 = 10;
  e.bPenalty = 1;
  e.iSpare = -3;
  return e;
}

TEST(BikeEntryImage, FieldsSitAtTheirStoredOffsets) {
  ByteWriter w;
  // 4 bytes of flags, 32 of name, then four integers and five floats of 4 bytes each: 4 + 32 + 16
  // + 20 = 72.
  w.U32(0x1400).FixedString("Ada Brennick", 32).I32(5).I32(2).I32(1).I32(3);
  w.F32(0.25f).F32(0.5f).F32(0.75f).F32(1.125f).F32(0.35f);
  ASSERT_EQ(w.Size(), 72u);
  w.I32(4);
  float t = 90.0f;
  for (int i = 0; i < 12; ++i) w.F32(t += 1.5f);
  ASSERT_EQ(w.Size(), 124u);
  w.I32(6).I32(7).I32(8).I32(9).I32(10);
  ASSERT_EQ(w.Size(), 144u);
  w.U8(1).Zeros(3).I32(-3);
  const std::string tail = w.Str();
  // The two pointer words close the image, player at 152 and settings at 156. Any value but 0
  // counts as present; the number itself is never used as an address.
  const std::string withPlayer = tail + ByteWriter().U32(0x00A21B40).U32(0).Str();
  ASSERT_EQ(withPlayer.size(), kBikeEntryFileSize);

  stBikeEntry e{};
  // Starts as the opposite of what is expected, so both links have to be written by the decoder.
  stEntryLinks links{false, true};
  ASSERT_TRUE(DecodeBikeEntry(Data(withPlayer), withPlayer.size(), &e, &links));
  EXPECT_TRUE(links.bPlayer);
  EXPECT_FALSE(links.bSettings);
  EXPECT_EQ(e.psPlayer, nullptr);
  EXPECT_EQ(e.psSettings, nullptr);
  const stBikeEntry want = SampleEntry();
  // Encoding both sides compares the stored fields alone; comparing the structs byte by byte would
  // include padding as well.
  EXPECT_EQ(Encoded(e), Encoded(want));  // every field, through the encoder below
  EXPECT_STREQ(e.szName, "Ada Brennick");
  EXPECT_EQ(e.fRealism, 0.35f);
  EXPECT_EQ(e.iQualPlace, 4);
  EXPECT_EQ(e.fBestSession4, 93.0f);  // second in the stored order
  EXPECT_EQ(e.fMaxSpeed, 108.0f);
  EXPECT_EQ(e.iInitialPosition, 7);
  EXPECT_EQ(e.iFinishSession9, 10);
  EXPECT_EQ(e.bPenalty, 1);
  EXPECT_EQ(e.iSpare, -3);

  stPlayerControls controls{};
  stBikeSetup setup{};
  stBikeEntry linked = want;
  linked.abPadding[1] = 0x77;  // padding is never stored
  linked.psSettings = &setup;
  // The expected tail still has three zeros after the penalty byte, although the padding now holds
  // 0x77.
  EXPECT_EQ(Encoded(linked), tail + ByteWriter().U32(0).U32(1).Str());
  linked.psPlayer = &controls;
  EXPECT_EQ(Encoded(linked), tail + ByteWriter().U32(1).U32(1).Str());
}

TEST(RecordImages, ShortInputIsRefusedAndLeavesTheRecord) {
  const std::string settings = SettingsImage(1);
  stRaceSettings s{};
  s.iNumBikes = 42;
  bool bikes = false;
  // Nothing at all, and 67 bytes, one short of a full image: the size is checked before any field
  // is written.
  for (std::size_t size : {std::size_t{0}, kRaceSettingsFileSize - 1}) {
    EXPECT_FALSE(DecodeRaceSettings(Data(settings), size, &s, &bikes)) << size;
    EXPECT_EQ(s.iNumBikes, 42);
    EXPECT_FALSE(bikes);
  }
  const std::string entry = Encoded(SampleEntry());
  stBikeEntry e{};
  e.iBike = 42;
  // Both start true, so a decoder that cleared the links before refusing the input would be
  // caught.
  stEntryLinks links{true, true};
  EXPECT_FALSE(DecodeBikeEntry(Data(entry), kBikeEntryFileSize - 1, &e, &links));
  EXPECT_EQ(e.iBike, 42);
  EXPECT_TRUE(links.bPlayer && links.bSettings);
  // A null pointer is refused even when the size given is right.
  EXPECT_FALSE(DecodeBikeEntry(nullptr, kBikeEntryFileSize, &e, &links));
}

TEST(TrackName, IsCutAtElevenCharactersWhereAPathIsFormed) {
  struct Case {
    const char* bytes;  // 16 bytes of szTrack
    const char* name;
  };
  const Case cases[] = {
      {"karrow\0\0\0\0\0\0\x03\0\0\0", "karrow"},
      {"hollmark123\0\x0c\0\0\0", "hollmark123"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"},  // no terminator anywhere: index bytes are not the name's
      {"morvale1234X\x05\0\0\0", "morvale1234"},
  };
  for (const Case& c : cases) {
    stRaceSettings s{};
    // Copies all 16 bytes, index included, since the test is about a name that may run into them.
    // In the last case the twelfth character, X, is dropped.
    std::memcpy(s.szTrack, c.bytes, 16);
    char out[kTrackNameMax + 1];
    // Filled with Z so that a missing terminator would leave extra characters and fail the
    // comparison.
    std::memset(out, 'Z', sizeof(out));
    EXPECT_STREQ(CopyTrackName(s, out), c.name);
    // The function returns the caller's own buffer, so the result lives as long as `out`.
    EXPECT_EQ(out, CopyTrackName(s, out));
  }
}

}  // namespace
