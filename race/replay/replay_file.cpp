// The replay file's header and the body's layout: explicit little-endian images, every read
// checked against the bytes given.
#include <cmath>
#include <cstring>

#include "race/bike/bike_model.h"
#include "race/globals/state_bytes.h"
#include "race/replay/replay.h"
#include "race/vehicle/vehicle_records.h"

using namespace state_bytes;

namespace {

// Turns a race's settings and entries into the header's bytes and back, and works out where each
// stored tick lies in the body after it. Decoding goes record by record: it checks that the bytes
// are there, reads them, tests the values and stops at the first refusal. The size function, the
// encoder and the decoder step through the entries by the same rule, 148 more bytes when an entry
// has a player, so a change to one has to be made in the others.
constexpr std::size_t kSettingsOffset = kReplayWordsSize;
constexpr std::size_t kEntriesOffset = kSettingsOffset + kRaceSettingsFileSize;  // 76
constexpr std::int32_t kMaxSession = 9;
constexpr std::int32_t kMaxLevel = 3;

// The setup is 24 four-byte words in memory order (floats, and each suspension's iTyre).
constexpr int kSetupWords = 24;

// Each word's bits are copied unchanged, so floats and tyre numbers need no separate handling. The
// struct has to be 24 words without padding.
void EncodeSetup(const stBikeSetup& setup, unsigned char* out) {
  unsigned char raw[sizeof(stBikeSetup)];
  std::memcpy(raw, &setup, sizeof(raw));
  for (int i = 0; i < kSetupWords; ++i) {
    std::uint32_t w;
    std::memcpy(&w, raw + 4 * i, 4);
    PutU32(out + 4 * i, w);
  }
}

void DecodeSetup(const unsigned char* in, stBikeSetup* setup) {
  unsigned char raw[sizeof(stBikeSetup)];
  for (int i = 0; i < kSetupWords; ++i) {
    const std::uint32_t w = GetU32(in + 4 * i);
    std::memcpy(raw + 4 * i, &w, 4);
  }
  std::memcpy(setup, raw, sizeof(raw));
}

void EncodeControls(const stPlayerControls& c, unsigned char* out) {
  for (int i = 0; i < kNumControls; ++i) {
    out[4 * i] = c.asControl[i].bSource;
    out[4 * i + 1] = c.asControl[i].bCode;
    out[4 * i + 2] = c.asControl[i].bRise;
    out[4 * i + 3] = c.asControl[i].bFall;
  }
  // The control bytes have to end at 40, where these three words begin; the whole image is 52
  // bytes.
  PutI32(out + 40, c.iRemotePlayer);
  PutI32(out + 44, c.iNetPlayerId);
  PutI32(out + 48, c.iNetFrame);
}

void DecodeControls(const unsigned char* in, stPlayerControls* c) {
  // The braces fill members in declaration order, which has to match the byte order EncodeControls
  // writes.
  for (int i = 0; i < kNumControls; ++i) c->asControl[i] = {in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]};
  c->iRemotePlayer = GetI32(in + 40);
  c->iNetPlayerId = GetI32(in + 44);
  c->iNetFrame = GetI32(in + 48);
}

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

// The track name becomes a folder of every track path: one plain name, nothing that climbs
// out of the tracks' folder.
bool UsableTrackName(const stRaceSettings& s) {
  char name[kTrackNameMax + 1];
  CopyTrackName(s, name);
  // The two dot names contain no separator, so the search below would let them through.
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

const char* CheckSettings(const stRaceSettings& s) {
  // The count has to pass before the decoder's loop uses it to index arrays of 25.
  if (!InRange(s.iNumBikes, 1, kReplayMaxBikes)) return "bike count outside 1 to 25";
  if (!UsableTrackName(s)) return "unusable track name";
  if (s.iNumLaps < 1) return "no laps";
  if (!InRange(s.eWeather, WEATHER_SUNNY, WEATHER_RAINY) || !InRange(s.eSession, 0, kMaxSession) ||
      !InRange(s.eCpuAbility, CPU_ROOKIE, CPU_UNREAL) || !InRange(s.eDifficultyLevel, LEVEL_ROOKIE, kMaxLevel))
    return "setting out of range";
  // NaN compares false with every number, so the sign test alone would let it pass.
  if (!std::isfinite(s.fAirTemperature) || !std::isfinite(s.fTerrainTemperature) || !std::isfinite(s.fBrakeBoost) ||
      s.fBrakeBoost < 0.0f)
    return "setting not a usable number";
  return nullptr;
}

bool FiniteWords(const unsigned char* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(GetF32(in + 4 * i))) return false;
  }
  return true;
}

const char* CheckEntry(const stBikeEntry& e, const unsigned char* image) {
  // A name that fills its array with no zero would send string functions past its end.
  if (!std::memchr(e.szName, 0, sizeof(e.szName))) return "rider name not terminated";
  if (!InRange(e.iBike, 0, kNumMakes - 1)) return "make out of range";
  // fBrake .. fRealism, then the results' floats fBestSession2 .. fMaxSpeed.
  if (!FiniteWords(image + 52, 5) || !FiniteWords(image + 76, 12)) return "entry value not a usable number";
  return nullptr;
}

const char* CheckSetup(const stBikeSetup& s, const unsigned char* image) {
  for (int i = 0; i < kSetupWords; ++i) {
    const bool tyre = i == 7 || i == 13;  // sFront.iTyre, sRear.iTyre
    // A tyre number of -1 is allowed, and its bits read as a float are NaN, so the two tyre words
    // have to skip this test.
    if (!tyre && !std::isfinite(GetF32(image + 4 * i))) return "setup value not a usable number";
  }
  if (!InRange(s.sFront.iTyre, -1, kNumTyres - 1) || !InRange(s.sRear.iTyre, -1, kNumTyres - 1))
    return "setup tyre out of range";
  return nullptr;
}

}  // namespace

std::size_t ReplayHeaderSize(const stRaceSettings& settings) {
  std::size_t size = kEntriesOffset;
  const std::int32_t n = settings.iNumBikes < 0 ? 0 : settings.iNumBikes;
  for (std::int32_t i = 0; i < n; ++i) {
    size += kBikeEntryFileSize;
    // Three bikes, one of them with a player, make a header of 76 + 3 x 160 + 148 = 704 bytes.
    if (settings.psBikes && settings.psBikes[i].psPlayer) size += kReplayControlsExtra;
  }
  return size;
}

void EncodeReplayHeader(float duration, std::int32_t ticks, const stRaceSettings& settings,
                        std::vector<unsigned char>& out) {
  const std::size_t start = out.size();
  // The new bytes are zero, so with a null psBikes the entries keep their room as zeros.
  out.resize(start + ReplayHeaderSize(settings));
  unsigned char* p = out.data() + start;
  PutF32(p, duration);
  PutI32(p + 4, ticks);
  EncodeRaceSettings(settings, p + kSettingsOffset);
  p += kEntriesOffset;
  for (std::int32_t i = 0; i < settings.iNumBikes && settings.psBikes; ++i) {
    const stBikeEntry& e = settings.psBikes[i];
    EncodeBikeEntry(e, p);
    p += kBikeEntryFileSize;
    if (!e.psPlayer) continue;
    // An entry without its own setup stores zeros there: the reader takes the track default.
    stBikeSetup setup{};
    if (e.psSettings) setup = *e.psSettings;
    EncodeSetup(setup, p);
    EncodeControls(*e.psPlayer, p + sizeof(stBikeSetup));
    p += kReplayControlsExtra;
  }
}

bool DecodeReplayHeader(const unsigned char* in, std::size_t size, stReplayHeader* header, std::size_t* used,
                        const char** why) {
  const char* reason = nullptr;
  auto refuse = [&](const char* r) {
    if (why) *why = r;
    return false;
  };
  // From here on the read position never passes the size, so the subtractions below can't wrap.
  if (!in || !header || size < kEntriesOffset) return refuse("header too short");
  // Everything is read into a local copy, so a refusal leaves the caller's header as it was.
  stReplayHeader h;
  h.fDuration = GetF32(in);
  h.iTicks = GetI32(in + 4);
  DecodeRaceSettings(in + kSettingsOffset, size - kSettingsOffset, &h.sSettings, nullptr);
  if ((reason = CheckSettings(h.sSettings))) return refuse(reason);
  h.iNumEntries = h.sSettings.iNumBikes;
  std::size_t at = kEntriesOffset;
  for (std::int32_t i = 0; i < h.iNumEntries; ++i) {
    stEntryLinks links{};
    if (size - at < kBikeEntryFileSize) return refuse("header too short");
    DecodeBikeEntry(in + at, size - at, &h.asEntries[i], &links);
    if ((reason = CheckEntry(h.asEntries[i], in + at))) return refuse(reason);
    at += kBikeEntryFileSize;
    h.abControls[i] = links.bPlayer;
    if (!links.bPlayer) continue;
    if (size - at < kReplayControlsExtra) return refuse("header too short");
    DecodeSetup(in + at, &h.asSetups[i]);
    if ((reason = CheckSetup(h.asSetups[i], in + at))) return refuse(reason);
    DecodeControls(in + at + sizeof(stBikeSetup), &h.asControls[i]);
    at += kReplayControlsExtra;
  }
  *header = h;
  // The bytes given may run on into the body, and this tells the caller where it starts.
  if (used) *used = at;
  if (why) *why = nullptr;
  return true;
}

std::size_t ReplayTickOffset(std::size_t headerSize, std::int32_t tick, std::int32_t full, std::int32_t input,
                             std::int32_t K, std::int32_t S) {
  // Every keyframe before the tick precedes it, that of an earlier tick of its interval too.
  const std::size_t keyframes = std::size_t((std::int64_t(tick) + K - 1) / K);
  // With intervals of 200 and 10, tick 200 follows one full state and 20 input states, so its
  // offset is that of its own keyframe. Tick 210 follows two full states and 21 input states.
  return headerSize + keyframes * std::size_t(full) + std::size_t(tick / S) * std::size_t(input);
}

std::int32_t ReplayStoredTicks(std::size_t bodySize, std::int32_t full, std::int32_t input, std::int32_t K,
                               std::int32_t S) {
  // Returning here also keeps the divisions below from dividing by zero.
  if (K <= 0 || S <= 0 || K % S != 0 || full <= 0 || input <= 0) return 0;
  // One keyframe interval holds a full state and K / S input states.
  const std::size_t perInterval = std::size_t(full) + std::size_t(K / S) * std::size_t(input);
  const std::size_t intervals = bodySize / perInterval;
  std::size_t rest = bodySize % perInterval;
  std::size_t ticks = intervals * std::size_t(K / S);
  // For a full state of 1000, an input state of 100 and intervals 200 and 10, an interval takes
  // 3000 bytes. A body of 7350 holds two, 40 ticks, and the remaining 1350 add 1 + 250 / 100 = 3,
  // giving 43. A keyframe without its whole input state adds none.
  if (rest >= std::size_t(full) + std::size_t(input)) ticks += 1 + (rest - full - input) / std::size_t(input);
  // Ticks 0 to 360000 at 10 apart make a cap of 36001.
  const std::size_t cap = std::size_t(kReplayMaxTicks) / std::size_t(S) + 1;
  return static_cast<std::int32_t>(ticks < cap ? ticks : cap);
}
