#pragma once
// The messages network race clients exchange, little-endian, and their explicit encoding.
// DecodeNetMessage checks only the form (the length that fits the code); whether a message
// fits this race (its ids, its owner, its frames) is for the client to judge.
#include <cstddef>
#include <cstdint>

#include "race/control/input_word.h"

enum : std::uint8_t {
  NET_MSG_INPUT = 17,   // a rider's input for a frame
  NET_MSG_SYNC = 40,    // start or restart synchronisation
  NET_MSG_RESEND = 51,  // resend request
  NET_MSG_FILLER = 65,  // accepted and ignored
  NET_MSG_QUIT = 115,   // a player leaves the race at a frame
};

// Flags of an input message.
enum : std::uint8_t {
  NET_INPUT_RESENT = 0x1,
  NET_INPUT_SENT_ON = 0x8,  // this machine has passed it on
};

constexpr std::size_t kNetInputSize = 16;
constexpr std::size_t kNetSyncSize = 1;
constexpr std::size_t kNetResendSize = 20;
constexpr std::size_t kNetQuitSize = 12;
// The longest message any peer sends (a filler); longer ones are taken and dropped unread.
constexpr std::size_t kNetMaxMessage = 256;
// Network ids are session slots.
constexpr std::uint32_t kNetMaxPlayers = 16;

struct stNetInput {
  std::uint32_t dwFrame;
  std::uint8_t bPlayer;
  std::uint8_t bFlags;
  stInputWord sInput;
};

struct stNetResend {
  std::uint32_t dwFirst;
  std::uint32_t dwCount;
  std::uint32_t dwPlayer;     // whose inputs are missing
  std::uint32_t dwRequester;
};

struct stNetQuit {
  std::uint32_t dwPlayer;
  std::uint32_t dwFrame;
};

struct stNetMessage {
  std::uint8_t bCode = 0;
  stNetInput sInput = {};
  stNetResend sResend = {};
  stNetQuit sQuit = {};
};

// False (and `out` untouched) for an unknown code or a length that does not fit it.
bool DecodeNetMessage(const unsigned char* data, std::size_t length, stNetMessage* out);

// Each writes its message into `out` (room for its size) and gives the size.
std::size_t EncodeNetInput(const stNetInput& m, unsigned char* out);
std::size_t EncodeNetSync(unsigned char* out);
std::size_t EncodeNetResend(const stNetResend& m, unsigned char* out);
std::size_t EncodeNetQuit(const stNetQuit& m, unsigned char* out);
