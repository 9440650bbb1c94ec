#pragma once
// The rider's controls as the race samples them every tenth tick: what replays, ghost laps and
// network races record and exchange, so a human bike's whole simulation depends on it alone.
#include <cstdint>
#include <cstring>

// Bits of the buttons byte.
enum : std::uint8_t {
  INPUT_SHIFT_UP = 0x1,
  INPUT_SHIFT_DOWN = 0x2,
  INPUT_LOOK_BACK = 0x4,  // also: paddle at rest
  INPUT_TUCK = 0x8,
  INPUT_SIT_UP = 0x10,
  INPUT_GESTURE = 0x20,
  INPUT_KEPT = 0x40,  // sampling leaves it as it was
  INPUT_OUT = 0x80,   // the rider is out
};

// Four bytes, kept on a word boundary so the whole word moves in one load and store.
struct alignas(4) stInputWord {
  std::uint8_t bThrottle;  // 0..255
  std::uint8_t bBrake;     // 0..255
  std::uint8_t bSteer;     // signed -127..127 (positive: the first steering output)
  std::uint8_t bButtons;
};
static_assert(sizeof(stInputWord) == 4 && alignof(stInputWord) == 4, "input word");

inline std::uint32_t InputWordBits(stInputWord w) {
  std::uint32_t bits;
  std::memcpy(&bits, &w, 4);
  return bits;
}

inline stInputWord InputWordFromBits(std::uint32_t bits) {
  stInputWord w;
  std::memcpy(&w, &bits, 4);
  return w;
}

// The steering byte as a value -127..127: -128 (from a file or a peer) reads as -127, so full
// lock is the same both ways.
inline int SteeringValue(stInputWord w) {
  const int s = static_cast<std::int8_t>(w.bSteer);
  return s < -127 ? -127 : s;
}

// The word sampled from the ten float outputs (throttle, brake, steer one way, the other way,
// buttons 0 to 5): bits 6 and 7 come from `previous`.
stInputWord PackControls(const float* outputs, stInputWord previous);
