// 2D and 3D voices: the calls shared by both kinds.
#include <algorithm>

#include "platform/miles/mixer_state.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

int Clamp127(int v) { return std::clamp(v, 0, 127); }

}  // namespace

// Voices and streams share the driver's channels. Streams are not in the driver's voice list, so
// they are counted from the stream map: with 16 channels, 14 voices and 2 streams leave none and
// the result is null.
MixVoice* MixAllocateVoice(MixDriver* driver) {
  auto& s = mixer::S();
  Lock l(s.m);
  if (!driver) return nullptr;
  int used = static_cast<int>(driver->voices.size());
  for (auto& kv : s.streams)
    if (kv.second->driver == driver) ++used;
  if (used >= driver->channels) return nullptr;
  auto* v = new MixVoice;
  v->driver = driver;
  driver->voices.push_back(v);
  return v;
}

void MixReleaseVoice(MixVoice* voice) {
  auto& s = mixer::S();
  Lock l(s.m);
  if (!voice) return;
  // A voice belongs to a driver or to a provider. It leaves its owner's list before it is deleted,
  // so the list never holds a freed voice.
  if (voice->driver) {
    auto& list = voice->driver->voices;
    list.erase(std::remove(list.begin(), list.end(), voice), list.end());
  } else if (voice->provider) {
    auto& list = voice->provider->voices;
    list.erase(std::remove(list.begin(), list.end(), voice), list.end());
  }
  delete voice;
}

void MixInitVoice(MixVoice* voice) {
  Lock l(mixer::S().m);
  if (!voice) return;
  // Resets only the playback state and the data; the owner, the user value and the reverb values
  // stay.
  voice->source = mixer::Source{};
  voice->data = nullptr;
}

void MixSetVoiceData(MixVoice* voice, const void* image, std::size_t bytes) {
  Lock l(mixer::S().m);
  if (!voice) return;
  // Only the pointer is stored, so the image has to stay alive until the voice is ended, given
  // other data or released.
  voice->data = image;
  // Volume and pan carry over to the new data; the other playback settings start from the defaults
  // of Source before the wave is set.
  const int volume = voice->source.volume, pan = voice->source.pan;
  voice->source = mixer::Source{};
  voice->source.volume = volume;
  voice->source.pan = pan;
  mixer::SetSourceWave(voice->source, image, bytes);
}

void MixSetVoiceOffset(MixVoice* voice, std::uint32_t byte_offset) {
  Lock l(mixer::S().m);
  if (!voice) return;
  // Turns bytes into whole frames and drops a rest: byte 4410 with 4-byte frames is frame 1102.
  // Without a wave the alignment is 0, and 1 stands in to avoid dividing by zero.
  const std::uint32_t align = voice->source.wave.block_align ? voice->source.wave.block_align : 1;
  voice->source.position = byte_offset / align;
}

void MixSetVoiceLoopBlock(MixVoice* voice, int start_byte, int end_byte) {
  Lock l(mixer::S().m);
  if (!voice) return;
  // A flag of its own marks the block as set, because -1 is a meaningful value for both ends.
  voice->source.block_set = true;
  voice->source.block_start_byte = start_byte;
  voice->source.block_end_byte = end_byte;
}

void MixSetVoiceLoopCount(MixVoice* voice, int count) {
  Lock l(mixer::S().m);
  if (!voice) return;
  voice->source.loop_count = std::max(count, 0);
  // Set together with loop_count, so a change during play counts the plays afresh.
  voice->source.plays_left = voice->source.loop_count;
}

void MixSetVoiceVolume(MixVoice* voice, int volume) {
  Lock l(mixer::S().m);
  if (voice) voice->source.volume = Clamp127(volume);
}

void MixSetVoicePan(MixVoice* voice, int pan) {
  Lock l(mixer::S().m);
  if (voice) voice->source.pan = Clamp127(pan);
}

void MixSetVoiceRate(MixVoice* voice, int hz) {
  Lock l(mixer::S().m);
  // A negative rate is stored as 0.
  if (voice) voice->source.rate = std::max(hz, 0);
}

int MixVoiceRate(MixVoice* voice) {
  Lock l(mixer::S().m);
  return voice ? voice->source.rate : 0;
}

void MixStartVoice(MixVoice* voice) {
  Lock l(mixer::S().m);
  // Unlike MixStartStream this does not rewind first, so an offset from MixSetVoiceOffset is still
  // in place when StartSource is called.
  if (voice) mixer::StartSource(voice->source);
}

void MixStopVoice(MixVoice* voice) {
  Lock l(mixer::S().m);
  // Only a playing voice becomes stopped, so MixResumeVoice, which accepts only stopped voices,
  // cannot restart one that is done.
  if (voice && voice->source.status == MIX_PLAYING) voice->source.status = MIX_STOPPED;
}

void MixResumeVoice(MixVoice* voice) {
  Lock l(mixer::S().m);
  if (voice && voice->source.status == MIX_STOPPED) voice->source.status = MIX_PLAYING;
}

void MixEndVoice(MixVoice* voice) {
  Lock l(mixer::S().m);
  if (!voice) return;
  // A voice that ends keeps no reference to its data, so they may be freed.
  voice->source.status = MIX_DONE;
  // The wave has to go along with data, as its frames pointer leads into the same image. Volume,
  // pan and loop settings remain.
  voice->source.wave = mixer::WaveImage{};
  voice->data = nullptr;
}

int MixVoiceStatus(MixVoice* voice) {
  Lock l(mixer::S().m);
  return voice ? voice->source.status : MIX_FREE;
}

void MixSetVoiceUser(MixVoice* voice, void* user) {
  Lock l(mixer::S().m);
  if (voice) voice->user = user;
}

void* MixVoiceUser(MixVoice* voice) {
  Lock l(mixer::S().m);
  return voice ? voice->user : nullptr;
}

void MixSetVoiceReverb(MixVoice* voice, float room, float time, float mix) {
  Lock l(mixer::S().m);
  if (!voice) return;
  voice->reverb[0] = room;
  voice->reverb[1] = time;
  voice->reverb[2] = mix;
}

namespace platform {

int MixVoicePan(MixVoice* voice) {
  Lock l(mixer::S().m);
  // -1 lies outside the 0..127 range of a stored pan, so a null voice can be told from a real
  // value.
  return voice ? voice->source.pan : -1;
}

int MixVoiceVolume(MixVoice* voice) {
  Lock l(mixer::S().m);
  return voice ? voice->source.volume : -1;
}

int MixVoiceLoopCount(MixVoice* voice) {
  Lock l(mixer::S().m);
  // The count as it was set, not the plays still left.
  return voice ? voice->source.loop_count : -1;
}

const void* MixVoiceData(MixVoice* voice) {
  Lock l(mixer::S().m);
  // Null after MixInitVoice or MixEndVoice, until data are set again.
  return voice ? voice->data : nullptr;
}

void MixVoicePosition(MixVoice* voice, float xyz[3]) {
  Lock l(mixer::S().m);
  // A null voice leaves the caller's array as it was.
  if (!voice) return;
  xyz[0] = voice->position.x;
  xyz[1] = voice->position.y;
  xyz[2] = voice->position.z;
}

}  // namespace platform
