/*
 * Reads the test settings from the environment and makes the seeded draws that decide which
 * messages are lost. A LossDice loses nothing until Reset gives it a loss above zero.
 */
#include "platform/hollink/knobs.h"

#include <cstdlib>

namespace hollink {

namespace {

const char* Env(const char* name) {
  // A variable set to empty text counts as unset.
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

Knobs ReadKnobs() {
  Knobs k;
  if (const char* v = Env("HOLLINK_LOSS")) {
    const float f = std::strtof(v, nullptr);
    k.loss = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  }
  if (const char* v = Env("HOLLINK_SEED")) k.seed = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
  if (const char* v = Env("HOLLINK_DELAY_MS")) {
    const long ms = std::strtol(v, nullptr, 10);
    k.delayMs = ms < 0 ? 0u : (ms > 10000 ? 10000u : static_cast<std::uint32_t>(ms));
  }
  if (const char* v = Env("HOLLINK_PORT")) {
    const long p = std::strtol(v, nullptr, 10);
    if (p > 0 && p < 65536) k.port = static_cast<int>(p);
  }
  return k;
}

void LossDice::Reset(float loss, std::uint32_t seed) {
  loss_ = loss;
  // Xorshift never leaves zero, so a zero seed is replaced.
  state_ = seed ? seed : 1;
}

bool LossDice::Lose(const void* data, std::size_t length) {
  // Messages exempted here make no draw and so do not shift the sequence for later ones.
  if (loss_ <= 0.0f || IsReadyToken(data, length)) return false;
  // xorshift32: the same seed loses the same messages on every run
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  // The top 24 bits fit a float exactly and give 0 up to just under 1, so a loss of 1 drops every
  // message that is drawn for.
  return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f) < loss_;
}

bool IsReadyToken(const void* data, std::size_t length) {
  if (length != 11 || !data) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < 10; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return p[10] == 0;
}

}  // namespace hollink
