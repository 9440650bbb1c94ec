// The sound system: quality levels, providers, registered samples, the music stream, the mixer
// timer and master control.
#include <gtest/gtest.h>

#include <vector>

#include "game/sound/sound_sample.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/game/sound/sound_test_support.h"

namespace {

// Runs Init once per quality level. Each system is destroyed at the end of its pass, which lets
// the next one start afresh and leaves Current null after the loop.
TEST(SoundSystemInit, QualityGivesRateAndVoices) {
  platform::MixOnRequest(true);
  const struct {
    int quality, rate, voices;
  } cases[] = {{0, 11025, 4}, {1, 22050, 12}, {2, 44100, 16}, {7, 44100, 16}};
  for (const auto& c : cases) {
    CGameSoundSystem s;
    ASSERT_TRUE(s.Init(c.quality, 1, "miles\\"));
    EXPECT_EQ(MixDriverRate(s.Driver()), c.rate) << c.quality;
    EXPECT_EQ(s.VoiceCount2D(), c.voices);
    EXPECT_EQ(s.VoiceCount3D(), c.voices);
    // Follows the voice count with four to spare: 8, 16, 20 and 20 for the four cases.
    EXPECT_EQ(MixPreference(1), c.voices + 4);
    EXPECT_EQ(MixPreference(11), 0x78000);
    EXPECT_EQ(MixPreference(40), 0x40000);
    // A provider's bit is 1 shifted by its index, so 8 belongs to index 3, the software one named
    // below.
    EXPECT_EQ(s.ProviderBit(), 8);
    EXPECT_STREQ(s.ProviderName(3), "Software Emulation");
    EXPECT_NE(s.GetCommentary(), nullptr);
    EXPECT_EQ(CGameSoundSystem::Current(), &s);
  }
  EXPECT_EQ(CGameSoundSystem::Current(), nullptr);
  platform::MixOnRequest(false);
}

// Quality 1 wants 12 voices and this hardware offers 5, so Init passes it over and opens the
// software provider with the full 12.
TEST(SoundSystemInit, HardwareShortOfVoicesFallsBackToSoftware) {
  platform::MixOnRequest(true);
  platform::MixAddProvider("Hardware Support", 5, -1);
  {
    CGameSoundSystem s;
    ASSERT_TRUE(s.Init(1, 0, "miles\\"));
    EXPECT_STREQ(s.ProviderName(3), "Software Emulation");
    EXPECT_EQ(s.OpenProvider(), platform::MixFindProvider("Software Emulation"));
    EXPECT_EQ(s.VoiceCount3D(), 12);
    EXPECT_EQ(platform::MixSpeakerType(s.OpenProvider()), 0);
  }
  platform::MixResetProviders();
  platform::MixOnRequest(false);
}

// A provider chosen by hand is kept even with fewer voices than the quality asks for, here 5
// instead of 12, while Init would fall back to software.
TEST_F(SoundTest, OtherProvidersKeepTheVoicesTheyHaveAndRoomTypeNeedsEax) {
  platform::MixAddProvider("A3D 2.0", 5, -1);
  platform::MixAddProvider("Creative EAX", 16, -1);  // no environment: not EAX
  // The providers come as a bit set: 2 for A3D and 8 for software. Bit 1 is absent because the EAX
  // provider has no environment.
  EXPECT_EQ(sound_->GetProviders(), 2u | 8u);
  ASSERT_TRUE(sound_->SelectProvider(2));
  EXPECT_EQ(sound_->VoiceCount3D(), 5);
  sound_->SetRoomType(3);
  // Room type 3 is dropped without an error, and the provider keeps its 0.
  EXPECT_EQ(platform::MixRoomType(sound_->OpenProvider()), 0);
  ASSERT_TRUE(sound_->SelectProvider(8));
  EXPECT_EQ(sound_->VoiceCount3D(), 12);  // the first count again
  EXPECT_FALSE(sound_->SelectProvider(1));
  // After a failed selection there is no 3D voice left to lend, so callers must cope with null.
  EXPECT_EQ(sound_->GetFree3DSampleHandle(), nullptr);
}

TEST_F(SoundTest, EaxGetsRoomTypes) {
  // The last argument, 0 instead of -1, gives this provider an environment and makes it count as
  // EAX.
  platform::MixAddProvider("EAX Environment", 16, 0);
  ASSERT_TRUE(sound_->SelectProvider(1));
  EXPECT_TRUE(sound_->EaxOpen());
  // Selecting EAX already sets room type 9, before any call to SetRoomType.
  EXPECT_EQ(platform::MixRoomType(sound_->OpenProvider()), 9);
  sound_->SetRoomType(4);
  EXPECT_EQ(platform::MixRoomType(sound_->OpenProvider()), 4);
  EXPECT_FLOAT_EQ(platform::MixProviderPreference(sound_->OpenProvider(), "EAX effect volume"), 0.5f);
}

TEST_F(SoundTest, FreeHandlesAreFreeOrDone) {
  std::vector<MixVoice*> taken;
  const std::string tone = fixtures::WaveBytes({});
  for (int i = 0; i < 12; ++i) {
    auto* v = static_cast<MixVoice*>(sound_->GetFreeSampleHandle());
    ASSERT_NE(v, nullptr);
    MixSetVoiceData(v, tone.data(), tone.size());
    // A started voice is busy, so the next request must find another one. After twelve rounds
    // every voice of quality 1 is in use and the thirteenth request gets null.
    MixStartVoice(v);
    taken.push_back(v);
  }
  EXPECT_EQ(sound_->GetFreeSampleHandle(), nullptr);
  // Only this voice is done, so the search must return exactly it, wherever it sits in the list.
  MixEndVoice(taken[5]);
  EXPECT_EQ(sound_->GetFreeSampleHandle(), taken[5]);
}

// Sample number 129 still loads and can be deleted but is not counted, so StopAll is tried on
// index 127, the last one registered.
TEST_F(SoundTest, OnlyTheFirst128SamplesRegisterAndStopAllReachesThem) {
  dir_.WriteFile("Beep.wav", fixtures::WaveBytes({}));
  std::vector<CSoundSample*> samples;
  for (int i = 0; i < 129; ++i) {
    samples.push_back(sound_->CreateSample());
    samples.back()->Load("Beep.wav");
  }
  samples[0]->Load("Beep.wav");  // loading again registers nothing more
  EXPECT_EQ(sound_->SampleCount(), 128);
  ASSERT_TRUE(samples[127]->Play(false));
  sound_->StopAll();
  EXPECT_FALSE(samples[127]->IsPlaying());
  // Includes the unregistered sample, whose deletion must not upset the count.
  for (CSoundSample* s : samples) sound_->DeleteSample(s);
  EXPECT_EQ(sound_->SampleCount(), 0);
  // Deleting null is allowed and does nothing harmful.
  sound_->DeleteSample(nullptr);
}

TEST_F(SoundTest, MusicStreamPausesTogglesAndStartsAtRandom) {
  dir_.WriteFile("Music.wav", fixtures::WaveBytes({440.0, 22050, 16, 2, 2.0, 0.5, true}));
  dir_.WriteFile("Empty.wav", fixtures::WaveBytes({440.0, 22050, 16, 2, 0.0, 0.5, true}));
  EXPECT_FALSE(sound_->OpenStream("None.wav"));
  // With no stream open the volume reads as 0.
  EXPECT_EQ(sound_->GetStreamVolume(), 0);
  ASSERT_TRUE(sound_->OpenStream("Music.wav"));
  sound_->SetStreamVolume(90);
  sound_->StartStream(true);
  EXPECT_TRUE(sound_->IsStreamPlaying());
  EXPECT_EQ(sound_->GetStreamVolume(), 90);
  sound_->TogglePauseStream();
  EXPECT_FALSE(sound_->IsStreamPlaying());
  sound_->TogglePauseStream();
  EXPECT_TRUE(sound_->IsStreamPlaying());
  // Five seconds at the driver's 22050 frames a second, against two seconds of music: the stream
  // has wrapped round twice and is in its third pass.
  Render(22050 * 5);
  EXPECT_TRUE(sound_->IsStreamPlaying());  // endless loop
  // Opened over the playing stream, with no CloseStream in between.
  ASSERT_TRUE(sound_->OpenStream("Empty.wav"));
  sound_->StartStreamAtRandom(false);  // a zero length starts at 0
  sound_->SetStreamReverb(0.1f, 0.2f, 0.3f);
  float a = 0, b = 0, c = 0;
  sound_->GetStreamReverb(&a, &b, &c);
  EXPECT_FLOAT_EQ(c, 0.3f);
  sound_->CloseStream();
  EXPECT_FALSE(sound_->IsStreamPlaying());
}

TEST_F(SoundTest, MasterControlFadesAndRestores) {
  sound_->MasterControl(1);
  EXPECT_EQ(MixMasterVolume(sound_->Driver()), 0);
  EXPECT_EQ(MixPreference(42), 8);
  sound_->MasterControl(0);
  EXPECT_EQ(MixMasterVolume(sound_->Driver()), 127);
}

// The manual clock is on before Init, so AdvanceClock alone decides how often the mixer timer
// fires: 50 times in 1000 ms, or every 20 ms.
TEST(SoundTimer, FiftyCallsPerManualSecondAdaptTheMixer) {
  platform::UseManualClock(true);
  platform::MixOnRequest(true);
  {
    CGameSoundSystem s;
    ASSERT_TRUE(s.Init(1, 0, "miles\\"));
    platform::MixForceTimerDelay(0);
    int served = platform::MixServeCount();
    platform::AdvanceClock(1000);
    EXPECT_TRUE(s.Adapted());
    EXPECT_EQ(MixPreference(42), 8);
    EXPECT_EQ(platform::MixServeCount() - served, 1);  // once while the mixer keeps up
    // With a delay of 40 the mixer counts as late, so each of the 50 timer calls serves it, where
    // a delay of 0 needed one. Adapted turns false and the preference goes from 8 to 64.
    platform::MixForceTimerDelay(40);
    served = platform::MixServeCount();
    platform::AdvanceClock(1000);
    EXPECT_EQ(platform::MixServeCount() - served, 50);
    EXPECT_EQ(MixPreference(42), 64);
    EXPECT_FALSE(s.Adapted());
    platform::MixForceTimerDelay(-1);
  }
  // Checked after the block, because the system's destructor has to end its timer thread.
  EXPECT_EQ(platform::LiveThreads(), 0);
  platform::MixOnRequest(false);
  platform::UseManualClock(false);
}

TEST(SoundTimer, CallerTimerNeedsTheLibrary) {
  platform::MixOnRequest(true);
  CGameSoundSystem s;
  // Before Init there is no library to run a timer, so registering fails; the same call succeeds
  // afterwards.
  EXPECT_FALSE(s.RegisterTimer([](void*) {}, 10000, nullptr));
  ASSERT_TRUE(s.Init(0, 0, "miles\\"));
  EXPECT_TRUE(s.RegisterTimer([](void*) {}, 10000, nullptr));
  platform::MixOnRequest(false);
}

}  // namespace
