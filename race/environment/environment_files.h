#pragma once
// The track's environment file (".flg": weather sets, texture records, switch tables, lens) and
// the bike switch file ("Details.swi"), as records with their struct-file descriptors, and
// their readers. Field names are those the files use.
#include <cstdint>
#include <string>
#include <vector>

class CStructFile;
struct stStructDesc;

// One weather set, named by a weather name and "-HW" or "-SW" ("Sunny-HW").
struct stWeatherSet {
  char strName[32];
  std::uint8_t bShadows;
  std::uint8_t bFog;
  std::uint8_t abPad[2];
  float fFogNear;
  float fFogFar;
  float fFogDensity;
  std::int32_t iFogColor;
  char strSkyName[32];
  std::int32_t dwBackColor;
  float fSunAmbient;
  float fAmbientRefValue;
  float fAmbientCoeff;
};
static_assert(sizeof(stWeatherSet) == 100, "weather set");

// A set before its record is read over it: what a file that leaves a field out gets.
stWeatherSet DefaultWeatherSet();

// Read to keep the file in step; nothing uses it.
struct stTextureRecord {
  std::int32_t iCodeName;
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::uint8_t bVideoMemory;
  std::uint8_t bMipmapping;
  std::uint8_t bFiltering;
  std::uint8_t bFog;
  std::uint8_t bNoShrink;
  std::uint8_t bBumpMapped;
  std::uint8_t bEnviromented;
  std::uint8_t bWeatherDependent;
};
static_assert(sizeof(stTextureRecord) == 20, "texture record");

// Two level-of-detail switch distances under a name.
struct stSwitchTable {
  char szTableName[32];
  float afTableSw[2];
};
static_assert(sizeof(stSwitchTable) == 40, "switch table");

// Gives the track object of that hierarchy code the distances of the named table.
struct stSwitchAssignment {
  char szTableName[32];
  std::int32_t iHierarchyCode;
};
static_assert(sizeof(stSwitchAssignment) == 36, "switch assignment");

struct stLensRecord {
  float vSunPos[3];     // default (100, 100, 0)
  float fLensAngle;     // degrees in the file
  float fMaxBackFocal;  // degrees in the file
};
static_assert(sizeof(stLensRecord) == 20, "lens record");

// The distances of one bike-detail level; record i serves `BR Detail` i.
struct stBikeSwitch {
  float afBikeSw[12];
  std::int32_t iCurrentBike;  // level a followed bike is held at
  std::uint8_t abSpare[4];    // not in the file
};
static_assert(sizeof(stBikeSwitch) == 56, "bike switch");

struct stSceneSwitch {
  float afSceneSw[4];
};
static_assert(sizeof(stSceneSwitch) == 16, "scene switch");

extern const stStructDesc kWeatherSetDesc;
extern const stStructDesc kTextureRecordDesc;
extern const stStructDesc kSwitchTableDesc;
extern const stStructDesc kSwitchAssignmentDesc;
extern const stStructDesc kLensRecordDesc;
extern const stStructDesc kBikeSwitchDesc;
extern const stStructDesc kSceneSwitchDesc;

// What ".flg" holds. Weather sets are in reverse file order: where two share a name, the later
// one in the file comes first.
struct stEnvironmentFile {
  std::vector<stWeatherSet> asWeatherSets;
  std::vector<stSwitchTable> asSwitchTables;
  std::vector<stSwitchAssignment> asAssignments;
  stLensRecord sLens = {{100.0f, 100.0f, 0.0f}, 0.0f, 0.0f};
};

struct stSwitchFile {
  std::vector<stBikeSwitch> asBikeSwitches;
  stSceneSwitch sScene = {};
};

// Each reads the whole file from an open slot. False, with a box under "FlagMng" naming the
// file and what was wrong, when a count is negative or the file ends before the records its
// counts promise; `out` is then left as it was.
bool ReadEnvironmentFile(CStructFile& reader, int slot, const char* path, stEnvironmentFile* out);
bool ReadSwitchFile(CStructFile& reader, int slot, const char* path, stSwitchFile* out);

// The lens record's angles in radians: the back-focal angle converted, and the lens angle plus
// the sun's angle from the vertical (0 for a sun position of no length).
void LensAngles(const stLensRecord& lens, float* lensAngle, float* maxBackFocal);
