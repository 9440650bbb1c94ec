#pragma once
// One sound effect: a whole sound file in the mixer's locked memory (or another sample's), with
// its playback and 3D parameters, played through a free voice of the sound system. Data that
// samples share live until the last of them lets go.
#include <memory>

#include "platform/miles/sound_mixer.h"
#include "race/host_services.h"

class CGameSoundSample final : public CSoundSample {
 public:
  CGameSoundSample();
  ~CGameSoundSample();
  CGameSoundSample(const CGameSoundSample&) = delete;
  CGameSoundSample& operator=(const CGameSoundSample&) = delete;

  void* Load(const char* file) override;
  bool SetParams(const stSampleParams* params) override;
  void GetParams(stSampleParams* params) override;
  bool Set3DParams(const stSample3DParams* params) override;
  void Get3DParams(stSample3DParams* params) override;
  void ShareData(CSoundSample* other) override;
  void* GetData() override;
  bool Play(bool restart) override;
  void End() override;
  void Stop() override;
  void Resume() override;
  void SetRate(std::int32_t hz) override;
  void SetVolume(std::int32_t volume) override;
  void SetPosition(float x, float y, float z) override;
  void SetVelocity(float x, float y, float z) override;
  void SetOrientation(float x, float y, float z) override;
  std::int32_t GetRate() override;
  void SetReverb(float a, float b, float c) override;
  bool IsPlaying() override;

  // The sound system gives its voices back (provider change): the sample forgets its handles.
  void ForgetVoices();
  bool Shared() const { return shared_; }
  MixVoice* Voice2D() const { return voice_2d_; }
  MixVoice* Voice3D() const { return voice_3d_; }

 private:
  MixVoice* OwnVoice() const;  // the voice in use, while it still belongs to this sample
  bool Play3D();
  bool Play2D(bool restart);
  void ApplyLoopAndVolume(MixVoice* v);
  void ApplyFacing(MixVoice* v);
  void LetDataGo();

  void* data_ = nullptr;
  stSampleParams params_ = {};
  stSample3DParams params_3d_ = {};
  bool shared_ = false;
  MixVoice* voice_2d_ = nullptr;
  MixVoice* voice_3d_ = nullptr;
  std::shared_ptr<void> hold_;  // keeps the data alive while any sample uses them
};

// v x master volume, held to 0..127.
int AppliedVolume(int volume, float master);
