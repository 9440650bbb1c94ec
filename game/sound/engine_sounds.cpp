// Engine-sound banks cross-faded by rpm for the engine heard from its own view, and the
// positional engine voices of which the eight nearest sound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/sound/sound_sample.h"
#include "game/sound/sound_system.h"
#include "platform/win32/path_resolver.h"

namespace {

bool ValidBank(std::int32_t bank) { return bank >= 0 && bank < CGameSoundSystem::kBanks; }

float F(std::int64_t v) { return static_cast<float>(v); }

// Needs start <= rpm < end, which UpdateEngineRecord checks; each divisor is then above zero in
// the branch that uses it. With 1000, 2000, 3000 and 4000 as the four limits, 1500 gives 0.5, 2500
// gives 1 and 3750 gives 0.25.
float Level(const stEngineRecord& r, std::int64_t rpm) {
  if (rpm < r.uFullRpm) return F(rpm - r.uStartRpm) / F(std::int64_t(r.uFullRpm) - r.uStartRpm);
  if (rpm <= r.uFadeRpm) return 1.0f;
  return 1.0f - F(rpm - r.uFadeRpm) / F(std::int64_t(r.uEndRpm) - r.uFadeRpm);
}

// Float to a whole number, held to the i32 range (a corrupt bank must not overflow).
std::int32_t Whole(float v) {
  // 2147483520 is the largest float below 2 to the 31st. The negated test also catches NaN, which
  // fails every comparison and ends at the lower limit.
  if (!(v > -2147483520.0f)) return v > 0 ? 2147483520 : -2147483520;  // NaN too
  return v < 2147483520.0f ? static_cast<std::int32_t>(v) : 2147483520;
}

// A slot zeroed by UpdateEngineVoices counts as unused.
bool Active(const stEngineVoice& v) { return v.uRpm != 0 || v.fX != 0.0f || v.fY != 0.0f; }

}  // namespace

CGameSoundSample* CGameSoundSystem::EngineVoiceSample(int voice) const {
  return voice >= 0 && voice < kEngineVoices ? voice_samples_[voice] : nullptr;
}

CGameSoundSample* CGameSoundSystem::SoundingSample(int bank, int record) const {
  return ValidBank(bank) && record >= 0 && record < kBankRecords ? sounding_[bank][record] : nullptr;
}

// Returns the number of records read; 0 also stands for a bad bank number, a null name, a bank
// already in use or a file that does not open.
std::int32_t CGameSoundSystem::LoadEngineBank(const char* file, std::int32_t bank) {
  if (!ValidBank(bank) || !file) return 0;
  // The voice samples are made together at the first load, so the first one tells for them all.
  if (!voice_samples_[0])
    for (CGameSoundSample*& s : voice_samples_) s = new CGameSoundSample;
  stEngineRecord* records = banks_[bank];
  // A filled bank is not loaded over, which would lose its samples; ReleaseEngineSamples empties
  // it.
  if (records[0].szSample[0] || records[0].pSample) return 0;
  std::FILE* f = std::fopen(platform::ResolvePath(file).c_str(), "rb");
  if (!f) return 0;
  int count = 0;
  // Stands when no record is marked idle; with several marked, the last one wins.
  idle_record_[bank] = 2;
  std::uint8_t bytes[kEngineRecordFileSize];
  // Reads whole records only, so a cut one at the end of the file is not counted.
  while (count < kBankRecords && std::fread(bytes, sizeof bytes, 1, f) == 1) {
    stEngineRecord& r = records[count];
    r = DecodeEngineRecord(bytes);
    r.pSample = new CGameSoundSample;
    r.pSample->Load(r.szSample);
    if (r.bIdle) idle_record_[bank] = count;
    ++count;
  }
  ++banks_loaded_;
  std::fclose(f);
  return count;
}

void CGameSoundSystem::SilenceCockpitBank(int bank) {
  for (CGameSoundSample*& s : sounding_[bank]) {
    if (!s) continue;
    s->SetVolume(0);
    s->End();
    s = nullptr;
  }
}

// Brings one record in line with the rpm: starts, adjusts or ends its sample. Records with
// overlapping ranges sound together, and their levels make the cross-fade.
void CGameSoundSystem::UpdateEngineRecord(int bank, int index, std::uint32_t rpm, float factor, float reverb) {
  const stEngineRecord& r = banks_[bank][index];
  CGameSoundSample*& sounding = sounding_[bank][index];
  // The end is exclusive, and passing this test guarantees that end minus start below is above
  // zero.
  if (rpm < r.uStartRpm || rpm >= r.uEndRpm || !r.pSample) {
    if (sounding) sounding->End();
    sounding = nullptr;
    return;
  }
  const float level = Level(r, rpm);
  // Master volume 0 silences the engines (the sample multiplies by it again).
  const float loudness = (level * (F(r.iFullVolume) - F(r.iEdgeVolume)) + F(r.iEdgeVolume)) * engine_volume_ * factor;
  // With master 0.5, a loudness of 70 is passed on as 140, and AppliedVolume brings it back to 70.
  const float volume = master_volume_ > 0.0f ? loudness / master_volume_ : 0.0f;
  // Linear over the whole range: 1000 to 4000 rpm, 10000 to 20000 Hz and offset 500 give 15500 Hz
  // at 2500 rpm.
  const float rate = F(rpm - r.uStartRpm) / F(r.uEndRpm - r.uStartRpm) * (F(r.iEndRate) - F(r.iStartRate)) +
                     (F(r.iStartRate) + F(r.iRateOffset));
  if (sounding) {
    if (sounding != r.pSample) {
      sounding->End();
      sounding = r.pSample;
    }
    sounding->SetRate(Whole(rate));
    sounding->SetVolume(Whole(volume));
    sounding->SetReverb(reverb, 0.1f, 0.5f);
    // The sample may have lost its voice or run out since the last update, so it is started again.
    if (!sounding->IsPlaying()) sounding->Play(false);
    return;
  }
  sounding = r.pSample;
  stSampleParams p{};
  p.iLoopCount = 0;
  // With both ends at -1 no loop block is set, and the pan of -1 likewise leaves the voice's pan
  // alone.
  p.iLoopStart = p.iLoopEnd = -1;
  p.iVolume = Whole(volume);
  p.iPan = -1;
  p.iRate = Whole(rate);
  p.fReverbMix = reverb;
  sounding->SetParams(&p);
  sounding->Play(false);
}

// A bank out of range becomes -1, which means no cockpit engine. The bank being left is silenced
// first, since later updates visit only the new one.
bool CGameSoundSystem::UpdateEngine(std::int32_t bank, std::int32_t rpm, float volumeFactor, float reverb) {
  if (!ValidBank(bank)) bank = -1;
  if (bank != cockpit_bank_ && cockpit_bank_ != -1) SilenceCockpitBank(cockpit_bank_);
  cockpit_bank_ = bank;
  if (bank == -1) return true;
  // A negative rpm would turn into a huge unsigned number, so it becomes 0.
  const std::uint32_t r = rpm < 0 ? 0 : static_cast<std::uint32_t>(rpm);
  for (int i = 0; i < kBankRecords; ++i) UpdateEngineRecord(bank, i, r, volumeFactor, reverb);
  return true;
}

bool CGameSoundSystem::SetEngineVoice(std::int32_t voice, std::int32_t bank, std::int32_t rpm, float x, float y, float z,
                                      float vx, float vy, float vz, float reverb, std::int32_t volume) {
  // Only stores the request, which UpdateEngineVoices plays and then clears, so it must be set
  // anew before each update. The bank is checked here because SoundEngineVoice indexes with it
  // unchecked.
  if (voice < 0 || voice >= kEngineVoices || !ValidBank(bank)) return false;
  engine_voices_[voice] = stEngineVoice{bank, static_cast<std::uint32_t>(rpm), x, y, z, vx, vy, vz, reverb, volume};
  return true;
}

// The array must have room for kEngineVoices entries; the used count is returned.
int CGameSoundSystem::SortActiveVoices(int* order) const {
  const float lx = listener_params_.vPosition[0], lz = listener_params_.vPosition[2];
  float distance[kEngineVoices];
  int n = 0;
  for (int i = 0; i < kEngineVoices; ++i) {
    const stEngineVoice& v = engine_voices_[i];
    if (!Active(v)) continue;
    // Distance on the x-z plane; height plays no part. Unused slots get no distance, but they are
    // not in the order either.
    distance[i] = std::sqrt((v.fZ - lz) * (v.fZ - lz) + (v.fX - lx) * (v.fX - lx));
    order[n++] = i;
  }
  // Stable, so voices at equal distance keep their slot order and do not trade places at the
  // cut-off between updates.
  std::stable_sort(order, order + n, [&](int a, int b) { return distance[a] < distance[b]; });
  return n;
}

void CGameSoundSystem::SoundEngineVoice(const stEngineVoice& v, CGameSoundSample* s) {
  // 0 rpm gives 11025 Hz, 7500 gives 23512 and 15000 gives 36000.
  const float rate = static_cast<float>(v.uRpm) / 15000.0f * 24975.0f + 11025.0f;
  if (s->IsPlaying()) {
    s->SetRate(Whole(rate));
    s->SetPosition(v.fX, v.fY, v.fZ);
    s->SetVelocity(v.fVX, v.fVY, v.fVZ);
    s->SetVolume(v.iVolume);
    return;
  }
  // Takes the data of the bank's idle record only if this sample has none yet.
  if (!s->GetData()) s->ShareData(banks_[v.iBank][idle_record_[v.iBank]].pSample);
  stSampleParams p{};
  p.b3D = 1;
  p.iLoopCount = 0;
  p.iLoopStart = p.iLoopEnd = -1;
  p.iVolume = v.iVolume;
  p.iPan = -1;
  p.iRate = Whole(rate);
  p.fReverbMix = v.fReverb;
  // Both parameter sets must be stored before Play, which copies them to the voice.
  s->SetParams(&p);
  const stSample3DParams q{300.0f, 25.0f, 300.0f, 25.0f, {v.fX, v.fY, v.fZ}, {v.fVX, v.fVY, v.fVZ}, {0, 0, 1}, {0, 1, 0}};
  s->Set3DParams(&q);
  s->Play(false);
}

std::int32_t CGameSoundSystem::UpdateEngineVoices() {
  int order[kEngineVoices];
  const int n = SortActiveVoices(order);
  const int heard = std::min(n, 8);
  // Voices that fell out of the nearest eight end before others start, so their mixer voices are
  // free to be taken.
  for (int i = 0; i < kEngineVoices; ++i) {
    CGameSoundSample* s = voice_samples_[i];
    if (!s || !s->GetData() || !s->IsPlaying()) continue;
    if (std::find(order, order + heard, i) == order + heard) s->End();
  }
  for (int k = 0; k < heard; ++k)
    if (voice_samples_[order[k]]) SoundEngineVoice(engine_voices_[order[k]], voice_samples_[order[k]]);
  // Forgets every request; a voice not set again is ended by the next update.
  std::memset(engine_voices_, 0, sizeof engine_voices_);
  return 0;
}

void CGameSoundSystem::SetEngineVolume(float volume) { engine_volume_ = volume; }

void CGameSoundSystem::ReleaseEngineSamples() {
  // A voice sample sharing a bank sample's data holds a reference of its own, so the data outlive
  // this delete.
  for (auto& bank : banks_)
    for (stEngineRecord& r : bank) delete r.pSample;
  for (CGameSoundSample*& s : voice_samples_) {
    delete s;
    s = nullptr;
  }
  std::memset(banks_, 0, sizeof banks_);
  // These pointers are borrowed from the bank records deleted above, so they are cleared and not
  // deleted.
  std::memset(sounding_, 0, sizeof sounding_);
  std::memset(engine_voices_, 0, sizeof engine_voices_);
  std::fill(std::begin(idle_record_), std::end(idle_record_), 2);
  banks_loaded_ = 0;
  cockpit_bank_ = -1;
}

void CGameSoundSystem::ReleaseSamples() {
  // Playback stops before the samples it uses are deleted.
  StopAll();
  ReleaseEngineSamples();
  if (provider_bit_ != -1) SelectProvider(static_cast<std::uint32_t>(provider_bit_));
}
