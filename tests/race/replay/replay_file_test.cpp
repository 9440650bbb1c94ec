// The replay header's encoder and decoder against headers assembled by hand from the file's
// table, their refusals, and the body's layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "race/replay/replay.h"
#include "tests/race/replay/hand_header.h"

namespace {

using replaytest::HandHeader;

// The range constructor copies the whole string, so the zero bytes a binary header is full of do
// not end it.
std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Three entries: a CPU rider, a human with his own setup, a human on the track's default setup.
struct Race {
  // settings.psBikes and the entries' pointers lead into this same object, so a copy of a Race
  // would still read the original's entries. Pass it by reference, as the spoil functions do.
  Race() {
    std::snprintf(settings.szTrack, sizeof(settings.szTrack), "karrow");
    settings.szTrack[12] = 7;  // the game's own track index in the last four bytes
    settings.dwFlags = 0x20;
    settings.iNumBikes = 3;
    settings.iNumLaps = 5;
    settings.eWeather = WEATHER_WET;
    settings.eSession = 8;
    settings.fAirTemperature = 21.5f;
    settings.fTerrainTemperature = 33.25f;
    settings.psBikes = entries;
    settings.fBrakeBoost = 1.5f;
    settings.eCpuAbility = CPU_REAL;
    settings.eDifficultyLevel = LEVEL_PRO;
    // Each entry gets values of its own, so a swapped or shifted entry shows. The brakes 0, 0.25
    // and 0.5 are exact in binary, and makes 2 to 4 lie inside the range the decoder accepts.
    for (int i = 0; i < 3; ++i) {
      stBikeEntry& e = entries[i];
      std::snprintf(e.szName, sizeof(e.szName), "Rider %d", i);
      e.iBike = i + 2;
      e.fBrake = 0.25f * float(i);
      e.fBestLap = 86399.0f;
      e.iLaps = i;
      e.bPenalty = std::uint8_t(i == 2);
    }
    setup.fRake = 0.4f;
    setup.sFront.iTyre = 2;
    setup.sRear.iTyre = 7;
    setup.sRear.fHelp = 0.3f;
    setup.sEngine.afRGears[6] = 0.75f;
    // Source and code differ for every binding but the first: binding 9 has source 9 and code 18,
    // so reading one field for the other is caught.
    for (int k = 0; k < kNumControls; ++k) controls.asControl[k] = {std::uint8_t(k), std::uint8_t(2 * k), 10, 3};
    controls.iNetPlayerId = 4;
    // Entries 1 and 2 share one controls object, but each gets its own copy in the header. Entry 0
    // has no player and so adds no block.
    entries[1].psPlayer = &controls;
    entries[1].psSettings = &setup;
    entries[2].psPlayer = &controls;
  }
  stRaceSettings settings = {};
  stBikeEntry entries[3] = {};
  stBikeSetup setup = {};
  stPlayerControls controls = {};
};

TEST(ReplayHeader, EncodesTheTableByteForByte) {
  Race r;
  std::vector<unsigned char> out;
  EncodeReplayHeader(2.5f, 250, r.settings, out);
  // An entry takes 160 bytes, and 148 more when it has a player: 96 of setup, then the controls.
  // Here that makes 76 + 480 + 296 = 852 bytes.
  EXPECT_EQ(out.size(), 76u + 3 * 160 + 2 * 148);
  EXPECT_EQ(out.size(), ReplayHeaderSize(r.settings));
  EXPECT_EQ(out, Bytes(HandHeader(2.5f, 250, r.settings)));
  // A few words read straight off the table.
  EXPECT_EQ(out[28], 3);                         // iNumBikes
  EXPECT_EQ(out[52], 1);                         // the entry pointer's presence word
  // Entry 1 begins at 76 + 160 = 236, as entry 0 has no block after it. Its player word is then at
  // 388, its setup word at 392 and its block at 396. Words are little-endian, so the first byte of
  // a small value is the value itself.
  EXPECT_EQ(out[76 + 160 + 152], 1);             // entry 1's player word
  EXPECT_EQ(out[76 + 160 + 160], 0xCD);          // its setup: fRake 0.4 = 0x3ECCCCCD
  EXPECT_EQ(out[76 + 160 + 160 + 96 + 4], 1);    // its controls: binding 1's source
  EXPECT_EQ(out[76 + 2 * 160 + 148 + 156], 0);   // entry 2 has no setup of its own
}

TEST(ReplayHeader, DecodesAHandBuiltHeader) {
  Race r;
  const std::vector<unsigned char> in = Bytes(HandHeader(2.5f, 250, r.settings));
  stReplayHeader h;
  std::size_t used = 0;
  // The last argument, where the reason for a refusal goes, may be null.
  ASSERT_TRUE(DecodeReplayHeader(in.data(), in.size(), &h, &used, nullptr));
  EXPECT_EQ(used, in.size());
  EXPECT_EQ(h.fDuration, 2.5f);
  EXPECT_EQ(h.iTicks, 250);
  EXPECT_STREQ(h.sSettings.szTrack, "karrow");
  EXPECT_EQ(h.sSettings.szTrack[12], 7);
  EXPECT_EQ(h.sSettings.fTerrainTemperature, 33.25f);
  // The file holds only presence words for pointers, so the decoded ones are null. The abControls
  // flags tell which entries had a player, and the caller has to set the pointers itself.
  EXPECT_EQ(h.sSettings.psBikes, nullptr);
  EXPECT_EQ(h.iNumEntries, 3);
  EXPECT_FALSE(h.abControls[0]);
  EXPECT_TRUE(h.abControls[1]);
  EXPECT_TRUE(h.abControls[2]);
  EXPECT_STREQ(h.asEntries[2].szName, "Rider 2");
  EXPECT_EQ(h.asEntries[2].bPenalty, 1);
  EXPECT_EQ(h.asEntries[1].psPlayer, nullptr);
  // Comparing the raw bytes covers the whole setup, so a field the decoder drops or misplaces
  // fails here without being named.
  EXPECT_EQ(std::memcmp(&h.asSetups[1], &r.setup, sizeof(stBikeSetup)), 0);
  // Entry 2's block has room for a setup although its setup word is 0. The decoded setup reads as
  // zero, while the controls behind it are still found.
  EXPECT_EQ(h.asSetups[2].fRake, 0.0f);
  EXPECT_EQ(h.asControls[1].asControl[9].bCode, 18);
  EXPECT_EQ(h.asControls[2].iNetPlayerId, 4);
}

// Tries each length from 0 to 851 of the 852 bytes, so the cut falls inside every field, entry and
// block once. The reason must be the length each time, not a value check on half-read data.
TEST(ReplayHeader, RefusesEveryShortHeader) {
  Race r;
  const std::vector<unsigned char> in = Bytes(HandHeader(1.0f, 100, r.settings));
  for (std::size_t n = 0; n < in.size(); ++n) {
    // Exactly the bytes of the cut, so the sanitizers see any read past them.
    std::vector<unsigned char> cut(in.begin(), in.begin() + std::ptrdiff_t(n));
    stReplayHeader h;
    const char* why = nullptr;
    ASSERT_FALSE(DecodeReplayHeader(cut.data(), cut.size(), &h, nullptr, &why)) << n;
    EXPECT_STREQ(why, "header too short") << n;
  }
}

TEST(ReplayHeader, RefusesValuesNoRaceCanUse) {
  struct Case {
    const char* name;
    void (*spoil)(Race&);
  };
  // Each case spoils one field of a fresh Race, many of them just past the accepted range. The
  // tyre and gear cases change the setup that only entry 1 points to, so they show that the stored
  // blocks are checked as well as the settings and entries.
  const Case cases[] = {
      {"no bikes", [](Race& r) { r.settings.iNumBikes = 0; }},
      {"26 bikes", [](Race& r) { r.settings.iNumBikes = 26; }},
      {"negative count", [](Race& r) { r.settings.iNumBikes = -3; }},
      {"no laps", [](Race& r) { r.settings.iNumLaps = 0; }},
      {"weather 4", [](Race& r) { r.settings.eWeather = 4; }},
      {"session 10", [](Race& r) { r.settings.eSession = 10; }},
      {"ability 4", [](Race& r) { r.settings.eCpuAbility = 4; }},
      {"level -1", [](Race& r) { r.settings.eDifficultyLevel = -1; }},
      {"air NaN", [](Race& r) { r.settings.fAirTemperature = std::numeric_limits<float>::quiet_NaN(); }},
      {"negative brake boost", [](Race& r) { r.settings.fBrakeBoost = -1.0f; }},
      {"empty track", [](Race& r) { r.settings.szTrack[0] = 0; }},
      {"track climbs out", [](Race& r) { std::snprintf(r.settings.szTrack, 16, ".."); }},
      {"track with a folder", [](Race& r) { std::snprintf(r.settings.szTrack, 16, "a\\b"); }},
      {"make 6", [](Race& r) { r.entries[1].iBike = 6; }},
      {"make -1", [](Race& r) { r.entries[0].iBike = -1; }},
      {"name not ended", [](Race& r) { std::memset(r.entries[2].szName, 'x', 32); }},
      {"brake infinite", [](Race& r) { r.entries[0].fBrake = std::numeric_limits<float>::infinity(); }},
      {"best lap NaN", [](Race& r) { r.entries[2].fBestLap = std::numeric_limits<float>::quiet_NaN(); }},
      {"front tyre 10", [](Race& r) { r.setup.sFront.iTyre = 10; }},
      {"rear tyre -2", [](Race& r) { r.setup.sRear.iTyre = -2; }},
      {"gear NaN", [](Race& r) { r.setup.sEngine.afRGears[0] = std::numeric_limits<float>::quiet_NaN(); }},
  };
  for (const Case& c : cases) {
    Race r;
    c.spoil(r);
    // The count is written as spoiled; the entries as there are.
    const int n = r.settings.iNumBikes;
    // Walking 26 entries would run past the array of three, so the header is built with the true
    // count and the spoiled one is patched in at byte 28. In cases that leave the count alone, the
    // patch writes the same 3 back.
    r.settings.iNumBikes = 3;
    std::string bytes = HandHeader(1.0f, 100, r.settings);
    fixtures::ByteWriter count;
    count.I32(n);
    bytes.replace(28, 4, count.Str());
    const std::vector<unsigned char> in = Bytes(bytes);
    stReplayHeader h;
    // Starts as null so that the check below proves the decoder set a reason. Its wording is left
    // open here.
    const char* why = nullptr;
    EXPECT_FALSE(DecodeReplayHeader(in.data(), in.size(), &h, nullptr, &why)) << c.name;
    EXPECT_NE(why, nullptr) << c.name;
  }
}

TEST(ReplayHeader, ACountLargerThanTheEntriesIsShort) {
  Race r;
  std::string bytes = HandHeader(1.0f, 100, r.settings);
  // Only the low byte changes, so the count reads 25. That many entries need at least 76 + 25 x
  // 160 = 4076 bytes and the header has 852. The reason is the length, so 25 itself is an accepted
  // count, unlike the 26 above.
  bytes[28] = 25;
  const std::vector<unsigned char> in = Bytes(bytes);
  stReplayHeader h;
  const char* why = nullptr;
  EXPECT_FALSE(DecodeReplayHeader(in.data(), in.size(), &h, nullptr, &why));
  EXPECT_STREQ(why, "header too short");
}

// K 200, S 10, F 616 (two bikes), I 8: an interval is F + 20 I = 776 bytes.
TEST(ReplayBody, TickOffsetsAndWholeStoredTicks) {
  // An interval has 200 / 10 = 20 inputs behind its keyframe. K must be a multiple of S: the step
  // of 30 tried further down does not divide 200.
  const std::int32_t F = 616, I = 8;
  // An offset is the header's 100 bytes plus all keyframes and inputs of earlier ticks. Tick 200
  // starts with its own keyframe at 100 + 616 + 160 = 876, while tick 210 has two keyframes and 21
  // inputs before it, which gives 1500.
  const struct {
    std::int32_t tick;
    std::size_t offset;
  } offsets[] = {{0, 100}, {10, 100 + F + I}, {190, 100 + F + 19 * I}, {200, 100 + F + 20 * I},
                 {210, 100 + 2 * F + 21 * I}};
  for (const auto& o : offsets) EXPECT_EQ(ReplayTickOffset(100, o.tick, F, I, 200, 10), o.offset) << o.tick;
  // The ticks here are stored ones, one for every 10 race ticks, and one counts only when its
  // input is whole. A second keyframe alone, 1392 bytes in all, still gives 20; the 8 bytes of
  // input after it make 21.
  const struct {
    std::size_t body;
    std::int32_t ticks;
  } stored[] = {{0, 0},  {F + I - 1, 0},           {F + I, 1},      {F + 20 * I - 1, 19}, {F + 20 * I, 20},
                {F + 20 * I + F, 20}, {2 * F + 21 * I, 21}, {2 * F + 40 * I, 40}};
  for (const auto& s : stored) EXPECT_EQ(ReplayStoredTicks(s.body, F, I, 200, 10), s.ticks) << s.body;
  // A layout that cannot be: nothing is stored.
  EXPECT_EQ(ReplayStoredTicks(100000, F, I, 200, 30), 0);
  // With inputs of 0 bytes, any number of ticks would fit behind a keyframe, so the size has to be
  // refused before it is used to count.
  EXPECT_EQ(ReplayStoredTicks(100000, F, 0, 200, 10), 0);
}

}  // namespace
