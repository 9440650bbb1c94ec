// Streams from files, their end callbacks, and the null output mixing with the game's clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/miles/sound_mixer.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/tone_analysis.h"

namespace {

using fixtures::WaveBytes;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Chosen before start-up so that the mix advances only when Render asks for frames, which
    // makes the frame counts in these tests exact.
    platform::MixOnRequest(true);
    MixStartup();
    driver_ = MixOpenDriver(MixWaveFormat{1, 2, 22050, 88200, 4, 16});
    dir_.WriteFile("Music/Tone.wav", WaveBytes({800.0, 22050, 16, 2, 0.5, 0.5, true}));
    dir_.WriteFile("Short.wav", WaveBytes({400.0, 11025, 16, 1, 0.1, 0.5, false}));
    calls_ = 0;
  }
  void TearDown() override {
    MixShutdown();
    platform::MixOnRequest(false);
  }
  void Render(std::size_t frames) { platform::MixRenderFrames(driver_, nullptr, frames); }

  fixtures::TempDir dir_;
  MixDriver* driver_ = nullptr;
  // Static because the end callbacks are lambdas without captures and cannot reach the fixture
  // object. SetUp resets the count, which would otherwise carry over between tests.
  static int calls_;
  static MixStream* chained_;
};
int StreamTest::calls_ = 0;
MixStream* StreamTest::chained_ = nullptr;

TEST_F(StreamTest, ReportsLengthRateAndPosition) {
  // The file was written as Music/Tone.wav, so the lookup has to accept backslashes and ignore
  // case.
  MixStream* s = MixOpenStream(driver_, "MUSIC\\tone.WAV", 128000);
  ASSERT_NE(s, nullptr);
  long rate = 0, length = 0, total = 0, now = 0;
  MixStreamInfo(s, &rate, &length);
  // Rate and length are in bytes, 4 to a frame: 44100 bytes at 88200 per second make the 500 ms
  // expected below.
  EXPECT_EQ(rate, 22050 * 4);
  EXPECT_EQ(length, 11025 * 4);
  MixStreamMs(s, &total, &now);
  EXPECT_EQ(total, 500);
  MixStartStream(s);
  EXPECT_EQ(MixStreamStatus(s), MIX_PLAYING);
  MixSetStreamPositionMs(s, 200);
  MixStreamMs(s, &total, &now);
  EXPECT_EQ(now, 200);
  MixPauseStream(s, true);
  EXPECT_EQ(MixStreamStatus(s), MIX_STOPPED);
  MixPauseStream(s, false);
  // From 200 ms, 300 ms are left, or 6615 frames, so this render runs well past the end.
  Render(22050);
  EXPECT_EQ(MixStreamStatus(s), MIX_DONE);
  EXPECT_EQ(MixOpenStream(driver_, "Missing.wav", 128000), nullptr);
  MixCloseStream(s);
  EXPECT_EQ(platform::MixOpenStreams(), 0);
}

TEST_F(StreamTest, EndCallbackRunsOnceAndMayCallBackIn) {
  MixStream* first = MixOpenStream(driver_, "Short.wav", 0);
  chained_ = MixOpenStream(driver_, "Music\\Tone.wav", 0);
  MixSetStreamEndCallback(first, [](MixStream* s) {
    ++calls_;
    MixStartStream(chained_);  // back into the mixer from the callback
    MixCloseStream(s);         // and closing its own stream
  });
  MixStartStream(first);
  Render(2000);
  EXPECT_EQ(calls_, 0);
  // Short.wav lasts 0.1 s, which is 2205 frames at the driver's rate whatever its own rate. The
  // end therefore falls between 2000 and 3000 frames.
  Render(1000);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(MixStreamStatus(chained_), MIX_PLAYING);
  Render(22050);
  EXPECT_EQ(calls_, 1);
  // The chained stream has finished by now but stays open until it is closed; the first was closed
  // by its callback.
  EXPECT_EQ(platform::MixOpenStreams(), 1);
}

TEST_F(StreamTest, ClosedStreamNeverCallsBackAndLoopsDoNotEnd) {
  MixStream* s = MixOpenStream(driver_, "Short.wav", 0);
  MixSetStreamEndCallback(s, [](MixStream*) { ++calls_; });
  MixStartStream(s);
  Render(100);
  MixCloseStream(s);
  Render(5000);
  EXPECT_EQ(calls_, 0);
  MixStream* looped = MixOpenStream(driver_, "Short.wav", 0);
  MixSetStreamEndCallback(looped, [](MixStream*) { ++calls_; });
  // Zero means endless; the render below covers ten passes of 2205 frames.
  MixSetStreamLoopCount(looped, 0);
  MixStartStream(looped);
  Render(22050);
  EXPECT_EQ(MixStreamStatus(looped), MIX_PLAYING);
  EXPECT_EQ(calls_, 0);
}

TEST(NullOutput, MixesWithTheManualClockAndKeepsTheResult) {
  fixtures::TempDir dir;
  dir.WriteFile("Tone.wav", WaveBytes({1000.0, 22050, 16, 1, 2.0, 0.5, false}));
  platform::UseManualClock(true);
  platform::MixOnRequest(false);
  platform::MixCaptureOutput(true);
  MixStartup();
  MixDriver* d = MixOpenDriver(MixWaveFormat{1, 2, 22050, 88200, 4, 16});
  MixStream* s = MixOpenStream(d, "Tone.wav", 0);
  MixStartStream(s);
  // One second gives 22050 stereo frames, so 44100 samples. The tolerance of 1.1% allows for about
  // 11 ms of mixing not yet done.
  platform::AdvanceClock(1000);
  const std::vector<std::int16_t> out = platform::MixTakeOutput();
  EXPECT_NEAR(static_cast<double>(out.size()), 2 * 22050.0, 2 * 22050 * 0.011);
  EXPECT_NEAR(fixtures::ToneFrequency(out, 0, 22050), 1000.0, 5.0);
  // The library is shut down while the manual clock is still in use, and no thread may be left
  // before the clock is switched back.
  MixShutdown();
  platform::MixCaptureOutput(false);
  EXPECT_EQ(platform::LiveThreads(), 0);
  platform::UseManualClock(false);
}

}  // namespace
