// The race's tuning files, read again at each start: terrains and the weather's grip, tyres,
// the track's paths with the CPU riders' AI records, the rules and the CPU catch-up.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/structfile/struct_file.h"
#include "race/maths/race_reader.h"
#include "race/race/race.h"
#include "race/race_globals.h"
#include "race/vehicle/data_check.h"

namespace {

// Indexed by the settings' eWeather. The string is also the section LoadTerrains looks up, so
// moving an entry makes the race read another weather's records.
const char* const kWeatherNames[] = {"Sunny", "Cloudy", "Wet"};
const char* const kLevelNames[] = {"Rookie", "Amateur", "Pro", "Real"};
const char* const kCpuNames[] = {"CpuRookie", "CpuAmateur", "CpuReal", "CpuUnreal"};
// The order must stay that of the PATH_ constants: LoadPaths uses the index of the matching name
// directly as the index into asPaths.
const char* const kPathNames[kNumRacePaths] = {"Trajectory", "StartingGrid", "BoxTrajectory", "BoxPositions",
                                               "FinishLine", "Bends",        "Audio"};
// By level, the share of its own grip a surface keeps, the rest coming from surface 0. With grips
// 1.0 for surface 0 and 0.5 for another, level 0 gives 0.7 * 1.0 + 0.3 * 0.5 = 0.85, and level 3
// leaves 0.5.
constexpr float kGripBlend[] = {0.3f, 0.6f, 0.9f, 1.0f};
constexpr float kRookieFrontGrip = 3.0f;
constexpr float kFrontGripFactor[] = {1.0f, 1.7f, 1.3f, 1.0f};  // by level; Rookie sets instead
constexpr int kFrontTyres = 5;
constexpr int kPathNameMax = 64;

template <std::size_t N>
const char* Name(const char* const (&names)[N], std::int32_t i) {
  // Null for an index outside the table, which callers turn into a failed load, so a bad setting
  // never reads past the end.
  return (i >= 0 && i < std::int32_t(N)) ? names[i] : nullptr;
}

const stStructField kWeatherFields[] = {
    {"fGripFactor", SF_FLOAT, 0, nullptr, 1},
    {"fDeceleration", SF_FLOAT, 4, nullptr, 1},
};
const stStructDesc kWeatherDesc = {sizeof(stWeatherGrip), 2, kWeatherFields};

const stStructField kAiFields[] = {
    {"fGrip", SF_FLOAT, 0, nullptr, 1},
    {"fDeceleration", SF_FLOAT, 4, nullptr, 1},
    {"fMinTimeBetweenCrash", SF_FLOAT, 8, nullptr, 1},
    {"fMaxTimeBetweenCrash", SF_FLOAT, 12, nullptr, 1},
    {"fCrashProbability", SF_FLOAT, 16, nullptr, 1},
};
const stStructDesc kAiDesc = {sizeof(stAiRecord), 5, kAiFields};

// fRecupereccTo is read into the word at offset 4, which stCatchUp calls fInvSpan. LoadCatchUp
// must convert it before the record is used.
const stStructField kCatchUpFields[] = {
    {"fRecupereccFrom", SF_FLOAT, 0, nullptr, 1},
    {"fRecupereccTo", SF_FLOAT, 4, nullptr, 1},
    {"fRecupereccPower", SF_FLOAT, 8, nullptr, 1},
};
const stStructDesc kCatchUpDesc = {sizeof(stCatchUp), 3, kCatchUpFields};

// One record of a named section of a file, through the race's reader. False (the record as it
// was) when the file did not open, the section is missing or unnamed, or the record is short.
bool ReadSectionRecord(const char* path, const char* section, void* out, const stStructDesc& desc) {
  if (!section) return false;
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  if (slot < 0) return false;
  // The read goes to a scratch record first, so a failure part-way leaves `out` alone. A
  // descriptor used here must not describe more than 64 bytes.
  alignas(4) unsigned char record[64];
  const bool ok = reader.FindSection(slot, section) && reader.Read(slot, record, &desc);
  reader.Close(slot);
  if (ok) std::memcpy(out, record, std::size_t(desc.iSize));
  return ok;
}

}  // namespace

const stStructDesc& WeatherGripDesc() { return kWeatherDesc; }
const stStructDesc& AiRecordDesc() { return kAiDesc; }
const stStructDesc& CatchUpDesc() { return kCatchUpDesc; }

// The call stands left of `&& ok` in each later step, so one failed file does not stop the next
// from being read, and the result is true only if all succeeded. Terrains come first because
// LoadPaths calls LoadAi, which scales its records by the weather grip LoadTerrains stores.
bool CRace::LoadData() {
  if (!psSettings) return false;
  char track[kTrackNameMax + 1];
  CopyTrackName(*psSettings, track);
  bool ok = LoadTerrains(track);
  // Tyres kept from before (the file failed) were adjusted already.
  const bool tyres = LoadTyres();
  if (tyres) AdjustTyresForLevel();
  ok = tyres && ok;
  ok = LoadPaths(track) && ok;
  const char* level = Name(kLevelNames, psSettings->eDifficultyLevel);
  ok = (level && LoadRules(level)) && ok;
  ok = LoadCatchUp() && ok;
  return ok;
}

// The weather's section holds one grip record followed by kNumSurfaces terrain records, read in
// sequence. Everything stays in locals until the last read succeeds, so the shared table never
// mixes two files.
bool CRace::LoadTerrains(const char* track) {
  char path[260];
  std::snprintf(path, sizeof(path), "Data\\Tracks\\%s\\Terrains.dat", track);
  const char* weather = Name(kWeatherNames, psSettings->eWeather);
  if (!weather) return false;
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  if (slot < 0) return false;
  stWeatherGrip grip;
  stTerrain terrains[kNumSurfaces];
  bool ok = reader.FindSection(slot, weather) && reader.Read(slot, &grip, &kWeatherDesc);
  for (int i = 0; ok && i < kNumSurfaces; ++i) ok = reader.Read(slot, &terrains[i], &kTerrainDesc);
  reader.Close(slot);
  if (!ok) return false;
  const std::int32_t level = psSettings->eDifficultyLevel;
  const float k = (level >= 0 && level < 4) ? kGripBlend[level] : 1.0f;
  // Starts at 1 because surface 0 is the reference the others are blended towards and must keep
  // its value.
  for (int i = 1; i < kNumSurfaces; ++i)
    terrains[i].fGripFactor = (1.0f - k) * terrains[0].fGripFactor + k * terrains[i].fGripFactor;
  sWeatherGrip = grip;
  std::memcpy(g_race.asTerrains, terrains, sizeof(terrains));
  return true;
}

// Works in place on the shared tyre table, so it may run only once per fresh load: a second pass
// at level 2 would make the factor 1.3 * 1.3 = 1.69.
void CRace::AdjustTyresForLevel() {
  const std::int32_t level = psSettings->eDifficultyLevel;
  if (level == LEVEL_ROOKIE) {
    for (stTyre& t : g_race.asTyres) t.faD2 = kRookieFrontGrip;
  } else if (level > LEVEL_ROOKIE && level < 4) {
    for (int i = 0; i < kFrontTyres; ++i) g_race.asTyres[i].faD2 *= kFrontGripFactor[level];
  }
}

bool CRace::LoadPaths(const char* track) {
  char path[260];
  std::snprintf(path, sizeof(path), "Data\\Tracks\\%s\\Paths.spl", track);
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  if (slot < 0) return false;
  bool ok = true;
  // The file opens with its section count; each section is a name followed by that path's
  // segments, and the racing line has per-metre data after them.
  const std::int32_t sections = reader.ReadInt(slot, &ok);
  for (std::int32_t s = 0; ok && s < sections; ++s) {
    char name[kPathNameMax];
    if (!reader.ReadString(slot, name, sizeof(name))) break;
    int which = -1;
    for (int i = 0; i < kNumRacePaths && which < 0; ++i)
      if (strcasecmp(name, kPathNames[i]) == 0) which = i;
    if (which < 0) break;  // an unknown name ends the paths
    ok = asPaths[which].LoadSegments(reader, slot, path);
    if (ok && which == PATH_RACING_LINE) {
      // LoadAi runs while this file's slot is still open, so the reader has to hold two files at
      // once. Its result is dropped: missing AI records keep their old values and do not fail the
      // paths.
      ok = asPaths[which].LoadPerMetre(reader, slot, path);
      LoadAi();
    }
  }
  reader.Close(slot);
  return ok;
}

bool CRace::LoadAi() {
  const char* level = Name(kLevelNames, psSettings->eDifficultyLevel);
  const char* cpu = Name(kCpuNames, psSettings->eCpuAbility);
  if (!level || !cpu) return false;
  char section[32];
  // Level and CPU ability together pick the section, for example "Pro-CpuReal".
  std::snprintf(section, sizeof(section), "%s-%s", level, cpu);
  // Each read finds the section anew, so both records are its first.
  stAiRecord ai[2] = {asAi[0], asAi[1]};
  if (!ReadSectionRecord("Data\\AI.dat", section, &ai[0], kAiDesc)) return false;
  if (!ReadSectionRecord("Data\\AI.dat", section, &ai[1], kAiDesc)) return false;
  // Only a fifth of the boost beyond 1 reaches the CPU riders: a boost of 1.5 gives (0.5 * 0.2 +
  // 1) = 1.1, then times the weather's deceleration.
  const float brake = ((g_raceLibrary.fBrakeBoost - 1.0f) * 0.2f + 1.0f) * sWeatherGrip.fDeceleration;
  for (stAiRecord& a : ai) {
    a.fDeceleration *= brake;
    a.fGrip *= sWeatherGrip.fGripFactor;
  }
  asAi[0] = ai[0];
  asAi[1] = ai[1];
  return true;
}

bool CRace::LoadCatchUp() {
  stCatchUp c;
  if (!ReadSectionRecord("data\\Rules.dat", Name(kCpuNames, psSettings->eCpuAbility), &c, kCatchUpDesc)) return false;
  // The second word holds the span's reciprocal from here on.
  c.fInvSpan = 1.0f / (c.fInvSpan - c.fRecupereccFrom);
  sCatchUp = c;
  return true;
}
