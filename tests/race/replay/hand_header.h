/*
 * Builds the expected bytes by appending to one writer that each helper takes by reference, so
 * call order alone fixes every position. A field skipped or widened shifts all that follows.
 * HandHeader drives the helpers and returns the finished string.
 */
#pragma once
// A replay header assembled field by field from the file's table (offsets in the comments), to
// check the encoder and decoder against bytes neither of them wrote.
#include <string>

#include "race/records/race_records.h"
#include "tests/fixtures/byte_writer.h"

namespace replaytest {

inline void HandSettings(fixtures::ByteWriter& w, const stRaceSettings& s) {
  w.U32(s.dwFlags);                                      // 8
  w.Bytes(s.szTrack, 16);                                // 12
  w.I32(s.iNumBikes).I32(s.iNumLaps);                    // 28, 32
  w.I32(s.eWeather).I32(s.eSession);                     // 36, 40
  w.F32(s.fAirTemperature).F32(s.fTerrainTemperature);  // 44, 48
  w.U32(s.psBikes ? 1 : 0);                              // 52: a presence word
  w.I32(s.bChequeredFlag).F32(s.fBrakeBoost);           // 56, 60
  w.I32(s.eCpuAbility).I32(s.eDifficultyLevel).I32(s.iSpare);  // 64, 68, 72
}

// An entry takes 160 bytes, and offsets here count from its own start: fLapTime, for example, lies
// at 76 + 7 * 4 = 104.
inline void HandEntry(fixtures::ByteWriter& w, const stBikeEntry& e) {
  w.U32(e.dwFlags).Bytes(e.szName, 32);
  w.I32(e.iBike).I32(e.iBikeFrame).I32(e.iRiderModel).I32(e.iRiderFrame);
  w.F32(e.fBrake).F32(e.fReckless).F32(e.fCrash).F32(e.fEngine).F32(e.fRealism);
  w.I32(e.iQualPlace);
  // The order is the file's, not numeric: session 4 comes before session 3.
  for (float f : {e.fBestSession2, e.fBestSession4, e.fBestSession3, e.fBestSession5, e.fBestSession6,
                  e.fTotalSession8, e.fTotalSession9, e.fLapTime, e.fLastLap, e.fRaceBestLap, e.fBestLap,
                  e.fMaxSpeed})
    w.F32(f);
  w.I32(e.iPlace).I32(e.iInitialPosition).I32(e.iLaps).I32(e.iFinishSession8).I32(e.iFinishSession9);
  // Three zeros pad the one-byte flag to a full word, which puts iSpare at 148.
  w.U8(e.bPenalty).Zeros(3).I32(e.iSpare);
  w.U32(e.psPlayer ? 1 : 0).U32(e.psSettings ? 1 : 0);  // 152, 156
}

inline void HandSuspension(fixtures::ByteWriter& w, const stSuspensionSetup& s) {
  w.F32(s.fK).F32(s.fDampComp).F32(s.fDampRebound).F32(s.fPreload).I32(s.iTyre).F32(s.fHelp);
}

// Always 96 bytes: 12, two suspensions of 24, then seven gear ratios, the final drive and fEngine.
inline void HandSetup(fixtures::ByteWriter& w, const stBikeSetup& s) {
  w.F32(s.fRake).F32(s.fTrail).F32(s.fSteerDamper);
  HandSuspension(w, s.sFront);
  HandSuspension(w, s.sRear);
  for (float g : s.sEngine.afRGears) w.F32(g);
  w.F32(s.sEngine.fRFinal).F32(s.sEngine.fEngine);
}

inline void HandControls(fixtures::ByteWriter& w, const stPlayerControls& c) {
  for (const stControlBinding& b : c.asControl) w.U8(b.bSource).U8(b.bCode).U8(b.bRise).U8(b.bFall);
  w.I32(c.iRemotePlayer).I32(c.iNetPlayerId).I32(c.iNetFrame);
}

// The whole header: the two words, the settings, each entry with its setup and controls when it
// has a player.
inline std::string HandHeader(float duration, int ticks, const stRaceSettings& s) {
  fixtures::ByteWriter w;
  w.F32(duration).I32(ticks);
  HandSettings(w, s);
  // psBikes must hold at least iNumBikes entries; with a count of zero it is not read and the
  // header ends at byte 76.
  for (int i = 0; i < s.iNumBikes; ++i) {
    const stBikeEntry& e = s.psBikes[i];
    HandEntry(w, e);
    // Entries vary in length, so a later one's offset depends on which earlier ones have a player.
    if (!e.psPlayer) continue;
    stBikeSetup none{};
    // A player without settings still gets a setup, all zeros, so the controls stay 96 bytes past
    // the entry's end.
    HandSetup(w, e.psSettings ? *e.psSettings : none);
    HandControls(w, *e.psPlayer);
  }
  return w.Str();
}

}  // namespace replaytest
