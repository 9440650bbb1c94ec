/*
 * Describes the race records to the struct-file code as tables of named, typed fields, and copies
 * track names out of the settings. Each table lists its fields in file order, independent of their
 * order in memory, so moving a line changes the stored form even if the record is untouched. The
 * tables refer to one another through the descriptors at the end: a bike entry points to its
 * controls and setup, and a setup contains its suspensions and gearing.
 */
#include "race/records/race_records.h"

#include <cstddef>
#include <cstring>

#include "common/structfile/struct_file.h"

namespace {

#define FIELD SF_FIELD

// The 7 is written by hand and has to follow the length of afRGears.
const stStructField kGearingFields[] = {
    FIELD(stGearing, afRGears, SF_FLOAT, nullptr, 7),
    FIELD(stGearing, fRFinal, SF_FLOAT, nullptr, 1),
};

// fHelp comes before iTyre in the files.
const stStructField kSuspensionFields[] = {
    FIELD(stSuspensionSetup, fK, SF_FLOAT, nullptr, 1),
    FIELD(stSuspensionSetup, fDampComp, SF_FLOAT, nullptr, 1),
    FIELD(stSuspensionSetup, fDampRebound, SF_FLOAT, nullptr, 1),
    FIELD(stSuspensionSetup, fPreload, SF_FLOAT, nullptr, 1),
    FIELD(stSuspensionSetup, fHelp, SF_FLOAT, nullptr, 1),
    FIELD(stSuspensionSetup, iTyre, SF_INT, nullptr, 1),
};

// Both ends share one suspension descriptor, so a change to its table alters front and rear alike.
// Its address can be taken before its definition because the header declares it.
const stStructField kBikeSetupFields[] = {
    FIELD(stBikeSetup, fRake, SF_FLOAT, nullptr, 1),
    FIELD(stBikeSetup, fTrail, SF_FLOAT, nullptr, 1),
    FIELD(stBikeSetup, fSteerDamper, SF_FLOAT, nullptr, 1),
    FIELD(stBikeSetup, sFront, SF_STRUCT, &kSuspensionSetupDesc, 1),
    FIELD(stBikeSetup, sRear, SF_STRUCT, &kSuspensionSetupDesc, 1),
    FIELD(stBikeSetup, sEngine, SF_STRUCT, &kGearingDesc, 1),
};

// Eleven bindings of four byte numbers: the eleventh lies over iRemotePlayer, which the files
// rely on, and iRemotePlayer follows it. The network words are not in the files.
#define BINDING(i) {"asControl[" #i "]", SF_BYTE, 4 * (i), nullptr, 4}
// The macro builds the name and the offset from the index: BINDING(3) is "asControl[3]" at byte
// 12. BINDING(10) falls on bytes 40 to 43, which the last line describes again as one integer.
const stStructField kPlayerControlsFields[] = {
    BINDING(0), BINDING(1), BINDING(2), BINDING(3), BINDING(4),  BINDING(5),
    BINDING(6), BINDING(7), BINDING(8), BINDING(9), BINDING(10),
    FIELD(stPlayerControls, iRemotePlayer, SF_INT, nullptr, 1),
};
#undef BINDING
// Ten bindings of four bytes put iRemotePlayer at 40. A field inserted between them would move it
// away from binding 10 and stops the build here.
static_assert(offsetof(stPlayerControls, iRemotePlayer) == 4 * kNumControls, "binding 10 over iRemotePlayer");

// The results tail is not in the files.
const stStructField kBikeEntryFields[] = {
    FIELD(stBikeEntry, szName, SF_STRING, nullptr, 1),
    FIELD(stBikeEntry, dwFlags, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, iBike, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, iBikeFrame, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, iRiderModel, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, iRiderFrame, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, fBrake, SF_FLOAT, nullptr, 1),
    FIELD(stBikeEntry, fReckless, SF_FLOAT, nullptr, 1),
    FIELD(stBikeEntry, fCrash, SF_FLOAT, nullptr, 1),
    FIELD(stBikeEntry, fEngine, SF_FLOAT, nullptr, 1),
    FIELD(stBikeEntry, fRealism, SF_FLOAT, nullptr, 1),
    FIELD(stBikeEntry, iInitialPosition, SF_INT, nullptr, 1),
    FIELD(stBikeEntry, psPlayer, SF_POINTER, &kPlayerControlsDesc, 1),
    FIELD(stBikeEntry, psSettings, SF_POINTER, &kBikeSetupDesc, 1),
};

// The track name comes before dwFlags in the files; psBikes and bChequeredFlag are not in them.
const stStructField kRaceSettingsFields[] = {
    FIELD(stRaceSettings, szTrack, SF_STRING, nullptr, 1),
    FIELD(stRaceSettings, dwFlags, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, iNumBikes, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, iNumLaps, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, eWeather, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, eSession, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, fBrakeBoost, SF_FLOAT, nullptr, 1),
    FIELD(stRaceSettings, eCpuAbility, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, eDifficultyLevel, SF_INT, nullptr, 1),
    FIELD(stRaceSettings, fAirTemperature, SF_FLOAT, nullptr, 1),
    FIELD(stRaceSettings, fTerrainTemperature, SF_FLOAT, nullptr, 1),
};

#undef FIELD

// Takes the array by reference, so the length comes from the table itself and follows added
// fields; a plain pointer would not compile.
template <std::size_t N>
constexpr std::int32_t Count(const stStructField (&)[N]) {
  return static_cast<std::int32_t>(N);
}

}  // namespace

// The descriptors stand after the tables because Count needs their finished types. The header's
// extern declarations give these constants external linkage, which a const at namespace scope
// would otherwise lack.
const stStructDesc kGearingDesc = {sizeof(stGearing), Count(kGearingFields), kGearingFields};
const stStructDesc kSuspensionSetupDesc = {sizeof(stSuspensionSetup), Count(kSuspensionFields), kSuspensionFields};
const stStructDesc kBikeSetupDesc = {sizeof(stBikeSetup), Count(kBikeSetupFields), kBikeSetupFields};
const stStructDesc kPlayerControlsDesc = {sizeof(stPlayerControls), Count(kPlayerControlsFields),
                                          kPlayerControlsFields};
// This is the size in memory, with native pointers and the results tail, not the 160 bytes of the
// stored image.
const stStructDesc kBikeEntryDesc = {sizeof(stBikeEntry), Count(kBikeEntryFields), kBikeEntryFields};
const stStructDesc kRaceSettingsDesc = {sizeof(stRaceSettings), Count(kRaceSettingsFields), kRaceSettingsFields};

// The array reference makes the compiler insist on a buffer of exactly 12 bytes. The result is
// that buffer, so it lives no longer than the caller's array.
const char* CopyTrackName(const stRaceSettings& settings, char (&out)[kTrackNameMax + 1]) {
  // The bounded search never reads past the eleventh character, so a name without a terminator is
  // cut there. n is then 11 at most, and the terminator still fits in the last byte.
  const std::size_t n = strnlen(settings.szTrack, kTrackNameMax);
  std::memcpy(out, settings.szTrack, n);
  out[n] = '\0';
  return out;
}
