#pragma once
// The default race of "Data\default.rac": the race settings and up to 25 default bike entries
// (the CPU riders and the riders the players choose from).
#include "race/records/race_records.h"

class CStructFile;

constexpr int kMaxBikeEntries = 25;
extern const char kDefaultRacePath[];  // "Data\default.rac"

// Reads the first record as the race settings and then up to iNumBikes entries (at most 25)
// into a new array of 25 zeroed entries that settings->psBikes points to; iNumBikes becomes
// the number of entries read whole. A missing file is reported by the reader's own prompt and
// leaves the settings zeroed (with the array). False when the file could not be opened.
bool LoadDefaultRace(CStructFile& reader, stRaceSettings* settings);
// Frees the entry array with the blocks the reader made for the entries' pointers.
void FreeDefaultRace(stRaceSettings* settings);
