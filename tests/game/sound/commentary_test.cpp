// The commentary manager: editing, lines of one or two chained streams, the queue, durations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "game/sound/commentary.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/fixtures/tone_analysis.h"
#include "tests/game/sound/sound_test_support.h"

namespace {

using fixtures::WaveBytes;

// A bank of speech files: variables "Rossi" (500 Hz) and "Kato" of category "riders"; event
// "pass" with a phrase joined after the variable (1500 Hz), event "crash" with a phrase alone
// (3000 Hz), event "lap" with three phrases of 0.1, 0.2 and 0.3 s.
void WriteSpeech(const fixtures::TempDir& dir) {
  const std::string at = "Sfx/Comments/Samples/";
  dir.WriteFile(at + "Rossi.wav", WaveBytes({500.0, 22050, 16, 1, 0.2, 0.5, true}));
  dir.WriteFile(at + "Kato.wav", WaveBytes({700.0, 22050, 16, 1, 0.3, 0.5, false}));
  dir.WriteFile(at + "Passes.wav", WaveBytes({1500.0, 22050, 16, 1, 0.2, 0.5, true}));
  dir.WriteFile(at + "Crash.wav", WaveBytes({3000.0, 22050, 16, 1, 0.2, 0.5, false}));
  for (int i = 1; i <= 3; ++i) dir.WriteFile(at + "Lap" + std::to_string(i) + ".wav", WaveBytes({900.0, 22050, 16, 1, 0.1 * i, 0.5, false}));
}

void Fill(CGameCommentary* c) {
  const std::string at = "Sfx\\Comments\\Samples\\";
  c->SetSampleDirectory("Sfx\\Comments\\Samples");
  c->AddCategory("riders");
  c->AddVariable(0, (at + "Rossi.wav").c_str(), "Rossi");
  c->AddVariable(0, (at + "Kato.wav").c_str(), "Kato");
  c->AddEvent("pass");
  c->AddPhrase(0, (at + "Passes.wav").c_str(), "passes");
  c->AddEvent("crash");
  c->AddPhrase(1, (at + "Crash.wav").c_str(), "is down!");
  c->AddEvent("lap");
  for (int i = 1; i <= 3; ++i) c->AddPhrase(2, (at + "Lap" + std::to_string(i) + ".wav").c_str(), "");
  // Joined after the variable: order 0.
  const_cast<stPhrase*>(static_cast<const stPhrase*>(c->GetPhrase(0, 0)))->iCategory = 0;
}

class CommentaryTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    WriteSpeech(dir_);
    c_ = static_cast<CGameCommentary*>(sound_->GetCommentary());
    Fill(c_);
  }
  CGameCommentary* c_ = nullptr;
};

TEST_F(CommentaryTest, EditingKeepsNamesFilesAndTexts) {
  EXPECT_EQ(c_->GetEventCount(), 3);
  EXPECT_STREQ(c_->GetEventName(1), "crash");
  EXPECT_STREQ(c_->GetPhraseFile(1, 0), "Crash.wav");
  EXPECT_EQ(static_cast<const stPhrase*>(c_->GetPhrase(1, 0))->uSize, WaveBytes({3000.0, 22050, 16, 1, 0.2, 0.5, false}).size());
  EXPECT_EQ(c_->GetPhraseText(2, 0), nullptr);  // an empty text is none
  EXPECT_STREQ(c_->GetVariableText(0, 1), "Kato");
  EXPECT_EQ(c_->GetVariableCountAgain(0), 2);
  EXPECT_EQ(c_->GetPhraseCategory(0, 0), 0);
  c_->AddPhrase(1, "Sfx\\Comments\\Samples\\None.wav", "x");  // no file: nothing added
  c_->AddPhrase(7, "Sfx\\Comments\\Samples\\Crash.wav", "x");
  EXPECT_EQ(c_->GetPhraseCount(1), 1);
  c_->AddEvent("sixteen_letters!");  // longer than 15 characters
  EXPECT_EQ(c_->GetEventCount(), 3);
  c_->SetPhraseText(1, 0, "falls");
  EXPECT_STREQ(c_->GetPhraseText(1, 0), "falls");
  c_->RemoveCategory(0);
  EXPECT_EQ(c_->GetPhraseCategory(0, 0), -1);  // never a category that is gone
  c_->RemoveEvent(0);
  EXPECT_STREQ(c_->GetEventName(0), "crash");
  for (int i = 0; i < 300; ++i) c_->AddEvent("e");
  EXPECT_EQ(c_->GetEventCount(), 256);
  for (int i = 0; i < 40; ++i) c_->AddCategory("c");
  EXPECT_EQ(c_->GetCategoryCount(), 32);
}

TEST_F(CommentaryTest, DurationsOfSingleAndJoinedLines) {
  EXPECT_NEAR(c_->GetDuration(1, 0, 0), 0.2f, 1e-4f);
  EXPECT_NEAR(c_->GetDuration(0, 0, 1), 0.2f + 0.3f, 1e-4f);  // joined: the sum
  EXPECT_NEAR(c_->GetDuration(-1, 0, 1), 0.3f, 1e-4f);        // a variable alone
  const struct {
    int event, phrase, variable;
  } bad[] = {{3, 0, 0}, {1, 5, 0}, {0, 0, 7}, {-1, 4, 0}, {-2, 0, 0}};
  for (const auto& b : bad) {
    EXPECT_EQ(c_->GetDuration(b.event, b.phrase, b.variable), 0.0f);
    EXPECT_EQ(c_->Queue(b.event, b.phrase, b.variable), 0);
    c_->Play(b.event, b.phrase, b.variable);
    EXPECT_FALSE(c_->IsPlaying());
  }
}

TEST_F(CommentaryTest, PlayEventGoesRoundThePhrases) {
  std::vector<float> lengths;
  for (int i = 0; i < 4; ++i) {
    lengths.push_back(c_->GetEventDuration(2, 0));
    c_->PlayEvent(2, 0);
    EXPECT_TRUE(c_->IsPlaying());
    c_->Stop();
  }
  ASSERT_EQ(lengths.size(), 4u);
  EXPECT_NEAR(lengths[0], 0.1f, 1e-4f);
  EXPECT_NEAR(lengths[1], 0.2f, 1e-4f);
  EXPECT_NEAR(lengths[2], 0.3f, 1e-4f);
  EXPECT_NEAR(lengths[3], 0.1f, 1e-4f);
}

TEST_F(CommentaryTest, DirectPlayDropsTheQueueAndAPlayingLineIsNotCut) {
  EXPECT_EQ(c_->Queue(1, 0, 0), 1);
  EXPECT_EQ(c_->QueueEvent(2, 0), 2);
  c_->Play(0, 0, 0);
  EXPECT_FALSE(c_->HasQueued());
  EXPECT_TRUE(c_->IsPlaying());
  c_->Queue(1, 0, 0);
  c_->Play(1, 0, 0);  // a line plays: nothing happens but the queue is dropped
  EXPECT_FALSE(c_->HasQueued());
  EXPECT_NEAR(c_->GetDuration(0, 0, 0), 0.4f, 1e-4f);
  Render(22050 / 2);  // the first stream ends; the second starts after this pass
  EXPECT_TRUE(c_->IsPlaying());
  Render(22050 / 2);
  EXPECT_FALSE(c_->IsPlaying());
  c_->Stop();
  EXPECT_EQ(platform::MixOpenStreams(), 0);
}

TEST_F(CommentaryTest, MissingSpeechDoesNotPlay) {
  std::remove((dir_.Path() + "/Sfx/Comments/Samples/Passes.wav").c_str());
  c_->Play(0, 0, 0);
  EXPECT_FALSE(c_->IsPlaying());
  EXPECT_EQ(platform::MixOpenStreams(), 0);
  EXPECT_EQ(c_->GetDuration(0, 0, 0), 0.0f);
}

// The dominant tone of each 10 ms of the captured output, runs collapsed: 'A' 500, 'B' 1500,
// 'C' 3000 Hz, silence skipped.
std::string Tones(const std::vector<std::int16_t>& out) {
  std::string seen;
  const std::size_t window = 220;
  for (std::size_t at = 0; at + window <= out.size() / 2; at += window) {
    const std::vector<std::int16_t> part(out.begin() + 2 * at, out.begin() + 2 * (at + window));
    if (fixtures::ToneRms(part, 0) < 0.05) continue;
    const double f = fixtures::ToneFrequency(part, 0, 22050);
    const char t = f < 1000 ? 'A' : f < 2200 ? 'B' : 'C';
    if (seen.empty() || seen.back() != t) seen += t;
  }
  return seen;
}

TEST(CommentaryStreams, QueuedLinesAreHeardInOrder) {
  fixtures::TempDir dir;
  WriteSpeech(dir);
  platform::UseManualClock(true);
  platform::MixCaptureOutput(true);
  {
    CGameSoundSystem sound;
    ASSERT_TRUE(sound.Init(1, 0, "miles\\"));
    auto* c = static_cast<CGameCommentary*>(sound.GetCommentary());
    Fill(c);
    EXPECT_EQ(c->Queue(0, 0, 0), 1);  // "Rossi" then "passes"
    EXPECT_EQ(c->Queue(1, 0, 0), 2);  // "is down!"
    EXPECT_EQ(c->Update(), 1);
    int ms = 0;
    while (c->Update() == 1 && ms < 2000) {
      platform::AdvanceClock(10);
      ms += 10;
    }
    // The second line starts only once both streams of the first have ended (0.4 s).
    EXPECT_GE(ms, 400);
    EXPECT_LE(ms, 440);
    EXPECT_TRUE(c->IsPlaying());
    platform::AdvanceClock(400);
    EXPECT_FALSE(c->IsPlaying());
    EXPECT_EQ(c->Update(), 0);
    EXPECT_EQ(Tones(platform::MixTakeOutput()), "ABC");
  }
  platform::MixCaptureOutput(false);
  EXPECT_EQ(platform::LiveThreads(), 0);
  platform::UseManualClock(false);
}

TEST(CommentaryStreams, StopAndPlayAgainstTheMixerThread) {
  fixtures::TempDir dir;
  dir.WriteFile("S/a.wav", WaveBytes({500.0, 22050, 16, 1, 0.003, 0.5, false}));
  dir.WriteFile("S/b.wav", WaveBytes({800.0, 22050, 16, 1, 0.003, 0.5, false}));
  CGameSoundSystem sound;  // the real clock: the mixer thread ends streams while we work
  ASSERT_TRUE(sound.Init(1, 0, "miles\\"));
  auto* c = static_cast<CGameCommentary*>(sound.GetCommentary());
  c->SetSampleDirectory("S");
  c->AddCategory("v");
  c->AddVariable(0, "S\\a.wav", "a");
  c->AddEvent("e");
  c->AddPhrase(0, "S\\b.wav", "b");
  const_cast<stPhrase*>(static_cast<const stPhrase*>(c->GetPhrase(0, 0)))->iCategory = 0;
  for (int i = 0; i < 300; ++i) {
    c->Play(0, 0, 0);
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(3000 + 37 * (i % 100)));
    if (i % 2) c->Stop();
  }
  c->Stop();
  EXPECT_EQ(platform::MixOpenStreams(), 0);
}

}  // namespace
