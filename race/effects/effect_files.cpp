// The effect file "Effects.bhv" (a count, then that many particle kinds) and the track's
// colour-sequence file ".ifx" (text).
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/mixer/en_file.h"
#include "platform/win32/process.h"
#include "race/effects/effects.h"
#include "race/maths/race_reader.h"
#include "race/vehicle/data_check.h"

namespace {

constexpr float kKmhToMs = 0.2777778f;
constexpr float kDegreesPerRadian = 57.295776f;

#define FIELD(name, type) SF_FIELD(stEffect, name, type, nullptr, 1)
// CheckKind walks this same table, so a float left out here would also escape the finite check.
const stStructField kEffectFields[] = {
    FIELD(fReleaseMin, SF_FLOAT),      FIELD(fReleaseMax, SF_FLOAT),       FIELD(fReleaseMod, SF_FLOAT),
    FIELD(fReleaseSpeedMin, SF_FLOAT), FIELD(iTerrainCollision, SF_INT),   FIELD(fLenght, SF_FLOAT),
    FIELD(iFirstFrame, SF_INT),        FIELD(iNumFrame, SF_INT),           FIELD(fFirstFrameLength, SF_FLOAT),
    FIELD(iColorTable, SF_INT),        FIELD(fFirstColorLength, SF_FLOAT), FIELD(fPosVariation, SF_FLOAT),
    FIELD(fSpeedVariationH, SF_FLOAT), FIELD(fSlowFactorV, SF_FLOAT),      FIELD(fSlowFactorH, SF_FLOAT),
    FIELD(fUpAcc, SF_FLOAT),           FIELD(fUpAccVariation, SF_FLOAT),   FIELD(fZoomStart, SF_FLOAT),
    FIELD(fZoomStartOffset, SF_FLOAT), FIELD(fZoomFactor, SF_FLOAT),       FIELD(iDoubleX, SF_INT),
    FIELD(fRotating, SF_FLOAT),
};
#undef FIELD

// A float the particles would turn into NaN refuses the file (checked in the loaded units, so a
// spin that grows past the float range counts too).
bool CheckKind(const char* path, int i, const stEffect& k) {
  for (const stStructField& f : kEffectFields) {
    if (f.eType != SF_FLOAT) continue;
    float v;
    // Copied out by byte offset, because the table knows a field only by its position in the
    // record.
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&k) + f.iOffset, sizeof(v));
    if (!CheckFinite(path, i, f.szName, v)) return false;
  }
  return true;
}

void ConvertUnits(stEffect& k) {
  k.fReleaseSpeedMin *= kKmhToMs;
  k.fRotating *= kDegreesPerRadian;
}

// Replaces file values for two kinds known by number. The size tests let a short file through:
// with five kinds only kind 4 is changed.
void Override(std::vector<stEffect>& kinds) {
  if (kinds.size() > 4) kinds[4].fSlowFactorV = 0.25f;
  if (kinds.size() > 8) {
    kinds[8].fPosVariation = 0.2f;
    kinds[8].fUpAcc = 0.25f;
  }
}

// Records are read one by one, so a lying count costs no more memory than the file holds.
bool ReadKinds(CStructFile& reader, int slot, const char* path, std::vector<stEffect>& kinds) {
  bool ok = false;
  const std::int32_t count = reader.ReadInt(slot, &ok);
  // A count of zero passes and gives an empty list; only a missing or negative one is refused.
  if (!ok || count < 0) return RefuseData(path, 0, "count", "missing or negative");
  for (std::int32_t i = 0; i < count; ++i) {
    stEffect k = {};
    if (!reader.Read(slot, &k, &kEffectDesc)) return RefuseData(path, i, "-", "the file ends before the record does");
    ConvertUnits(k);
    if (!CheckKind(path, i, k)) return false;
    kinds.push_back(k);
  }
  return true;
}

// The colour arrays go before the array that holds their pointers. Null and zero are left behind,
// so a second call deletes nothing.
void FreeSequences() {
  for (int i = 0; i < g_particles.iNumSequences; ++i) delete[] g_particles.psSequences[i].pdwColors;
  delete[] g_particles.psSequences;
  g_particles.psSequences = nullptr;
  g_particles.iNumSequences = 0;
}

// Emitters point into this array through psKind, so no active one may be updated after this until
// it has been spawned again.
void FreeKinds() {
  delete[] g_particles.psKinds;
  g_particles.psKinds = nullptr;
  g_particles.iNumKinds = 0;
}

struct ReadSequence {
  char szName[kSequenceNameSize] = {};
  std::vector<std::uint32_t> colors;
};

bool ScanCount(CEnFile& f, std::int32_t& n) { return f.Scan("%i\n", &n) == 1 && n >= 0; }

// The width 63 leaves room for the terminating zero in the 64-byte name. The name ends at the
// first white space, and the count must follow it.
bool ScanSequence(CEnFile& f, ReadSequence& s) {
  std::int32_t n = 0;
  if (f.Scan("%63s\n", s.szName) != 1 || !ScanCount(f, n)) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    int r = 0, g = 0, b = 0, a = 0;
    if (f.Scan("%i", &r) != 1 || f.Scan("%i", &g) != 1 || f.Scan("%i", &b) != 1 || f.Scan("%i\n", &a) != 1)
      return false;
    // Red needs no mask, since the shift pushes its upper bits out of the word; the others would
    // spill into their neighbours. 255 128 0 64 packs to 0xFF800040.
    s.colors.push_back((std::uint32_t(r) << 24) | ((std::uint32_t(g) & 0xFF) << 16) |
                       ((std::uint32_t(b) & 0xFF) << 8) | (std::uint32_t(a) & 0xFF));
  }
  return true;
}

bool ScanSequences(CEnFile& f, std::vector<ReadSequence>& out) {
  std::int32_t n = 0;
  if (!ScanCount(f, n)) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    // Added before it is scanned, so after a failure the list's size is the 1-based number of the
    // broken sequence; LoadColorSequences reports that number. Growing one at a time also keeps a
    // huge count from reserving memory up front.
    out.emplace_back();
    if (!ScanSequence(f, out.back())) return false;
  }
  return true;
}

// Overwrites the global pointer without freeing it, so FreeSequences must have run first, as
// LoadColorSequences sees to.
void CommitSequences(const std::vector<ReadSequence>& read) {
  g_particles.psSequences = new stColorSequence[read.size()];
  g_particles.iNumSequences = static_cast<std::int32_t>(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    stColorSequence& s = g_particles.psSequences[i];
    std::memcpy(s.szName, read[i].szName, sizeof(s.szName));
    s.iNumColors = static_cast<std::int32_t>(read[i].colors.size());
    // A length of zero still yields a pointer that FreeSequences can delete.
    s.pdwColors = new std::uint32_t[read[i].colors.size()];
    if (!read[i].colors.empty())  // an empty sequence has no colours to copy
      std::memcpy(s.pdwColors, read[i].colors.data(), read[i].colors.size() * sizeof(std::uint32_t));
  }
}

}  // namespace

// The field count is derived from the table, so a new entry there needs no change here.
const stStructDesc kEffectDesc = {sizeof(stEffect), static_cast<std::int32_t>(sizeof(kEffectFields) / sizeof(kEffectFields[0])),
                                  kEffectFields};

bool LoadEffectKinds(const char* path) {
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  // Without its particle kinds the race cannot run: a failure, not a clean end.
  if (slot < 0) ExitProcess(kEffectsMissingExitCode);
  // Kinds are gathered here and reach g_particles only once the whole file has been accepted,
  // which is what keeps the old kinds through a refusal.
  std::vector<stEffect> kinds;
  const bool ok = ReadKinds(reader, slot, path, kinds);
  // Closed before the result is looked at, so a refused file does not keep its reader slot.
  reader.Close(slot);
  if (!ok) return false;
  Override(kinds);
  FreeKinds();
  g_particles.psKinds = new stEffect[kinds.size()];
  g_particles.iNumKinds = static_cast<std::int32_t>(kinds.size());
  if (!kinds.empty()) std::memcpy(g_particles.psKinds, kinds.data(), kinds.size() * sizeof(stEffect));
  return true;
}

bool LoadColorSequences(const char* path) {
  // Unlike the kinds, the old sequences go first: a missing or refused file must not leave another
  // track's tint in place.
  FreeSequences();
  CEnFile* f = CreateEnFileInstance();
  if (!f->Open(path, "r")) {
    f->Release();
    return true;  // no file: no tint
  }
  std::vector<ReadSequence> read;
  const bool ok = ScanSequences(*f, read);
  f->Release();
  if (!ok) return RefuseData(path, static_cast<int>(read.size()), "-", "the file ends early or holds a bad count");
  CommitSequences(read);
  return true;
}

void FreeEffects() {
  FreeSequences();
  FreeKinds();
}

// The pointer leads into the loaded array and is good only until the kinds are freed or loaded
// again.
const stEffect* EffectKind(int kind) {
  return (kind >= 0 && kind < g_particles.iNumKinds) ? &g_particles.psKinds[kind] : nullptr;
}
