// Engine-sound banks: the ".eng" records, the rpm cross-fade and the positional engine voices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "game/sound/engine_bank.h"
#include "game/sound/sound_sample.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/game/sound/sound_test_support.h"

namespace {

using fixtures::EngineRecordSpec;

// The volume climbs from 20 at start to 100 at full, holds until fade and sinks back to 20 at end.
// The rate instead runs evenly from 11025 at start to 22050 at end. The four rpm values must
// therefore rise in this order.
EngineRecordSpec Window(const char* sample, std::uint32_t start, std::uint32_t full, std::uint32_t fade,
                        std::uint32_t end, bool idle = false) {
  EngineRecordSpec r;
  r.sample = sample;
  r.start_rpm = start;
  r.full_rpm = full;
  r.fade_rpm = fade;
  r.end_rpm = end;
  r.start_rate = 11025;
  r.end_rate = 22050;
  r.edge_volume = 20;
  r.full_volume = 100;
  r.idle = idle;
  return r;
}

class EngineTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    const std::string hum = fixtures::WaveBytes({300.0, 22050, 16, 1, 0.5, 0.5, false});
    for (const char* n : {"Low.wav", "Mid.wav", "High.wav", "Top.wav"}) dir_.WriteFile(std::string("Sfx/Engines/") + n, hum);
    // Neighbouring windows of bank 0 overlap at 5000 to 6000 and at 8000 to 9000, where one record
    // fades out as the next fades in. None of its records is marked idle.
    dir_.WriteFile("Sfx/Engines/A.eng", fixtures::EngineBankBytes({Window("Low.wav", 1000, 2000, 5000, 6000),
                                                                  Window("Mid.wav", 5000, 6000, 8000, 9000),
                                                                  Window("High.wav", 8000, 9000, 12000, 13000)}));
    dir_.WriteFile("Sfx/Engines/B.eng", fixtures::EngineBankBytes({Window("Low.wav", 0, 1000, 9000, 10000),
                                                                  Window("Top.wav", 0, 1000, 9000, 10000, true)}));
    // The records hold bare file names, so the folder must be set before the banks are loaded.
    sound_->SetSampleDirectory("Sfx\\Engines\\");
    ASSERT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\A.eng", 0), 3);
    ASSERT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\b.ENG", 1), 2);
  }
  // Gives -1 when the record does not sound, which keeps silence apart from a voice that plays at
  // volume 0.
  int Volume(int bank, int record) {
    CGameSoundSample* s = sound_->SoundingSample(bank, record);
    return s && s->IsPlaying() ? platform::MixVoiceVolume(s->Voice2D()) : -1;
  }
};

TEST(EngineRecord, DecodesTheDocumentedOffsets) {
  std::uint8_t b[80];
  for (int i = 0; i < 80; ++i) b[i] = static_cast<std::uint8_t>(0x41 + i % 26);  // a name with no terminator
  const std::uint8_t values[] = {0xE8, 0x03, 0, 0,   0xD0, 0x07, 0, 0,   0x88, 0x13, 0, 0,   0x70, 0x17, 0, 0,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 20, 0, 0, 0, 100, 0, 0, 0, 1};
  // The name takes the first 40 bytes and the numbers follow, low byte first: E8 03 is 1000. The
  // 37 bytes copied end at offset 76, so the last three bytes of the record remain letters.
  std::memcpy(b + 40, values, sizeof values);
  const stEngineRecord r = DecodeEngineRecord(b);
  // The name has no zero in its 40 bytes, so decoding must cut it to 31 characters and end it
  // itself.
  EXPECT_EQ(std::strlen(r.szSample), 31u);
  EXPECT_EQ(r.uStartRpm, 1000u);
  EXPECT_EQ(r.uFullRpm, 2000u);
  EXPECT_EQ(r.uFadeRpm, 5000u);
  EXPECT_EQ(r.uEndRpm, 6000u);
  EXPECT_EQ(r.iRateOffset, -1);
  EXPECT_EQ(r.iStartRate, 11025);
  EXPECT_EQ(r.iEndRate, 22050);
  EXPECT_EQ(r.iEdgeVolume, 20);
  EXPECT_EQ(r.iFullVolume, 100);
  // Only the byte at offset 76 may count here, since letters follow it.
  EXPECT_EQ(r.bIdle, 1);
  EXPECT_EQ(r.pSample, nullptr);
}

TEST_F(EngineTest, BanksLoadOnceWithTheirIdleRecord) {
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\A.eng", 0), 0);  // filled already
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\None.eng", 2), 0);
  // Banks are numbered 0 to 7, so 8 and -1 lie just outside.
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\A.eng", 8), 0);
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\A.eng", -1), 0);
  // With no record marked idle, the last one of the bank serves.
  EXPECT_EQ(sound_->IdleRecord(0), 2);
  EXPECT_EQ(sound_->IdleRecord(1), 1);
  EXPECT_STREQ(sound_->EngineRecord(0, 1).szSample, "Mid.wav");
  EXPECT_NE(sound_->EngineRecord(0, 1).pSample->GetData(), nullptr);
}

TEST_F(EngineTest, RpmCrossFadesVolumeAndRate) {
  ASSERT_TRUE(sound_->UpdateEngine(0, 1500, 1.0f, 0.1f));
  // 1500 is halfway from 1000 to 2000: 20 + 80 * 0.5 = 60.
  EXPECT_EQ(Volume(0, 0), 60);
  // 1500 is a tenth of the way from 1000 to 6000: 11025 + 11025 * 0.1 = 12127.5, and the fraction
  // is dropped.
  EXPECT_EQ(sound_->SoundingSample(0, 0)->GetRate(), 12127);  // 12127.5 Hz
  EXPECT_EQ(Volume(0, 1), -1);
  sound_->UpdateEngine(0, 5500, 1.0f, 0.1f);  // two windows overlap
  // At 5500 the low record is halfway down and the middle one halfway up, so both stand at 60.
  EXPECT_EQ(Volume(0, 0), 60);
  EXPECT_EQ(Volume(0, 1), 60);
  sound_->UpdateEngine(0, 6000, 1.0f, 0.1f);  // the end is exclusive
  EXPECT_EQ(sound_->SoundingSample(0, 0), nullptr);
  EXPECT_EQ(Volume(0, 1), 100);
  sound_->SetEngineVolume(0.5f);
  sound_->UpdateEngine(0, 7000, 0.5f, 0.1f);
  // The engine volume and the volume of the call multiply: 100 * 0.5 * 0.5 = 25.
  EXPECT_EQ(Volume(0, 1), 25);
}

TEST_F(EngineTest, MasterVolumeIsUndoneAndZeroSilences) {
  sound_->SetMasterVolume(0.5f);
  sound_->UpdateEngine(0, 1500, 1.0f, 0.1f);
  // Half the master volume leaves the voice at the same 60 as full master volume. A master volume
  // of zero cannot be made up for, so below the voice goes on playing at 0.
  EXPECT_EQ(Volume(0, 0), 60);
  sound_->SetMasterVolume(0.0f);
  sound_->UpdateEngine(0, 1500, 1.0f, 0.1f);
  EXPECT_EQ(Volume(0, 0), 0);
}

TEST_F(EngineTest, SwitchingTheCockpitBankSilencesTheOldOne) {
  sound_->UpdateEngine(0, 5500, 1.0f, 0.1f);
  // Kept from before the switch, because SoundingSample gives null afterwards and could not show
  // that the sample was really stopped.
  CGameSoundSample* old = sound_->SoundingSample(0, 0);
  sound_->UpdateEngine(1, 5500, 1.0f, 0.1f);
  EXPECT_EQ(sound_->SoundingSample(0, 0), nullptr);
  EXPECT_EQ(sound_->SoundingSample(0, 1), nullptr);
  EXPECT_FALSE(old->IsPlaying());
  EXPECT_EQ(Volume(1, 0), 100);
  // Bank -1 selects no bank and so silences the one that was sounding.
  sound_->UpdateEngine(-1, -1, 1.0f, 0.1f);
  EXPECT_EQ(sound_->SoundingSample(1, 0), nullptr);
  EXPECT_TRUE(sound_->UpdateEngine(9, 1000, 1.0f, 0.1f));  // no such bank: nothing sounds
}

// Seen from the listener at x 10, z 10, the voices are 2, 4, 6, 8, 50, 10, 12, 14 and 1 units away
// on the ground. If height counted, voice 8 would be over 500 away and drop out in place of voice
// 4.
TEST_F(EngineTest, EightNearestVoicesSoundByHorizontalDistance) {
  stListenerParams l{};
  l.vPosition[0] = 10;
  l.vPosition[2] = 10;
  sound_->SetListener(&l);
  // Voice 8 is nearest on the ground plane although far above; voice 4 is the farthest.
  const float spots[9][3] = {{12, 0, 10}, {14, 0, 10}, {16, 0, 10}, {18, 0, 10}, {60, 0, 10},
                             {20, 0, 10}, {22, 0, 10}, {24, 0, 10}, {10, 500, 11}};
  // A setting lasts for one update only, so the voices must be set again before each
  // UpdateEngineVoices.
  auto set_all = [&] {
    for (int i = 0; i < 9; ++i)
      sound_->SetEngineVoice(i, 1, 3000, spots[i][0], spots[i][1], spots[i][2], 0, 0, 0, 0.1f, 90);
  };
  set_all();
  // Voice 64 and, below, bank 8 are each one past the last valid index.
  EXPECT_FALSE(sound_->SetEngineVoice(64, 1, 3000, 1, 1, 1, 0, 0, 0, 0, 90));
  EXPECT_FALSE(sound_->SetEngineVoice(3, 8, 3000, 1, 1, 1, 0, 0, 0, 0, 90));
  EXPECT_EQ(sound_->UpdateEngineVoices(), 0);
  std::set<int> heard;
  for (int i = 0; i < 9; ++i)
    if (sound_->EngineVoiceSample(i)->IsPlaying()) heard.insert(i);
  EXPECT_EQ(heard, (std::set<int>{0, 1, 2, 3, 5, 6, 7, 8}));
  // The voices share the idle record's data (bank 1: record 1).
  EXPECT_EQ(sound_->EngineVoiceSample(0)->GetData(), sound_->EngineRecord(1, 1).pSample->GetData());
  // A voice not set again, and one at rpm 0 at the origin, are silent at the next update.
  set_all();
  sound_->SetEngineVoice(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 90);
  sound_->SetEngineVoice(3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 90);
  sound_->UpdateEngineVoices();
  EXPECT_FALSE(sound_->EngineVoiceSample(0)->IsPlaying());
  // With voices 0 and 3 out, seven are left for eight places, so even the farthest one sounds.
  EXPECT_TRUE(sound_->EngineVoiceSample(4)->IsPlaying());
  // Nothing was set since the last update, so every voice falls silent.
  sound_->UpdateEngineVoices();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(sound_->EngineVoiceSample(i)->IsPlaying()) << i;
}

TEST_F(EngineTest, VoiceRateFollowsRpm) {
  sound_->SetEngineVoice(5, 0, 7500, 3, 0, 3, 0, 0, 0, 0.1f, 100);
  sound_->UpdateEngineVoices();
  // Both results fit 11025 + 24975 * rpm / 15000: half of 24975 is 12487.5, which gives 23512.5,
  // and 15000 rpm gives 36000. The end rate of 22050 in the records does not limit a voice.
  EXPECT_EQ(sound_->EngineVoiceSample(5)->GetRate(), 23512);  // 23512.5 Hz
  sound_->SetEngineVoice(5, 0, 15000, 3, 0, 3, 0, 0, 0, 0.1f, 100);
  sound_->UpdateEngineVoices();
  EXPECT_EQ(sound_->EngineVoiceSample(5)->GetRate(), 36000);
}

TEST_F(EngineTest, ReleaseEmptiesEveryBank) {
  sound_->UpdateEngine(0, 1500, 1.0f, 0.1f);
  sound_->SetEngineVoice(1, 1, 3000, 5, 0, 5, 0, 0, 0, 0, 90);
  sound_->UpdateEngineVoices();
  // Releases while a cockpit record and a positional voice are both in use, so neither may keep a
  // pointer to a freed sample.
  sound_->ReleaseSamples();
  EXPECT_EQ(sound_->EngineRecord(0, 0).pSample, nullptr);
  EXPECT_EQ(sound_->EngineVoiceSample(1), nullptr);
  EXPECT_EQ(sound_->SoundingSample(0, 0), nullptr);
  EXPECT_EQ(sound_->ProviderBit(), 8);
  // Loading into a filled bank gives 0, so 3 shows that bank 0 was really emptied.
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\A.eng", 0), 3);
}

TEST_F(EngineTest, CutBanksKeepTheirWholeRecords) {
  const std::string bytes = fixtures::EngineBankBytes(
      {Window("Low.wav", 1, 2, 3, 4), Window("Mid.wav", 1, 2, 3, 4), Window("High.wav", 1, 2, 3, 4, true)});
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    dir_.WriteFile("Sfx/Engines/Cut.eng", bytes.substr(0, n));
    // Without this the second load would be refused, as bank 3 would be filled already.
    sound_->ReleaseSamples();
    // Only whole 80-byte records count: 79 bytes give 0, 80 give 1, 239 give 2 and 240 give 3.
    EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\Cut.eng", 3), static_cast<int>(n / 80)) << n;
  }
  std::string many;
  for (int i = 0; i < 30; ++i) many += bytes.substr(0, 80);
  dir_.WriteFile("Sfx/Engines/Many.eng", many);
  // A bank holds at most 24 records, so the last 6 of the 30 are left out.
  EXPECT_EQ(sound_->LoadEngineBank("Sfx\\Engines\\Many.eng", 4), 24);
}

}  // namespace
