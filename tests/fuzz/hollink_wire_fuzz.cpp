// The session library's wire decoder, by the first byte: 0 a TCP stream of frames, 1 a UDP
// datagram. Every decoded frame must encode to a frame that decodes to the same encoding, with
// its texts terminated and its counts and slots in range; nothing is read past the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/hollink/wire.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using hollink::wire::Decoded;
using hollink::wire::Record;

void CheckRecord(const Record& r) {
  if (r.name[hollink::wire::kNameChars] != 0 || r.password[r.passwordChars] != 0 || r.text[r.textChars] != 0)
    fuzz::Fail("text not terminated");
  if (r.playerCount > hollink::kMaxPlayers || r.passwordChars > hollink::wire::kPasswordChars ||
      r.textChars > hollink::kMaxChatChars)
    fuzz::Fail("count out of range");
  for (int i = 0; i < r.playerCount; ++i)
    if (r.players[i].slot >= hollink::kMaxPlayers) fuzz::Fail("player slot out of range");
  if (r.session.szName[63] != 0) fuzz::Fail("session name not terminated");
}

void CheckRoundTrip(const Record& r) {
  std::vector<std::uint8_t> once, twice;
  hollink::wire::EncodeFrame(r, &once);
  Record back;
  std::size_t used = 0;
  if (hollink::wire::DecodeFrame(once.data(), once.size(), &used, &back) != Decoded::kOk || used != once.size())
    fuzz::Fail("an encoded frame does not decode");
  hollink::wire::EncodeFrame(back, &twice);
  if (once != twice) fuzz::Fail("encoding is not stable");
}

void Stream(const std::uint8_t* data, std::size_t size) {
  // Copied so that a read past the end is a read past an allocation.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::size_t at = 0;
  Record r;
  for (int frames = 0; frames < 4096 && at < bytes.size(); ++frames) {
    std::size_t used = 0;
    const Decoded d = hollink::wire::DecodeFrame(bytes.data() + at, bytes.size() - at, &used, &r);
    if (d != Decoded::kOk) break;
    if (used < hollink::wire::kFrameHeader + 1 || used > bytes.size() - at) fuzz::Fail("frame size out of range");
    CheckRecord(r);
    CheckRoundTrip(r);
    at += used;
  }
}

void Datagram(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  hollink::wire::Datagram d;
  if (!hollink::wire::DecodeDatagram(bytes.data(), bytes.size(), &d)) return;
  if (d.length > static_cast<std::size_t>(hollink::kMaxDataLength) ||
      d.data + d.length != bytes.data() + bytes.size())
    fuzz::Fail("datagram bounds");
  std::vector<std::uint8_t> again;
  hollink::wire::EncodeDatagram(d.to, d.from, d.data, d.length, &again);
  if (again != bytes) fuzz::Fail("datagram round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    Datagram(data + 1, size - 1);
  else
    Stream(data + 1, size - 1);
  return 0;
}
