/*
 * Turns network messages into bytes and back at fixed offsets, so struct padding never reaches the
 * wire. Byte 0 is the code that selects the length check and the decoder; the multi-byte fields
 * start at offset 4. Each encoder gives the length its decoder demands, so a layout change must
 * touch both and the size constant.
 */
#include "race/net/net_messages.h"

#include <cstring>

#include "race/globals/state_bytes.h"

using state_bytes::GetU32;
using state_bytes::PutU32;

namespace {

// Bytes 1 to 3, 10 and 11 carry nothing and are not looked at.
void DecodeInput(const unsigned char* p, stNetInput* m) {
  m->dwFrame = GetU32(p + 4);
  m->bPlayer = p[8];
  m->bFlags = p[9];
  m->sInput = {p[12], p[13], p[14], p[15]};
}

void DecodeResend(const unsigned char* p, stNetResend* m) {
  m->dwFirst = GetU32(p + 4);
  m->dwCount = GetU32(p + 8);
  m->dwPlayer = GetU32(p + 12);
  m->dwRequester = GetU32(p + 16);
}

void DecodeQuit(const unsigned char* p, stNetQuit* m) {
  m->dwPlayer = GetU32(p + 4);
  m->dwFrame = GetU32(p + 8);
}

}  // namespace

// The length is checked before byte 0 is read, and again per code before the fixed offsets are.
// The message is built in a local and copied out only on success.
bool DecodeNetMessage(const unsigned char* data, std::size_t length, stNetMessage* out) {
  if (!data || length == 0 || length > kNetMaxMessage) return false;
  stNetMessage m;
  m.bCode = data[0];
  switch (m.bCode) {
    case NET_MSG_INPUT:
      if (length != kNetInputSize) return false;
      DecodeInput(data, &m.sInput);
      break;
    case NET_MSG_SYNC:
      if (length != kNetSyncSize) return false;
      break;
    case NET_MSG_RESEND:
      if (length != kNetResendSize) return false;
      DecodeResend(data, &m.sResend);
      break;
    case NET_MSG_FILLER:
      break;  // any length up to the cap
    case NET_MSG_QUIT:
      if (length != kNetQuitSize) return false;
      DecodeQuit(data, &m.sQuit);
      break;
    default:
      return false;
  }
  *out = m;
  return true;
}

// Clearing first sends the unused bytes as zero instead of whatever the caller's buffer held.
std::size_t EncodeNetInput(const stNetInput& m, unsigned char* out) {
  std::memset(out, 0, kNetInputSize);
  out[0] = NET_MSG_INPUT;
  PutU32(out + 4, m.dwFrame);
  out[8] = m.bPlayer;
  out[9] = m.bFlags;
  out[12] = m.sInput.bThrottle;
  out[13] = m.sInput.bBrake;
  out[14] = m.sInput.bSteer;
  out[15] = m.sInput.bButtons;
  return kNetInputSize;
}

std::size_t EncodeNetSync(unsigned char* out) {
  out[0] = NET_MSG_SYNC;
  return kNetSyncSize;
}

std::size_t EncodeNetResend(const stNetResend& m, unsigned char* out) {
  std::memset(out, 0, kNetResendSize);
  out[0] = NET_MSG_RESEND;
  PutU32(out + 4, m.dwFirst);
  PutU32(out + 8, m.dwCount);
  PutU32(out + 12, m.dwPlayer);
  PutU32(out + 16, m.dwRequester);
  return kNetResendSize;
}

std::size_t EncodeNetQuit(const stNetQuit& m, unsigned char* out) {
  std::memset(out, 0, kNetQuitSize);
  out[0] = NET_MSG_QUIT;
  PutU32(out + 4, m.dwPlayer);
  PutU32(out + 8, m.dwFrame);
  return kNetQuitSize;
}
