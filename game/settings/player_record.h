#pragma once
// A human player's record (shared with the menu library, which creates and edits the records,
// so its layout is fixed) and the roster of up to 25 records, the first one or two local.
#include <cstdint>

#include "race/records/race_records.h"

// One session of a weekend's weather.
struct stSessionWeather {
  std::int32_t iWeather;
  float fAir;
  float fTrack;
};

class CPlayerRecord {
 public:
  // The defaults: zero options, the standard setup named "Default".
  void Init();
  // The player's options from the registry (player 0 or 1); only the first call reads.
  void LoadFromRegistry(int player);
  void SaveCamera(int player, std::int32_t mode);
  void SaveRacingLine(int player);
  void SaveBikeInfo(int player);
  // The setup-applied byte = applied; a given setup is copied into the record.
  void SetSetup(const stBikeSetup* setup, bool applied);
  // Laps by the laps choice: 0 -> 1, 1 -> 3, 2 -> 5, 3 -> 10, 4 -> the track's full distance;
  // -1 otherwise (also for choice 4 on a track index outside 0..12).
  std::int32_t GetLapCount() const;

  std::int32_t dwFirst;  // first byte 1: a weekend keeps its bikes
  std::int32_t BikeSelected;
  char PlayerName[32];
  char RiderSelected[32];  // the default entry the player rides as
  char Substitute[32];
  std::int32_t RiderID;
  std::uint8_t bByte0;
  std::uint8_t bSessionStarted;
  char TrackName[10];
  std::int32_t TrackSelected;  // 0-12
  std::int32_t SetEvent;       // 0-2
  std::int32_t iGameMode;      // 0 single race, 1 time trial, 2 weekend, 4 replay viewer
  std::int32_t iSessionType;   // weekend session 0-7
  std::int32_t iMenuField;
  std::int32_t CpuAbility;
  std::int32_t NBikes;
  std::int32_t NLaps;  // laps choice 0-4
  std::int32_t WeatherCondition;  // 0-3, 3 random
  std::int32_t GameSwitch;        // bit 0 km/h, 0x20 fill with CPU riders
  std::int32_t AccHelp;
  std::int32_t AutoBody;
  std::int32_t BrakeHelp;
  std::int32_t Extrabrake;
  std::int32_t Level;
  std::int32_t SimSwitch;
  std::int32_t RealismSwitch;
  std::int32_t aiUnused1[2];
  std::int32_t RacingLine;
  std::int32_t DisplayBikeInfo;
  std::uint8_t bKeep;
  std::uint8_t bSetupApplied;
  std::uint8_t abPadding1[2];
  std::int32_t Camera;
  stBikeSetup sSetup;
  stSessionWeather asWeekendWeather[7];
  std::uint8_t abUnused2[76];  // the menu library's
  char szSetupName[64];
  std::int32_t iNetworkId;  // 0: the local player
  std::uint8_t abOptionsBackup[532];
  std::int32_t iTrailing;
  std::uint8_t bLoaded;  // the registry values were read
  std::uint8_t bTrailing1;
  std::uint8_t bOptionsKept;
  std::uint8_t abPadding2;
  stBikeSetup sSetupBackup;  // the setup at the start of a single race
};
static_assert(sizeof(CPlayerRecord) == 1172, "player record");

class CPlayerRoster {
 public:
  static constexpr int kCapacity = 25;

  CPlayerRoster();
  // Frees every record below the count (records are made with new) and clears its pointer.
  void Destroy();
  CPlayerRecord* GetRecord(int i) const;  // null outside 0..24
  int FindById(std::int32_t id) const;    // first record with that network id, -1 none

  std::int32_t iCount;
  CPlayerRecord* apRecords[kCapacity];
  std::int32_t aiUnused[kCapacity];
};
