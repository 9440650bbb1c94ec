#pragma once
// The ghost file and the telemetry file of a time trial, in their stored little-endian forms.
//
// Ghost file: the lap time (f32, 0 for a lap that was not timed), the ticks from the start of
// the recording to its first sample (i32), the rider's bike entry (160-byte image), setup (96)
// and bike state (300) at the start of the lap, then the rider's input words (4 bytes each):
// one at the start, then one every 10 ticks.
//
// Telemetry file: the lap number (i32), the input word the lap's recording began with, the
// rider's entry and setup, then one 4-byte sample every 10 steps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "race/control/input_word.h"
#include "race/records/race_records.h"

constexpr std::size_t kBikeSetupFileSize = 96;
constexpr std::size_t kGhostStateSize = 300;

enum : std::size_t {
  kGhostLapTimeOffset = 0,
  kGhostFirstSampleOffset = 4,
  kGhostEntryOffset = 8,
  kGhostSetupOffset = kGhostEntryOffset + kBikeEntryFileSize,     // 168
  kGhostStateOffset = kGhostSetupOffset + kBikeSetupFileSize,     // 264
  kGhostInputsOffset = kGhostStateOffset + kGhostStateSize,       // 564
  kTelemetryHeaderSize = 8 + kBikeEntryFileSize + kBikeSetupFileSize,  // 264
};
constexpr std::size_t kInputWordSize = 4;
// The recording samples the rider every 10 ticks; the first sample comes within 0 to 9 ticks.
constexpr std::int32_t kGhostSampleTicks = 10;

// What a ghost file holds before its input words. The bike state stays in its stored form:
// only the bike's own loader can tell whether it fits the race.
struct stGhostHeader {
  float fLapTime = 0.0f;
  std::int32_t iFirstSampleTicks = 0;
  stBikeEntry sEntry = {};  // written with its pointers as presence words; read back null
  stEntryLinks sLinks = {};  // read: which of the stored pointers were set
  stBikeSetup sSetup = {};
  unsigned char abState[kGhostStateSize] = {};
};

// The 96-byte setup image: its 24 words in order.
void EncodeBikeSetup(const stBikeSetup& setup, unsigned char* out);
void DecodeBikeSetup(const unsigned char* in, stBikeSetup* setup);

// The first 8 bytes: the lap time and the ticks before the first sample.
void EncodeGhostHead(float lapTime, std::int32_t firstSampleTicks, unsigned char* out);
// The first 564 bytes of a ghost file (sLinks is not written: the entry's pointers are).
void EncodeGhostHeader(const stGhostHeader& header, unsigned char* out);
// False, with `header` unchanged, for what is no ghost: under 564 bytes, a make outside 0 to 5
// or a first-sample word outside 0 to 9. The bike state is not looked at (CBike::CheckState).
bool DecodeGhostHeader(const unsigned char* in, std::size_t size, stGhostHeader* header);
// The number of whole input words after the header (0 for a file under 564 bytes).
std::size_t GhostInputCount(std::size_t size);
// Input word k; the caller keeps k below GhostInputCount.
stInputWord GhostInput(const unsigned char* file, std::size_t k);
void EncodeInputWord(stInputWord word, unsigned char* out);

// The 264-byte telemetry header.
void EncodeTelemetryHeader(std::int32_t lap, const unsigned char* firstWord, const stBikeEntry& entry,
                           const stBikeSetup& setup, unsigned char* out);

// "Replays\<track>.ghs".
std::string GhostFileName(const stRaceSettings& settings);
// "Tmp\<track>.<lap>", the lap printed in three places padded with spaces ("Tmp\karrow.  1").
std::string TelemetryFileName(const stRaceSettings& settings, std::int32_t lap);
// Where a lap is recorded before it may become the ghost.
constexpr char kGhostRecordingFile[] = "Tmp\\Ghost.tmp";

// The keep rule: a finished lap becomes the ghost when none is stored (time 0), or when it was
// timed and is faster than the stored one.
inline bool LapReplacesGhost(float storedTime, float newTime) {
  return storedTime == 0.0f || (newTime != 0.0f && newTime < storedTime);
}
