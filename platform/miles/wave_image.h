#pragma once
// The PCM WAV images the mixer plays.
#include <cstddef>
#include <cstdint>

namespace mixer {

struct WaveImage {
  const std::uint8_t* frames = nullptr;  // inside the image
  std::uint32_t frame_count = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t rate = 0;
  std::uint32_t block_align = 0;  // bytes per frame
};

// The "fmt " and "data" chunks of a RIFF/WAVE image, odd chunks padded; sizes are held to the
// bytes present. False (and an empty image) for anything but 8/16-bit mono/stereo PCM.
bool ParseWave(const void* image, std::size_t bytes, WaveImage* out);

}  // namespace mixer
