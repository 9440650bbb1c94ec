// The Japanese glyph files ("font%dj.fon") and the cache that shares them between fonts.
#include <algorithm>
#include <vector>

#include "engine/display/lib2d/file_bytes.h"
#include "engine/display/lib2d/lib2d_font.h"

namespace lib2d {

namespace {

constexpr std::uint32_t kMaxCell = 32;  // rows of at most four bytes

std::vector<stJapaneseEntry*>& Table() {
  static std::vector<stJapaneseEntry*> table;
  return table;
}

}  // namespace

int JapaneseCacheCount() { return int(Table().size()); }

stJapaneseEntry* JapaneseCacheEntry(int i) {
  return i >= 0 && i < JapaneseCacheCount() ? Table()[std::size_t(i)] : nullptr;
}

stJapaneseEntry* FindJapaneseEntry(int fontNumber) {
  for (stJapaneseEntry* e : Table())
    if (e->fontNumber == fontNumber) return e;
  return nullptr;
}

bool AddJapaneseEntry(stJapaneseEntry* e) {
  if (JapaneseCacheCount() >= kJapaneseCacheSize) return false;
  Table().push_back(e);
  return true;
}

void DropJapaneseEntry(stJapaneseEntry* e) {
  if (!e || --e->refCount > 0) return;
  auto& t = Table();
  t.erase(std::remove(t.begin(), t.end(), e), t.end());  // later entries move down; fonts hold the entry
  delete e;
}

stJapaneseEntry* DecodeGlyphFile(const std::vector<std::uint8_t>& bytes, int fontNumber) {
  ByteReader in(bytes);
  std::uint32_t w = 0, h = 0, rest = 0;
  if (!in.U32(&w) || !in.U32(&h) || !in.U32(&rest)) return nullptr;
  // The records lie where the cell size puts them, so the stated size must be exactly theirs.
  if (w == 0 || w > kMaxCell || h == 0 || h > kMaxCell || rest != GlyphFileRest(int(w), int(h)) || rest > in.Left())
    return nullptr;
  auto* e = new stJapaneseEntry{int(w), int(h), fontNumber, {}, 1};
  e->data.assign(in.Here(), in.Here() + rest);
  return e;
}

}  // namespace lib2d
