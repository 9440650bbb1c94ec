// The software mixer: pitch, level, pan law, 3D gain and pan, loops, WAV images and timers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/miles/sound_mixer.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/fixtures/tone_analysis.h"

namespace {

using fixtures::Decibels;
using fixtures::ToneFrequency;
using fixtures::ToneRms;
using fixtures::WaveBytes;
using fixtures::WaveSpec;

constexpr double kPi = 3.14159265358979;

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MixOnRequest(true);
    ASSERT_TRUE(MixStartup());
    driver_ = Open(22050);
    ASSERT_NE(driver_, nullptr);
  }
  void TearDown() override {
    MixShutdown();
    platform::MixOnRequest(false);
    // Providers added by a test would otherwise still be listed in the next one.
    platform::MixResetProviders();
  }
  static MixDriver* Open(std::uint32_t rate) { return MixOpenDriver(MixWaveFormat{1, 2, rate, rate * 4, 4, 16}); }

  // Only a pointer and a size are passed on, so callers keep the image in a named string while the
  // voice plays.
  MixVoice* Voice(const std::string& image) {
    MixVoice* v = MixAllocateVoice(driver_);
    MixInitVoice(v);
    MixSetVoiceData(v, image.data(), image.size());
    return v;
  }
  // Returns interleaved stereo, two samples to a frame. Voices keep their position, so each call
  // carries on where the last one stopped.
  std::vector<std::int16_t> Render(std::size_t frames, MixDriver* d = nullptr) {
    std::vector<std::int16_t> out(frames * 2);
    platform::MixRenderFrames(d ? d : driver_, out.data(), frames);
    return out;
  }

  MixDriver* driver_ = nullptr;
};

// The equal-power gains at a pan value.
double PanGain(int pan, int channel) {
  // Pan 0 is fully left and 127 fully right, and the squares of the two gains add up to 1. The
  // middle value 64 lies slightly right: about 0.703 left and 0.712 right.
  const double a = pan / 127.0 * kPi / 2;
  return channel == 0 ? std::cos(a) : std::sin(a);
}

TEST_F(MixerTest, ToneKeepsPitchLevelAndPanLaw) {
  const std::string tone = WaveBytes({1000.0, 22050, 16, 1, 1.0, 0.5, true});
  MixVoice* v = Voice(tone);
  MixStartVoice(v);
  const auto out = Render(11025);
  EXPECT_NEAR(ToneFrequency(out, 0, 22050), 1000.0, 5.0);
  // A sine's RMS is its amplitude over the square root of 2, here about 0.354. A fresh voice plays
  // at pan 64, hence the gain applied below.
  const double sine_rms = 0.5 / std::sqrt(2.0);
  for (int c : {0, 1}) EXPECT_NEAR(Decibels(ToneRms(out, c), sine_rms * PanGain(64, c)), 0.0, 0.1) << c;
}

TEST_F(MixerTest, RateVolumeAndPanChangeTheTone) {
  const std::string tone = WaveBytes({1000.0, 22050, 16, 1, 1.0, 0.5, false});
  MixVoice* v = Voice(tone);
  MixStartVoice(v);
  const double full = ToneRms(Render(4410), 0);

  // Doubling the rate doubles the pitch but also uses up the tone twice as fast. The four renders
  // take 4410 + 8820 + 4410 + 4410 frames, exactly the 22050 of the one-second tone, so a longer
  // render here would run into silence.
  MixSetVoiceRate(v, 44100);
  EXPECT_NEAR(ToneFrequency(Render(4410), 0, 22050), 2000.0, 10.0);
  MixSetVoiceRate(v, 22050);
  MixSetVoiceVolume(v, 64);
  // 64/127 is about 0.504, or -5.95 dB.
  EXPECT_NEAR(Decibels(ToneRms(Render(4410), 0), full), -5.95, 0.1);
  MixSetVoiceVolume(v, 127);
  // Volume is back at full first, so only pan differs from the reference. The left gain goes from
  // 0.703 to 1, about 3 dB up, and the right is exactly zero.
  MixSetVoicePan(v, 0);
  const auto left_only = Render(4410);
  EXPECT_EQ(ToneRms(left_only, 1), 0.0);
  EXPECT_NEAR(Decibels(ToneRms(left_only, 0), full), Decibels(1.0, PanGain(64, 0)), 0.1);
}

TEST_F(MixerTest, MasterVolumeScalesAndZeroSilences) {
  const std::string tone = WaveBytes({500.0, 22050, 16, 1, 1.0, 0.5, false});
  MixVoice* v = Voice(tone);
  MixStartVoice(v);
  const double full = ToneRms(Render(2205), 0);
  MixSetMasterVolume(driver_, 64);
  EXPECT_NEAR(Decibels(ToneRms(Render(2205), 0), full), -5.95, 0.1);
  MixSetMasterVolume(driver_, 0);
  EXPECT_EQ(ToneRms(Render(2205), 0), 0.0);
  // Values above the range are clamped to 127.
  MixSetMasterVolume(driver_, 300);
  EXPECT_EQ(MixMasterVolume(driver_), 127);
}

TEST_F(MixerTest, ThreeDGainAndPanFollowTheListener) {
  MixProvider* p = platform::MixFindProvider("Software Emulation");
  ASSERT_TRUE(MixOpenProvider(p));
  MixListener* l = MixOpenListener(p);
  MixSetListenerOrientation(l, 0, 0, 1, 0, 1, 0);
  const std::string tone = WaveBytes({700.0, 22050, 16, 1, 1.0, 0.5, false});
  MixVoice* v = MixAllocate3DVoice(p);
  MixSetVoiceData(v, tone.data(), tone.size());
  MixSet3DDistances(v, 100.0f, 10.0f);
  // Endless, so that a silent render can only come from the distance and not from the tone having
  // run out.
  MixSetVoiceLoopCount(v, 0);
  MixStartVoice(v);
  auto level = [&](float x, float z, int channel) {
    MixSet3DPosition(v, x, 0, z);
    return ToneRms(Render(2205), channel);
  };
  const double near = level(0, 5, 0);
  EXPECT_NEAR(Decibels(level(0, 10, 0), near), 0.0, 0.05);  // within the minimum distance
  // Beyond the minimum distance of 10 the gain is minimum over distance: 10/20 halves the level.
  EXPECT_NEAR(Decibels(level(0, 20, 0), near), -6.02, 0.1);  // twice the minimum distance
  EXPECT_EQ(level(0, 150, 0), 0.0);                          // past the maximum
  // Facing +z with y up, -x is on the right.
  EXPECT_GT(level(-5, 0, 1), 10 * level(-5, 0, 0));
  // Turning the listener round puts the same position on the other side.
  MixSetListenerOrientation(l, 0, 0, -1, 0, 1, 0);
  EXPECT_GT(level(-5, 0, 0), 10 * level(-5, 0, 1));
}

TEST_F(MixerTest, ProvidersLimitVoicesAndNeedTheLibrary) {
  // The limit is two voices, so the third allocation after opening fails. The -1 is what the
  // attribute query below gives back.
  platform::MixAddProvider("Hardware Support", 2, -1);
  MixProvider* hw = platform::MixFindProvider("Hardware Support");
  EXPECT_EQ(MixAllocate3DVoice(hw), nullptr);  // not open
  ASSERT_TRUE(MixOpenProvider(hw));
  EXPECT_NE(MixAllocate3DVoice(hw), nullptr);
  EXPECT_NE(MixAllocate3DVoice(hw), nullptr);
  EXPECT_EQ(MixAllocate3DVoice(hw), nullptr);
  EXPECT_EQ(MixProviderAttribute(hw, "EAX environment selection"), -1);
  int cursor = 0;
  const char* name = nullptr;
  std::vector<std::string> names;
  while (MixEnumerateProviders(&cursor, nullptr, &name)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Software Emulation", "Hardware Support"}));
}

TEST_F(MixerTest, LoopCountsAndBlocks) {
  // 100 frames of a constant level: counting the frames that sound counts the passes.
  fixtures::ByteWriter w;
  // A mono 16-bit image at the driver's own rate: 200 data bytes are 100 frames, and each one
  // yields one output frame.
  w.Bytes("RIFF").U32(0).Bytes("WAVE").Bytes("fmt ").U32(16).U16(1).U16(1).U32(22050).U32(44100).U16(2).U16(16);
  w.Bytes("data").U32(200);
  for (int i = 0; i < 100; ++i) w.I16(16000);
  const std::string flat = w.Str();
  // A block_start of -2 means that no loop block is set, because -1 is itself a value under test.
  // Only left samples are counted, and the voice is released so that the next case starts afresh.
  auto sounding = [&](int count, int block_start, int block_end) {
    MixVoice* v = Voice(flat);
    if (block_start != -2) MixSetVoiceLoopBlock(v, block_start, block_end);
    MixSetVoiceLoopCount(v, count);
    MixStartVoice(v);
    const auto out = Render(1000);
    int n = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) n += out[i] != 0;
    MixReleaseVoice(v);
    return n;
  };
  EXPECT_EQ(sounding(1, -2, 0), 100);
  EXPECT_EQ(sounding(3, -2, 0), 300);
  EXPECT_EQ(sounding(0, -2, 0), 1000);    // endless
  // Block offsets are in bytes, so 100 to 160 is frames 50 to 80. The first pass stops at the
  // block's end, 80 frames; the last starts at the block but runs to the end of the data, 50 more.
  // A start of -1 stands for the beginning: 20 + 100.
  EXPECT_EQ(sounding(2, 100, 160), 130);  // frames 0-79, then 50-99 again
  EXPECT_EQ(sounding(2, -1, 40), 120);    // frames 0-19, 0-99
}

TEST_F(MixerTest, StatusesAndPause) {
  const std::string blip = WaveBytes({500.0, 22050, 16, 1, 0.01, 0.5, false});
  MixVoice* v = Voice(blip);
  EXPECT_EQ(MixVoiceStatus(v), MIX_DONE);
  MixStartVoice(v);
  EXPECT_EQ(MixVoiceStatus(v), MIX_PLAYING);
  MixStopVoice(v);
  EXPECT_EQ(MixVoiceStatus(v), MIX_STOPPED);
  EXPECT_EQ(ToneRms(Render(100), 0), 0.0);
  // Resuming goes on from the stopped position. The blip has about 220 frames, so 1000 finish it.
  MixResumeVoice(v);
  Render(1000);
  EXPECT_EQ(MixVoiceStatus(v), MIX_DONE);
  MixStartVoice(v);
  // Unlike stopping, ending makes the voice done at once, and it has no data afterwards.
  MixEndVoice(v);
  EXPECT_EQ(MixVoiceStatus(v), MIX_DONE);
  EXPECT_EQ(platform::MixVoiceData(v), nullptr);
}

TEST_F(MixerTest, WaveFormatsPlayAndOthersAreSilent) {
  struct Case {
    const char* what;
    std::string image;
    bool sounds;
  };
  std::string short_fmt = WaveBytes({500.0, 22050, 16, 1, 0.1, 0.5, false});
  // A PCM fmt chunk needs 16 bytes; 14 leave out the bits per sample, so the voice stays silent.
  short_fmt[fixtures::kWaveFmtSizeAt] = 14;
  std::string lying = WaveBytes({500.0, 22050, 16, 1, 0.1, 0.5, false});
  // About 1700 frames are still there, enough to fill the 1000 rendered below.
  lying.resize(lying.size() - 1000);  // "data" claims more than is there
  fixtures::ByteWriter many;
  many.Bytes("RIFF").U32(0).Bytes("WAVE");
  // Each chunk declares one byte and is followed by a pad byte, since RIFF chunks start at even
  // offsets. A parser that skips the padding loses its place before it reaches fmt.
  for (int i = 0; i < 150; ++i) many.Bytes("junk").U32(1).U8(0).U8(0);
  // Drops the 12-byte RIFF header, which many already has.
  many.Bytes(WaveBytes({500.0, 22050, 16, 1, 0.1, 0.5, false}).substr(12));
  const Case cases[] = {
      {"8-bit stereo", WaveBytes({500.0, 22050, 8, 2, 0.1, 0.5, true}), true},
      {"16-bit stereo", WaveBytes({500.0, 11025, 16, 2, 0.1, 0.5, true}), true},
      {"lying data size", lying, true},
      {"many padded chunks", many.Str(), true},
      {"short fmt", short_fmt, false},
      {"not a wave", std::string(400, 'x'), false},
      {"cut header", WaveBytes({}).substr(0, 30), false},
  };
  for (const Case& c : cases) {
    MixVoice* v = Voice(c.image);
    MixStartVoice(v);
    EXPECT_EQ(ToneRms(Render(1000), 0) > 0.01, c.sounds) << c.what;
    MixReleaseVoice(v);
  }
}

TEST_F(MixerTest, DriverServesItsChannelsAndRefusesOtherFormats) {
  // The channel count is read when a driver is opened, so it is set before Open. It is put back at
  // the end because TearDown does not reset preferences.
  MixSetPreference(1, 3);
  MixDriver* d = Open(44100);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MixDriverRate(d), 44100);
  for (int i = 0; i < 3; ++i) EXPECT_NE(MixAllocateVoice(d), nullptr);
  EXPECT_EQ(MixAllocateVoice(d), nullptr);
  EXPECT_EQ(MixOpenDriver(MixWaveFormat{1, 2, 32000, 128000, 4, 16}), nullptr);
  EXPECT_EQ(MixOpenDriver(MixWaveFormat{1, 1, 22050, 44100, 2, 16}), nullptr);
  MixSetPreference(1, 0);
}

TEST(MixerLibrary, LockedMemoryKnowsItsSize) {
  void* p = MixAllocLocked(1234);
  EXPECT_EQ(MixLockedSize(p), 1234u);
  int stack = 0;
  EXPECT_EQ(MixLockedSize(&stack), 0u);
  MixFreeLocked(p);
  // A freed block and an address that was never allocated both report 0.
  EXPECT_EQ(MixLockedSize(p), 0u);
  MixFreeLocked(&stack);  // not ours: ignored
}

int g_ticks = 0;
void Tick(void*) { ++g_ticks; }

TEST(MixerTimers, RunOnTheManualClockAndNeedTheLibrary) {
  EXPECT_EQ(MixRegisterTimer(Tick), -1);  // before start-up
  platform::UseManualClock(true);
  ASSERT_TRUE(MixStartup());
  MixTimer t = MixRegisterTimer(Tick);
  ASSERT_GE(t, 0);
  // The period is in microseconds: 20000 is 20 ms, so 1000 ms of clock time give 50 ticks.
  MixSetTimerPeriod(t, 20000);
  g_ticks = 0;
  MixStartTimer(t);
  platform::AdvanceClock(1000);
  EXPECT_EQ(g_ticks, 50);
  // A released timer must stay silent, so the second advance leaves the count at 50.
  MixReleaseTimer(t);
  platform::AdvanceClock(1000);
  EXPECT_EQ(g_ticks, 50);
  MixShutdown();
  EXPECT_EQ(platform::LiveThreads(), 0);
  platform::UseManualClock(false);
}

}  // namespace
