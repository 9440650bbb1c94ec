/*
 * Gives a player record its defaults, fills its options from the registry once, and writes single
 * options back; the roster owns the records and finds them by slot or network id. Init clears the
 * loaded flag and LoadFromRegistry sets it, so Init comes first and calling it later both wipes
 * the options and allows another load. Texts go through ReadText, numbers through ReadSetting,
 * which swaps an out-of-range value for its default.
 */
#include "game/settings/player_record.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "game/settings/registry_settings.h"
#include "game/settings/settings_key.h"
#include "game/settings/tracks.h"

namespace {

constexpr stSuspensionSetup kFrontDefault = {16500.0f, 2.0f, 2.0f, 300.0f, 0, 0.7f};
constexpr stSuspensionSetup kRearDefault = {46500.0f, 2.0f, 2.0f, 300.0f, 0, 0.7f};

stBikeSetup DefaultSetup() {
  stBikeSetup s{};
  s.fRake = 0.41306f;
  s.fTrail = 0.1008f;
  s.fSteerDamper = 0.5f;
  s.sFront = kFrontDefault;
  s.sRear = kRearDefault;
  // Seven ratios, the first zero and the other six rising to 1.0; the memcpy needs afRGears to
  // have room for all seven.
  const float gears[7] = {0.0f, 0.6f, 0.68f, 0.76f, 0.84f, 0.92f, 1.0f};
  std::memcpy(s.sEngine.afRGears, gears, sizeof gears);
  s.sEngine.fRFinal = 0.41f;
  return s;
}

// Reads a text of the player into `field` (cut to the field), `fallback` when missing.
template <std::size_t N>
void ReadText(const char* pattern, int player, const char* fallback, char (&field)[N]) {
  CSettingsKey key;
  char path[64], name[64];
  std::snprintf(path, sizeof path, "%s\\Actual", kSettingsRoot);
  std::snprintf(name, sizeof name, pattern, player);
  key.Open(path);
  // The fallback goes in before the query, cut to N - 1 characters and a terminator.
  std::snprintf(field, N, "%s", fallback);
  stStringQuery q{name, field, static_cast<DWORD>(N)};
  key.QueryString(&q);
}

}  // namespace

void CPlayerRecord::Init() {
  dwFirst = 0;
  // Clears from BikeSelected up to but not including iNetworkId, so the network id and both
  // backups survive. The range covers sSetup and szSetupName, so they must be set after it; the
  // flags behind iNetworkId are set one by one.
  std::memset(&BikeSelected, 0, offsetof(CPlayerRecord, iNetworkId) - offsetof(CPlayerRecord, BikeSelected));
  sSetup = DefaultSetup();
  std::snprintf(szSetupName, sizeof szSetupName, "Default");
  iTrailing = 0;
  bLoaded = 0;
  bTrailing1 = 1;
  bOptionsKept = 0;
}

void CPlayerRecord::LoadFromRegistry(int player) {
  if (bLoaded || player < 0 || player > 1) return;
  using namespace settings;
  BikeSelected = ReadSetting(kBikeSelected, player);
  ReadText("PlayerName%02d", player, "", PlayerName);
  RiderID = ReadSetting(kRiderID, player);
  char rider[sizeof RiderSelected];
  // The current rider serves as the fallback, and ReadText writes the fallback into the field
  // itself. Without this copy snprintf would read and write the same memory, which is undefined.
  std::memcpy(rider, RiderSelected, sizeof rider);
  rider[sizeof rider - 1] = '\0';
  ReadText("RiderSelected%02d", player, rider, RiderSelected);
  ReadText("Substitute%02d", player, "", Substitute);
  // The name has no number in it, so both players read the same track name.
  ReadText("Track Name", player, "", TrackName);
  TrackSelected = ReadSetting(kTrackSelected, player);
  SetEvent = ReadSetting(kSetEvent, player);
  Camera = ReadSetting(kCamera, player);
  RacingLine = ReadSetting(kRacingLine, player);
  DisplayBikeInfo = ReadSetting(kDisplayBikeInfo, player);
  CpuAbility = ReadSetting(kCpuAbility, player);
  NBikes = ReadSetting(kNBikes, player);
  NLaps = ReadSetting(kNLaps, player);
  GameSwitch = ReadSetting(kGameSwitch, player);
  WeatherCondition = ReadSetting(kWeatherCondition, player);
  AccHelp = ReadSetting(kAccHelp, player);
  AutoBody = ReadSetting(kAutoBody, player);
  BrakeHelp = ReadSetting(kBrakeHelp, player);
  Extrabrake = ReadSetting(kExtrabrake, player);
  Level = ReadSetting(kLevel, player);
  RealismSwitch = ReadSetting(kRealismSwitch, player);
  SimSwitch = ReadSetting(kSimSwitch, player);
  bLoaded = 1;
}

void CPlayerRecord::SaveCamera(int player, std::int32_t mode) {
  Camera = mode;
  WriteSetting(settings::kCamera, mode, player);
}

void CPlayerRecord::SaveRacingLine(int player) { WriteSetting(settings::kRacingLine, RacingLine, player); }

void CPlayerRecord::SaveBikeInfo(int player) { WriteSetting(settings::kDisplayBikeInfo, DisplayBikeInfo, player); }

// A null setup changes just the applied flag and keeps the stored setup.
void CPlayerRecord::SetSetup(const stBikeSetup* setup, bool applied) {
  bSetupApplied = applied ? 1 : 0;
  if (setup) sSetup = *setup;
}

std::int32_t CPlayerRecord::GetLapCount() const {
  switch (NLaps) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 5;
    case 3: return 10;
    case 4: return TrackSelected >= 0 && TrackSelected < kNumTracks ? kTrackFullLaps[TrackSelected] : -1;
    default: return -1;
  }
}

CPlayerRoster::CPlayerRoster() : iCount(0), apRecords{}, aiUnused{} {}

void CPlayerRoster::Destroy() {
  // iCount is a public field, so it is held to 0..25 before it bounds the loop. It is not reset
  // here; the cleared pointers make a second call harmless.
  const int n = iCount < 0 ? 0 : (iCount > kCapacity ? kCapacity : iCount);
  for (int i = 0; i < n; ++i) {
    delete apRecords[i];
    apRecords[i] = nullptr;
  }
}

// Checks against the capacity, not iCount, so a slot at or past the count can be asked for and
// gives null if it was never filled.
CPlayerRecord* CPlayerRoster::GetRecord(int i) const { return i >= 0 && i < kCapacity ? apRecords[i] : nullptr; }

// Empty slots are skipped. Id 0 marks local players, so with two of them it finds the first.
int CPlayerRoster::FindById(std::int32_t id) const {
  const int n = iCount < 0 ? 0 : (iCount > kCapacity ? kCapacity : iCount);
  for (int i = 0; i < n; ++i) {
    if (apRecords[i] && apRecords[i]->iNetworkId == id) return i;
  }
  return -1;
}
