#pragma once
// The game's settings in the registry: one table of the values the game reads, with their
// defaults and ranges; the start-up check and defaults; the display, render-device, sound and
// graphics options the application gives the race; the players' control bindings.
//
// A value read from the registry is outside input: one of the wrong type or size counts as
// missing (its default is written), and one outside its range reads as its default.
#include <cstdint>

#include "race/records/race_records.h"

class CPlayerRecord;

// One DWORD setting. `pszName` may hold "%02d" for the player (00 or 01).
struct stSetting {
  const char* pszSubkey;  // below kSettingsRoot
  const char* pszName;
  std::int32_t iDefault;
  std::int32_t iMin;
  std::int32_t iMax;
};

namespace settings {

constexpr std::int32_t kAny = INT32_MAX;
constexpr std::int32_t kVersion = 105;

inline constexpr stSetting kSettingsVersion{"Ver", "Version", kVersion, -kAny, kAny};
// Game (shared by the players).
inline constexpr stSetting kNBikes{"Game", "NBikes", 4, 4, 25};
inline constexpr stSetting kCpuAbility{"Game", "Cpu Ability", 0, 0, 3};
inline constexpr stSetting kNLaps{"Game", "NLaps", 4, 0, 4};
inline constexpr stSetting kGameSwitch{"Game", "Switch", 4, -kAny, kAny};
inline constexpr stSetting kWeatherCondition{"Game", "Weather Condition", 0, 0, 3};
// Simulation (player 1) or Simulation01 (player 2): the subkey is chosen by the player.
inline constexpr stSetting kAccHelp{"Simulation", "AccHelp", 4, 0, 7};
inline constexpr stSetting kAutoBody{"Simulation", "AutoBody", 4, -kAny, kAny};
inline constexpr stSetting kBrakeHelp{"Simulation", "BrakeHelp", 4, 0, 7};
inline constexpr stSetting kExtrabrake{"Simulation", "Extrabrake", 0, -4, 3};  // brake boost H[value + 4]
inline constexpr stSetting kLevel{"Simulation", "Level", 0, 0, 3};
inline constexpr stSetting kRealismSwitch{"Simulation", "RealismSwitch", 4, -kAny, kAny};
inline constexpr stSetting kSimSwitch{"Simulation", "Switch", 4, -kAny, kAny};
// Actual.
inline constexpr stSetting kBikeSelected{"Actual", "BikeSelected%02d", 0, 0, 5};
inline constexpr stSetting kRiderID{"Actual", "RiderID%02d", 0, -kAny, kAny};
inline constexpr stSetting kTrackSelected{"Actual", "Track Selected", 4, 0, 12};
inline constexpr stSetting kSetEvent{"Actual", "SetEvent", 0, 0, 2};
inline constexpr stSetting kCamera{"Actual", "Camera%02d", 1, -kAny, kAny};
inline constexpr stSetting kRacingLine{"Actual", "RacingLine%02d", 0, -kAny, kAny};
inline constexpr stSetting kDisplayBikeInfo{"Actual", "DisplayBikeInfo%02d", 0, -kAny, kAny};
// Graphic.
inline constexpr stSetting kScreenX{"Graphic", "ScreenX", 800, 320, 8192};
inline constexpr stSetting kScreenY{"Graphic", "ScreenY", 600, 200, 8192};
inline constexpr stSetting kBpp{"Graphic", "BPP", 16, 8, 32};
inline constexpr stSetting kDepthView{"Graphic", "DepthView", 1500, 1, kAny};
inline constexpr stSetting kTextureDetail{"Graphic", "Texture Detail", 40, 0, kAny};
inline constexpr stSetting kTrackDetail{"Graphic", "Track Detail", 2, 0, kAny};
inline constexpr stSetting kBRDetail{"Graphic", "BR Detail", 0, 0, kAny};
// Sky 0x01, simple shadows 0x02, lens flare 0x04, effects 0x08, environment maps 0x10.
inline constexpr stSetting kGraphicSwitch{"Graphic", "Switch", 0x1D, -kAny, kAny};
// Sound: 0x02 EAX provider, 0x04 A3D provider, 0x08 reverb.
inline constexpr stSetting kSoundFlags{"Sound", "Sound Flags", 9, -kAny, kAny};

// The made-up rider the defaults name, and the one the sample "Data\default.rac" carries first.
constexpr const char kDefaultRiderName[] = "Edvin Marsk";
constexpr const char kDefaultTrackName[] = "morvale";
constexpr const char kDefaultMultiplayerName[] = "Player";

// Text sizes of the values the game reads.
constexpr std::uint32_t kTrackNameSize = 10;
constexpr std::uint32_t kPlayerTextSize = 32;
constexpr std::uint32_t kMultiplayerNameSize = 64;

}  // namespace settings

// The full key path of a setting's subkey for a player (Simulation01 for player 1 of the
// Simulation values); `out` must hold 64 bytes.
const char* SettingKeyPath(const stSetting& setting, int player, char* out);
// Reads the setting (writing its default when missing); out of range gives the default.
std::int32_t ReadSetting(const stSetting& setting, int player = 0);
void WriteSetting(const stSetting& setting, std::int32_t value, int player = 0);

// At static construction: the version check (a reset writes the current version, so it
// happens once), NBikes held to 4..25, the display size, BPP 16 and the Actual defaults.
void InitRegistrySettings();

// Index of the display-mode list to use: "Render Device", whose default is 1 with more than one
// list and 0 otherwise; a stored index beyond the lists reads as that default.
std::int32_t GetRenderDevice(int modeLists);
void GetScreenSize(int* width, int* height);
std::int32_t GetBpp();
void ResetBpp();  // "BPP" = 16
bool IsReverbAvailable(bool soundSystemExists);

// The graphics conditions the race receives: the Graphic values and "Switch" bits, the render
// device, the speed unit of `firstPlayer` (null: km/h off) and, when given, the weather (0-3; 3
// is raced as 2; any other value leaves the word as it was).
void GetGraphicsOptions(stConditions* out, int modeLists, const CPlayerRecord* firstPlayer, const std::int32_t* weather);

// --- control bindings ------------------------------------------------------------------------
// "Control %02d" holds a binding's four bytes as a little-endian DWORD, the kind lowest.
std::uint32_t EncodeBinding(const stControlBinding& binding);
stControlBinding DecodeBinding(std::uint32_t value);
// The keyboard binding of output 0..9 of player 0 or 1.
stControlBinding KeyboardDefault(int player, int output);
// Reads "Control 00".."Control 09" of Control00 or Control01 into `controls` (a missing value
// gets the keyboard default, written back). Without joysticks, a binding to joystick axis X or Y
// becomes the keyboard default and is written back. A key that cannot be opened leaves the
// bindings as they were.
void ReadControlBindings(int player, int joystickCount, stControlBinding (&controls)[kNumControls]);
