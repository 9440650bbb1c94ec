/*
 * Turns setting rows into registry reads and writes: the row and the player give the key path and
 * value name, and a value read outside the row's range is replaced by its default.
 * InitRegistrySettings is the startup step and belongs before the other reads, since its version
 * check may delete the stored settings. The graphics and control functions build on the same keys,
 * unpacking flag words and four-byte bindings. Each call opens its own key and keeps nothing, so a
 * write shows up in the next read.
 */
#include "game/settings/registry_settings.h"

#include <cstdio>
#include <cstring>

#include "game/settings/player_record.h"
#include "game/settings/settings_key.h"

namespace {

// Key codes (PC set 1, extended keys from 0x80).
enum : std::uint8_t {
  KEY_Q = 16, KEY_W = 17, KEY_E = 18, KEY_A = 30, KEY_S = 31, KEY_D = 32, KEY_F = 33,
  KEY_Z = 44, KEY_X = 45, KEY_C = 46, KEY_RSHIFT = 54,
  // An extended key is its plain set 1 code plus 0x80: up is 0x48, so 0xC8 here.
  KEY_RCTRL = 0x9D, KEY_UP = 0xC8, KEY_LEFT = 0xCB, KEY_RIGHT = 0xCD, KEY_END = 0xCF,
  KEY_DOWN = 0xD0, KEY_PGDN = 0xD1, KEY_INSERT = 0xD2, KEY_DELETE = 0xD3,
};

// Throttle and brake ease in quickly, steering more gently; the buttons act at once.
constexpr std::uint8_t kPedalRise = 2, kPedalFall = 1, kSteerRise = 4, kSteerFall = 2, kAtOnce = 10;

// Outputs: throttle, brake, steer right, steer left, shift up, shift down, look back, tuck,
// sit up, gesture. Player 1 rides on the arrows and the keys around them, player 2 on letters.
const stControlBinding kKeyboardDefaults[2][kNumControls] = {
    {{0, KEY_UP, kPedalRise, kPedalFall}, {0, KEY_DOWN, kPedalRise, kPedalFall},
     {0, KEY_RIGHT, kSteerRise, kSteerFall}, {0, KEY_LEFT, kSteerRise, kSteerFall},
     {0, KEY_RSHIFT, kAtOnce, kAtOnce}, {0, KEY_RCTRL, kAtOnce, kAtOnce}, {0, KEY_END, kAtOnce, kAtOnce},
     {0, KEY_DELETE, kAtOnce, kAtOnce}, {0, KEY_PGDN, kAtOnce, kAtOnce}, {0, KEY_INSERT, kAtOnce, kAtOnce}},
    {{0, KEY_W, kPedalRise, kPedalFall}, {0, KEY_S, kPedalRise, kPedalFall},
     {0, KEY_D, kSteerRise, kSteerFall}, {0, KEY_A, kSteerRise, kSteerFall},
     {0, KEY_E, kAtOnce, kAtOnce}, {0, KEY_Q, kAtOnce, kAtOnce}, {0, KEY_X, kAtOnce, kAtOnce},
     {0, KEY_Z, kAtOnce, kAtOnce}, {0, KEY_C, kAtOnce, kAtOnce}, {0, KEY_F, kAtOnce, kAtOnce}},
};

// Subkeys a settings reset deletes.
const char* const kResetSubkeys[] = {"Actual", "Game", "Graphic", "Sound", "Simulation", "Simulation01",
                                     "Control00", "Control01"};

// Writes up to 64 bytes whatever the caller passes, so `out` must be at least that large.
void FullPath(const char* subkey, char* out) { std::snprintf(out, 64, "%s\\%s", kSettingsRoot, subkey); }

bool InRange(const stSetting& s, std::int32_t v) { return v >= s.iMin && v <= s.iMax; }

// Opens the setting's key and formats its name for the player.
void OpenFor(CSettingsKey& key, const stSetting& s, int player, char (&name)[64]) {
  char path[64];
  key.Open(SettingKeyPath(s, player, path));
  // A name with a %02d pattern gets the player's number; a name without one is used as it stands
  // and is shared by both players.
  std::snprintf(name, sizeof name, s.pszName, player);
}

void ResetSettings(CSettingsKey& ver) {
  char path[64];
  for (const char* sub : kResetSubkeys) {
    FullPath(sub, path);
    ver.Delete(path);
  }
}

// "Ver": a new key or another version resets every settings subkey, then records this version.
void CheckVersion() {
  CSettingsKey key;
  char path[64];
  FullPath(settings::kSettingsVersion.pszSubkey, path);
  key.Open(path);
  // A key that was just created has no version to ask for, so creation alone is enough to force
  // the reset.
  const bool created = key.GetDisposition() == REG_CREATED_NEW_KEY;
  stDwordQuery version{settings::kSettingsVersion.pszName, settings::kVersion};
  if (!created) key.QueryDword(&version);
  if (created || version.dwValue != static_cast<DWORD>(settings::kVersion)) {
    // The reset comes before the new number is stored. If an existing key's reset is cut short,
    // the old number is still there and the next start resets again.
    ResetSettings(key);
    const DWORD v = settings::kVersion;
    key.SetValue(settings::kSettingsVersion.pszName, REG_DWORD, &v, sizeof v);
  }
}

void ReadString(CSettingsKey& key, const char* name, const char* fallback, std::uint32_t size) {
  // The buffer has a fixed size, so `size` must not exceed kMultiplayerNameSize.
  char buffer[settings::kMultiplayerNameSize] = {};
  std::snprintf(buffer, size, "%s", fallback);
  stStringQuery q{name, buffer, size};
  key.QueryString(&q);
}

void InitActualDefaults() {
  CSettingsKey key;
  char path[64], name[64];
  FullPath("Actual", path);
  key.Open(path);
  const struct { const char* name; bool text; } per_player[] = {
      {"RiderSelected%02d", true}, {"BikeSelected%02d", false}, {"RiderID%02d", false},
      {"PlayerName%02d", true},    {"Substitute%02d", true}};
  for (const auto& v : per_player) {
    for (int player = 0; player < 2; ++player) {
      std::snprintf(name, sizeof name, v.name, player);
      if (v.text) {
        ReadString(key, name, settings::kDefaultRiderName, settings::kPlayerTextSize);
      } else {
        stDwordQuery q{name, 0};
        key.QueryDword(&q);
      }
    }
  }
  stDwordQuery setEvent{settings::kSetEvent.pszName, static_cast<DWORD>(settings::kSetEvent.iDefault)};
  key.QueryDword(&setEvent);
  ReadString(key, "MultiplayerName", settings::kDefaultMultiplayerName, settings::kMultiplayerNameSize);
  stDwordQuery track{settings::kTrackSelected.pszName, static_cast<DWORD>(settings::kTrackSelected.iDefault)};
  key.QueryDword(&track);
  ReadString(key, "Track Name", settings::kDefaultTrackName, settings::kTrackNameSize);
  const struct { const char* name; DWORD value; } every_start[] = {
      {"FlgEvent", 0}, {"Player", 0}, {"Session", 1000}, {"Event", 1000}};
  // Written outright instead of queried, so values from the last run do not survive a start.
  for (const auto& v : every_start) key.SetValue(v.name, REG_DWORD, &v.value, sizeof v.value);
}

}  // namespace

const char* SettingKeyPath(const stSetting& s, int player, char* out) {
  // Only the "Simulation" subkey is split by player: player 1 gets "Simulation01". Elsewhere both
  // players share a key and differ by value name, if at all.
  const bool second = player == 1 && std::strcmp(s.pszSubkey, "Simulation") == 0;
  std::snprintf(out, 64, "%s\\%s%s", kSettingsRoot, s.pszSubkey, second ? "01" : "");
  return out;
}

std::int32_t ReadSetting(const stSetting& s, int player) {
  CSettingsKey key;
  char name[64];
  OpenFor(key, s, player, name);
  stDwordQuery q{name, static_cast<DWORD>(s.iDefault)};
  key.QueryDword(&q);
  const std::int32_t v = static_cast<std::int32_t>(q.dwValue);
  // The DWORD is read as signed, so a stored 0xFFFFFFFF is -1 and falls below a minimum of 0. The
  // default is returned, but nothing is written back here.
  return InRange(s, v) ? v : s.iDefault;
}

// Stores the value without a range check; one outside the row's limits comes back as the default
// from ReadSetting.
void WriteSetting(const stSetting& s, std::int32_t value, int player) {
  CSettingsKey key;
  char name[64];
  OpenFor(key, s, player, name);
  const DWORD v = static_cast<DWORD>(value);
  key.SetValue(name, REG_DWORD, &v, sizeof v);
}

void InitRegistrySettings() {
  // Must run first: a reset after the steps below would delete what they had set up.
  CheckVersion();
  CSettingsKey key;
  char name[64];
  OpenFor(key, settings::kNBikes, 0, name);
  stDwordQuery bikes{name, static_cast<DWORD>(settings::kNBikes.iDefault)};
  key.QueryDword(&bikes);
  // Queried directly because ReadSetting would hide a bad value behind the default. Here the
  // stored value itself is replaced.
  if (!InRange(settings::kNBikes, static_cast<std::int32_t>(bikes.dwValue))) WriteSetting(settings::kNBikes, 4);
  ReadSetting(settings::kScreenX);
  ReadSetting(settings::kScreenY);
  // Puts the colour depth back to 16 at every start, whatever was stored.
  ResetBpp();
  InitActualDefaults();
}

std::int32_t GetRenderDevice(int modeLists) {
  const int lists = modeLists < 0 ? 0 : (modeLists > 8 ? 8 : modeLists);
  // Built at run time because the range depends on the number of mode lists. Three lists allow 0
  // to 2 with default 1; one list or none allows only 0.
  stSetting device{"Graphic", "Render Device", lists > 1 ? 1 : 0, 0, lists > 0 ? lists - 1 : 0};
  return ReadSetting(device);
}

void GetScreenSize(int* width, int* height) {
  if (width) *width = ReadSetting(settings::kScreenX);
  if (height) *height = ReadSetting(settings::kScreenY);
}

std::int32_t GetBpp() { return ReadSetting(settings::kBpp); }

void ResetBpp() { WriteSetting(settings::kBpp, 16); }

bool IsReverbAvailable(bool soundSystemExists) {
  // Without a sound system the registry is not read at all.
  return soundSystemExists && (ReadSetting(settings::kSoundFlags) & 0x08) != 0;
}

void GetGraphicsOptions(stConditions* out, int modeLists, const CPlayerRecord* firstPlayer,
                        const std::int32_t* weather) {
  if (!out) return;
  out->DepthView = ReadSetting(settings::kDepthView);
  out->TextureDetail = ReadSetting(settings::kTextureDetail);
  out->TrackDetail = ReadSetting(settings::kTrackDetail);
  out->BRDetail = ReadSetting(settings::kBRDetail);
  const std::int32_t sw = ReadSetting(settings::kGraphicSwitch);
  // The bits do not follow the order of the fields. A switch of 0x15 turns on sky, lens flare and
  // environment map, and leaves effects and simple shadows off.
  out->bSky = (sw & 0x01) ? 1 : 0;
  out->bLensFlare = (sw & 0x04) ? 1 : 0;
  out->bEnvironmentMap = (sw & 0x10) ? 1 : 0;
  out->bUnused = 0;
  out->bEffects = (sw & 0x08) ? 1 : 0;
  out->bHardware = GetRenderDevice(modeLists) != 0 ? 1 : 0;
  out->bSimpleShadows = (sw & 0x02) ? 1 : 0;
  // The km/h bit selects 0; without the bit, or without a player, it is 1.
  out->iInstruments = firstPlayer && (firstPlayer->GameSwitch & 0x01) ? 0 : 1;
  // Random weather (3) is passed on as 2. A null pointer or a value outside 0..3 leaves eWeather
  // as the caller had it.
  if (weather && *weather >= 0 && *weather <= 3) out->eWeather = *weather == 3 ? 2 : *weather;
}

std::uint32_t EncodeBinding(const stControlBinding& b) {
  // Source in the lowest byte, then code, rise and fall. Player 1's throttle {0, 0xC8, 2, 1}
  // becomes 0x0102C800, and DecodeBinding takes the bytes out in the same order. Stored bindings
  // depend on this layout.
  return std::uint32_t(b.bSource) | std::uint32_t(b.bCode) << 8 | std::uint32_t(b.bRise) << 16 |
         std::uint32_t(b.bFall) << 24;
}

stControlBinding DecodeBinding(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

stControlBinding KeyboardDefault(int player, int output) {
  // A player or output outside the table gets source 0 and code 0 instead of reading past the
  // array.
  if (player < 0 || player > 1 || output < 0 || output >= kNumControls) return {0, 0, kAtOnce, kAtOnce};
  return kKeyboardDefaults[player][output];
}

void ReadControlBindings(int player, int joystickCount, stControlBinding (&controls)[kNumControls]) {
  if (player < 0 || player > 1) return;
  CSettingsKey key;
  char path[64], name[16];
  std::snprintf(path, sizeof path, "%s\\Control%02d", kSettingsRoot, player);
  // On a failed open, as for a bad player number above, the caller's controls stay as they were,
  // so they need usable values beforehand.
  if (key.Open(path) != ERROR_SUCCESS) return;
  for (int i = 0; i < kNumControls; ++i) {
    std::snprintf(name, sizeof name, "Control %02d", i);
    stDwordQuery q{name, EncodeBinding(KeyboardDefault(player, i))};
    key.QueryDword(&q);
    stControlBinding b = DecodeBinding(q.dwValue);
    // Bit 0x40 is masked off for the test, so 0x48 and 0x49 count as 8 and 9. With no joystick
    // such a binding becomes the keyboard default and is also saved, so it does not return when a
    // joystick is connected later.
    const int kind = b.bSource & ~0x40;
    if (joystickCount == 0 && (kind == 8 || kind == 9)) {
      b = KeyboardDefault(player, i);
      const DWORD v = EncodeBinding(b);
      key.SetValue(name, REG_DWORD, &v, sizeof v);
    }
    controls[i] = b;
  }
}
