/*
 * Fixes the byte layout of the player record at compile time, then checks its defaults, lap
 * counts, setup handling, registry loading and the roster's lookups. The registry tests store
 * values directly, call LoadFromRegistry with a player number and compare the fields. Player 0 and
 * player 1 read separate values, told apart by a 00 or 01 at the end of the value name or by the
 * key Simulation01. A record loads only once, so a test that changes a stored value needs a new
 * record to see it.
 */
#include "game/settings/player_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "game/settings/registry_settings.h"
#include "tests/game/settings/registry_fixture.h"

namespace {

// The record's layout is shared with the menu library.
static_assert(offsetof(CPlayerRecord, BikeSelected) == 4);
// The 32 bytes up to RiderSelected hold 31 characters and a terminator, which is where a long
// player name is cut.
static_assert(offsetof(CPlayerRecord, PlayerName) == 8);
static_assert(offsetof(CPlayerRecord, RiderSelected) == 40);
static_assert(offsetof(CPlayerRecord, Substitute) == 72);
static_assert(offsetof(CPlayerRecord, RiderID) == 104);
static_assert(offsetof(CPlayerRecord, bSessionStarted) == 109);
// Starts right after a single byte and has ten bytes up to TrackSelected, so a track name keeps at
// most nine characters.
static_assert(offsetof(CPlayerRecord, TrackName) == 110);
static_assert(offsetof(CPlayerRecord, TrackSelected) == 120);
static_assert(offsetof(CPlayerRecord, SetEvent) == 124);
static_assert(offsetof(CPlayerRecord, iGameMode) == 128);
static_assert(offsetof(CPlayerRecord, iSessionType) == 132);
static_assert(offsetof(CPlayerRecord, CpuAbility) == 140);
static_assert(offsetof(CPlayerRecord, GameSwitch) == 156);
static_assert(offsetof(CPlayerRecord, AccHelp) == 160);
static_assert(offsetof(CPlayerRecord, RealismSwitch) == 184);
static_assert(offsetof(CPlayerRecord, RacingLine) == 196);
static_assert(offsetof(CPlayerRecord, DisplayBikeInfo) == 200);
static_assert(offsetof(CPlayerRecord, bKeep) == 204);
static_assert(offsetof(CPlayerRecord, bSetupApplied) == 205);
static_assert(offsetof(CPlayerRecord, Camera) == 208);
// Moving or resizing a member shifts every offset after it, so the asserts further down fail as
// well; the first one to fail is nearest the change.
static_assert(offsetof(CPlayerRecord, sSetup) == 212);
static_assert(offsetof(CPlayerRecord, asWeekendWeather) == 308);
static_assert(offsetof(CPlayerRecord, abUnused2) == 392);
static_assert(offsetof(CPlayerRecord, szSetupName) == 468);
static_assert(offsetof(CPlayerRecord, iNetworkId) == 532);
static_assert(offsetof(CPlayerRecord, abOptionsBackup) == 536);
static_assert(offsetof(CPlayerRecord, iTrailing) == 1068);
static_assert(offsetof(CPlayerRecord, sSetupBackup) == 1076);

// Fills the record with 0xAB before Init, because make_unique can leave it zeroed and a field that
// Init forgot would then pass as a zero default.
std::unique_ptr<CPlayerRecord> NewRecord() {
  auto r = std::make_unique<CPlayerRecord>();
  std::memset(r.get(), 0xAB, sizeof *r);
  r->Init();
  return r;
}

TEST(PlayerRecord, InitGivesTheDefaults) {
  auto r = NewRecord();
  EXPECT_EQ(r->dwFirst, 0);
  EXPECT_EQ(r->BikeSelected, 0);
  EXPECT_STREQ(r->PlayerName, "");
  EXPECT_EQ(r->Camera, 0);
  EXPECT_EQ(r->asWeekendWeather[6].iWeather, 0);
  EXPECT_STREQ(r->szSetupName, "Default");
  EXPECT_FLOAT_EQ(r->sSetup.fRake, 0.41306f);
  EXPECT_FLOAT_EQ(r->sSetup.fTrail, 0.1008f);
  EXPECT_FLOAT_EQ(r->sSetup.fSteerDamper, 0.5f);
  EXPECT_FLOAT_EQ(r->sSetup.sFront.fK, 16500.0f);
  EXPECT_FLOAT_EQ(r->sSetup.sRear.fK, 46500.0f);
  // Front and rear differ only in fK among these values, 16500 against 46500.
  for (const stSuspensionSetup* s : {&r->sSetup.sFront, &r->sSetup.sRear}) {
    EXPECT_FLOAT_EQ(s->fDampComp, 2.0f);
    EXPECT_FLOAT_EQ(s->fDampRebound, 2.0f);
    EXPECT_FLOAT_EQ(s->fPreload, 300.0f);
    EXPECT_EQ(s->iTyre, 0);
    EXPECT_FLOAT_EQ(s->fHelp, 0.7f);
  }
  // Index 0 is zero, and from index 1 the ratios rise by 0.08, from 0.6 to 1.0.
  const float gears[7] = {0.0f, 0.6f, 0.68f, 0.76f, 0.84f, 0.92f, 1.0f};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(r->sSetup.sEngine.afRGears[i], gears[i]);
  EXPECT_FLOAT_EQ(r->sSetup.sEngine.fRFinal, 0.41f);
  EXPECT_EQ(r->iTrailing, 0);
  EXPECT_EQ(r->bLoaded, 0);
  // This flag starts at 1 while its neighbours start at 0, so clearing the whole record wouldn't
  // be enough.
  EXPECT_EQ(r->bTrailing1, 1);
  EXPECT_EQ(r->bOptionsKept, 0);
}

TEST(PlayerRecord, LapsByTheLapsChoice) {
  auto r = NewRecord();
  // Choices 0 to 3 give 1, 3, 5 and 10 laps. Choice 4 takes the track's own count, such as 25 on
  // track 0 and 18 on track 4, and gives -1 for a track outside the table. Any choice beyond these
  // gives -1 too.
  const struct { std::int32_t choice, track, laps; } cases[] = {
      {0, 0, 1}, {1, 0, 3}, {2, 0, 5}, {3, 0, 10}, {4, 11, 13}, {4, 0, 25}, {4, 4, 18},
      {4, 13, -1}, {4, -1, -1}, {5, 0, -1}, {-1, 0, -1},
  };
  for (const auto& c : cases) {
    r->NLaps = c.choice;
    r->TrackSelected = c.track;
    EXPECT_EQ(r->GetLapCount(), c.laps) << c.choice << " on " << c.track;
  }
}

TEST(PlayerRecord, SetSetupCopiesAGivenSetup) {
  auto r = NewRecord();
  stBikeSetup s{};
  s.fRake = 0.5f;
  r->SetSetup(&s, true);
  EXPECT_EQ(r->bSetupApplied, 1);
  EXPECT_FLOAT_EQ(r->sSetup.fRake, 0.5f);
  // The flag follows the second argument even without a setup, but a null setup leaves the
  // previous one in place, so fRake is still 0.5.
  r->SetSetup(nullptr, false);
  EXPECT_EQ(r->bSetupApplied, 0);
  EXPECT_FLOAT_EQ(r->sSetup.fRake, 0.5f);
}

using PlayerRegistryTest = RegistryTest;

TEST_F(PlayerRegistryTest, AFreshRegistryGivesInRangeOptions) {
  InitRegistrySettings();
  // Both players get the same defaults, though they are read from different names.
  for (int player = 0; player < 2; ++player) {
    auto r = NewRecord();
    r->LoadFromRegistry(player);
    EXPECT_STREQ(r->PlayerName, settings::kDefaultRiderName);
    EXPECT_STREQ(r->TrackName, "morvale");
    EXPECT_EQ(r->TrackSelected, 4);
    EXPECT_EQ(r->Camera, 1);
    EXPECT_EQ(r->NBikes, 4);
    EXPECT_EQ(r->CpuAbility, 0);
    EXPECT_EQ(r->NLaps, 4);
    EXPECT_EQ(r->GameSwitch, 4);
    EXPECT_EQ(r->WeatherCondition, 0);
    EXPECT_EQ(r->AccHelp, 4);
    EXPECT_EQ(r->BrakeHelp, 4);
    EXPECT_EQ(r->Extrabrake, 0);
    EXPECT_EQ(r->Level, 0);
    EXPECT_EQ(r->bLoaded, 1);
  }
  // Loading also leaves the defaults in the registry, for the second player under its own key.
  EXPECT_EQ(Dword("Simulation01", "Level"), 0u);
  EXPECT_EQ(Dword("Game", "Weather Condition"), 0u);
}

TEST_F(PlayerRegistryTest, StoredValuesOutOfRangeReadAsTheirDefaults) {
  // Each row stores one value and names the field it should reach. The DWORD is taken as signed:
  // for Extrabrake 4 is too large and reads as 0, while 0xFFFFFFFC is -4 and is kept. BrakeHelp 7
  // passes, but AccHelp 8 falls back to 4.
  const struct { const char* sub; const char* name; DWORD stored; std::int32_t CPlayerRecord::*field; std::int32_t read; } cases[] = {
      {"Game", "Weather Condition", 4, &CPlayerRecord::WeatherCondition, 0},
      {"Game", "Cpu Ability", 9, &CPlayerRecord::CpuAbility, 0},
      {"Game", "NLaps", 5, &CPlayerRecord::NLaps, 4},
      {"Simulation", "Level", 4, &CPlayerRecord::Level, 0},
      {"Simulation", "Extrabrake", 4, &CPlayerRecord::Extrabrake, 0},
      {"Simulation", "Extrabrake", 0xFFFFFFFC, &CPlayerRecord::Extrabrake, -4},
      {"Simulation", "AccHelp", 8, &CPlayerRecord::AccHelp, 4},
      {"Simulation", "BrakeHelp", 7, &CPlayerRecord::BrakeHelp, 7},
      {"Actual", "BikeSelected00", 6, &CPlayerRecord::BikeSelected, 0},
      {"Actual", "Track Selected", 13, &CPlayerRecord::TrackSelected, 4},
      {"Actual", "SetEvent", 3, &CPlayerRecord::SetEvent, 0},
  };
  for (const auto& c : cases) {
    SetDword(c.sub, c.name, c.stored);
    // A new record for each row, since one that has loaded would ignore the changed value.
    auto r = NewRecord();
    r->LoadFromRegistry(0);
    EXPECT_EQ((*r).*(c.field), c.read) << c.name << " " << c.stored;
    EXPECT_EQ(Dword(c.sub, c.name), c.stored) << "a read leaves the stored value";
  }
}

TEST_F(PlayerRegistryTest, ValuesLoadOnceAndTheSecondPlayerHasItsOwn) {
  SetDword("Simulation", "Level", 1);
  SetDword("Simulation01", "Level", 3);
  SetDword("Actual", "Camera01", 5);
  auto a = NewRecord();
  auto b = NewRecord();
  a->LoadFromRegistry(0);
  b->LoadFromRegistry(1);
  EXPECT_EQ(a->Level, 1);
  EXPECT_EQ(b->Level, 3);
  // Only Camera01 was stored, so the first player still gets the default.
  EXPECT_EQ(a->Camera, 1);
  EXPECT_EQ(b->Camera, 5);
  SetDword("Simulation", "Level", 2);
  a->LoadFromRegistry(0);
  // bLoaded blocks further loads whatever the player number: Level stays 1 and becomes neither the
  // new 2 nor the second player's 3.
  a->LoadFromRegistry(1);
  EXPECT_EQ(a->Level, 1);
}

TEST_F(PlayerRegistryTest, LongTextsAreCutAtTheirFieldsAndNeighboursStayIntact) {
  SetString("Actual", "PlayerName00", std::string(80, 'p'));
  // RiderSelected begins right behind PlayerName, so a name copied past its field would damage
  // this text.
  SetString("Actual", "RiderSelected00", "Rider");
  SetString("Actual", "Track Name", "averyverylongtrackname");
  SetDword("Actual", "RiderID00", 77);
  SetDword("Actual", "Track Selected", 11);
  auto r = NewRecord();
  r->LoadFromRegistry(0);
  EXPECT_EQ(std::string(r->PlayerName), std::string(31, 'p'));
  EXPECT_STREQ(r->RiderSelected, "Rider");
  EXPECT_STREQ(r->TrackName, "averyvery");
  EXPECT_EQ(r->RiderID, 77);
  EXPECT_EQ(r->TrackSelected, 11);
  // Only the copy in the record is cut; the registry keeps all 80 characters.
  EXPECT_EQ(String("Actual", "PlayerName00"), std::string(80, 'p'));
}

TEST_F(PlayerRegistryTest, ViewOptionsAreWrittenBack) {
  auto r = NewRecord();
  // SaveCamera takes the new value and sets the field as well, whereas the two calls below take
  // only the player and write what the field already holds.
  r->SaveCamera(1, 3);
  EXPECT_EQ(r->Camera, 3);
  r->RacingLine = 1;
  r->DisplayBikeInfo = 2;
  r->SaveRacingLine(0);
  r->SaveBikeInfo(1);
  EXPECT_EQ(Dword("Actual", "Camera01"), 3u);
  EXPECT_EQ(Dword("Actual", "RacingLine00"), 1u);
  EXPECT_EQ(Dword("Actual", "DisplayBikeInfo01"), 2u);
}

TEST(PlayerRoster, RecordsByIndexAndId) {
  CPlayerRoster roster;
  EXPECT_EQ(roster.iCount, 0);
  EXPECT_EQ(roster.GetRecord(0), nullptr);
  // Id 0 occurs at index 1 and at index 3, and FindById returns the first of them.
  const std::int32_t ids[] = {3, 0, 5, 0};
  for (std::int32_t id : ids) {
    CPlayerRecord* r = new CPlayerRecord();
    r->Init();
    r->iNetworkId = id;
    // The test deletes no record itself: it hands them to the roster, and Destroy leaves every
    // slot null, including those never filled.
    roster.apRecords[roster.iCount++] = r;
  }
  EXPECT_EQ(roster.FindById(0), 1);
  EXPECT_EQ(roster.FindById(5), 2);
  EXPECT_EQ(roster.FindById(9), -1);
  EXPECT_EQ(roster.GetRecord(2), roster.apRecords[2]);
  EXPECT_EQ(roster.GetRecord(25), nullptr);
  EXPECT_EQ(roster.GetRecord(-1), nullptr);
  roster.Destroy();
  for (CPlayerRecord* r : roster.apRecords) EXPECT_EQ(r, nullptr);
}

}  // namespace
