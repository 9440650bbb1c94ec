/*
 * Reads the environment file and the switch file into records, driven by descriptor tables that
 * pair each struct's fields with a type and a count. Both readers pull counted lists through
 * ReadCounted, which sends failures to Refuse for the message box and the false result. They build
 * a local result and move it to the caller only when all of it has been read. The reads have to
 * run in the order the file stores its parts, since each starts where the last one stopped.
 * LensAngles stands apart and turns a lens record already read into radians.
 */
#include "race/environment/environment_files.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "common/structfile/struct_file.h"
#include "platform/win32/message_box.h"

namespace {

#define FIELD(rec, name, type) SF_FIELD(rec, name, type, nullptr, 1)
#define FIELDS(rec, name, type, n) SF_FIELD(rec, name, type, nullptr, n)
// The field count comes from sizeof, so `fields` has to be the array itself; a pointer would
// compile and give a wrong count.
#define DESC(rec, fields) {static_cast<std::int32_t>(sizeof(rec)), static_cast<std::int32_t>(sizeof(fields) / sizeof(fields[0])), fields}

// abPad has no entry, so those two bytes keep the zeros of DefaultWeatherSet.
const stStructField kWeatherSetFields[] = {
    FIELD(stWeatherSet, strName, SF_STRING),         FIELD(stWeatherSet, bShadows, SF_CHAR),
    FIELD(stWeatherSet, bFog, SF_CHAR),              FIELD(stWeatherSet, fFogNear, SF_FLOAT),
    FIELD(stWeatherSet, fFogFar, SF_FLOAT),          FIELD(stWeatherSet, fFogDensity, SF_FLOAT),
    FIELD(stWeatherSet, iFogColor, SF_INT),          FIELD(stWeatherSet, strSkyName, SF_STRING),
    FIELD(stWeatherSet, dwBackColor, SF_INT),        FIELD(stWeatherSet, fSunAmbient, SF_FLOAT),
    FIELD(stWeatherSet, fAmbientRefValue, SF_FLOAT), FIELD(stWeatherSet, fAmbientCoeff, SF_FLOAT),
};
const stStructField kTextureRecordFields[] = {
    FIELD(stTextureRecord, iCodeName, SF_INT),          FIELD(stTextureRecord, iWidth, SF_INT),
    FIELD(stTextureRecord, iHeight, SF_INT),            FIELD(stTextureRecord, bVideoMemory, SF_CHAR),
    FIELD(stTextureRecord, bMipmapping, SF_CHAR),       FIELD(stTextureRecord, bFiltering, SF_CHAR),
    FIELD(stTextureRecord, bFog, SF_CHAR),              FIELD(stTextureRecord, bNoShrink, SF_CHAR),
    FIELD(stTextureRecord, bBumpMapped, SF_CHAR),       FIELD(stTextureRecord, bEnviromented, SF_CHAR),
    FIELD(stTextureRecord, bWeatherDependent, SF_CHAR),
};
const stStructField kSwitchTableFields[] = {
    FIELD(stSwitchTable, szTableName, SF_STRING),
    FIELDS(stSwitchTable, afTableSw, SF_FLOAT, 2),
};
const stStructField kSwitchAssignmentFields[] = {
    FIELD(stSwitchAssignment, szTableName, SF_STRING),
    FIELD(stSwitchAssignment, iHierarchyCode, SF_INT),
};
const stStructField kLensRecordFields[] = {
    FIELD(stLensRecord, vSunPos, SF_VEC3),
    FIELD(stLensRecord, fLensAngle, SF_FLOAT),
    FIELD(stLensRecord, fMaxBackFocal, SF_FLOAT),
};
// The spare bytes are not described: they are never read or written.
const stStructField kBikeSwitchFields[] = {
    FIELDS(stBikeSwitch, afBikeSw, SF_FLOAT, 12),
    FIELD(stBikeSwitch, iCurrentBike, SF_INT),
};
const stStructField kSceneSwitchFields[] = {
    FIELDS(stSceneSwitch, afSceneSw, SF_FLOAT, 4),
};

constexpr float kDegreesToRadians = 0.017453292f;

// The result is false in every case, so a reader can report and give up in one return statement.
// Text longer than the buffer is cut by snprintf, not overrun.
bool Refuse(const char* path, const char* problem) {
  char text[400];
  std::snprintf(text, sizeof text, "%s: %s", path, problem);
  MessageBoxA(nullptr, text, "FlagMng", MB_OK | MB_ICONERROR);
  return false;
}

// A count, then that many records of `desc`, each starting from `start`. The vector grows
// record by record, so a count far beyond the file allocates nothing for what is not there.
template <typename T>
bool ReadCounted(CStructFile& reader, int slot, const char* path, const stStructDesc& desc, const T& start,
                 const char* what, std::vector<T>* out) {
  bool ok = false;
  // A count of 0 is valid: the loop is skipped and the result is an empty list and true.
  const std::int32_t count = reader.ReadInt(slot, &ok);
  char problem[160];
  if (!ok || count < 0) {
    std::snprintf(problem, sizeof problem, "the count of %s is missing or negative", what);
    return Refuse(path, problem);
  }
  out->clear();
  for (std::int32_t i = 0; i < count; ++i) {
    // A fresh copy for each record: a field the file leaves out falls back to `start` and not to
    // the value of the record before.
    T record = start;
    if (!reader.Read(slot, &record, &desc)) {
      // The index counts from 0, so "switch table 0 of 3" means that the first of three could not
      // be read.
      std::snprintf(problem, sizeof problem, "the file ends in %s %d of %d", what, static_cast<int>(i),
                    static_cast<int>(count));
      return Refuse(path, problem);
    }
    out->push_back(record);
  }
  return true;
}

}  // namespace

const stStructDesc kWeatherSetDesc = DESC(stWeatherSet, kWeatherSetFields);
const stStructDesc kTextureRecordDesc = DESC(stTextureRecord, kTextureRecordFields);
const stStructDesc kSwitchTableDesc = DESC(stSwitchTable, kSwitchTableFields);
const stStructDesc kSwitchAssignmentDesc = DESC(stSwitchAssignment, kSwitchAssignmentFields);
const stStructDesc kLensRecordDesc = DESC(stLensRecord, kLensRecordFields);
const stStructDesc kBikeSwitchDesc = DESC(stBikeSwitch, kBikeSwitchFields);
const stStructDesc kSceneSwitchDesc = DESC(stSceneSwitch, kSceneSwitchFields);

// Everything is zero except the three ambient values, which start at 1.
stWeatherSet DefaultWeatherSet() {
  stWeatherSet s = {};
  s.fSunAmbient = 1.0f;
  s.fAmbientRefValue = 1.0f;
  s.fAmbientCoeff = 1.0f;
  return s;
}

bool ReadEnvironmentFile(CStructFile& reader, int slot, const char* path, stEnvironmentFile* out) {
  stEnvironmentFile file;
  // Local only: the list is dropped on return, but reading it moves the slot on to the switch
  // tables.
  std::vector<stTextureRecord> textures;
  // The || chain stops at the first refusal, so one bad file shows one box and nothing after the
  // failure is read.
  if (!ReadCounted(reader, slot, path, kWeatherSetDesc, DefaultWeatherSet(), "weather set", &file.asWeatherSets) ||
      !ReadCounted(reader, slot, path, kTextureRecordDesc, stTextureRecord{}, "texture record", &textures) ||
      !ReadCounted(reader, slot, path, kSwitchTableDesc, stSwitchTable{}, "switch table", &file.asSwitchTables) ||
      !ReadCounted(reader, slot, path, kSwitchAssignmentDesc, stSwitchAssignment{}, "switch assignment",
                   &file.asAssignments))
    return false;
  if (!reader.Read(slot, &file.sLens, &kLensRecordDesc)) return Refuse(path, "the file ends in the lens record");
  // The first set read takes the last place.
  std::reverse(file.asWeatherSets.begin(), file.asWeatherSets.end());
  *out = std::move(file);
  return true;
}

bool ReadSwitchFile(CStructFile& reader, int slot, const char* path, stSwitchFile* out) {
  stSwitchFile file;
  if (!ReadCounted(reader, slot, path, kBikeSwitchDesc, stBikeSwitch{}, "bike switch", &file.asBikeSwitches))
    return false;
  // The value of this integer is dropped but its presence is checked: if it is missing, the file
  // is refused before the scene record is tried.
  bool ok = false;
  reader.ReadInt(slot, &ok);  // not used
  if (!ok || !reader.Read(slot, &file.sScene, &kSceneSwitchDesc))
    return Refuse(path, "the file ends before the scene switches");
  *out = std::move(file);
  return true;
}

// With the default sun (100, 100, 0) the length is 141.42 and the cosine 0.7071, so the sun stands
// 0.785 rad (45 degrees) from the vertical; a lens angle of 10 degrees adds 0.175 and gives 0.960.
void LensAngles(const stLensRecord& lens, float* lensAngle, float* maxBackFocal) {
  *maxBackFocal = lens.fMaxBackFocal * kDegreesToRadians;
  const float* p = lens.vSunPos;
  const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  // Rounding can take the cosine a hair past 1.
  const float fromVertical = length > 0.0f ? std::acos(std::fmax(-1.0f, std::fmin(1.0f, p[1] / length))) : 0.0f;
  *lensAngle = lens.fLensAngle * kDegreesToRadians + fromVertical;
}
