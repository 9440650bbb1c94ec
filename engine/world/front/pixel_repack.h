#pragma once
// 16-bit pixels moved from one channel layout to another, each channel kept: a channel loses
// its low bits when it narrows and gains zero bits when it widens.
#include <cstdint>

struct Masks16 {
  std::uint32_t r, g, b;
};

std::uint16_t RepackPixel16(std::uint32_t v, const Masks16& from, const Masks16& to);
// The same into masks of any width (such as 0xFF0000, 0xFF00, 0xFF).
std::uint32_t RepackPixel32(std::uint32_t v, const Masks16& from, const Masks16& to);
