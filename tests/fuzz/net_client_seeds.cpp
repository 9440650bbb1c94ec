/*
 * Builds seed inputs for the network client's fuzz target: a mode byte, then message records in
 * the order the target takes them. Each message is encoded into a shared scratch buffer and copied
 * out before the next overwrites it.
 */
#include "tests/fuzz/net_client_seeds.h"

#include <fstream>
#include <string>

#include "race/net/net_messages.h"

namespace {

// One record: the sender, the 16-bit length, the bytes.
void Add(std::string* s, std::uint8_t sender, const unsigned char* bytes, std::size_t n) {
  s->push_back(static_cast<char>(sender));
  // Low byte first, as the target reads it: 300 becomes 2C 01.
  s->push_back(static_cast<char>(n & 0xFF));
  s->push_back(static_cast<char>(n >> 8));
  s->append(reinterpret_cast<const char*>(bytes), n);
}

std::string Exchange(std::uint8_t mode) {
  std::string s(1, static_cast<char>(mode));
  unsigned char m[kNetMaxMessage] = {};
  // With bit 0 set the client under test is id 1, so its peer is 0.
  const std::uint8_t other = (mode & 1) ? 0 : 1;
  for (std::uint32_t f = 0; f < 4; ++f) Add(&s, other, m, EncodeNetInput({f, other, 0, {200, 0, 10, 0}}, m));
  Add(&s, 0, m, EncodeNetInput({2, 2, NET_INPUT_RESENT, {100, 5, 0xF0, 0x80}}, m));
  Add(&s, other, m, EncodeNetResend({0, 3, mode & 1u, other}, m));
  Add(&s, 2, m, EncodeNetResend({1, 0xFFFFFFFFu, 2, 2}, m));
  m[0] = NET_MSG_FILLER;
  // Past the code byte, these 8 bytes are whatever earlier encodes left in m.
  Add(&s, other, m, 8);
  Add(&s, 2, m, EncodeNetQuit({2, 6}, m));
  return s;
}

}  // namespace

void NetClientSeeds(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    std::ofstream f(out / ("exchange_" + std::to_string(mode)), std::ios::binary);
    f << Exchange(mode);
  }
  std::string sync(1, '\x02');
  unsigned char m[1];
  Add(&sync, 1, m, EncodeNetSync(m));
  std::ofstream(out / "restart", std::ios::binary) << sync;
}
