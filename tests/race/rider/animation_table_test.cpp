/*
 * Checks how the rider's animation table is loaded from Data/Animations.dat, refused, looked up
 * and freed. A test writes the file into a scratch folder, calls LoadAnimationTable and reads the
 * result from g_animations, while the recorder collects the message boxes a failed load raises.
 * The table is global and outlives a test, so the fixture frees it before and after each one. A
 * load either replaces the table or, if the file is bad, leaves the earlier one untouched, which
 * is why the refusal test loads a good file first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/models/model/name_code.h"
#include "race/core/library_state.h"
#include "race/rider/rider.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/animations_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

class AnimationTable : public ::testing::Test {
 protected:
  // Runs before each test so that none sees records left by another. The samples are made anew as
  // well, and tests that spoil them work on a copy.
  void SetUp() override {
    ResetRaceLibraryForTest();
    FreeAnimationTable();
    samples_ = fixtures::SampleAnimations();
  }
  void TearDown() override { FreeAnimationTable(); }
  // Replaces the file but loads nothing; the test calls the loader itself. The options damage the
  // file as a whole, for example by writing fewer records.
  void Write(const std::vector<fixtures::AnimationSample>& a, const fixtures::DataFileOptions& o = {}) {
    dir_.WriteFile("Data/Animations.dat", fixtures::AnimationsFileBytes(a, o));
  }
  std::vector<fixtures::AnimationSample> samples_;
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
};

// One record as the text form lays it out, its fields in an order of our own: they are read
// by name.
std::string HandRecord(const char* name, const char* length, const char* speed, int flags, std::vector<int> next) {
  // The count comes from the list itself, so the two agree. The list follows EndStruct with one
  // number to a line: CRASH gets a count of 3, then 14, 98 and 136.
  std::string s = "iNumNext\t" + std::to_string(next.size()) + "\ndwFlags\t" + std::to_string(flags) +
                  "\nszName\t" + name + "\nfSpeed\t" + speed + "\nfLength\t" + length + "\nEndStruct\n";
  for (int n : next) s += std::to_string(n) + "\n";
  return s;
}

TEST_F(AnimationTable, AHandWrittenFileFillsTheRecordsTheirCodesAndNextLists) {
  std::string file = "TXT1\n";
  file += HandRecord("LIFT_0", "0.25", "0", 0x200, {});
  file += HandRecord("CRASH", "0.8", "20.5", 0x2, {14, 98, 136});
  // The loader refuses a file with fewer than kNumAnimations records, so plain ones fill the
  // places from 2 to 136. Their single next entry, 0, is a valid index.
  for (int i = 2; i < kNumAnimations; ++i) file += HandRecord("X", "1", "0", 1, {0});
  dir_.WriteFile("Data/Animations.dat", file);
  ASSERT_TRUE(LoadAnimationTable());
  EXPECT_TRUE(boxes_.Calls().empty());
  const stAnimation& crash = g_animations[1];
  EXPECT_STREQ(crash.szName, "CRASH");
  EXPECT_FLOAT_EQ(crash.fLength, 0.8f);
  EXPECT_FLOAT_EQ(crash.fSpeed, 20.5f);
  EXPECT_EQ(crash.dwFlags, 0x2u);
  // The file has no code field; the loader derives it from the name.
  EXPECT_EQ(crash.dwCode, static_cast<std::uint32_t>(NameToCode("CRASH")));
  ASSERT_EQ(crash.iNumNext, 3);
  EXPECT_EQ(std::vector<int>(crash.piNext, crash.piNext + 3), (std::vector<int>{14, 98, 136}));
  EXPECT_EQ(g_animations[0].iNumNext, 0);
  EXPECT_FLOAT_EQ(g_animations[0].fLength, 0.25f);
  // The last record reads correctly only if the lists before it, of 0, 3 and 1 entries, were each
  // consumed to their exact length.
  EXPECT_EQ(g_animations[136].piNext[0], 0);
}

TEST_F(AnimationTable, TheSampleTableKeepsTheRolesOfTheNumberedAnimations) {
  Write(samples_);
  ASSERT_TRUE(LoadAnimationTable());
  for (int n = 0; n < kNumAnimations; ++n) {
    EXPECT_STREQ(g_animations[n].szName, fixtures::kRiderAnimationNames[n]);
    EXPECT_GT(g_animations[n].fLength, 0.0f) << n;
  }
  for (int n : {8, 9, 132}) EXPECT_TRUE(g_animations[n].dwFlags & ANIM_ON_BIKE) << n;
  for (int n : {10, 24, 36, 45, 18}) EXPECT_TRUE(g_animations[n].dwFlags & ANIM_TUMBLING) << n;
  // Either look-back flag is enough here. The on-foot group below needs both of its flags, so it
  // compares the masked value with the pair.
  for (int n = 53; n <= 57; ++n) EXPECT_TRUE(g_animations[n].dwFlags & (ANIM_LOOK_BACK | ANIM_LOOK_BACK_2)) << n;
  for (int n = 99; n <= 103; ++n) EXPECT_TRUE(g_animations[n].dwFlags & ANIM_PADDLING) << n;
  for (int n : {23, 89, 107, 108, 109, 110, 111, 112, 134, 135, 136})
    EXPECT_EQ(g_animations[n].dwFlags & (ANIM_ON_FOOT | ANIM_WALK_BACK), ANIM_ON_FOOT | ANIM_WALK_BACK) << n;
  // Every tumble can end: its next list holds the get-up.
  for (int n = 0; n < kNumAnimations; ++n) {
    const stAnimation& a = g_animations[n];
    if (!(a.dwFlags & ANIM_TUMBLING)) continue;
    // The search covers only iNumNext entries, as the list has no end mark.
    EXPECT_NE(std::find(a.piNext, a.piNext + a.iNumNext, ANIM_GET_UP), a.piNext + a.iNumNext) << n;
  }
}

// One way to spoil a good file, through its records or the writer's options, and a part of the
// message that must name the cause.
struct BadFile {
  const char* what;
  void (*spoil)(std::vector<fixtures::AnimationSample>&, fixtures::DataFileOptions&);
  const char* text;  // part of the box's text
};

// The sample's numNext is separate from its list, so a count can lie. The overlong count sits in
// record 136 because that is the last one: reading on from it meets the end of the file, not
// another record. Index 137 is the first past the table.
const BadFile kBadFiles[] = {
    {"negative count", [](auto& a, auto&) { a[10].numNext = -1; }, "iNumNext"},
    {"count above the table", [](auto& a, auto&) { a[10].numNext = 138; }, "iNumNext"},
    {"count longer than the list", [](auto& a, auto&) { a[136].numNext = 3; }, "the file ends before the list"},
    {"next entry 137", [](auto& a, auto&) { a[10].next[1] = 137; }, "outside 0..136"},
    {"next entry -1", [](auto& a, auto&) { a[98].next[0] = -1; }, "outside 0..136"},
    {"negative length", [](auto& a, auto&) { a[40].length = -0.5f; }, "fLength"},
    {"length not a number", [](auto& a, auto&) { a[40].length = std::nanf(""); }, "fLength"},
    {"infinite length", [](auto& a, auto&) { a[40].length = std::numeric_limits<float>::infinity(); }, "fLength"},
    {"speed not a number", [](auto& a, auto&) { a[23].speed = std::nanf(""); }, "fSpeed"},
    {"fewer records", [](auto&, auto& o) { o.records = 100; }, "the file ends before the record"},
    {"cut in a next list", [](auto&, auto& o) { o.cut = 3; }, "the file ends before"},
};

TEST_F(AnimationTable, ABadFileIsRefusedWithABoxAndLeavesTheTableAsItWas) {
  Write(samples_);
  ASSERT_TRUE(LoadAnimationTable());
  // Kept to compare the address later: a refused load must leave the old list itself in place, not
  // an equal copy.
  const std::int32_t* crashList = g_animations[10].piNext;
  for (const BadFile& bad : kBadFiles) {
    std::vector<fixtures::AnimationSample> a = samples_;
    fixtures::DataFileOptions o;
    bad.spoil(a, o);
    // Record 0 is valid in every bad file but has a new name. If the loader stored records before
    // it had checked the whole file, this name would show up in the table.
    a[0].name = "CHANGED";
    Write(a, o);
    // Without this the boxes of earlier cases would add up and the count of one would fail.
    boxes_.Clear();
    EXPECT_FALSE(LoadAnimationTable()) << bad.what;
    ASSERT_EQ(boxes_.Calls().size(), 1u) << bad.what;
    EXPECT_NE(boxes_.Calls()[0].text.find(bad.text), std::string::npos) << bad.what << ": " << boxes_.Calls()[0].text;
    EXPECT_NE(boxes_.Calls()[0].text.find("Animations.dat"), std::string::npos) << bad.what;
    EXPECT_STREQ(g_animations[0].szName, "LIFT_0") << bad.what;
    EXPECT_EQ(g_animations[10].piNext, crashList) << bad.what;
    EXPECT_EQ(g_animations[10].iNumNext, 4) << bad.what;
  }
}

TEST_F(AnimationTable, AMissingFileIgnoredLeavesTheTableEmpty) {
  // No file is written in this test. The scripted answer makes the loader give up on the missing
  // file and return false, and the table stays as empty as SetUp left it.
  boxes_.Script({IDIGNORE});
  EXPECT_FALSE(LoadAnimationTable());
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "File not found");
  EXPECT_EQ(g_animations[8].iNumNext, 0);
  EXPECT_EQ(g_animations[8].fLength, 0.0f);
}

TEST_F(AnimationTable, NumbersOutsideTheTableIndexNothing) {
  Write(samples_);
  ASSERT_TRUE(LoadAnimationTable());
  // The valid numbers are 0 to 136, so -1 and 137 are the nearest on either side. Both give an
  // empty record, with no length and no next entries, instead of memory beyond the array.
  for (int n : {-1, 137, 1000}) {
    EXPECT_EQ(AnimationEntry(n).fLength, 0.0f);
    EXPECT_EQ(AnimationEntry(n).iNumNext, 0);
  }
  CRider rider;
  rider.Load(nullptr, nullptr, 0, 0);
  for (int n : {-1, 137, 5000}) {
    // The number must not reach iAnimation, which would later serve as an index; the rider is in
    // ANIM_RIDE_LOW after each call.
    rider.PlayAnimation(n);
    EXPECT_EQ(rider.iAnimation, ANIM_RIDE_LOW);
  }
}

TEST_F(AnimationTable, FreeingEmptiesTheTable) {
  Write(samples_);
  ASSERT_TRUE(LoadAnimationTable());
  FreeAnimationTable();
  // Pointer and count have to be cleared together, since a count left at 4 would send a reader
  // through a null list.
  EXPECT_EQ(g_animations[10].piNext, nullptr);
  EXPECT_EQ(g_animations[10].iNumNext, 0);
  FreeAnimationTable();  // twice is harmless
}

}  // namespace
