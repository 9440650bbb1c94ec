#pragma once
// The ".eng" engine-sound bank record and the positional engine voice record.
#include <cstddef>
#include <cstdint>

class CGameSoundSample;

constexpr std::size_t kEngineRecordFileSize = 80;

struct stEngineRecord {
  char szSample[32];  // always terminated
  CGameSoundSample* pSample;
  std::uint32_t uStartRpm;    // starts sounding
  std::uint32_t uFullRpm;     // fade-in ends
  std::uint32_t uFadeRpm;     // fade-out starts
  std::uint32_t uEndRpm;      // stops sounding (exclusive)
  std::int32_t iRateOffset;   // added to the start rate
  std::int32_t iStartRate;    // Hz at the start rpm
  std::int32_t iEndRate;      // Hz at the end rpm
  std::int32_t iEdgeVolume;
  std::int32_t iFullVolume;
  std::uint8_t bIdle;         // also the bank's positional voice
};

struct stEngineVoice {
  std::int32_t iBank;
  std::uint32_t uRpm;
  float fX, fY, fZ;
  float fVX, fVY, fVZ;
  float fReverb;
  std::int32_t iVolume;
};

// One 80-byte file record; the name is cut to 31 characters. The sample pointer stays null.
stEngineRecord DecodeEngineRecord(const std::uint8_t* bytes);
