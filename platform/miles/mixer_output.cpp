// The digital driver: mixing every voice and stream into 16-bit stereo, played through SDL2 audio
// with a display, or into the null output headless (with the game's clock, or on request).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/miles/mixer_state.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "platform/win32/display_env.h"

#if ZV_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

constexpr std::size_t kChunk = 1024;

bool Headless() { return !platform::DisplayRequested(); }

// Compares addresses without touching the driver, so a pointer to a closed one can be tested. The
// caller holds the lock.
bool Known(MixDriver* d) {
  auto& v = mixer::S().drivers;
  return d && std::find(v.begin(), v.end(), d) != v.end();
}

void MixStreams(MixDriver* d, float* acc, std::size_t frames) {
  float l, r;
  // Streams get a fixed middle pan, about 0.70 left and 0.71 right. Their own pan value is not
  // read.
  mixer::EqualPowerPan(64.0f / 127.0f, &l, &r);
  for (auto& kv : mixer::S().streams) {
    MixStream* s = kv.second;
    if (s->driver != d || s->source.status != MIX_PLAYING) continue;
    const float g = s->source.volume / 127.0f;
    mixer::MixSource(s->source, l * g, r * g, acc, frames, d->rate);
    // Only a mark is set, because the lock is held here and callbacks must run without it.
    if (s->source.status == MIX_DONE) s->end_due = true;
  }
}

void MixVoices(MixDriver* d, float* acc, std::size_t frames) {
  for (MixVoice* v : d->voices) {
    if (v->source.status != MIX_PLAYING) continue;
    float l, r;
    mixer::EqualPowerPan(v->source.pan / 127.0f, &l, &r);
    const float g = v->source.volume / 127.0f;
    mixer::MixSource(v->source, l * g, r * g, acc, frames, d->rate);
  }
  // Mixing moves a voice's position forward, so 3D voices mixed by several drivers would play too
  // fast.
  if (mixer::S().drivers.front() != d) return;  // 3D voices sound through the first driver
  for (auto& p : mixer::S().providers)
    for (MixVoice* v : p->voices) {
      if (v->source.status != MIX_PLAYING) continue;
      float l, r;
      mixer::Gains3D(*v, &l, &r);
      mixer::MixSource(v->source, l, r, acc, frames, d->rate);
    }
}

// The output thread: every 10 ms it mixes what the clock (or the SDL queue) asks for.
DWORD OutputThread(LPVOID param) {
  auto* d = static_cast<MixDriver*>(param);
  const DWORD start = GetTickCount();
  std::vector<std::int16_t> out;
  while (!d->stop.load()) {
    Sleep(10);
    // Checked again after the sleep so that closing does not have to wait for another round of
    // mixing.
    if (d->stop.load()) break;
    std::size_t frames = 0;
#if ZV_HAVE_SDL2
    if (d->device) {
      // A stereo frame of 16-bit samples takes 4 bytes.
      const std::size_t queued = SDL_GetQueuedAudioSize(d->device) / 4;
      // The queue is kept at 60 ms. At 22050 Hz that is 1323 frames, so with 1000 queued another
      // 323 are mixed.
      const std::size_t target = static_cast<std::size_t>(d->rate) * 6 / 100;
      frames = queued < target ? target - queued : 0;
    } else
#endif
    {
      // Counting from the start, not from the last round, keeps rounding losses from adding up.
      // After 100 ms at 22050 Hz 2205 frames are due, and with 1985 mixed this round makes 220.
      // The product is taken in 64 bits so that it does not overflow.
      const std::uint64_t due = static_cast<std::uint64_t>(GetTickCount() - start) * d->rate / 1000;
      frames = static_cast<std::size_t>(due - d->frames_mixed);
    }
    out.resize(frames * 2);
    {
      // The lock covers just the mixing. Queueing to the device happens without it.
      std::lock_guard<std::mutex> l(mixer::S().m);
      mixer::MixDriverFrames(d, out.data(), frames);
    }
#if ZV_HAVE_SDL2
    if (d->device && frames) SDL_QueueAudio(d->device, out.data(), static_cast<Uint32>(frames * 4));
#endif
    // Callbacks may call mixer functions that take the lock, and std::mutex cannot be taken twice
    // by one thread.
    mixer::RunDueCallbacks();
  }
  return 0;
}

void OpenDevice(MixDriver* d) {
#if ZV_HAVE_SDL2
  // On failure the device stays 0, and OutputThread falls back to the clock.
  if (Headless() || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec want{};
  want.freq = d->rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  // No callback is set, so the samples are pushed with SDL_QueueAudio. Passing null for the
  // obtained format makes SDL convert from the one asked for.
  d->device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  // SDL opens devices paused.
  if (d->device) SDL_PauseAudioDevice(d->device, 0);
#else
  (void)d;
#endif
}

}  // namespace

namespace mixer {

void MixDriverFrames(MixDriver* d, std::int16_t* out, std::size_t frames) {
  // Keeps its memory between calls, so steady mixing does not allocate a new buffer for it.
  thread_local std::vector<float> acc;
  State& s = S();
  for (std::size_t done = 0; done < frames;) {
    // 2500 frames are mixed as 1024, 1024 and 452, which bounds the accumulator.
    const std::size_t n = std::min(kChunk, frames - done);
    acc.assign(n * 2, 0.0f);
    MixVoices(d, acc.data(), n);
    MixStreams(d, acc.data(), n);
    const float master = d->master / 127.0f * 32767.0f;
    for (std::size_t i = 0; i < n * 2; ++i) {
      // Voices are summed as floats and limited only here, so loud sums clip instead of wrapping
      // around.
      const float v = std::clamp(acc[i] * master, -32768.0f, 32767.0f);
      // The cast cuts toward zero, so adding half first rounds to nearest: -100.6 becomes -101.1,
      // then -101.
      const auto sample = static_cast<std::int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
      // A null `out` still moves the voices on and feeds the capture.
      if (out) out[done * 2 + i] = sample;
      if (s.capture) s.captured.push_back(sample);
    }
    done += n;
  }
  d->frames_mixed += frames;
}

void CloseDriverLocked(std::unique_lock<std::mutex>& l, MixDriver* d) {
  State& s = S();
  // Taken off the list first, so that Known rejects the driver for other threads while the lock is
  // released below.
  s.drivers.erase(std::remove(s.drivers.begin(), s.drivers.end(), d), s.drivers.end());
  d->stop.store(true);
  if (d->thread) {
    // The output thread needs the lock to finish its round, so waiting with it held would
    // deadlock.
    l.unlock();
    WaitForSingleObject(d->thread, INFINITE);
    CloseHandle(d->thread);
    l.lock();
  }
  for (;;) {
    // The search starts over after a stream is closed, as no iterator is kept across that call.
    // The loop relies on CloseStreamLocked taking the stream out of the map.
    auto it = std::find_if(s.streams.begin(), s.streams.end(), [&](auto& kv) { return kv.second->driver == d; });
    if (it == s.streams.end()) break;
    CloseStreamLocked(l, it->second);
  }
  // By now the thread has ended, so it no longer uses the voices or the device. 3D voices belong
  // to their providers and are left alone.
  for (MixVoice* v : d->voices) delete v;
#if ZV_HAVE_SDL2
  if (d->device) SDL_CloseAudioDevice(d->device);
#endif
  delete d;
}

}  // namespace mixer

MixDriver* MixOpenDriver(const MixWaveFormat& f) {
  auto& s = mixer::S();
  std::unique_lock<std::mutex> l(s.m);
  const bool rate_ok = f.rate == 11025 || f.rate == 22050 || f.rate == 44100;
  // Only PCM (tag 1) in 16-bit stereo at one of the three rates is accepted.
  if (!s.started || f.format_tag != 1 || f.channels != 2 || f.bits != 16 || !rate_ok) return nullptr;
  auto* d = new MixDriver;
  d->rate = static_cast<int>(f.rate);
  // Preference 1 sets the channel count when positive. A later change does not affect this driver.
  d->channels = s.preferences[1] > 0 ? static_cast<int>(s.preferences[1]) : 16;
  d->on_request = s.on_request && Headless();
  s.drivers.push_back(d);
  l.unlock();
  // An on-request driver has neither device nor thread, and its frames come from MixRenderFrames.
  // Otherwise the device is opened before the thread starts, because OutputThread chooses by it
  // between queue and clock.
  if (!d->on_request) {
    OpenDevice(d);
    d->thread = CreateThread(nullptr, 0, OutputThread, d, 0, nullptr);
  }
  return d;
}

void MixCloseDriver(MixDriver* driver) {
  std::unique_lock<std::mutex> l(mixer::S().m);
  if (Known(driver)) mixer::CloseDriverLocked(l, driver);
}

void MixSetMasterVolume(MixDriver* driver, int volume) {
  std::lock_guard<std::mutex> l(mixer::S().m);
  // Values outside 0 to 127 are clamped, so 200 becomes 127.
  if (Known(driver)) driver->master = std::clamp(volume, 0, 127);
}

int MixMasterVolume(MixDriver* driver) {
  std::lock_guard<std::mutex> l(mixer::S().m);
  return Known(driver) ? driver->master : 0;
}

int MixDriverRate(MixDriver* driver) {
  std::lock_guard<std::mutex> l(mixer::S().m);
  return Known(driver) ? driver->rate : 0;
}

namespace platform {

std::size_t MixRenderFrames(MixDriver* driver, std::int16_t* out, std::size_t frames) {
  {
    std::lock_guard<std::mutex> l(mixer::S().m);
    if (!Known(driver)) return 0;
    mixer::MixDriverFrames(driver, out, frames);
  }
  // Runs after the block above has released the lock, in the same order as in OutputThread.
  mixer::RunDueCallbacks();
  return frames;
}

}  // namespace platform
