// Sound samples: loading, sharing, 2D and 3D play, the voices they borrow, parameters.
#include <gtest/gtest.h>

#include "game/sound/sound_sample.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/game/sound/sound_test_support.h"

namespace {

// Adds one wave file and a ready-made sample to the sound system. At 22050 frames a second its
// half second is 11025 frames, the number behind the Render calls below.
class SampleTest : public SoundTest {
 protected:
  void SetUp() override {
    // Has to run first, since it creates the sound_ used two lines down.
    SoundTest::SetUp();
    dir_.WriteFile("Sfx/Effects/Horn.wav", fixtures::WaveBytes({600.0, 22050, 16, 1, 0.5, 0.5, true}));
    sound_->SetSampleDirectory("Sfx\\Effects\\");
  }
  // Gives back a loaded sample with its parameters set but not yet playing; the caller must hand
  // it to DeleteSample. The name differs in case from the file on disk, so loading must ignore
  // case.
  CGameSoundSample* Loaded(bool three_d = false, int volume = -1) {
    auto* s = static_cast<CGameSoundSample*>(sound_->CreateSample());
    EXPECT_NE(s->Load("HORN.wav"), nullptr);
    stSampleParams p{};
    p.b3D = three_d;
    p.iLoopCount = -1;
    p.iLoopStart = p.iLoopEnd = -1;
    p.iVolume = volume;
    p.iPan = p.iRate = -1;
    s->SetParams(&p);
    const stSample3DParams q{100, 10, 100, 10, {0, 0, 5}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    s->Set3DParams(&q);
    return s;
  }
};

TEST_F(SampleTest, MissingFileLeavesAnEmptySample) {
  CSoundSample* s = sound_->CreateSample();
  EXPECT_EQ(s->Load("None.wav"), nullptr);
  EXPECT_EQ(s->GetData(), nullptr);
  EXPECT_EQ(sound_->SampleCount(), 0);
  s->Play(false);  // a silent voice at most
  Render(100);
  EXPECT_FALSE(s->IsPlaying());
  sound_->DeleteSample(s);
}

TEST_F(SampleTest, TwoDReplayNeedsRestart) {
  CGameSoundSample* s = Loaded();
  ASSERT_TRUE(s->Play(false));
  Render(5000);
  EXPECT_FALSE(s->Play(false));
  // 5000 of 11025 frames are gone, so without a restart the next 10000 would run past the end.
  // From the beginning they leave 1025, which the 2000 after them use up.
  ASSERT_TRUE(s->Play(true));  // from the beginning: the full half second still to come
  Render(10000);
  EXPECT_TRUE(s->IsPlaying());
  Render(2000);
  EXPECT_FALSE(s->IsPlaying());
  sound_->DeleteSample(s);
}

TEST_F(SampleTest, ThreeDSampleIsNotRestartedAndFacesTheListener) {
  CGameSoundSample* s = Loaded(true);
  stListenerParams l{};
  l.vPosition[0] = 2;
  l.vPosition[2] = 1;
  l.vFront[2] = 1;
  l.vUp[1] = 1;
  sound_->SetListener(&l);
  ASSERT_TRUE(s->Play(false));
  MixVoice* v = s->Voice3D();
  // Unlike a 2D sample, a playing 3D one refuses even a restart and keeps its voice.
  EXPECT_FALSE(s->Play(true));
  EXPECT_EQ(s->Voice3D(), v);
  s->SetPosition(7, 1, 9);
  float at[3];
  platform::MixVoicePosition(v, at);
  // The listener stands at x 2, z 1, yet the voice gets 7 and 9 unchanged: positions are absolute.
  EXPECT_EQ(at[0], 7);
  EXPECT_EQ(at[2], 9);
  s->End();
  // End clears the voice's user, so that the voice no longer points back to the sample.
  EXPECT_EQ(MixVoiceUser(v), nullptr);
  EXPECT_TRUE(s->Play(false));
  sound_->DeleteSample(s);
}

TEST_F(SampleTest, VolumeRulesAndLoopsLeftAlone) {
  sound_->SetMasterVolume(0.5f);
  CGameSoundSample* s = Loaded(false, -1);
  ASSERT_TRUE(s->Play(false));
  EXPECT_EQ(platform::MixVoiceVolume(s->Voice2D()), 63);  // 127 x 0.5
  EXPECT_EQ(platform::MixVoiceLoopCount(s->Voice2D()), 1);  // as initialised
  s->SetVolume(100);
  EXPECT_EQ(platform::MixVoiceVolume(s->Voice2D()), 50);
  s->SetVolume(1000);
  // 1000 x 0.5 is 500, held at the top value of 127.
  EXPECT_EQ(platform::MixVoiceVolume(s->Voice2D()), 127);
  sound_->SetMasterVolume(0.0f);
  s->SetVolume(100);
  EXPECT_EQ(platform::MixVoiceVolume(s->Voice2D()), 0);
  s->SetRate(11025);
  EXPECT_EQ(s->GetRate(), 11025);
  sound_->DeleteSample(s);
}

TEST_F(SampleTest, AVoiceTakenOverIsLeftToItsNewSample) {
  CGameSoundSample* a = Loaded();
  CGameSoundSample* b = Loaded();
  ASSERT_TRUE(a->Play(false));
  MixVoice* v = a->Voice2D();
  // Ended behind the back of a, which has not called End itself.
  MixEndVoice(v);  // a finished; its voice is free again
  // Each End and Play may borrow another voice. Twelve tries match the twelve 2D voices of quality
  // 1.
  for (int i = 0; i < 12 && b->Voice2D() != v; ++i) {
    b->End();
    ASSERT_TRUE(b->Play(true));
  }
  ASSERT_EQ(b->Voice2D(), v);
  // None of these three calls may touch the voice now: it would drop to volume 1 or fall silent
  // under b.
  a->SetVolume(1);
  a->Stop();
  a->End();
  EXPECT_TRUE(b->IsPlaying());
  EXPECT_EQ(platform::MixVoiceVolume(v), 127);
  EXPECT_FALSE(a->IsPlaying());
  sound_->DeleteSample(a);
  sound_->DeleteSample(b);
}

TEST_F(SampleTest, SharedDataOutliveTheirOwner) {
  CGameSoundSample* owner = Loaded();
  CGameSoundSample* copy = static_cast<CGameSoundSample*>(sound_->CreateSample());
  copy->ShareData(owner);
  copy->ShareData(owner);  // registered once however often it shares
  EXPECT_EQ(sound_->SampleCount(), 2);
  EXPECT_TRUE(copy->Shared());
  EXPECT_EQ(copy->GetData(), owner->GetData());
  EXPECT_EQ(copy->GetDataAgain(), owner->GetData());
  // The owner goes first on purpose; the data must last until the copy is deleted too.
  sound_->DeleteSample(owner);
  ASSERT_TRUE(copy->Play(false));
  Render(4000);  // reads the shared data: the sanitizers see any use after free
  EXPECT_TRUE(copy->IsPlaying());
  sound_->DeleteSample(copy);
  EXPECT_EQ(sound_->SampleCount(), 0);
}

TEST_F(SampleTest, PausedSampleResumesAndEnds) {
  CGameSoundSample* s = Loaded();
  ASSERT_TRUE(s->Play(false));
  s->Stop();
  EXPECT_FALSE(s->IsPlaying());
  s->Resume();
  EXPECT_TRUE(s->IsPlaying());
  s->Stop();
  // Fetched before End, so the voice can still be examined once the sample has let it go.
  MixVoice* v = s->Voice2D();
  s->End();  // a paused voice is given back too
  EXPECT_EQ(MixVoiceStatus(v), MIX_DONE);
  sound_->DeleteSample(s);
}

TEST_F(SampleTest, ProviderChangeForgetsVoices) {
  CGameSoundSample* s = Loaded(true);
  ASSERT_TRUE(s->Play(false));
  // Selecting a provider takes the old voices away, so the sample must drop its pointer and borrow
  // a new voice on the next Play.
  ASSERT_TRUE(sound_->SelectProvider(8));
  EXPECT_EQ(s->Voice3D(), nullptr);
  EXPECT_TRUE(s->Play(false));
  sound_->DeleteSample(s);
}

}  // namespace
