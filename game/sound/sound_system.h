/*
 * Keeps the state behind the game's sound interface and gives callers voices, streams and timers
 * through it. An object is constructed, then started with Init, and its destructor releases what
 * it holds; samples reach it through Current(). The voice and sample tables are arrays paired with
 * a count, and entries below that count are the ones in use. The 3D voices and the listener depend
 * on the open provider and are replaced whenever another is selected.
 */
#pragma once
// The game's one sound object over the mixer: the digital driver, the 2D and 3D voice pools, the
// 3D provider and listener, the music stream, the mixer timer, the registered samples, the
// engine-sound banks with the positional engine voices, and the commentary.
#include <atomic>
#include <cstdint>
#include <string>

#include "game/sound/engine_bank.h"
#include "platform/miles/sound_mixer.h"
#include "race/host_services.h"

// Declared by name only, since this header holds nothing but pointers to both classes.
class CGameCommentary;
class CGameSoundSample;

class CGameSoundSystem final : public CSoundSystem {
 public:
  // Equals the largest pool size Init can choose, so the fixed voice arrays cannot overflow.
  static constexpr int kMaxVoices = 16;
  static constexpr int kMaxSamples = 128;
  static constexpr int kBanks = 8;
  static constexpr int kBankRecords = 24;
  static constexpr int kEngineVoices = 64;

  CGameSoundSystem();
  ~CGameSoundSystem();
  // A copy would release the same driver, voices and timers a second time, so copying is ruled
  // out.
  CGameSoundSystem(const CGameSoundSystem&) = delete;
  CGameSoundSystem& operator=(const CGameSoundSystem&) = delete;

  // The sound system of the process (samples use it); null when there is none.
  static CGameSoundSystem* Current();

  SoundDriverHandle GetDriver() override;
  // False means that the driver could not be opened. A missing 3D provider does not make it fail,
  // so callers test for 3D separately.
  bool Init(std::int32_t quality, std::uint32_t flags, const char* redistDirectory) override;
  void ReleaseSamples() override;
  // There is one caller timer at a time: a successful call replaces the previous one.
  bool RegisterTimer(SoundTimerCallback callback, std::int32_t periodMicroseconds, void* user) override;
  void SetSampleDirectory(const char* directory) override;
  void ProbeProvider(std::int32_t nameIndex) override;
  std::uint32_t GetProviders() override;
  bool SelectProvider(std::uint32_t providerBit) override;
  SoundVoiceHandle GetFreeSampleHandle() override;
  SoundVoiceHandle GetFree3DSampleHandle() override;
  void AddSample(CSoundSample* sample) override;
  void RemoveSample(CSoundSample* sample) override;
  void SetListener(const stListenerParams* listener) override;
  void SetRoomType(std::int32_t roomType) override;
  void StopAll() override;
  void NoOperation() override;
  void ResumeAll() override;
  void SetMasterVolume(float volume) override;
  float GetMasterVolume() override;
  CSoundSample* CreateSample() override;
  // Counterpart of CreateSample; null is accepted.
  void DeleteSample(CSoundSample* sample) override;
  bool OpenStream(const char* file) override;
  void CloseStream() override;
  void StartStream(bool loop) override;
  void StartStreamAtRandom(bool loop) override;
  void TogglePauseStream() override;
  void SetStreamVolume(std::int32_t volume) override;
  std::int32_t GetStreamVolume() override;
  void SetStreamReverb(float a, float b, float c) override;
  void GetStreamReverb(float* a, float* b, float* c) override;
  bool IsStreamPlaying() override;
  void PauseStream() override;
  void MasterControl(std::int32_t kind) override;
  void SetSpeakerType(std::int32_t type) override;
  bool UpdateEngine(std::int32_t bank, std::int32_t rpm, float volumeFactor, float reverb) override;
  std::int32_t LoadEngineBank(const char* file, std::int32_t bank) override;
  bool SetEngineVoice(std::int32_t voice, std::int32_t bank, std::int32_t rpm, float x, float y, float z, float vx,
                      float vy, float vz, float reverb, std::int32_t volume) override;
  std::int32_t UpdateEngineVoices() override;
  void SetEngineVolume(float volume) override;
  CCommentary* GetCommentary() override;

  // For the samples and tests.
  const stListenerParams& Listener() const { return listener_params_; }
  const std::string& SampleDirectory() const { return sample_directory_; }
  // Both tests are needed, because provider_bit_ can still be 1 after the provider has been
  // closed.
  bool EaxOpen() const { return provider_bit_ == 1 && open_provider_; }
  MixProvider* OpenProvider() const { return open_provider_; }
  MixDriver* Driver() const { return driver_; }
  int VoiceCount2D() const { return voice_count_2d_; }
  int VoiceCount3D() const { return voice_count_3d_; }
  int SampleCount() const { return sample_count_; }
  std::int32_t ProviderBit() const { return provider_bit_; }
  const char* ProviderName(int index) const;
  CGameSoundSample* EngineVoiceSample(int voice) const;
  CGameSoundSample* SoundingSample(int bank, int record) const;
  // The indices are not checked: bank must be 0 to 7 and record 0 to 23.
  const stEngineRecord& EngineRecord(int bank, int record) const { return banks_[bank][record]; }
  int IdleRecord(int bank) const { return idle_record_[bank]; }
  bool Adapted() const { return adapted_.load(); }

 private:
  void ReleaseProvider();
  bool Allocate3DVoices(bool hardware);
  void ApplyListener();
  void SilenceCockpitBank(int bank);
  void UpdateEngineRecord(int bank, int record, std::uint32_t rpm, float factor, float reverb);
  int SortActiveVoices(int* order) const;
  void SoundEngineVoice(const stEngineVoice& v, CGameSoundSample* sample);
  void ReleaseEngineSamples();
  void ShutDown();

  // A timer of -1 means none, matching RegisterTimer, which takes a negative handle as failure.
  MixTimer mixer_timer_ = -1;
  MixTimer caller_timer_ = -1;
  MixDriver* driver_ = nullptr;
  int voice_count_2d_ = 0;
  MixVoice* voices_2d_[kMaxVoices] = {};
  // May be lower than first_count_3d_ when a provider supplies fewer voices; ReleaseProvider
  // raises it again.
  int voice_count_3d_ = 0;
  MixVoice* voices_3d_[kMaxVoices] = {};
  int first_count_2d_ = 0, first_count_3d_ = 0;
  // Belongs to open_provider_ and has to be closed before it.
  MixListener* listener_ = nullptr;
  int sample_count_ = 0;
  // Registered, not owned: a sample must be taken out with RemoveSample before it is destroyed, or
  // StopAll would call through a dead pointer.
  CSoundSample* samples_[kMaxSamples] = {};
  MixStream* stream_ = nullptr;
  // Held to 0..127 by SetStreamVolume and carried over from one stream to the next.
  std::int32_t stream_volume_ = 127;
  float master_volume_ = 1.0f;
  float engine_volume_ = 1.0f;
  // 1, 2, 4 or 8 for the provider last selected with success, -1 before the first.
  std::int32_t provider_bit_ = -1;
  stEngineRecord banks_[kBanks][kBankRecords] = {};
  CGameSoundSample* sounding_[kBanks][kBankRecords] = {};
  int idle_record_[kBanks] = {};
  int cockpit_bank_ = -1;
  stEngineVoice engine_voices_[kEngineVoices] = {};
  CGameSoundSample* voice_samples_[kEngineVoices] = {};
  int banks_loaded_ = 0;
  // Slot i belongs to provider bit 1 << i. An entry is a provider that was found, not one that is
  // open.
  MixProvider* providers_[4] = {};
  MixProvider* open_provider_ = nullptr;
  stListenerParams listener_params_ = {};
  std::string sample_directory_;
  // Owned: created at the end of Init and deleted by ShutDown.
  CGameCommentary* commentary_ = nullptr;
  // True while the lower mixer setting is in force, so the timer does not send it on every tick.
  // It is atomic because the timer callback changes it while others may read it.
  std::atomic<bool> adapted_{false};
  bool hardware_failed_ = false;  // the fourth provider is "Software Emulation" from then on
};

// The mixer timer's callback: adapts the mixer of the sound system given as user value.
void SoundTimerProc(void* user);
