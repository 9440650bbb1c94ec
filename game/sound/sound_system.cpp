/*
 * Opens and closes the mixer, shares out its voices and switches between 3D providers. Init starts
 * the timer, opens the driver, fills the 2D pool and then opens a provider with its 3D voices and
 * listener; ShutDown takes this apart again, timers first. Samples borrow voices from both pools,
 * so where voices are released the samples are told to forget them. Listener values and stream
 * volume are stored here, so they outlast the listener or stream they were sent to.
 */
#include "game/sound/sound_system.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "game/sound/commentary.h"
#include "game/sound/sound_random.h"
#include "game/sound/sound_sample.h"
#include "platform/win32/time.h"

namespace {

constexpr int kRates[3] = {11025, 22050, 44100};
constexpr int kVoices[3] = {4, 12, 16};
constexpr const char* kProviderNames[3] = {"EAX", "A3D", "Dolby"};
constexpr long kStreamBuffer = 128000;

std::atomic<CGameSoundSystem*> g_current{nullptr};

// Turns one provider bit into its slot in providers_, so 4 gives 2. Combined bits such as 3 match
// no case and give -1, which SelectProvider refuses.
int ProviderIndex(std::uint32_t bit) {
  switch (bit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

}  // namespace

void SoundTimerProc(void* user) {
  if (user) static_cast<CGameSoundSystem*>(user)->MasterControl(2);
}

CGameSoundSystem* CGameSoundSystem::Current() { return g_current.load(); }

// The newest object becomes Current(). An older one that is replaced this way leaves the mixer
// library running when it shuts down.
CGameSoundSystem::CGameSoundSystem() {
  // The mixer timer is registered once the library runs (Init): before that it has no timers.
  g_current.store(this);
  ReleaseSamples();
}

CGameSoundSystem::~CGameSoundSystem() { ShutDown(); }

void CGameSoundSystem::ShutDown() {
  // The timers go first because SoundTimerProc works on this object and must not fire while it is
  // being taken apart.
  MixReleaseTimer(mixer_timer_);
  MixReleaseTimer(caller_timer_);
  mixer_timer_ = caller_timer_ = -1;
  CloseStream();
  delete commentary_;
  commentary_ = nullptr;
  const std::int32_t bit = provider_bit_;
  provider_bit_ = -1;  // nothing to select again
  ReleaseSamples();
  provider_bit_ = bit;
  for (int i = 0; i < voice_count_2d_; ++i) MixReleaseVoice(voices_2d_[i]);
  voice_count_2d_ = 0;
  ReleaseProvider();
  // ReleaseProvider returns early when no provider is open, so the handles to the 2D voices
  // released above are dropped here in either case.
  for (CSoundSample*& s : samples_)
    if (auto* ours = dynamic_cast<CGameSoundSample*>(s)) ours->ForgetVoices();
  if (driver_) MixCloseDriver(driver_);
  driver_ = nullptr;
  if (g_current.load() == this) {
    MixShutdown();
    g_current.store(nullptr);
  }
}

SoundDriverHandle CGameSoundSystem::GetDriver() { return driver_; }

bool CGameSoundSystem::Init(std::int32_t quality, std::uint32_t flags, const char* redistDirectory) {
  // A quality outside the tables is pulled to the nearest entry: 5 becomes 2, for 44100 Hz and 16
  // voices.
  quality = std::clamp(quality, 0, 2);
  MixSetRedistDirectory(redistDirectory);
  MixStartup();
  mixer_timer_ = MixRegisterTimer(SoundTimerProc);
  MixSetTimerUser(mixer_timer_, this);
  // The period is in microseconds, so SoundTimerProc is due 50 times a second.
  MixSetTimerPeriod(mixer_timer_, 20000);
  MixStartTimer(mixer_timer_);
  if (flags & 1) MixSetPreference(40, 0x40000);
  MixSetPreference(1, kVoices[quality] + 4);
  voice_count_2d_ = voice_count_3d_ = first_count_2d_ = first_count_3d_ = kVoices[quality];
  const auto rate = static_cast<std::uint32_t>(kRates[quality]);
  // A frame of 16-bit stereo takes 4 bytes, so at 22050 Hz the byte rate is 88200.
  driver_ = MixOpenDriver(MixWaveFormat{1, 2, rate, rate * 4, 4, 16});
  if (!driver_) return false;
  std::fill(std::begin(providers_), std::end(providers_), nullptr);
  stream_ = nullptr;
  listener_ = nullptr;
  banks_loaded_ = 0;
  MixSetPreference(11, 0x78000);
  // Allocation stops at the first refusal and the pool shrinks to what was obtained, so later
  // loops do not reach a null voice.
  int got = 0;
  while (got < voice_count_2d_ && (voices_2d_[got] = MixAllocateVoice(driver_)) != nullptr) MixInitVoice(voices_2d_[got++]);
  voice_count_2d_ = got;
  std::memset(engine_voices_, 0, sizeof engine_voices_);
  cockpit_bank_ = -1;
  // The first attempt insists on a full set of voices. When it fails, hardware_failed_ changes the
  // name wanted for slot 3, clearing the slot makes ProbeProvider search again, and the second
  // attempt accepts a smaller pool.
  if (!SelectProvider(8)) {
    hardware_failed_ = true;
    providers_[3] = nullptr;
    SelectProvider(8);
  }
  if (open_provider_) SetSpeakerType(0);
  commentary_ = new CGameCommentary;
  commentary_->SetSoundSystem(this);
  return true;
}

bool CGameSoundSystem::RegisterTimer(SoundTimerCallback callback, std::int32_t periodMicroseconds, void* user) {
  MixTimer t = MixRegisterTimer(callback);
  if (t < 0) return false;
  // The former timer is released only once the new one exists, so a failed registration leaves the
  // old callback running.
  MixReleaseTimer(caller_timer_);
  caller_timer_ = t;
  MixSetTimerUser(t, user);
  MixSetTimerPeriod(t, periodMicroseconds);
  MixStartTimer(t);
  return true;
}

void CGameSoundSystem::SetSampleDirectory(const char* directory) { sample_directory_ = directory ? directory : ""; }

const char* CGameSoundSystem::ProviderName(int index) const {
  if (index >= 0 && index < 3) return kProviderNames[index];
  return index == 3 ? (hardware_failed_ ? "Software Emulation" : "Hardware Support") : "";
}

// Takes the first provider whose name contains the wanted text and that can be opened, then closes
// it again: the slot only records what was found. An EAX match without the environment attribute
// ends the search with the slot unchanged.
void CGameSoundSystem::ProbeProvider(std::int32_t nameIndex) {
  if (nameIndex < 0 || nameIndex > 3) return;
  const char* wanted = ProviderName(nameIndex);
  int cursor = 0;
  MixProvider* p = nullptr;
  const char* name = nullptr;
  while (MixEnumerateProviders(&cursor, &p, &name)) {
    if (!name || !std::strstr(name, wanted) || !MixOpenProvider(p)) continue;
    const bool usable = nameIndex != 0 || MixProviderAttribute(p, "EAX environment selection") != -1;
    MixCloseProvider(p);
    if (!usable) return;
    providers_[nameIndex] = p;
    return;
  }
}

// Slots already filled are reused, while empty ones are probed again on each call. With slots 0
// and 3 filled the result is 1 + 8 = 9.
std::uint32_t CGameSoundSystem::GetProviders() {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    if (!providers_[i]) ProbeProvider(i);
    if (providers_[i]) bits |= 1u << i;
  }
  return bits;
}

void CGameSoundSystem::ReleaseProvider() {
  if (!open_provider_) return;
  for (int i = 0; i < voice_count_3d_; ++i) MixReleaseVoice(voices_3d_[i]);
  std::fill(std::begin(voices_3d_), std::end(voices_3d_), nullptr);
  for (int i = 0; i < sample_count_; ++i)
    if (auto* s = dynamic_cast<CGameSoundSample*>(samples_[i])) s->ForgetVoices();
  for (CGameSoundSample* s : voice_samples_)
    if (s) s->ForgetVoices();
  MixCloseProvider(open_provider_);
  open_provider_ = nullptr;
  // A smaller pool may have lowered the count, so the next provider is again asked for the full
  // number.
  voice_count_3d_ = first_count_3d_;
}

// With 16 voices wanted and 10 obtained, the hardware case gives the 10 back, closes the provider
// and fails; otherwise the pool settles for 10 and the call succeeds.
bool CGameSoundSystem::Allocate3DVoices(bool hardware) {
  int got = 0;
  while (got < voice_count_3d_ && (voices_3d_[got] = MixAllocate3DVoice(open_provider_)) != nullptr) ++got;
  if (got == voice_count_3d_) return true;
  if (hardware) {
    for (int i = 0; i < got; ++i) MixReleaseVoice(voices_3d_[i]);
    std::fill(std::begin(voices_3d_), std::end(voices_3d_), nullptr);
    MixCloseProvider(open_provider_);
    open_provider_ = nullptr;
    providers_[3] = nullptr;
    return false;
  }
  voice_count_3d_ = got;
  return true;
}

// Sounds and listener end before the provider they depend on is closed. After a failure no
// provider is open, while provider_bit_ keeps its earlier value because it is written only on
// success.
bool CGameSoundSystem::SelectProvider(std::uint32_t providerBit) {
  StopAll();
  MixCloseListener(listener_);
  listener_ = nullptr;
  ReleaseProvider();
  const int index = ProviderIndex(providerBit);
  if (index < 0) return false;
  if (!providers_[index]) ProbeProvider(index);
  MixProvider* p = providers_[index];
  if (!p || !MixOpenProvider(p)) return false;
  open_provider_ = p;
  if (!Allocate3DVoices(index == 3 && !hardware_failed_)) return false;
  listener_ = MixOpenListener(open_provider_);
  // The new listener knows nothing yet, so it receives the values last given to SetListener.
  ApplyListener();
  provider_bit_ = static_cast<std::int32_t>(providerBit);
  if (providerBit == 1) MixSetRoomType(open_provider_, 9);
  return true;
}

// The voice is found but not reserved: until the caller starts it, the next call can return the
// same one. Null means that none is idle.
SoundVoiceHandle CGameSoundSystem::GetFreeSampleHandle() {
  for (int i = 0; i < voice_count_2d_; ++i) {
    const int s = MixVoiceStatus(voices_2d_[i]);
    if (s == MIX_FREE || s == MIX_DONE) return voices_2d_[i];
  }
  return nullptr;
}

SoundVoiceHandle CGameSoundSystem::GetFree3DSampleHandle() {
  if (!open_provider_) return nullptr;
  for (int i = 0; i < voice_count_3d_; ++i) {
    const int s = MixVoiceStatus(voices_3d_[i]);
    if (s == MIX_FREE || s == MIX_DONE) return voices_3d_[i];
  }
  return nullptr;
}

// Once the table is full a sample is left out without notice, and StopAll and ResumeAll do not
// reach it through samples_.
void CGameSoundSystem::AddSample(CSoundSample* sample) {
  // A sample is registered once, however often it loads or shares.
  if (!sample || sample_count_ >= kMaxSamples) return;
  if (std::find(samples_, samples_ + sample_count_, sample) != samples_ + sample_count_) return;
  samples_[sample_count_++] = sample;
}

// Closes the gap, keeps the order of the rest and clears the freed tail. An unregistered pointer
// changes nothing.
void CGameSoundSystem::RemoveSample(CSoundSample* sample) {
  CSoundSample** end = std::remove(samples_, samples_ + sample_count_, sample);
  sample_count_ = static_cast<int>(end - samples_);
  std::fill(end, samples_ + kMaxSamples, nullptr);
}

void CGameSoundSystem::ApplyListener() {
  if (!listener_) return;
  const stListenerParams& l = listener_params_;
  MixSetListenerPosition(listener_, l.vPosition[0], l.vPosition[1], l.vPosition[2]);
  MixSetListenerVelocity(listener_, l.vVelocity[0], l.vVelocity[1], l.vVelocity[2]);
  MixSetListenerOrientation(listener_, l.vFront[0], l.vFront[1], l.vFront[2], l.vUp[0], l.vUp[1], l.vUp[2]);
}

void CGameSoundSystem::SetListener(const stListenerParams* listener) {
  if (!listener) return;
  listener_params_ = *listener;
  ApplyListener();
}

void CGameSoundSystem::SetRoomType(std::int32_t roomType) {
  if (!EaxOpen()) return;
  MixSetRoomType(open_provider_, roomType);
  MixSetProviderPreference(open_provider_, "EAX effect volume", 0.5f);
}

void CGameSoundSystem::StopAll() {
  for (int i = 0; i < sample_count_; ++i) samples_[i]->End();
  for (CGameSoundSample* s : voice_samples_)
    if (s) s->End();
}

void CGameSoundSystem::NoOperation() {}

// Reaches registered samples only, whereas StopAll also walks voice_samples_.
void CGameSoundSystem::ResumeAll() {
  for (int i = 0; i < sample_count_; ++i) samples_[i]->Resume();
}

void CGameSoundSystem::SetMasterVolume(float volume) { master_volume_ = volume; }
float CGameSoundSystem::GetMasterVolume() { return master_volume_; }

// Gives null when memory runs out, so the caller has to test the result.
CSoundSample* CGameSoundSystem::CreateSample() { return new (std::nothrow) CGameSoundSample; }

void CGameSoundSystem::DeleteSample(CSoundSample* sample) {
  delete dynamic_cast<CGameSoundSample*>(sample);
}

bool CGameSoundSystem::OpenStream(const char* file) {
  CloseStream();
  stream_ = MixOpenStream(driver_, file, kStreamBuffer);
  return stream_ != nullptr;
}

void CGameSoundSystem::CloseStream() {
  if (!stream_) return;
  MixCloseStream(stream_);
  stream_ = nullptr;
  MixServe();
}

// OpenStream does not send the stored volume, so it is applied at each start. A loop count of 0
// means endless repetition.
void CGameSoundSystem::StartStream(bool loop) {
  if (!stream_) return;
  if (loop) MixSetStreamLoopCount(stream_, 0);
  MixSetStreamVolume(stream_, stream_volume_);
  MixStartStream(stream_);
}

void CGameSoundSystem::StartStreamAtRandom(bool loop) {
  if (!stream_) return;
  StartStream(loop);
  long total = 0;
  MixStreamMs(stream_, &total, nullptr);
  // The remainder keeps the start inside the stream: below 180000 for a length of 180000 ms. A
  // length of zero would mean dividing by zero, so it starts at 0.
  MixSetStreamPositionMs(stream_, total > 0 ? sound::Random() % total : 0);
}

void CGameSoundSystem::TogglePauseStream() {
  if (stream_) MixPauseStream(stream_, MixStreamStatus(stream_) != MIX_STOPPED);
}

void CGameSoundSystem::PauseStream() {
  if (stream_) MixPauseStream(stream_, true);
}

void CGameSoundSystem::SetStreamVolume(std::int32_t volume) {
  stream_volume_ = std::clamp(volume, 0, 127);
  if (stream_) MixSetStreamVolume(stream_, stream_volume_);
}

// Without a stream this is 0, although stream_volume_ still holds the value for the next one.
std::int32_t CGameSoundSystem::GetStreamVolume() { return stream_ ? MixStreamVolume(stream_) : 0; }

void CGameSoundSystem::SetStreamReverb(float a, float b, float c) {
  if (stream_) MixSetStreamReverb(stream_, a, b, c);
}

void CGameSoundSystem::GetStreamReverb(float* a, float* b, float* c) { MixStreamReverb(stream_, a, b, c); }

bool CGameSoundSystem::IsStreamPlaying() {
  const int s = stream_ ? MixStreamStatus(stream_) : MIX_FREE;
  return s == MIX_PLAYING || s == 16;
}

// Kind 1 mutes the mixer and holds the caller for half a second; kind 0 brings the volume back to
// full.
void CGameSoundSystem::MasterControl(std::int32_t kind) {
  if (kind == 0) {
    MixSetMasterVolume(driver_, 127);
  } else if (kind == 1) {
    MixSetPreference(42, 32);
    MixSetMasterVolume(driver_, 0);
    Sleep(500);
    MixServe();
    MixSetPreference(42, 8);
  } else if (kind == 2) {
    // Successive delays of 10, 12, 40 and 9 set 8, nothing, 64 and 8: exchange lets the lower
    // setting through once, until a slow tick clears adapted_.
    if (MixHighestTimerDelay() >= 32) {
      MixSetPreference(42, 64);
      MixServe();
      adapted_.store(false);
    } else if (!adapted_.exchange(true)) {
      MixSetPreference(42, 8);
      MixServe();
    }
  }
}

void CGameSoundSystem::SetSpeakerType(std::int32_t type) {
  if (open_provider_) MixSetSpeakerType(open_provider_, type);
}

CCommentary* CGameSoundSystem::GetCommentary() { return commentary_; }
