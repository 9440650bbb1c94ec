#pragma once
// A small memory frame buffer and depth buffer for the software rasteriser, with shade, blend
// and screen tables built from a hand-made palette.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"

namespace softtest {

constexpr int kWidth = 64;
constexpr int kHeight = 16;
constexpr int kPitch = kWidth * 2;

class SoftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_.assign(std::size_t(kWidth) * kHeight, 0);
    SoftSetFrameBuffer(frame_.data(), kPitch, kHeight, kSoftScreen565);
    SoftAllocDepth(kPitch / 2 * kHeight);
    ClearDepth();
    SoftSetDetail(2);
    SoftBuildScreenTables(kSoftScreen565);
    // Shade entry: level in the high half, index in the low half, so a pixel names its source.
    shade_.resize(64 * 256);
    for (int level = 0; level < 64; ++level)
      for (int i = 0; i < 256; ++i) shade_[level * 256 + i] = std::uint32_t(level) << 16 | std::uint32_t(0x100 + i);
    BuildBlendTable();
  }
  void TearDown() override {
    SoftFreeDepth();
    SoftSetFrameBuffer(nullptr, 0, 0, kSoftScreen565);
  }

  void ClearDepth(std::uint16_t value = 0xFFFF) {
    for (int i = 0; i < kPitch / 2 * kHeight; ++i) g_SoftState.depthBuffer[i] = value;
  }
  std::uint16_t& Pixel(int x, int y) { return frame_[std::size_t(y) * kWidth + x]; }
  std::uint16_t& Depth(int x, int y) { return g_SoftState.depthBuffer[std::size_t(y) * kWidth + x]; }
  std::uint16_t& PairDepth(int pair, int y) { return g_SoftState.depthBuffer[std::size_t(y) * kWidth / 2 + pair]; }

  // The blend table of the material library for a palette whose colour 7 is (63, 31, 0) in 6 bits.
  void BuildBlendTable() {
    blend_.assign(3 * 4096, 0);
    const int comp[3] = {63, 31, 0};
    for (int m = 0; m < 16; ++m)
      for (int c = 0; c < 3; ++c) {
        const float scale = c == 1 ? 16128.0f : 7936.0f;
        const std::uint32_t mask = c == 1 ? 0x3FFF : 0x1FFF;
        blend_[c * 4096 + m * 256 + 7] = std::uint32_t(float(comp[c]) / 63.0f * float(m) / 15.0f * scale) & mask;
      }
  }

  // An 8-bit texture of `w` x `h` texels in 256-byte rows, or a 16-bit one (formats 10 and 13).
  mtr_texture Texture8(int w, int h, int format = 1) {
    texels_.assign(256 * std::size_t(h), 0);
    mtr_texture t = Texture(w, h, format);
    t.dwVMask = std::uint32_t(h - 1) * 256;
    return t;
  }
  mtr_texture Texture16(int w, int h, int format) {
    texels_.assign(std::size_t(w) * h * 2, 0);
    mtr_texture t = Texture(w, h, format);
    int log2w = 0;
    while ((1 << log2w) < w) ++log2w;
    t.iRowShift = log2w + 1;
    t.pBlendTable = blend_.data();
    return t;
  }
  mtr_texture Texture(int w, int h, int format) {
    mtr_texture t;
    t.iWidth = w;
    t.iHeight = h;
    t.iFormat = format;
    t.pPixels = texels_.data();
    t.dwUMask = std::uint32_t(w - 1);
    t.dwVMask = std::uint32_t(h - 1);
    t.pPalette = shade_.data();
    return t;
  }
  void SetTexel16(int x, int y, int w, std::uint16_t v) {
    reinterpret_cast<std::uint16_t*>(texels_.data())[y * w + x] = v;
  }

  std::vector<std::uint16_t> frame_;
  std::vector<std::uint32_t> shade_;
  std::vector<std::uint32_t> blend_;
  std::vector<std::uint8_t> texels_;
};

}  // namespace softtest
