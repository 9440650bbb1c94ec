/*
 * Turns a failed read of tuning records into a message box and a false result that a loader can
 * hand straight back to its caller.
 */
#include "race/vehicle/data_check.h"

#include <cstdio>

#include "common/structfile/struct_file.h"
#include "platform/win32/message_box.h"
#include "race/maths/race_reader.h"

bool RefuseData(const char* file, int record, const char* field, const char* problem) {
  char text[256];
  std::snprintf(text, sizeof(text), "%s: record %d, %s: %s", file, record, field, problem);
  MessageBoxA(nullptr, text, "Bad data", MB_OK | MB_ICONERROR);
  return false;
}

bool ReadRecords(const char* path, const char* section, void* out, int size, int count, const stStructDesc* desc) {
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  if (slot < 0) return false;  // Ignore, or no slot free: nothing to read
  bool ok = !section || reader.FindSection(slot, section);
  // The loop stops at the first record that fails. A section that is not found skips it
  // altogether, and the slot is closed on either path.
  for (int i = 0; ok && i < count; ++i) {
    ok = reader.Read(slot, static_cast<unsigned char*>(out) + i * size, desc);
    if (!ok) RefuseData(path, i, "-", "the file ends before the record does");
  }
  reader.Close(slot);
  return ok;
}
