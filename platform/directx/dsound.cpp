/*
 * Implements the sound device and its buffers in memory. DirectSoundCreate hands out the device
 * object, whose CreateSoundBuffer checks the description and builds a SoundBuffer around a plain
 * byte vector. The caller fills that vector through the pointers from Lock, and Play starts a byte
 * cursor over it. The cursor has one mover at a time: the SDL callback once an audio device is
 * open, otherwise Update, which the methods run before they read or change playback state. Both
 * object types start with one reference and delete themselves when Release drops the last.
 */
#include "platform/directx/dsound.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/time.h"
#include "platform/win32/display_env.h"

#if ZV_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

std::atomic<bool> g_available{true};
std::atomic<bool> g_locks_fail{false};
// Counts secondary buffers; primary ones are left out in both constructor and destructor.
std::atomic<int> g_live_buffers{0};

bool Headless() { return !platform::DisplayRequested(); }

class SoundBuffer final : public IDirectSoundBuffer {
 public:
  SoundBuffer(bool primary, DWORD flags, DWORD bytes, const WAVEFORMATEX& format)
      : primary_(primary), flags_(flags), data_(bytes, 0), format_(format) {
    if (!primary_) g_live_buffers.fetch_add(1);
  }
  ~SoundBuffer() override {
    // Closing waits for a running callback, so it must come before the members go, and without m_
    // held, since the callback takes m_.
    CloseDevice();
    if (!primary_) g_live_buffers.fetch_sub(1);
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  HRESULT GetCaps(DSBCAPS* caps) override {
    if (!caps) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_;
    caps->dwBufferBytes = static_cast<DWORD>(data_.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  HRESULT GetCurrentPosition(DWORD* play_cursor, DWORD* write_cursor) override {
    std::lock_guard<std::mutex> l(m_);
    Update();
    DWORD align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    // Rounds down to a whole sample frame: with 4-byte frames, cursor 10 gives play 8, and the
    // write cursor sits four frames on at 24, or at 4 in a 20-byte buffer.
    DWORD play = static_cast<DWORD>(cursor_ / align * align);
    if (play >= data_.size()) play = 0;
    if (play_cursor) *play_cursor = play;
    if (write_cursor) *write_cursor = data_.empty() ? 0 : static_cast<DWORD>((play + 4 * align) % data_.size());
    return DS_OK;
  }

  HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
    if (format && size >= sizeof(WAVEFORMATEX)) *format = format_;
    // Set even when no format was copied, so a caller can pass null to ask for the size.
    if (written) *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> l(m_);
    // A one-shot buffer that has run past its end is only marked stopped here, so this must
    // precede the flags.
    Update();
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, DWORD* bytes1, LPVOID* part2, DWORD* bytes2,
               DWORD flags) override {
    if (primary_ || g_locks_fail.load()) return DSERR_BUFFERLOST;
    if (flags & DSBLOCK_ENTIREBUFFER) {
      offset = 0;
      bytes = static_cast<DWORD>(data_.size());
    }
    if (!part1 || !bytes1 || offset >= data_.size() || bytes > data_.size()) return DSERR_INVALIDPARAM;
    // Bytes left before the buffer's end. Locking 300 bytes at offset 900 of 1000 gives 100 in
    // part one and 200 from the start in part two.
    DWORD first = static_cast<DWORD>(data_.size()) - offset;
    if (first > bytes) first = bytes;
    *part1 = data_.data() + offset;
    *bytes1 = first;
    if (part2) *part2 = bytes > first ? data_.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    if (!part2 && bytes > first) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    if (primary_) return DS_OK;
    std::lock_guard<std::mutex> l(m_);
    // Settles the cursor under the old looping mode before the flags change; playing again
    // continues from there rather than from the start.
    Update();
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    playing_ = true;
    if (cursor_ >= data_.size()) cursor_ = 0;
    start_cursor_ = cursor_;
    start_ms_ = timeGetTime();
    // If no device opens, device_ stays 0 and the clock anchor just set drives the cursor.
    OpenDevice();
    return DS_OK;
  }

  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels == 0 || format->nChannels > 2 ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16))
      return DSERR_BADFORMAT;
    std::lock_guard<std::mutex> l(m_);
    format_ = *format;
    return DS_OK;
  }

  HRESULT SetVolume(LONG volume) override {
    // Hundredths of a decibel: 0 is full volume, -10000 the quietest.
    if (volume > 0 || volume < -10000) return DSERR_INVALIDPARAM;
    volume_ = volume;
    return DS_OK;
  }
  HRESULT SetPan(LONG) override { return DS_OK; }
  HRESULT SetFrequency(DWORD frequency) override {
    if (frequency != 0 && (frequency < 100 || frequency > 100000)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> l(m_);
    // Time already played is charged at the old rate, then the anchor moves here so the new rate
    // applies only from now on. Frequency 0 leaves the rate alone.
    Update();
    start_cursor_ = cursor_;
    start_ms_ = timeGetTime();
    if (frequency) {
      format_.nSamplesPerSec = frequency;
      format_.nAvgBytesPerSec = frequency * format_.nBlockAlign;
    }
    return DS_OK;
  }

  HRESULT Stop() override {
    std::lock_guard<std::mutex> l(m_);
    // Fixes the cursor at the stopping point; once playing_ is false, Update no longer moves it.
    Update();
    playing_ = false;
    return DS_OK;
  }

  // Lock gave out pointers into data_ itself, so there is nothing to copy back.
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  HRESULT Restore() override { return DS_OK; }

 private:
  // Headless: the cursor follows the clock from the moment playing began (or last re-anchored).
  void Update() {
    if (!playing_ || device_ || data_.empty()) return;
    // Widened to 64 bits before multiplying. 500 ms at 88200 bytes per second is 44100 bytes; from
    // 0 in a looping 32768-byte buffer the cursor lands on 11332.
    std::uint64_t moved = static_cast<std::uint64_t>(timeGetTime() - start_ms_) * format_.nAvgBytesPerSec / 1000;
    std::uint64_t pos = start_cursor_ + moved;
    if (looping_) {
      cursor_ = static_cast<size_t>(pos % data_.size());
    } else if (pos >= data_.size()) {
      // Rewound, so the next Play begins at the start.
      cursor_ = 0;
      playing_ = false;
    } else {
      cursor_ = static_cast<size_t>(pos);
    }
  }

  void OpenDevice() {
#if ZV_HAVE_SDL2
    // Opened once and kept through Stop, during which the callback supplies silence.
    if (device_ || Headless()) return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format_.nSamplesPerSec);
    want.format = format_.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format_.nChannels);
    want.samples = 512;
    want.callback = &SoundBuffer::Callback;
    want.userdata = this;
    SDL_AudioSpec got{};
    // The final 0 allows no format changes: SDL converts if needed, and the callback keeps working
    // in the buffer's own format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    // SDL opens devices paused; callbacks begin only here.
    if (device_) SDL_PauseAudioDevice(device_, 0);
#endif
  }
  void CloseDevice() {
#if ZV_HAVE_SDL2
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
#endif
  }

#if ZV_HAVE_SDL2
  static void Callback(void* self, Uint8* out, int len) {
    auto* b = static_cast<SoundBuffer*>(self);
    std::lock_guard<std::mutex> l(b->m_);
    // Decibels to amplitude: -2000 is -20 dB, a factor of 0.1.
    float gain = std::pow(10.0f, static_cast<float>(b->volume_) / 2000.0f);
    for (int i = 0; i < len;) {
      if (!b->playing_ || b->data_.empty()) {
        // Silence is the midpoint 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones.
        std::memset(out + i, b->format_.wBitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(len - i));
        return;
      }
      if (b->format_.wBitsPerSample == 16 && i + 1 < len && b->cursor_ + 1 < b->data_.size()) {
        std::int16_t s;
        std::memcpy(&s, &b->data_[b->cursor_], 2);
        s = static_cast<std::int16_t>(static_cast<float>(s) * gain);
        std::memcpy(out + i, &s, 2);
        i += 2;
        b->cursor_ += 2;
      } else {
        out[i++] = b->data_[b->cursor_++];
      }
      // A looping buffer carries on from 0 within the same request; a one-shot stops, and the next
      // pass fills the rest with silence.
      if (b->cursor_ >= b->data_.size()) {
        b->cursor_ = 0;
        if (!b->looping_) b->playing_ = false;
      }
    }
  }
#endif

  std::atomic<ULONG> refs_{1};
  bool primary_;
  DWORD flags_;
  std::vector<BYTE> data_;
  WAVEFORMATEX format_;
  std::mutex m_;
  bool playing_ = false;
  bool looping_ = false;
  size_t cursor_ = 0;
  size_t start_cursor_ = 0;
  // Pairs with start_cursor_: the cursor was there at this time. Update measures from both, so
  // they must be set together.
  DWORD start_ms_ = 0;
  LONG volume_ = 0;
#if ZV_HAVE_SDL2
  SDL_AudioDeviceID device_ = 0;
#else
  // Stays 0 without SDL, so Update always follows the clock.
  int device_ = 0;
#endif
};

class DirectSound final : public IDirectSound {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void*) override {
    if (!desc || !buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 22050, 22050 * 4, 4, 16, 0};
      *buffer = new SoundBuffer(true, desc->dwFlags, kPrimaryBytes, f);
      return DS_OK;
    }
    const WAVEFORMATEX* f = desc->lpwfxFormat;
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels == 0 || f->nChannels > 2 ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nSamplesPerSec < 100 ||
        f->nSamplesPerSec > 100000)
      return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > (1u << 24)) return DSERR_INVALIDPARAM;
    WAVEFORMATEX fmt = *f;
    // Recomputed rather than taken from the caller, because cursor rounding and timing depend on
    // them: 16-bit stereo at 22050 Hz gives 4 and 88200.
    fmt.nBlockAlign = static_cast<WORD>(fmt.nChannels * fmt.wBitsPerSample / 8);
    fmt.nAvgBytesPerSec = fmt.nSamplesPerSec * fmt.nBlockAlign;
    // The buffer's memory is allocated before its constructor body runs, so a failure leaves the
    // live count untouched and the result null.
    try {
      *buffer = new SoundBuffer(false, desc->dwFlags, desc->dwBufferBytes, fmt);
    } catch (...) {
      return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
  }

  HRESULT GetCaps(DSCAPS* caps) override {
    if (!caps) return DSERR_INVALIDPARAM;
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT;
    caps->dwMinSecondarySampleRate = 100;
    caps->dwMaxSecondarySampleRate = 100000;
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    return level >= DSSCL_NORMAL && level <= DSSCL_EXCLUSIVE + 1 ? DS_OK : DSERR_INVALIDPARAM;
  }

  static constexpr DWORD kPrimaryBytes = 32768;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT DirectSoundCreate(const void*, IDirectSound** sound, void*) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  // Checked only at creation; device objects already handed out keep working.
  if (!g_available.load()) return DSERR_NODRIVER;
  *sound = new DirectSound;
  return DS_OK;
}

namespace platform {

void SetDirectSoundAvailable(bool available) { g_available.store(available); }
// Read on every Lock, so buffers that already exist are affected too.
void SetSoundLocksFail(bool fail) { g_locks_fail.store(fail); }
int LiveSoundBuffers() { return g_live_buffers.load(); }

}  // namespace platform
