/*
 * Ties a block of audio data to a mixer voice borrowed from the current sound system. Load or
 * ShareData supplies the data, the parameter setters store settings, and Play takes a 2D or 3D
 * voice, copies the settings to it and writes this sample into the voice's user field. That field
 * decides ownership: a voice can pass to another sample, so later calls touch it only while it
 * still names this one. Data may be let go only after End has stopped the voice reading them.
 */
#include "game/sound/sound_sample.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "game/sound/sound_system.h"
#include "platform/win32/path_resolver.h"

namespace {

// Without a sound system the volume passes unscaled.
float Master() {
  CGameSoundSystem* s = CGameSoundSystem::Current();
  return s ? s->GetMasterVolume() : 1.0f;
}

// Gathers the whole file first, so the locked block can be made in its exact size; Play later asks
// the mixer for that size. The last sample holding the pointer frees the block.
std::shared_ptr<void> ReadLocked(const std::string& path) {
  std::FILE* f = std::fopen(platform::ResolvePath(path).c_str(), "rb");
  if (!f) return nullptr;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool failed = std::ferror(f) != 0;  // a folder opens but does not read
  std::fclose(f);
  if (failed) return nullptr;
  void* block = MixAllocLocked(bytes.size());
  if (!block) return nullptr;
  std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(block));
  return std::shared_ptr<void>(block, MixFreeLocked);
}

}  // namespace

int AppliedVolume(int volume, float master) {
  const float v = static_cast<float>(volume) * master;
  if (!(v > 0.0f)) return 0;
  return v >= 127.0f ? 127 : static_cast<int>(v);
}

// -1 means not set: Play leaves loop, pan and rate as the voice has them, and takes the volume as
// 127.
CGameSoundSample::CGameSoundSample() {
  params_.iLoopStart = params_.iLoopEnd = -1;
  params_.iVolume = params_.iPan = params_.iRate = -1;
  params_.iLoopCount = -1;
}

CGameSoundSample::~CGameSoundSample() {
  End();
  if (CGameSoundSystem* s = CGameSoundSystem::Current()) s->RemoveSample(this);
  LetDataGo();
}

void CGameSoundSample::LetDataGo() {
  // Frees the block only if no other sample shares it.
  hold_.reset();
  data_ = nullptr;
  shared_ = false;
}

void* CGameSoundSample::Load(const char* file) {
  // The voice stops first: it must not play data that are let go.
  End();
  LetDataGo();
  CGameSoundSystem* s = CGameSoundSystem::Current();
  if (!file) return nullptr;
  // Directory and name are joined as they stand, without adding a separator.
  hold_ = ReadLocked((s ? s->SampleDirectory() : std::string()) + file);
  if (!hold_) return nullptr;
  data_ = hold_.get();
  if (s) s->AddSample(this);
  return data_;
}

bool CGameSoundSample::SetParams(const stSampleParams* params) {
  if (!params) return false;
  // Takes effect at the next Play; a voice already playing is not changed.
  params_ = *params;
  return true;
}

void CGameSoundSample::GetParams(stSampleParams* params) {
  if (params) *params = params_;
}

bool CGameSoundSample::Set3DParams(const stSample3DParams* params) {
  if (!params) return false;
  params_3d_ = *params;
  return true;
}

void CGameSoundSample::Get3DParams(stSample3DParams* params) {
  if (params) *params = params_3d_;
}

void CGameSoundSample::ShareData(CSoundSample* other) {
  // Sharing with itself would let its own data go first, so that does nothing.
  if (!other || other == this) return;
  End();
  LetDataGo();
  // Taking the reference as well keeps the data alive when the other sample is deleted. For
  // another kind of sample only the bare pointer is taken, and that sample must outlive the use.
  if (auto* ours = dynamic_cast<CGameSoundSample*>(other)) hold_ = ours->hold_;
  data_ = other->GetData();
  shared_ = true;
  if (CGameSoundSystem* s = CGameSoundSystem::Current()) s->AddSample(this);
}

void* CGameSoundSample::GetData() { return data_; }

// Returns null once the voice has passed to another sample; the 3D voice is looked at first.
MixVoice* CGameSoundSample::OwnVoice() const {
  MixVoice* v = voice_3d_ ? voice_3d_ : voice_2d_;
  return v && MixVoiceUser(v) == this ? v : nullptr;
}

// The restart flag counts only in 2D; a 3D sample that is playing is left as it is.
bool CGameSoundSample::Play(bool restart) { return params_.b3D ? Play3D() : Play2D(restart); }

void CGameSoundSample::ApplyLoopAndVolume(MixVoice* v) {
  if (params_.iLoopCount >= 0) {
    if (params_.iLoopStart != -1 || params_.iLoopEnd != -1) MixSetVoiceLoopBlock(v, params_.iLoopStart, params_.iLoopEnd);
    MixSetVoiceLoopCount(v, params_.iLoopCount);
  }
  MixSetVoiceVolume(v, AppliedVolume(params_.iVolume < 0 ? 127 : params_.iVolume, Master()));
}

void CGameSoundSample::ApplyFacing(MixVoice* v) {
  const stListenerParams* l = CGameSoundSystem::Current() ? &CGameSoundSystem::Current()->Listener() : nullptr;
  const float lx = l ? l->vPosition[0] : 0.0f, lz = l ? l->vPosition[2] : 0.0f;
  const float* up = params_3d_.vUp;
  // Faces the sound away from the listener along the ground: a listener at x 10, z 20 and a sound
  // at x 13, z 24 give (3, 0, 4).
  MixSet3DOrientation(v, params_3d_.vPosition[0] - lx, 0.0f, params_3d_.vPosition[2] - lz, up[0], up[1], up[2]);
}

bool CGameSoundSample::Play3D() {
  if (voice_3d_ && MixVoiceUser(voice_3d_) == this && MixVoiceStatus(voice_3d_) == MIX_PLAYING) return false;
  CGameSoundSystem* s = CGameSoundSystem::Current();
  auto* v = s ? static_cast<MixVoice*>(s->GetFree3DSampleHandle()) : nullptr;
  if (!v) return false;
  MixEndVoice(v);
  MixSetVoiceData(v, data_, MixLockedSize(data_));
  MixSetVoiceOffset(v, 0);
  ApplyLoopAndVolume(v);
  if (params_.iRate >= 0) MixSetVoiceRate(v, params_.iRate);
  MixSet3DDistances(v, params_3d_.fMaxDistance, params_3d_.fMinDistance);
  const float* p = params_3d_.vPosition;
  MixSet3DPosition(v, p[0], p[1], p[2]);
  MixSet3DVelocity(v, params_3d_.vVelocity[0], params_3d_.vVelocity[1], params_3d_.vVelocity[2]);
  ApplyFacing(v);
  MixStartVoice(v);
  // Claims the voice; from here on OwnVoice and the setters accept it.
  MixSetVoiceUser(v, this);
  voice_3d_ = v;
  return true;
}

bool CGameSoundSample::Play2D(bool restart) {
  if (voice_2d_ && MixVoiceUser(voice_2d_) == this && MixVoiceStatus(voice_2d_) == MIX_PLAYING) {
    // Without restart a playing sample goes on, and false says that nothing was started.
    if (!restart) return false;
    MixEndVoice(voice_2d_);
  }
  CGameSoundSystem* s = CGameSoundSystem::Current();
  auto* v = s ? static_cast<MixVoice*>(s->GetFreeSampleHandle()) : nullptr;
  if (!v) return false;
  MixInitVoice(v);
  MixSetVoiceData(v, data_, MixLockedSize(data_));
  ApplyLoopAndVolume(v);
  if (params_.iPan >= 0) MixSetVoicePan(v, params_.iPan);
  if (params_.iRate >= 0) MixSetVoiceRate(v, params_.iRate);
  MixStartVoice(v);
  MixSetVoiceUser(v, this);
  voice_2d_ = v;
  return true;
}

void CGameSoundSample::End() {
  if (!data_) return;
  // Both slots are visited, since the sample may have been switched between 2D and 3D from one
  // Play to the next.
  for (MixVoice** slot : {&voice_3d_, &voice_2d_}) {
    MixVoice* v = *slot;
    if (!v) continue;
    // Only a voice that still belongs to this sample is ended; a paused one ends too, or it
    // would never be free again.
    if (MixVoiceUser(v) == this) {
      const int status = MixVoiceStatus(v);
      if (status == MIX_PLAYING || status == MIX_STOPPED) MixEndVoice(v);
      if (slot == &voice_3d_) MixSetVoiceUser(v, nullptr);
    }
    *slot = nullptr;
  }
}

// Pauses only: the voice stays claimed, so Resume can go on from there, whereas End gives it up.
void CGameSoundSample::Stop() {
  MixVoice* v = OwnVoice();
  if (v && MixVoiceStatus(v) == MIX_PLAYING) MixStopVoice(v);
}

void CGameSoundSample::Resume() {
  MixVoice* v = OwnVoice();
  if (v && MixVoiceStatus(v) == MIX_STOPPED) MixResumeVoice(v);
}

void CGameSoundSample::SetRate(std::int32_t hz) {
  // Stored even when silent, so the next Play uses it.
  params_.iRate = hz;
  MixVoice* v = OwnVoice();
  if (v && MixVoiceStatus(v) == MIX_PLAYING) MixSetVoiceRate(v, hz);
}

void CGameSoundSample::SetVolume(std::int32_t volume) {
  params_.iVolume = volume;
  MixVoice* v = OwnVoice();
  if (v && MixVoiceStatus(v) == MIX_PLAYING) MixSetVoiceVolume(v, AppliedVolume(volume, Master()));
}

void CGameSoundSample::SetPosition(float x, float y, float z) {
  params_3d_.vPosition[0] = x;
  params_3d_.vPosition[1] = y;
  params_3d_.vPosition[2] = z;
  // The position is stored before this point because ApplyFacing reads it from there, and the
  // facing depends on it.
  if (!voice_3d_ || MixVoiceUser(voice_3d_) != this) return;
  ApplyFacing(voice_3d_);
  MixSet3DPosition(voice_3d_, x, y, z);
}

void CGameSoundSample::SetVelocity(float x, float y, float z) {
  params_3d_.vVelocity[0] = x;
  params_3d_.vVelocity[1] = y;
  params_3d_.vVelocity[2] = z;
  if (voice_3d_ && MixVoiceUser(voice_3d_) == this) MixSet3DVelocity(voice_3d_, x, y, z);
}

void CGameSoundSample::SetOrientation(float x, float y, float z) {
  params_3d_.vFront[0] = x;
  params_3d_.vFront[1] = y;
  params_3d_.vFront[2] = z;
  const float* up = params_3d_.vUp;
  // Holds on the voice until the next SetPosition or Play, which turns it away from the listener
  // again.
  if (voice_3d_ && MixVoiceUser(voice_3d_) == this) MixSet3DOrientation(voice_3d_, x, y, z, up[0], up[1], up[2]);
}

std::int32_t CGameSoundSample::GetRate() {
  MixVoice* v = OwnVoice();
  if (!data_ || !v || MixVoiceStatus(v) != MIX_PLAYING) return 0;
  return MixVoiceRate(v);
}

void CGameSoundSample::SetReverb(float a, float b, float c) {
  if (!data_) return;
  params_.fReverbMix = a;
  MixVoice* v = OwnVoice();
  const bool playing = v && MixVoiceStatus(v) == MIX_PLAYING;
  CGameSoundSystem* s = CGameSoundSystem::Current();
  if (params_.b3D) {
    // In 3D the mix is set on the whole provider and not on this voice; the other two values are
    // used in 2D only.
    if (playing && s && s->EaxOpen()) MixSetProviderPreference(s->OpenProvider(), "EAX sample reverb mix", a);
  } else if (playing) {
    MixSetVoiceReverb(v, a, b, c);
  }
}

bool CGameSoundSample::IsPlaying() {
  MixVoice* v = OwnVoice();
  return v && MixVoiceStatus(v) == MIX_PLAYING;
}

// Drops both voices without calling the mixer, so it also suits voices that no longer exist; the
// next Play takes a new one.
void CGameSoundSample::ForgetVoices() {
  voice_2d_ = nullptr;
  voice_3d_ = nullptr;
}
