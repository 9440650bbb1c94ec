/*
 * Decodes a bank record field by field at fixed offsets, so neither the host's byte order nor its
 * structure padding matters.
 */
#include "game/sound/engine_bank.h"

#include <cstring>

#include "game/sound/little_endian.h"

namespace {

using sound::ReadU32;
std::uint32_t U32(const std::uint8_t* p) { return ReadU32(p); }
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(ReadU32(p)); }

}  // namespace

stEngineRecord DecodeEngineRecord(const std::uint8_t* b) {
  stEngineRecord r{};
  std::memcpy(r.szSample, b, 31);
  r.szSample[31] = '\0';
  // Bytes 31 to 39, between the name and this word, are not read.
  r.uStartRpm = U32(b + 40);
  r.uFullRpm = U32(b + 44);
  r.uFadeRpm = U32(b + 48);
  r.uEndRpm = U32(b + 52);
  r.iRateOffset = I32(b + 56);
  r.iStartRate = I32(b + 60);
  r.iEndRate = I32(b + 64);
  r.iEdgeVolume = I32(b + 68);
  r.iFullVolume = I32(b + 72);
  r.bIdle = b[76];
  return r;
}
