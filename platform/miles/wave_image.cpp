/*
 * Checks a WAV image in memory and locates its sample frames without copying them. ParseWave walks
 * the chunks in order, has ReadFormat check the format chunk and stops at the first data chunk.
 * The result points into the caller's bytes, which must outlive it.
 */
#include "platform/miles/wave_image.h"

#include <cstring>

namespace mixer {
namespace {

// Built byte by byte, so neither alignment nor host byte order matters. The top byte is widened
// before the shift, as 0x80 or more would overflow an int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool ReadFormat(const std::uint8_t* body, std::size_t size, WaveImage* w) {
  if (size < 16 || U16(body) != 1) return false;
  w->channels = U16(body + 2);
  w->rate = U32(body + 4);
  w->bits = U16(body + 14);
  if ((w->channels != 1 && w->channels != 2) || (w->bits != 8 && w->bits != 16) || w->rate == 0) return false;
  // Computed from the checked fields, so it is never 0 when ParseWave divides by it: 16-bit stereo
  // gives 2 * 2 = 4.
  w->block_align = w->channels * (w->bits / 8u);
  return true;
}

}  // namespace

bool ParseWave(const void* image, std::size_t bytes, WaveImage* out) {
  *out = WaveImage{};
  const auto* p = static_cast<const std::uint8_t*>(image);
  if (!p || bytes < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  WaveImage w;
  bool have_format = false;
  std::size_t at = 12;
  // at never exceeds bytes here, so the unsigned subtraction cannot wrap.
  while (bytes - at >= 8) {
    const std::uint8_t* tag = p + at;
    std::size_t size = U32(p + at + 4);
    at += 8;
    const std::size_t present = bytes - at < size ? bytes - at : size;
    if (std::memcmp(tag, "fmt ", 4) == 0) {
      if (!ReadFormat(p + at, present, &w)) return false;
      have_format = true;
    } else if (std::memcmp(tag, "data", 4) == 0) {
      if (!have_format) return false;
      w.frames = p + at;
      // A cut-off last frame is dropped: 1003 bytes of 4-byte frames give 250.
      w.frame_count = static_cast<std::uint32_t>(present / w.block_align);
      *out = w;
      return true;
    }
    if (size > bytes - at) break;
    // Chunks start at even offsets, so a size of 5 advances by 6.
    at += size + (size & 1);
    if (at > bytes) break;
  }
  return false;
}

}  // namespace mixer
