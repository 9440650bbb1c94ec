#pragma once
// Checks of tuning data at load: a value the simulation would divide by, or that would turn it
// into NaN, refuses the file with a box naming the file, the record and the field.
#include <cmath>

// Shows "<file>: record <n>, <field>: <problem>" under "Bad data"; always false, so loaders can
// return it.
bool RefuseData(const char* file, int record, const char* field, const char* problem);

// True when the value can be used; otherwise refuses the file.
inline bool CheckPositive(const char* file, int record, const char* field, float value) {
  return value > 0.0f || RefuseData(file, record, field, "must be positive");
}
inline bool CheckFinite(const char* file, int record, const char* field, float value) {
  return std::isfinite(value) || RefuseData(file, record, field, "is not a finite number");
}

// Reads `count` records of `desc` from the race reader's file `path` (asking when it is
// missing) into `out`, optionally from a named section. False, with a box for a short file, when
// the file did not open or ended early; `out` may then hold part of the file.
class CStructFile;
struct stStructDesc;
bool ReadRecords(const char* path, const char* section, void* out, int size, int count, const stStructDesc* desc);
