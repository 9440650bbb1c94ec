/*
 * Converts ghost and telemetry headers and input words between structures and fixed byte
 * positions, and builds the file names. It opens no files: callers supply buffers that must be
 * large enough for the image being written. Decoding checks the size and the two range-limited
 * fields before handing anything back, while the bike state passes through as raw bytes.
 * GhostInputCount gives the bound that GhostInput itself does not check.
 */
#include "race/replay/ghost_file.h"

#include <cstdio>
#include <cstring>

#include "race/bike/bike_model.h"
#include "race/globals/state_bytes.h"

using namespace state_bytes;

namespace {

constexpr int kSetupWords = static_cast<int>(kBikeSetupFileSize / 4);
static_assert(sizeof(stBikeSetup) == kBikeSetupFileSize, "every setup field is one 4-byte word");

}  // namespace

void EncodeBikeSetup(const stBikeSetup& setup, unsigned char* out) {
  // Copying through 24 words (96 / 4) keeps each field's bit pattern, whether integer or float.
  std::uint32_t words[kSetupWords];
  std::memcpy(words, &setup, sizeof(words));
  for (int i = 0; i < kSetupWords; ++i) PutU32(out + 4 * i, words[i]);
}

void DecodeBikeSetup(const unsigned char* in, stBikeSetup* setup) {
  std::uint32_t words[kSetupWords];
  for (int i = 0; i < kSetupWords; ++i) words[i] = GetU32(in + 4 * i);
  std::memcpy(setup, words, sizeof(words));
}

// Separate from the full header because the client rewrites just these 8 bytes when a lap ends.
void EncodeGhostHead(float lapTime, std::int32_t firstSampleTicks, unsigned char* out) {
  PutF32(out + kGhostLapTimeOffset, lapTime);
  PutI32(out + kGhostFirstSampleOffset, firstSampleTicks);
}

void EncodeGhostHeader(const stGhostHeader& h, unsigned char* out) {
  EncodeGhostHead(h.fLapTime, h.iFirstSampleTicks, out);
  EncodeBikeEntry(h.sEntry, out + kGhostEntryOffset);
  EncodeBikeSetup(h.sSetup, out + kGhostSetupOffset);
  std::memcpy(out + kGhostStateOffset, h.abState, kGhostStateSize);
}

bool DecodeGhostHeader(const unsigned char* in, std::size_t size, stGhostHeader* header) {
  if (!in || size < kGhostInputsOffset) return false;
  // Decoding into a local keeps the caller's header untouched when a later check fails.
  stGhostHeader h;
  if (!DecodeBikeEntry(in + kGhostEntryOffset, kBikeEntryFileSize, &h.sEntry, &h.sLinks)) return false;
  h.fLapTime = GetF32(in + kGhostLapTimeOffset);
  h.iFirstSampleTicks = GetI32(in + kGhostFirstSampleOffset);
  if (h.sEntry.iBike < 0 || h.sEntry.iBike >= kNumMakes) return false;
  // Samples fall on every tenth tick, so a wait of 10 or more cannot come from a recording.
  if (h.iFirstSampleTicks < 0 || h.iFirstSampleTicks >= kGhostSampleTicks) return false;
  DecodeBikeSetup(in + kGhostSetupOffset, &h.sSetup);
  std::memcpy(h.abState, in + kGhostStateOffset, kGhostStateSize);
  *header = h;
  return true;
}

std::size_t GhostInputCount(std::size_t size) {
  // Without the size test the unsigned subtraction would wrap to a huge count. 572 bytes give 2
  // words, and so do 575, as a partial word is dropped.
  return size < kGhostInputsOffset ? 0 : (size - kGhostInputsOffset) / kInputWordSize;
}

stInputWord GhostInput(const unsigned char* file, std::size_t k) {
  // Word 3 starts at byte 564 + 12 = 576.
  const unsigned char* p = file + kGhostInputsOffset + kInputWordSize * k;
  return {p[0], p[1], p[2], p[3]};
}

void EncodeInputWord(stInputWord w, unsigned char* out) {
  out[0] = w.bThrottle;
  out[1] = w.bBrake;
  out[2] = w.bSteer;
  out[3] = w.bButtons;
}

void EncodeTelemetryHeader(std::int32_t lap, const unsigned char* firstWord, const stBikeEntry& entry,
                           const stBikeSetup& setup, unsigned char* out) {
  PutI32(out, lap);
  // Copies only the first 4 bytes, so a larger scratch buffer may be passed. The entry follows at
  // 8 and the setup at 168, ending at 264.
  std::memcpy(out + 4, firstWord, kInputWordSize);
  EncodeBikeEntry(entry, out + 8);
  EncodeBikeSetup(setup, out + 8 + kBikeEntryFileSize);
}

std::string GhostFileName(const stRaceSettings& settings) {
  char track[kTrackNameMax + 1];
  return std::string("Replays\\") + CopyTrackName(settings, track) + ".ghs";
}

std::string TelemetryFileName(const stRaceSettings& settings, std::int32_t lap) {
  char track[kTrackNameMax + 1];
  char name[64];
  // Lap 12 is printed as " 12" and lap 1000 takes four places. snprintf cuts the name at 63
  // characters.
  std::snprintf(name, sizeof(name), "Tmp\\%s.%3i", CopyTrackName(settings, track), static_cast<int>(lap));
  return name;
}
