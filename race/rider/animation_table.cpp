// The animation table and its file "Data\Animations.dat": 137 records, each followed by its
// next list of whole numbers.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "common/structfile/struct_file.h"
#include "engine/models/model/name_code.h"
#include "race/maths/race_reader.h"
#include "race/rider/rider.h"
#include "race/vehicle/data_check.h"

// Loads the table in two stages so that a bad file cannot leave it half changed.
// LoadAnimationTable reads and checks each record and its next list in a private ReadTable, and
// Commit replaces the global records only after the last one has passed. The table then owns the
// next lists until FreeAnimationTable or the next successful load deletes them.
stAnimation g_animations[kNumAnimations] = {};

namespace {

constexpr const char* kAnimationsFile = "Data\\Animations.dat";

#define FIELD(name, type) SF_FIELD(stAnimation, name, type, nullptr, 1)
// dwCode and piNext are absent because Commit fills them in; the count of 5 in kAnimationFileDesc
// must match this list.
const stStructField kAnimationFields[] = {
    FIELD(szName, SF_STRING), FIELD(fLength, SF_FLOAT), FIELD(fSpeed, SF_FLOAT),
    FIELD(dwFlags, SF_INT),   FIELD(iNumNext, SF_INT),
};
#undef FIELD

const stAnimation kEmptyAnimation = {};

// A table being read: the records and their next lists, owned until committed.
struct ReadTable {
  stAnimation records[kNumAnimations] = {};
  std::unique_ptr<std::int32_t[]> lists[kNumAnimations];
};

bool CheckRecord(int i, const stAnimation& a) {
  if (!std::isfinite(a.fLength) || a.fLength < 0.0f)
    return RefuseData(kAnimationsFile, i, "fLength", "must be a finite number, not negative");
  if (!CheckFinite(kAnimationsFile, i, "fSpeed", a.fSpeed)) return false;
  // The count is checked before ReadNextList allocates by it, which also limits a list to 137
  // entries.
  if (a.iNumNext < 0 || a.iNumNext > kNumAnimations)
    return RefuseData(kAnimationsFile, i, "iNumNext", "must lie in 0..137");
  return true;
}

bool ReadNextList(CStructFile& reader, int slot, int i, ReadTable& t) {
  const std::int32_t n = t.records[i].iNumNext;
  // An empty list stays null, which ChooseNext takes as having no successor.
  t.lists[i].reset(n > 0 ? new std::int32_t[n] : nullptr);
  for (std::int32_t k = 0; k < n; ++k) {
    bool ok = false;
    const std::int32_t next = reader.ReadInt(slot, &ok);
    if (!ok) return RefuseData(kAnimationsFile, i, "next list", "the file ends before the list does");
    if (next < 0 || next >= kNumAnimations) return RefuseData(kAnimationsFile, i, "next list", "an entry outside 0..136");
    t.lists[i][k] = next;
  }
  return true;
}

bool ReadTableFrom(CStructFile& reader, int slot, ReadTable& t) {
  for (int i = 0; i < kNumAnimations; ++i) {
    if (!reader.Read(slot, &t.records[i], &kAnimationFileDesc))
      return RefuseData(kAnimationsFile, i, "-", "the file ends before the record does");
    // The record comes first because its iNumNext tells how many numbers to read before the next
    // record starts.
    if (!CheckRecord(i, t.records[i]) || !ReadNextList(reader, slot, i, t)) return false;
  }
  return true;
}

void Commit(ReadTable& t) {
  FreeAnimationTable();
  for (int i = 0; i < kNumAnimations; ++i) {
    stAnimation& a = g_animations[i];
    // This copies the whole record, piNext included, so the list pointer has to be set afterwards.
    a = t.records[i];
    // The name may fill all 32 bytes, so it is terminated before NameToCode reads it.
    a.szName[sizeof(a.szName) - 1] = '\0';
    a.dwCode = static_cast<std::uint32_t>(NameToCode(a.szName));
    a.piNext = t.lists[i].release();
  }
}

}  // namespace

const stStructDesc kAnimationFileDesc = {sizeof(stAnimation), 5, kAnimationFields};

bool LoadAnimationTable() {
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(kAnimationsFile, true);
  if (slot < 0) return false;  // Ignore, or no slot free: the table stays as it was
  auto table = std::make_unique<ReadTable>();
  const bool ok = ReadTableFrom(reader, slot, *table);
  reader.Close(slot);
  if (ok) Commit(*table);
  return ok;
}

void FreeAnimationTable() {
  for (stAnimation& a : g_animations) {
    // Deleting a null list does nothing, and the reset clears the pointer, so a second call is
    // harmless.
    delete[] a.piNext;
    a = stAnimation{};
  }
}

const stAnimation& AnimationEntry(std::int32_t n) {
  // Number 137, meaning no animation, also lands on the empty record, so callers get a record they
  // can read without a test.
  return (n >= 0 && n < kNumAnimations) ? g_animations[n] : kEmptyAnimation;
}
