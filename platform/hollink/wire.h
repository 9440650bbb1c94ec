#pragma once
// The library's wire records, little-endian. A stream (TCP) record is a frame: a 16-bit body
// length, then the body: a kind byte and the kind's fields, whose length must be exactly the
// kind's. A datagram (UDP) carries one data message: 'D', the addressee, the sender and the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hollink/hollink.h"

namespace hollink::wire {

enum class Kind : std::uint8_t {
  kEnumRequest = 1,  // nothing
  kEnumReply = 2,    // session
  kJoinRequest = 3,  // session key, datagram port, name, password
  kJoinAccept = 4,   // slot
  kJoinRefuse = 5,   // code
  kPlayers = 6,      // count, then slot and name each
  kChat = 7,         // addressee, sender, text
  kSessionDesc = 8,  // session
  kBye = 9,          // nothing
};

constexpr std::size_t kMaxFrameBody = 1024;
constexpr std::size_t kFrameHeader = 2;
constexpr std::size_t kDatagramHeader = 5;
constexpr int kNameChars = 16;
constexpr int kPasswordChars = 64;

struct PlayerName {
  std::uint8_t slot = 0;
  char16_t name[kNameChars + 1] = {};
};

// One decoded stream record; only the fields of its kind are meaningful. Texts are terminated.
struct Record {
  Kind kind = Kind::kBye;
  std::uint32_t sessionKey = 0;
  std::uint16_t datagramPort = 0;
  char16_t name[kNameChars + 1] = {};
  std::uint8_t passwordChars = 0;
  char16_t password[kPasswordChars + 1] = {};
  std::uint8_t slot = 0;
  std::uint32_t code = 0;
  std::uint8_t playerCount = 0;
  PlayerName players[kMaxPlayers];
  std::uint16_t to = 0;
  std::uint16_t from = 0;
  std::uint16_t textChars = 0;
  char16_t text[kMaxChatChars + 1] = {};
  stRuxelSession session = {};
};

enum class Decoded { kOk, kNeedMore, kBad };

// Decodes the frame at the start of `data`; on kOk `*used` is its size in bytes.
Decoded DecodeFrame(const std::uint8_t* data, std::size_t size, std::size_t* used, Record* out);
// Appends the frame of `r` to `out`.
void EncodeFrame(const Record& r, std::vector<std::uint8_t>* out);

struct Datagram {
  std::uint16_t to = 0;
  std::uint16_t from = 0;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};
// False for anything but a whole data datagram of at most kMaxDataLength bytes.
bool DecodeDatagram(const std::uint8_t* data, std::size_t size, Datagram* out);
void EncodeDatagram(std::uint16_t to, std::uint16_t from, const void* data, std::size_t length,
                    std::vector<std::uint8_t>* out);

// Wide texts: characters before the terminator, at most `limit` (more: -1).
int WideLength(const char16_t* text, int limit);

}  // namespace hollink::wire
