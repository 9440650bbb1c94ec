// Texture, texture-set and material file records: each kind decoded from the input as a whole
// and, for textures, from every 108-byte step of it. A texture written back must give the bytes
// it was read from, pointer words and the name's last byte aside; a record too short for its
// kind is refused and leaves the target untouched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The bytes of a record object, to see that a refused decode changed none of them.
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& object) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&object);
  return std::vector<std::uint8_t>(p, p + sizeof object);
}

// Byte offsets of the texture record's pointer words: the file's numbers mean nothing here.
constexpr std::size_t kPointerWords[] = {52, 56, 88, 92, 96};

void CheckTexture(const std::uint8_t* data, std::size_t size) {
  mtr_texture t(8);
  const std::vector<std::uint8_t> before = BytesOf(t);
  if (!t.decode(data, size)) {
    if (size >= mtr_texture::kRecordSize) fuzz::Fail("a whole texture record was refused");
    if (BytesOf(t) != before) fuzz::Fail("a refused texture record changed the texture");
    return;
  }
  if (t.pSlot || t.pPixels || t.pPalette || t.pPrev || t.pNext || t.pBlendTable)
    fuzz::Fail("a decoded texture kept a pointer");
  if (std::memchr(t.szName, 0, sizeof t.szName) == nullptr) fuzz::Fail("a decoded texture name is unterminated");
  std::uint8_t want[mtr_texture::kRecordSize];
  std::memcpy(want, data, sizeof want);
  for (std::size_t at : kPointerWords) std::memset(want + at, 0, 4);
  want[31] = 0;
  std::uint8_t got[mtr_texture::kRecordSize];
  if (!t.encode(got, sizeof got)) fuzz::Fail("a texture could not be written back");
  if (std::memcmp(got, want, sizeof got) != 0) fuzz::Fail("a texture written back differs from its record");
}

void CheckTexset(const std::uint8_t* data, std::size_t size) {
  mtr_texset s(8);
  mtr_texture* first = new mtr_texture;
  s.pFirst = first;
  const std::vector<std::uint8_t> before = BytesOf(s);
  const bool ok = mtr_texset::from_record(data, size, &s);
  if (ok != (size >= mtr_texset::kRecordSize)) fuzz::Fail("a texture-set record was judged by the wrong size");
  if (!ok && BytesOf(s) != before) fuzz::Fail("a refused texture-set record changed the set");
  if (ok && (s.pFirst || s.pNext || s.iZero || s.dwOwnership != 2)) fuzz::Fail("a texture set kept old links");
  delete first;
}

void CheckMaterial(const std::uint8_t* data, std::size_t size) {
  mtr_material m(8);
  const std::vector<std::uint8_t> before = BytesOf(m);
  const bool ok = mtr_material::from_record(data, size, &m);
  if (ok != (size >= mtr_material::kRecordSize)) fuzz::Fail("a material record was judged by the wrong size");
  if (!ok && BytesOf(m) != before) fuzz::Fail("a refused material record changed the material");
  if (ok && (m.pTexsets || m.dwOwnership != 2)) fuzz::Fail("a material kept old links");
}

// The textures of consecutive records, chained and freed as a set frees them.
void ChainTextures(const std::uint8_t* data, std::size_t size) {
  std::vector<mtr_texture*> chain;
  for (std::size_t at = 0; at + mtr_texture::kRecordSize <= size; at += mtr_texture::kRecordSize) {
    auto* t = new mtr_texture;
    t->decode(data + at, size - at);
    chain.push_back(t);
  }
  link_record_array(chain.data(), static_cast<int>(chain.size()));
  mtr_texset set;
  set.pFirst = chain.empty() ? nullptr : chain.front();
  set.free_textures();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Records are read from a copy of just the bytes given, so reading past them is seen.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  CheckTexture(p, size);
  CheckTexset(p, size);
  CheckMaterial(p, size);
  ChainTextures(p, size);
  return 0;
}
