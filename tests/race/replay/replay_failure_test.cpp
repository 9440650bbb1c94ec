// The replay client's failures: the fatal messages, the boxes that leave it without a file, and
// playback of files cut at every byte or with lying words.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "race/globals/state_bytes.h"
#include "race/race/race.h"
#include "race/replay/replay.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/replay_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::FileBytes;
using fixtures::WriteBytes;

constexpr std::int32_t K = 200;
constexpr std::int32_t S = 10;

TEST(ReplayFatal, EndsTheProcessWithTheMessages) {
  // A forked child's exit would run this process's exit handlers, which remove the fixtures'
  // scratch folders; a child of its own start leaves them alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fixtures::TempDir dir;
  WriteBytes("Short.rpl", std::vector<unsigned char>(40, 0));
  std::vector<stBikeEntry> entries(kReplayMaxBikes);
  stRaceSettings settings{};
  settings.psBikes = entries.data();
  EXPECT_EXIT(
      {
        CReplay r;
        r.Init(&settings, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(255), "File Name non defined!");
  EXPECT_EXIT(
      {
        CReplay r;
        r.SetFileName("Nowhere.rpl");
        r.ReadHeader(&settings);
      },
      ::testing::ExitedWithCode(255), "Unable to open replay file: Nowhere.rpl\\.");
  EXPECT_EXIT(
      {
        CReplay r;
        r.SetFileName("Short.rpl");
        r.SetMode(REPLAY_PLAYBACK);
        r.Init(&settings, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(255), "Unable to open replay file: Short.rpl\\.");
  // The text names the game's recording whatever the file.
  EXPECT_EXIT(
      {
        CReplay r;
        r.SetFileName("Missing/Other.rpl");
        r.WriteHeader(&settings);
      },
      ::testing::ExitedWithCode(255), "Unable to create replay file: Last\\.rpl\\.");
}

TEST(ReplayOpen, FailuresLeaveTheClientWithoutAFile) {
  fixtures::TempDir dir;
  WriteBytes("Empty.rpl", {});
  const struct {
    std::int32_t mode;
    const char* file;
    const char* text;
  } cases[] = {
      {REPLAY_RECORD, "Gone.rpl", "Failed to open file: Gone.rpl"},
      {REPLAY_PLAYBACK, "Gone.rpl", "Failed to open file: Gone.rpl"},
      {REPLAY_PLAYBACK, "Empty.rpl", "Failed to create file mapping"},
  };
  for (const auto& c : cases) {
    fixtures::MessageBoxRecorder boxes;
    CReplay r;
    r.SetMode(c.mode);
    r.SetFileName(c.file);
    EXPECT_EQ(r.Open(), 0) << c.file;
    EXPECT_FALSE(r.IsFileOpen());
    ASSERT_EQ(boxes.Calls().size(), 1u) << c.file;
    EXPECT_EQ(boxes.Calls()[0].caption, "Replay");
    EXPECT_EQ(boxes.Calls()[0].text, c.text);
    r.Update(0.1f);  // runs on without a file
  }
}

// Playback of a 1.5 s recording of two bikes (ticks 0 to 149: 15 stored ticks).
class ReplayDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::TestRaceOptions o;
    o.bikes = 2;
    race.reset(new fixtures::TestRace(o));
    fixtures::RecordReplay(race->Race(), "Whole.rpl", 12);
    whole = FileBytes("Whole.rpl");
    player.SetFileName("Whole.rpl");
    player.SetMode(REPLAY_PLAYBACK);
    player.AttachRace(&race->Race(), K, S);
    player.Start();
  }
  void TearDown() override {
    player.Detach();
    if (race) race->Race().psClient = nullptr;
  }
  // Opens `bytes` as the playback file and plays it to its end.
  void PlayFile(const std::vector<unsigned char>& bytes) {
    WriteBytes("Damaged.rpl", bytes);
    player.SetFileName("Damaged.rpl");
    player.Open();
    player.SetSpeed(1.0f);
    for (int i = 0; i < 30 && player.GetTime() < player.GetDuration(); ++i) player.Update(0.1f);
  }
  std::unique_ptr<fixtures::TestRace> race;
  std::vector<unsigned char> whole;
  CReplay player;
  const std::size_t H = 76 + 2 * 160;
  const std::int32_t F = 16 + 2 * 300, I = 8;
};

TEST_F(ReplayDamaged, CutAtEveryBytePlaysOnlyWholeTicks) {
  ASSERT_EQ(whole.size(), H + F + 15 * I);
  for (std::size_t n = H; n <= whole.size(); ++n) {
    PlayFile(std::vector<unsigned char>(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
    ASSERT_TRUE(player.IsFileOpen()) << n;
    const std::int32_t stored = ReplayStoredTicks(n - H, F, I, K, S);
    ASSERT_EQ(player.StoredTicks(), stored) << n;
    EXPECT_FLOAT_EQ(player.GetDuration(), std::min(1.5f, float(stored) * 0.1f)) << n;
    EXPECT_EQ(player.GetTime(), player.GetDuration()) << n;
    EXPECT_LE(race->Race().GetTick(), stored * S) << n;
  }
}

TEST_F(ReplayDamaged, LyingWordsAreHeldToTheBody) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float duration;
    std::int32_t ticks;
    float expected;
  } cases[] = {{1.0e9f, 150, 1.5f}, {nan, 150, 0.0f}, {-4.0f, 150, 0.0f}, {0.75f, 150, 0.75f}, {1.5f, 1 << 30, 1.5f}};
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes = whole;
    state_bytes::PutF32(bytes.data(), c.duration);
    state_bytes::PutI32(bytes.data() + 4, c.ticks);
    PlayFile(bytes);
    EXPECT_FLOAT_EQ(player.GetDuration(), c.expected) << c.duration;
    EXPECT_LE(race->Race().GetTick(), 150);
  }
}

TEST_F(ReplayDamaged, ABodyOfAnotherRaceIsNotRead) {
  // The mapped header says three bikes; the race has two: the body's layout is not this race's.
  std::vector<unsigned char> bytes = whole;
  state_bytes::PutI32(bytes.data() + 28, 3);
  PlayFile(bytes);
  EXPECT_EQ(player.StoredTicks(), 0);
  EXPECT_EQ(player.GetDuration(), 0.0f);
}

}  // namespace
