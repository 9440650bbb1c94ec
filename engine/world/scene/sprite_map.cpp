// The sprite map reader and its cell lookups.
#include "engine/world/scene/sprite_map.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/world/track/track_bytes.h"
#include "platform/win32/process.h"

namespace {

using track_io::Cursor;

// Levels, rows, cells and the map itself open with a chunk of this size, which is stepped over
// without its contents being looked at.
constexpr std::size_t kChunkBytes = 12;

// Lets a reader store its reason and give up in one return statement.
bool Fail(std::string* why, const char* text) {
  *why = text;
  return false;
}

// The presence words of `count` entries.
bool Presence(Cursor& c, std::uint32_t count, std::vector<std::uint32_t>* out) {
  // Tested before the resize, so a count the remaining bytes cannot back never reaches the
  // allocator.
  if (!c.Holds(count, 4)) return false;
  out->resize(count);
  for (std::uint32_t& v : *out) v = c.U32();
  return c.Ok();
}

bool ReadObjectList(Cursor& c, std::vector<std::unique_ptr<stPlacedObject>>* list, std::string* why) {
  c.Take(8);
  const std::uint32_t n = c.U32();
  // This also catches a cursor that ran out during the two reads above, so those need no test of
  // their own.
  if (!c.Ok() || !c.Holds(n, kPlacedObjectBytes)) return Fail(why, "object list past the end");
  list->reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto o = std::make_unique<stPlacedObject>();
    std::memcpy(o->adwWords, c.Take(kPlacedObjectBytes), kPlacedObjectBytes);
    // The links are raw pointers to objects the list owns through unique_ptr, so they stay good
    // while the vector moves its elements. The last object keeps a null link.
    if (!list->empty()) list->back()->pNext = o.get();
    list->push_back(std::move(o));
  }
  return true;
}

bool ReadCell(Cursor& c, QV_cCell* cell, std::string* why) {
  if (!c.Take(kChunkBytes)) return Fail(why, "cell past the end");
  for (auto& list : cell->lists)
    if (!ReadObjectList(c, &list, why)) return false;
  const std::uint32_t e = c.U32();
  // Twelve bytes are the three 32-bit words of one reference.
  if (!c.Ok() || !c.Holds(e, 12)) return Fail(why, "visible cells past the end");
  cell->visible.resize(e);
  for (stVisCellRef& r : cell->visible) {
    r.iLevel = std::int32_t(c.U32());
    r.iRow = std::int32_t(c.U32());
    r.iColumn = std::int32_t(c.U32());
  }
  return true;
}

// A row of cells or a level of rows: chunk, count, an ignored word, presence words, the present
// entries.
template <typename Entry, typename ReadEntry>
bool ReadPresent(Cursor& c, std::uint32_t* count, std::vector<std::unique_ptr<Entry>>* entries, ReadEntry read,
                 std::string* why, const char* what) {
  // Level and row share this layout: ReadLevel passes ReadRow as the entry reader, and ReadRow
  // passes ReadCell.
  c.Take(kChunkBytes);
  *count = c.U32();
  c.U32();
  std::vector<std::uint32_t> present;
  if (!c.Ok() || !Presence(c, *count, &present)) return Fail(why, what);
  entries->resize(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    // An absent entry takes no bytes but keeps its null slot, so the index stays the coordinate.
    // Presence words 1, 0, 1 mean two entries follow, and they land in slots 0 and 2.
    if (!present[i]) continue;
    (*entries)[i] = std::make_unique<Entry>();
    if (!read(c, (*entries)[i].get(), why)) return false;
  }
  return true;
}

bool ReadRow(Cursor& c, QV_cRow* row, std::string* why) {
  return ReadPresent(c, &row->dwCount, &row->cells, ReadCell, why, "row past the end");
}

bool ReadLevel(Cursor& c, QV_cLevel* level, std::string* why) {
  return ReadPresent(c, &level->dwCount, &level->rows, ReadRow, why, "level past the end");
}

// The reads must keep this order, as the cursor only moves forward. Nothing is tested here; the
// caller asks the cursor afterwards.
void ReadHeader(Cursor& c, stSpriteMap* m) {
  for (float& v : m->afLow) v = c.F32();
  m->dwUnused0 = c.U32();
  for (float& v : m->afHigh) v = c.F32();
  m->dwUnused1 = c.U32();
  m->dwRows = c.U32();
  m->dwCells = c.U32();
  m->dwLevels = c.U32();
  m->dwLevelsWord = c.U32();
  for (float& v : m->afCellSize) v = c.F32();
  for (std::int32_t& v : m->aiMargin) v = std::int32_t(c.U32());
}

}  // namespace

// On failure the map keeps whatever was read up to that point, so a caller must not use it after
// false. Bytes behind the last level are not looked at.
bool DecodeSpriteMap(const std::uint8_t* data, std::size_t size, stSpriteMap* m, std::string* why) {
  Cursor c(data, size);
  c.Take(kChunkBytes);
  ReadHeader(c, m);
  std::vector<std::uint32_t> present;
  if (!c.Ok() || !Presence(c, m->dwLevels, &present)) return Fail(why, "header past the end");
  m->levels.resize(m->dwLevels);
  for (std::uint32_t i = 0; i < m->dwLevels; ++i) {
    if (!present[i]) continue;
    m->levels[i] = std::make_unique<QV_cLevel>();
    if (!ReadLevel(c, m->levels[i].get(), why)) return false;
  }
  return true;
}

std::unique_ptr<stSpriteMap> LoadSpriteMap(const char* path) {
  std::vector<std::uint8_t> bytes;
  if (!mixer::ReadWholeFile(path, &bytes)) {
    ErrorBox("error", "SCENE:: File open error!");
    platform::FatalExit("scene!", "error", 1);
  }
  std::unique_ptr<stSpriteMap> m;
  std::string why;
  bool ok = false;
  // The map and every vector the decoder fills are allocated inside this block.
  try {
    m = std::make_unique<stSpriteMap>();
    ok = DecodeSpriteMap(bytes.data(), bytes.size(), m.get(), &why);
  } catch (const std::bad_alloc&) {
    SpriteMapOutOfMemory("load");
  }
  if (!ok) {
    const std::string text = "Corrupt file " + std::string(path) + ": " + why;
    platform::FatalExit("scene!", text.c_str(), 1);
  }
  return m;
}

void SpriteMapOutOfMemory(const char* stage) { platform::FatalExit("qvmap!", stage, 1); }

// Rows are picked by z and cells by x; the middle coordinate is ignored.
const QV_cCell* stSpriteMap::GetCell(std::uint32_t x, std::uint32_t, std::uint32_t z) const {
  if (levels.empty() || !levels[0]) return nullptr;
  const QV_cLevel& l = *levels[0];
  if (z >= l.dwCount || !l.rows[z]) return nullptr;
  const QV_cRow& r = *l.rows[z];
  return x < r.dwCount ? r.cells[x].get() : nullptr;
}

// The result is in fractions of a cell: with a low corner of 100 and a cell size of 50, x = 225
// gives 2.5. `out` needs room for four floats.
void stSpriteMap::WorldToCell(float* out, float x, float y, float z) const {
  out[0] = (x - afLow[0]) / afCellSize[0];
  out[1] = (y - afLow[1]) / afCellSize[1];
  out[2] = (z - afLow[2]) / afCellSize[2];
  out[3] = 0.0f;
}

// Out-of-range values (negative, huge, NaN) become an index no count reaches.
const QV_cCell* stSpriteMap::CellAt(float x, float y, float z) const {
  float c[4];
  WorldToCell(c, x, y, z);
  // Converting a float outside the target's range is undefined, so the range is tested first. The
  // limit is the largest float below 2^32, and a NaN fails both comparisons.
  auto index = [](float v) { return v >= 0.0f && v < 4294967040.0f ? std::uint32_t(v) : 0xFFFFFFFFu; };
  return GetCell(index(c[0]), index(c[1]), index(c[2]));
}
