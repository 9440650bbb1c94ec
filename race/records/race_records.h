#pragma once
// The plain records through which the game describes a race to the race library: race settings,
// one entry per bike, the players' control bindings and bike setups, and the graphics and weather
// conditions. The game fills them (from "Data\default.rac", the player records and the registry),
// the race reads them and writes each rider's results into the tail of its entry.
//
// In memory the records keep their field order and native pointers. The forms stored in replay
// and ghost files are the 32-bit images (68 and 160 bytes), written and read only through the
// encoders below, with a 4-byte presence word where a pointer stood.
#include <cstddef>
#include <cstdint>

struct stStructDesc;

// Race settings dwFlags.
enum : std::uint32_t {
  RACE_RESTART_AFTER_120S = 0x4000,  // the race restarts after 120 s of race time
};

// Bike entry dwFlags that the race library reads or writes; the game sets further bits.
enum : std::uint32_t {
  ENTRY_NOT_RACING = 0x1,          // the entry has no active bike
  ENTRY_TYRE_TEMPERATURE = 0x400,  // tyre temperature model for a human rider
  ENTRY_PENALTIES = 0x1000,        // cleared at the start of sessions 1, 2 and 4
  ENTRY_GRID_FLAG = 0x2000,        // cleared at the start of sessions without a grid start, but 6
  ENTRY_GHOST_A = 0x4000,          // ghost entry
  ENTRY_GHOST_B = 0x8000,          // ghost entry
};

// eWeather (the environment also knows Rainy).
enum : std::int32_t { WEATHER_SUNNY = 0, WEATHER_CLOUDY = 1, WEATHER_WET = 2, WEATHER_RAINY = 3 };
// eCpuAbility.
enum : std::int32_t { CPU_ROOKIE = 0, CPU_AMATEUR = 1, CPU_REAL = 2, CPU_UNREAL = 3 };
// eDifficultyLevel.
enum : std::int32_t { LEVEL_ROOKIE = 0, LEVEL_AMATEUR = 1, LEVEL_PRO = 2, LEVEL_REAL = 3 };

// One control binding, evaluated by the input devices into a float output in 0..1.
struct stControlBinding {
  std::uint8_t bSource;  // 0 key, 1-2 mouse axes, 4-7 mouse buttons, 8-13 joystick axes,
                         // 14-17 hat directions, 18-49 joystick buttons; bit 0x40 inverts
  std::uint8_t bCode;    // key code or joystick number
  std::uint8_t bRise;    // rise speed of a digital source (10: at once)
  std::uint8_t bFall;    // fall speed
};
static_assert(sizeof(stControlBinding) == 4, "control binding");

// Outputs 0 throttle, 1 brake, 2 steer right, 3 steer left, 4-9 buttons (input word bits 0-5).
constexpr int kNumControls = 10;

struct stPlayerControls {
  stControlBinding asControl[kNumControls];
  std::int32_t iRemotePlayer;  // 0 local, 1 a rider on another machine (no bindings)
  std::int32_t iNetPlayerId;   // network player id
  std::int32_t iNetFrame;      // local: last frame sent; remote: next frame expected
};
static_assert(sizeof(stPlayerControls) == 52, "player controls");

struct stSuspensionSetup {
  float fK;
  float fDampComp;
  float fDampRebound;
  float fPreload;
  std::int32_t iTyre;  // tyre record, -1 none
  float fHelp;         // braking help at the front, traction help at the rear
};
static_assert(sizeof(stSuspensionSetup) == 24, "suspension setup");

struct stGearing {
  float afRGears[7];
  float fRFinal;
  float fEngine;  // not described; the bike's own copy keeps the rider's fEngine here
};
static_assert(sizeof(stGearing) == 36, "gearing");

struct stBikeSetup {
  float fRake;
  float fTrail;
  float fSteerDamper;
  stSuspensionSetup sFront;
  stSuspensionSetup sRear;
  stGearing sEngine;
};
static_assert(sizeof(stBikeSetup) == 96, "bike setup");

struct stBikeEntry {
  std::uint32_t dwFlags;
  char szName[32];
  std::int32_t iBike;  // make 0-5
  std::int32_t iBikeFrame;
  std::int32_t iRiderModel;
  std::int32_t iRiderFrame;
  float fBrake;
  float fReckless;
  float fCrash;
  float fEngine;
  float fRealism;
  // Results tail, written by the race.
  std::int32_t iQualPlace;  // from 1
  float fBestSession2;
  float fBestSession4;
  float fBestSession3;
  float fBestSession5;
  float fBestSession6;
  float fTotalSession8;
  float fTotalSession9;
  float fLapTime;
  float fLastLap;
  float fRaceBestLap;
  float fBestLap;
  float fMaxSpeed;
  std::int32_t iPlace;            // from 0
  std::int32_t iInitialPosition;  // grid slot from 0
  std::int32_t iLaps;
  std::int32_t iFinishSession8;
  std::int32_t iFinishSession9;
  std::uint8_t bPenalty;
  std::uint8_t abPadding[3];
  std::int32_t iSpare;
  stPlayerControls* psPlayer;  // null for a CPU rider
  stBikeSetup* psSettings;     // null: the track's default setup
};

struct stRaceSettings {
  std::uint32_t dwFlags;
  char szTrack[16];  // the game keeps its own track index in the last four bytes
  std::int32_t iNumBikes;  // 1 to 25
  std::int32_t iNumLaps;
  std::int32_t eWeather;
  std::int32_t eSession;
  float fAirTemperature;
  float fTerrainTemperature;
  stBikeEntry* psBikes;
  std::int32_t bChequeredFlag;  // only the low byte is used
  float fBrakeBoost;
  std::int32_t eCpuAbility;
  std::int32_t eDifficultyLevel;
  std::int32_t iSpare;
};

// Graphics and weather conditions, filled from the game's graphics settings.
struct stConditions {
  std::int32_t eWeather;      // 0-3 (Sunny, Cloudy, Wet, Rainy)
  std::int32_t DepthView;     // far distance of the race cameras
  std::int32_t TextureDetail;
  std::int32_t TrackDetail;
  std::int32_t BRDetail;      // index of the bike switch record
  std::uint8_t bSky;
  std::uint8_t bLensFlare;    // also allows the weather set's shadows
  std::uint8_t bEnvironmentMap;
  std::uint8_t bUnused;
  std::uint8_t bEffects;      // particle-effect bit 0x01
  std::uint8_t bHardware;     // "-HW" weather sets and high-resolution skies
  std::uint8_t bSimpleShadows;
  std::uint8_t bSession;      // 1 in sessions 1 to 6
  std::int32_t iInstruments;  // low byte goes to the cockpit instruments
};
static_assert(sizeof(stConditions) == 32, "conditions");

// Struct-file descriptors, fields in the files' order (which is the binary form's order).
extern const stStructDesc kGearingDesc;
extern const stStructDesc kSuspensionSetupDesc;
extern const stStructDesc kBikeSetupDesc;
extern const stStructDesc kPlayerControlsDesc;
extern const stStructDesc kBikeEntryDesc;
extern const stStructDesc kRaceSettingsDesc;

// A track name has at most 11 characters: the last four bytes of szTrack are not the name's.
constexpr std::size_t kTrackNameMax = 11;
// Copies the track name, cut at 11 characters and always terminated; gives `out`. Use it
// wherever a path is formed from the name.
const char* CopyTrackName(const stRaceSettings& settings, char (&out)[kTrackNameMax + 1]);

// The stored (32-bit) forms.
constexpr std::size_t kRaceSettingsFileSize = 68;
constexpr std::size_t kBikeEntryFileSize = 160;

// Writes the 68-byte image; psBikes becomes a presence word (1 when set, 0 when null).
void EncodeRaceSettings(const stRaceSettings& settings, unsigned char* out);
// Reads a 68-byte image. psBikes is left null (readers restore their own pointer);
// `bikesPresent` (may be null) tells whether the stored word was non-zero. False, and nothing
// written, when fewer than 68 bytes are given.
bool DecodeRaceSettings(const unsigned char* in, std::size_t size, stRaceSettings* settings,
                        bool* bikesPresent);

// Which pointers of a stored entry were set.
struct stEntryLinks {
  bool bPlayer;
  bool bSettings;
};
// Writes the 160-byte image; psPlayer and psSettings become presence words.
void EncodeBikeEntry(const stBikeEntry& entry, unsigned char* out);
// Reads a 160-byte image; pointers left null, their presence in `links` (may be null). False,
// and nothing written, when fewer than 160 bytes are given.
bool DecodeBikeEntry(const unsigned char* in, std::size_t size, stBikeEntry* entry, stEntryLinks* links);
