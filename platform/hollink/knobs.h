#pragma once
// Test knobs on a process's outgoing data messages, read from the environment when the network
// starts: HOLLINK_LOSS (fraction 0..1 lost), HOLLINK_SEED (the loss generator's seed),
// HOLLINK_DELAY_MS (held back this long), HOLLINK_PORT (the Internet service's port in place of
// the caller's). The ready token (ten digits and a zero) is never lost: the barrier has no resend
// of its answer.
#include <cstddef>
#include <cstdint>

namespace hollink {

struct Knobs {
  float loss = 0.0f;
  std::uint32_t seed = 1;
  std::uint32_t delayMs = 0;
  int port = -1;  // -1: the caller's
};

Knobs ReadKnobs();

// Seeded draws deciding which messages are lost.
class LossDice {
 public:
  void Reset(float loss, std::uint32_t seed);
  bool Lose(const void* data, std::size_t length);

 private:
  float loss_ = 0.0f;
  std::uint32_t state_ = 1;
};

bool IsReadyToken(const void* data, std::size_t length);

}  // namespace hollink
