#pragma once
// How the movie fuzz target plays its input: two leading bytes of options, then the movie.
//
// Byte 0: bits 0-1 target depth (0 8-bit palettised, 1 5-6-5, 2 5-5-5, 3 32-bit), bits 2-3 output
// (0 work surfaces blitted onto the target, 1 straight into the target, 2 caller buffers,
// 3 work surfaces stretched to a given size), bit 4 sound, bit 5 a sound device (else the
// simulated cursor; with the player's own thread only), bit 6 the player's own thread, bit 7 the
// first-generation DirectDraw object.
// Byte 1: bit 0 doubled width, bit 1 doubled lines, bit 2 every second line, bit 3 centred,
// bit 4 offsets, bit 5 audio track 2, bit 6 opened by name from a file (else a memory file the
// caller opened), bit 7 a palette of the caller's (8-bit targets).
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/movie/movie.h"

namespace fuzzmovie {

constexpr std::size_t kOptionBytes = 2;
constexpr int kDepth8 = 0, kDepth565 = 1, kDepth555 = 2, kDepth32 = 3;
constexpr int kOutWork = 0, kOutDirect = 1, kOutCallerBuffers = 2, kOutStretched = 3;
constexpr int kTargetWidth = 96, kTargetHeight = 64;

struct PlayOptions {
  int depth = kDepth565;
  int output = kOutWork;
  bool directSound = false;
  bool firstGeneration = false;
  bool fromFile = false;
  bool callerPalette = false;
  DWORD flags = 0;  // MOVIE_* bits
};

inline PlayOptions DecodeOptions(const std::uint8_t* b) {
  PlayOptions o;
  o.depth = b[0] & 3;
  o.output = (b[0] >> 2) & 3;
  o.directSound = (b[0] & 0x20) != 0;
  o.firstGeneration = (b[0] & 0x80) != 0;
  o.fromFile = (b[1] & 0x40) != 0;
  o.callerPalette = (b[1] & 0x80) != 0;
  DWORD f = 0;
  if (o.output == kOutDirect) f |= MOVIE_DIRECT;
  if (o.output == kOutCallerBuffers) f |= MOVIE_USER_BUFFERS;
  if (o.output == kOutStretched) f |= MOVIE_DEST_WIDTH | MOVIE_DEST_HEIGHT;
  if (b[0] & 0x10) f |= MOVIE_SOUND;
  if (b[0] & 0x40) f |= MOVIE_OWN_THREAD;
  if (b[1] & 0x01) f |= MOVIE_DOUBLE_WIDTH;
  if (b[1] & 0x02) f |= MOVIE_DOUBLE_LINES;
  if (b[1] & 0x04) f |= MOVIE_INTERLACE_LINES;
  if (b[1] & 0x08) f |= MOVIE_CENTRE_X | MOVIE_CENTRE_Y;
  if (b[1] & 0x10) f |= MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET;
  if (b[1] & 0x20) f |= MOVIE_AUDIO_TRACK;
  if (o.callerPalette) f |= MOVIE_CALLER_PALETTE;
  o.flags = f;
  return o;
}

// The two option bytes for a seed.
inline std::string EncodeOptions(int depth, int output, bool sound, bool ownThread, std::uint8_t layout = 0,
                                 bool device = false) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(depth | (output << 2) | (sound ? 0x10 : 0) | (device ? 0x20 : 0) | (ownThread ? 0x40 : 0));
  s[1] = static_cast<char>(layout);
  return s;
}

}  // namespace fuzzmovie
