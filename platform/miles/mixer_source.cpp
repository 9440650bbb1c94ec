// Playback of one wave: positions, loops, linear interpolation and the pan law.
#include <cmath>

#include "platform/miles/mixer_state.h"

namespace mixer {
namespace {

// Samples become floats from -1 to just below 1, and mono is copied to both sides. Eight-bit
// samples are unsigned around 128, so 0 gives -1. The index must be below the frame count, as
// nothing is checked here.
void Frame(const WaveImage& w, std::uint32_t i, float* l, float* r) {
  const std::uint8_t* p = w.frames + static_cast<std::size_t>(i) * w.block_align;
  if (w.bits == 16) {
    *l = static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    *r = w.channels == 2 ? static_cast<std::int16_t>(p[2] | p[3] << 8) / 32768.0f : *l;
  } else {
    *l = (p[0] - 128) / 128.0f;
    *r = w.channels == 2 ? (p[1] - 128) / 128.0f : *l;
  }
}

// True while another pass follows the current one. A plays_left of 1 means the last pass is
// running.
bool Looping(const Source& s) { return s.loop_count == 0 || s.plays_left > 1; }

// The frame after `i`: the loop start at the loop end when another pass follows.
std::uint32_t NextFrame(const Source& s, std::uint32_t i) {
  if (i + 1 < s.loop_end) return i + 1;
  if (Looping(s)) return s.loop_start;
  // The last frame is its own successor, which keeps interpolation from reading past the data.
  return i + 1 < s.wave.frame_count ? i + 1 : i;
}

// After a step: back to the loop start for another pass, on to the end of the data after the
// last pass, then done. False once done.
bool Advance(Source& s) {
  // This loops because one step can be longer than a short loop. With a loop from 100 to 200 and 3
  // plays left, position 205 becomes 105 with 2 left.
  while (Looping(s) && s.position >= s.loop_end) {
    const double length = s.loop_end - s.loop_start;
    if (s.loop_count == 0) {
      // An endless loop skips whole passes at once: 455 in the same loop becomes 155.
      s.position = s.loop_start + std::fmod(s.position - s.loop_start, length);
      return true;
    }
    --s.plays_left;
    s.position -= length;
  }
  if (s.position < s.wave.frame_count) return true;
  s.status = MIX_DONE;
  return false;
}

void ApplyLoopBlock(Source& s) {
  const std::uint32_t align = s.wave.block_align ? s.wave.block_align : 1;
  s.loop_start = 0;
  s.loop_end = s.wave.frame_count;
  if (!s.block_set) return;
  if (s.block_start_byte > 0) s.loop_start = static_cast<std::uint32_t>(s.block_start_byte) / align;
  // Byte offsets are cut down to whole frames, and the end is exclusive. With 4-byte frames, bytes
  // 400 to 1200 give frames 100 to 300. A negative end means the end of the data.
  if (s.block_end_byte >= 0) s.loop_end = static_cast<std::uint32_t>(s.block_end_byte) / align;
  if (s.loop_end > s.wave.frame_count) s.loop_end = s.wave.frame_count;
  if (s.loop_start >= s.loop_end) s.loop_start = 0;
}

}  // namespace

void EqualPowerPan(float pan01, float* left, float* right) {
  if (pan01 < 0) pan01 = 0;
  if (pan01 > 1) pan01 = 1;
  // A quarter circle keeps the squares of both gains adding up to 1, so loudness stays even across
  // the pan. The middle gives about 0.707 on both sides.
  const float angle = pan01 * 1.57079632679f;
  *left = std::cos(angle);
  *right = std::sin(angle);
}

void SetSourceWave(Source& s, const void* image, std::size_t bytes) {
  ParseWave(image, bytes, &s.wave);
  s.position = 0;
  s.rate = static_cast<int>(s.wave.rate);
  s.loop_count = 1;
  s.plays_left = 1;
  // Cleared before ApplyLoopBlock so that a block set for the previous wave does not carry over.
  // Volume and pan are kept.
  s.block_set = false;
  ApplyLoopBlock(s);
  s.status = MIX_DONE;
}

void StartSource(Source& s) {
  // Picks up a block set since the wave was loaded. The position is kept unless it is past the
  // end, so a source resumes where it stood.
  ApplyLoopBlock(s);
  s.plays_left = s.loop_count;
  if (s.position >= s.wave.frame_count) s.position = 0;
  s.status = s.wave.frame_count ? MIX_PLAYING : MIX_DONE;
}

void MixSource(Source& s, float gain_left, float gain_right, float* acc, std::size_t frames, int out_rate) {
  if (s.status != MIX_PLAYING) return;
  if (s.wave.frame_count == 0 || s.rate <= 0) {
    if (s.wave.frame_count == 0) s.status = MIX_DONE;
    return;
  }
  // Source frames per output frame: 11025 Hz into 22050 Hz gives 0.5.
  const double step = static_cast<double>(s.rate) / out_rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto i0 = static_cast<std::uint32_t>(s.position);
    const float frac = static_cast<float>(s.position - i0);
    float l0, r0, l1, r1;
    Frame(s.wave, i0, &l0, &r0);
    // NextFrame gives the loop start at the loop's end, so the passes are interpolated into each
    // other. Position 10.5 gives the mean of frames 10 and 11.
    Frame(s.wave, NextFrame(s, i0), &l1, &r1);
    acc[2 * i] += (l0 + (l1 - l0) * frac) * gain_left;
    acc[2 * i + 1] += (r0 + (r1 - r0) * frac) * gain_right;
    s.position += step;
    // When the source ends partway, the rest of `acc` is left as the other sources made it.
    if (!Advance(s)) return;
  }
}

}  // namespace mixer
