/*
 * Loads the race settings from the first record of the file, then the bike entries that follow it.
 * The entry array is allocated before the file is opened, so it exists even when the load returns
 * false and FreeDefaultRace is still needed.
 */
#include "game/settings/default_race.h"

#include <cstring>

#include "common/structfile/struct_file.h"

const char kDefaultRacePath[] = "Data\\default.rac";

namespace {

// Reads entries until `wanted` are in or the file gives out; a partly read entry is dropped.
int ReadEntries(CStructFile& reader, int slot, stBikeEntry* entries, int wanted) {
  int read = 0;
  while (read < wanted) {
    stBikeEntry& e = entries[read];
    if (!reader.Read(slot, &e, &kBikeEntryDesc)) {
      // The failed read may have left blocks behind the entry's pointers. Zeroing after the free
      // keeps FreeDefaultRace from freeing them again.
      CStructFile::FreeRecord(&e, &kBikeEntryDesc);
      std::memset(&e, 0, sizeof e);
      break;
    }
    ++read;
  }
  return read;
}

}  // namespace

bool LoadDefaultRace(CStructFile& reader, stRaceSettings* settings) {
  std::memset(settings, 0, sizeof *settings);
  settings->psBikes = new stBikeEntry[kMaxBikeEntries]();
  const int slot = reader.OpenRead(kDefaultRacePath, true);
  if (slot < 0) return false;
  stBikeEntry* bikes = settings->psBikes;
  if (!reader.Read(slot, settings, &kRaceSettingsDesc)) settings->iNumBikes = 0;
  // The read covers the whole settings struct, so the array pointer is put back afterwards.
  settings->psBikes = bikes;
  int wanted = settings->iNumBikes;
  if (wanted < 0) wanted = 0;
  if (wanted > kMaxBikeEntries) wanted = kMaxBikeEntries;
  settings->iNumBikes = ReadEntries(reader, slot, bikes, wanted);
  reader.Close(slot);
  return true;
}

void FreeDefaultRace(stRaceSettings* settings) {
  if (!settings->psBikes) return;
  // Goes over all 25 entries, not iNumBikes; the unread ones are zeroed.
  for (int i = 0; i < kMaxBikeEntries; ++i) CStructFile::FreeRecord(&settings->psBikes[i], &kBikeEntryDesc);
  delete[] settings->psBikes;
  settings->psBikes = nullptr;
}
