#pragma once
// Curves of one value over time: the function curve (linked keys, modes in the curve) and the
// packed key curve (an array of triples, modes passed by the caller).
#include <cstdint>

// State word of the animation records: kStateFreesParts frees what the record points to,
// kStatePartsSingly marks parts allocated one by one, kStateBlockHead marks the first record of
// a block allocated together (the only one handed back to the heap).
constexpr std::uint32_t kStateFreesParts = 2;
constexpr std::uint32_t kStatePartsSingly = 4;
constexpr std::uint32_t kStateBlockHead = 8;

// Replaces every bit but the block-head bit.
inline std::uint32_t replaced_state(std::uint32_t old_state, std::uint32_t value) {
  return (old_state & kStateBlockHead) | (value & ~kStateBlockHead);
}

struct fcurve_key {
  float time = 0.0f;
  float value = 0.0f;
  float out_tangent = 0.0f;  // slope leaving the key
  float in_tangent = 0.0f;   // slope arriving at the key
  fcurve_key* prev = nullptr;
  fcurve_key* next = nullptr;
  std::uint32_t state = 0;

  void set_state(std::uint32_t value) { state = replaced_state(state, value); }
  // Chains n keys that lie one after the other in memory (this is the first).
  void link_array(int n);

  // A block of n linked keys, the first marked as the block head; free_block gives it back.
  static fcurve_key* alloc_block(int n);
  static void free_block(fcurve_key* head);
};

// Extrapolation modes.
constexpr std::int32_t kExtrapHold = 0;
constexpr std::int32_t kExtrapLinear = 1;
constexpr std::int32_t kExtrapCycle = 2;
// Interpolation modes; any value but step and linear is cubic.
constexpr std::int32_t kInterpStep = 0;
constexpr std::int32_t kInterpLinear = 1;
constexpr std::int32_t kInterpCubic = 2;

struct fcurve {
  std::uint32_t code;  // name code of the channel's target; the loader sets it
  std::int32_t channel;
  fcurve_key* first;
  fcurve_key* last;
  std::uint16_t count;
  std::int32_t pre;     // before the first key
  std::int32_t post;    // after the last key
  std::int32_t interp;  // between keys
  std::uint32_t state;

  fcurve();
  // Sets the key's time and links it in; callers add keys in ascending time.
  void add_key(fcurve_key* key, float time);
  // Value at time t. A curve without keys gives 0.
  float calc(float t) const;
  void set_state(std::uint32_t value);
  // With the frees-parts bit: hands back every key block (at most nine per curve).
  void free_keys();
  // No keys, linear extrapolation, cubic interpolation, state 2 (block-head bit kept).
  void reset();
};

// Hands back the curve's keys (as free_keys does) and the curve itself, and clears the pointer.
void delete_curve(fcurve*& c);

// One key of a packed key curve; its tangent serves both sides.
struct key_triple {
  float time;
  float value;
  float tangent;
};

struct key_curve {
  std::uint32_t count;
  key_triple* keys;
};

// Key-curve mode word.
constexpr std::uint32_t kKeyExtrapMask = 0xF;
constexpr std::uint32_t kKeyExtrapHold = 1;
constexpr std::uint32_t kKeyExtrapLinear = 2;
constexpr std::uint32_t kKeyExtrapCycle = 4;
constexpr std::uint32_t kKeyStep = 0x10;
constexpr std::uint32_t kKeyLinear = 0x20;

// Value at time t; a curve without keys gives 0.
float EvalKeyCurve(const key_curve& curve, float t, std::uint32_t mode);
// Writes (t, value, slope). Step and linear segments leave the slope member as it was.
void EvalKeyCurveSlope(const key_curve& curve, float t, std::uint32_t mode, key_triple* out);
