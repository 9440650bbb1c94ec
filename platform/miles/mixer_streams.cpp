// WAV streams read from files, and their end callbacks.
#include <algorithm>
#include <cstdio>

#include "platform/miles/mixer_state.h"
#include "platform/win32/path_resolver.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// Appends the file's bytes to out without clearing it first. An empty file counts as success with
// nothing added; false means the file could not be opened or a read failed, and out may then hold
// part of it.
bool ReadWhole(const char* file, std::vector<std::uint8_t>* out) {
  const std::string path = platform::ResolvePath(file);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out->insert(out->end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart, and
  // it has to be asked before fclose ends the stream.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

namespace mixer {

// The caller holds the mixer mutex through l, and the wait gives it up for a while. Taking the
// stream out of the map first keeps RunDueCallbacks from picking it again. The caller must not use
// s afterwards.
void CloseStreamLocked(std::unique_lock<std::mutex>& l, MixStream* s) {
  State& st = S();
  // Set before the wait releases the mutex, so a close made meanwhile by the running callback sees
  // the flag and returns at once.
  s->closed = true;
  st.streams.erase(s->id);
  // A callback that is running on another thread finishes first; one on this thread (the
  // callback closing its own stream) frees the stream when it returns.
  st.cv.wait(l, [&] { return s->in_callback == 0 || s->callback_thread == std::this_thread::get_id(); });
  if (s->in_callback == 0)
    delete s;
  else
    s->free_after_callback = true;
}

// Call without the mixer mutex held. Each pass serves one stream and then searches the map from
// its start again, because streams may be opened or closed while the mutex is free for the
// callback.
void RunDueCallbacks() {
  State& st = S();
  std::unique_lock<std::mutex> l(st.m);
  for (;;) {
    MixStream* s = nullptr;
    for (auto& kv : st.streams)
      if (kv.second->end_due) {
        s = kv.second;
        break;
      }
    if (!s) return;
    // Cleared before the call, so an end that falls due again during the callback, for example
    // after a restart, is kept for a later pass. A stream without a callback just loses its mark.
    s->end_due = false;
    if (!s->callback) continue;
    // The count and the thread id are set before the mutex is released, since CloseStreamLocked
    // decides by them whether to wait, to delete or to leave the deletion to this loop.
    ++s->in_callback;
    s->callback_thread = std::this_thread::get_id();
    MixStreamCallback cb = s->callback;
    l.unlock();
    cb(s);
    l.lock();
    // A callback that closed its own stream left free_after_callback set; the count goes from 1 to
    // 0 here and the stream is deleted. If another thread is closing it, that thread deletes it
    // after the notify below.
    if (--s->in_callback == 0) {
      s->callback_thread = std::thread::id();
      if (s->free_after_callback) delete s;
    }
    st.cv.notify_all();
  }
}

}  // namespace mixer

MixStream* MixOpenStream(MixDriver* driver, const char* file, long) {
  if (!driver || !file) return nullptr;
  auto s = std::make_unique<MixStream>();
  // Read before the mutex is taken, so slow disk access does not hold up the other mixer calls.
  if (!ReadWhole(file, &s->file)) return nullptr;
  auto& st = mixer::S();
  Lock l(st.m);
  // The pointer is only compared with the open drivers, never followed, so a driver no longer in
  // the list gives null.
  if (std::find(st.drivers.begin(), st.drivers.end(), driver) == st.drivers.end()) return nullptr;
  s->driver = driver;
  mixer::SetSourceWave(s->source, s->file.data(), s->file.size());
  s->id = st.next_stream_id++;
  st.streams[s->id] = s.get();
  return s.release();
}

void MixCloseStream(MixStream* stream) {
  if (!stream) return;
  std::unique_lock<std::mutex> l(mixer::S().m);
  if (!stream->closed) mixer::CloseStreamLocked(l, stream);
}

void MixStartStream(MixStream* stream) {
  Lock l(mixer::S().m);
  if (!stream) return;
  stream->source.position = 0;
  // Drops an end still due from the previous play, so it is not reported for the new one.
  stream->end_due = false;
  mixer::StartSource(stream->source);
  // A source that is done as soon as it starts still owes its end callback. It is only marked
  // here, as the mutex is held; RunDueCallbacks makes the call.
  if (stream->source.status == MIX_DONE) stream->end_due = true;
}

void MixPauseStream(MixStream* stream, bool pause) {
  Lock l(mixer::S().m);
  if (!stream) return;
  int& status = stream->source.status;
  // Pausing acts only on a playing stream and resuming only on a stopped one, so neither can
  // revive a stream that is done.
  if (pause && status == MIX_PLAYING) status = MIX_STOPPED;
  if (!pause && status == MIX_STOPPED) status = MIX_PLAYING;
}

void MixSetStreamLoopCount(MixStream* stream, int count) {
  Lock l(mixer::S().m);
  if (!stream) return;
  // A negative count becomes 0, the endless setting. The plays left start over from the new count
  // even in the middle of a play.
  stream->source.loop_count = std::max(count, 0);
  stream->source.plays_left = stream->source.loop_count;
}

void MixSetStreamVolume(MixStream* stream, int volume) {
  Lock l(mixer::S().m);
  if (stream) stream->source.volume = std::clamp(volume, 0, 127);
}

int MixStreamVolume(MixStream* stream) {
  Lock l(mixer::S().m);
  return stream ? stream->source.volume : 0;
}

void MixSetStreamPositionMs(MixStream* stream, long ms) {
  Lock l(mixer::S().m);
  if (!stream || ms < 0) return;
  // Positions are counted in frames: 1500 ms at 22050 Hz is frame 33075. A time at or past the end
  // is ignored and the old position stays.
  const double frame = static_cast<double>(ms) * stream->source.wave.rate / 1000.0;
  if (frame < stream->source.wave.frame_count) stream->source.position = frame;
}

void MixStreamMs(MixStream* stream, long* total_ms, long* current_ms) {
  Lock l(mixer::S().m);
  const mixer::WaveImage* w = stream ? &stream->source.wave : nullptr;
  const bool timed = w && w->rate;
  // The 64-bit factor keeps the product from overflowing: 5000000 frames times 1000 no longer fits
  // 32 bits.
  if (total_ms) *total_ms = timed ? static_cast<long>(w->frame_count * 1000ull / w->rate) : 0;
  if (current_ms) *current_ms = timed ? static_cast<long>(stream->source.position * 1000.0 / w->rate) : 0;
}

void MixStreamInfo(MixStream* stream, long* bytes_per_second, long* length_bytes) {
  Lock l(mixer::S().m);
  const mixer::WaveImage* w = stream ? &stream->source.wave : nullptr;
  if (bytes_per_second) *bytes_per_second = w ? static_cast<long>(w->rate * w->block_align) : 0;
  if (length_bytes) *length_bytes = w ? static_cast<long>(w->frame_count * w->block_align) : 0;
}

int MixStreamStatus(MixStream* stream) {
  Lock l(mixer::S().m);
  return stream ? stream->source.status : MIX_FREE;
}

void MixSetStreamReverb(MixStream* stream, float room, float time, float mix) {
  Lock l(mixer::S().m);
  if (!stream) return;
  stream->reverb[0] = room;
  stream->reverb[1] = time;
  stream->reverb[2] = mix;
}

void MixStreamReverb(MixStream* stream, float* room, float* time, float* mix) {
  Lock l(mixer::S().m);
  const float* r = stream ? stream->reverb : nullptr;
  if (room) *room = r ? r[0] : 0;
  if (time) *time = r ? r[1] : 0;
  if (mix) *mix = r ? r[2] : 0;
}

void MixSetStreamEndCallback(MixStream* stream, MixStreamCallback callback) {
  Lock l(mixer::S().m);
  if (stream) stream->callback = callback;
}

namespace platform {

int MixOpenStreams() {
  Lock l(mixer::S().m);
  // CloseStreamLocked erases a stream before it waits, so one whose callback is still running is
  // no longer counted.
  return static_cast<int>(mixer::S().streams.size());
}

}  // namespace platform
