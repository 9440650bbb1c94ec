/*
 * Keeps per-slot flare values in parallel arrays of 32, so that one index reaches the same slot in
 * each of them.
 */
#pragma once
// The frame sequence of a lens flare.
#include <cstdint>

struct mtr_texture;

struct stFlareTable {
  static constexpr int kSlots = 32;
  float afDistance[kSlots] = {};
  float afSpread[kSlots] = {};
  float afHalfSize[kSlots] = {};
  float afIntensity[kSlots] = {};
  std::uint32_t adwColour[kSlots] = {};
  std::int32_t aiFrame[kSlots] = {};
  std::int32_t iElements = 21;
  std::int32_t iFrames = 0;
  mtr_texture** ppFrames = nullptr;
  float fSunElevation = 0.785375f;
};
