#pragma once
// The mixer's state, shared by its source files. One lock guards all of it; callbacks run with
// the lock released.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/miles/sound_mixer.h"
#include "platform/miles/wave_image.h"

namespace mixer {

// Playback of one wave: what voices and streams share.
struct Source {
  WaveImage wave;
  double position = 0;  // in source frames
  int status = MIX_FREE;
  int volume = 127;
  int pan = 64;
  int rate = 0;
  int loop_count = 1;  // 0 endless
  int plays_left = 1;
  std::uint32_t loop_start = 0;  // frames
  std::uint32_t loop_end = 0;
  bool block_set = false;
  std::int32_t block_start_byte = -1, block_end_byte = -1;
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

struct Provider3D;

}  // namespace mixer

struct MixVoice {
  mixer::Source source;
  MixDriver* driver = nullptr;        // 2D voices
  mixer::Provider3D* provider = nullptr;  // 3D voices
  void* user = nullptr;
  const void* data = nullptr;
  float reverb[3] = {0, 0, 0};
  float max_distance = 1e9f, min_distance = 1.0f;
  mixer::Vec3 position, velocity, front{0, 0, 1}, up{0, 1, 0};
};

struct MixListener {
  mixer::Provider3D* provider = nullptr;
  mixer::Vec3 position, velocity, front{0, 0, 1}, up{0, 1, 0};
};

struct MixStream {
  mixer::Source source;
  MixDriver* driver = nullptr;
  std::vector<std::uint8_t> file;
  MixStreamCallback callback = nullptr;
  std::uint64_t id = 0;
  bool end_due = false;
  int in_callback = 0;
  std::thread::id callback_thread;
  bool closed = false;
  bool free_after_callback = false;
  float reverb[3] = {0, 0, 0};
};

struct MixDriver {
  int rate = 22050;
  int master = 127;
  int channels = 16;  // voices and streams the driver serves at once
  bool on_request = false;
  std::atomic<bool> stop{false};
  void* thread = nullptr;
  std::uint64_t frames_mixed = 0;
  std::vector<MixVoice*> voices;
#if ZV_HAVE_SDL2
  std::uint32_t device = 0;
#endif
};

struct MixProvider {};

namespace mixer {

struct Provider3D : MixProvider {
  std::string name;
  int voice_limit = 32;
  long eax_environment = -1;
  bool open_fails = false;
  bool open = false;
  int room_type = 0;
  int speaker_type = 0;
  std::map<std::string, float> preferences;
  std::vector<MixVoice*> voices;
  MixListener* listener = nullptr;
};

struct Timer {
  bool used = false;
  MixTimerCallback callback = nullptr;
  void* user = nullptr;
  long period_us = 100000;
  std::shared_ptr<std::atomic<bool>> stop;
  void* thread = nullptr;
};

struct State {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  std::string redist;
  long preferences[64] = {};
  std::map<const void*, std::size_t> locked;
  std::vector<MixDriver*> drivers;
  std::list<std::unique_ptr<Provider3D>> providers;
  std::map<std::uint64_t, MixStream*> streams;
  std::uint64_t next_stream_id = 1;
  Timer timers[16];
  int forced_delay = -1;
  int highest_delay = 0;
  int serve_count = 0;
  bool on_request = false;
  bool capture = false;
  std::vector<std::int16_t> captured;
};

State& S();

// Mixing (lock held): adds `frames` frames of the source at the gains into `acc` (stereo floats).
void MixSource(Source& s, float gain_left, float gain_right, float* acc, std::size_t frames, int out_rate);
void SetSourceWave(Source& s, const void* image, std::size_t bytes);
void StartSource(Source& s);
void EqualPowerPan(float pan01, float* left, float* right);
// The gains of a 3D voice heard by its provider's listener.
void Gains3D(const MixVoice& v, float* left, float* right);
// Mixes every voice and stream of the driver (lock held); streams that ended are marked due.
void MixDriverFrames(MixDriver* d, std::int16_t* out, std::size_t frames);
// Runs the end callbacks that are due (lock released by the caller).
void RunDueCallbacks();
void CloseProvider(Provider3D* p);
void CloseStreamLocked(std::unique_lock<std::mutex>& l, MixStream* s);
void CloseDriverLocked(std::unique_lock<std::mutex>& l, MixDriver* d);

}  // namespace mixer
