/*
 * Turns fixed-layout little-endian records into textures, texture sets and materials, writes
 * textures back, and frees the lists they form. Addresses stored in a record are not used, so
 * pixels, palettes and links have to be attached after decoding. A material leads to a list of
 * sets and a set to a list of textures, both chained through pNext. When a material lets go of its
 * sets, its ownership bits decide whether the textures are deleted with them.
 */
#include "engine/display/records/mtr_records.h"

#include <cstring>

// The constructors below add one to these counts; decoding into an existing object does not.
int mtr_texture::s_iCount = 0;
int mtr_texset::s_iCount = 0;
int mtr_material::s_iCount = 0;

namespace {

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t ReadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(ReadU32(p)); }
float ReadF32(const std::uint8_t* p) {
  // The bits are copied, not converted: a stored 0x3F800000 comes back as 1.0.
  const std::uint32_t u = ReadU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Looked up by position, so a row's place is its format code and rows cannot be reordered.
const mtr_format_info kFormats[kMtrFormatCount] = {
    {0, 2, 0, 0, mtr_key_rule::kNone},            // 0
    {2, 2, 0, 0, mtr_key_rule::kNone},            // 1
    {2, 2, 1, 1, mtr_key_rule::kNone},            // 2
    {4, 4, 4, 8, mtr_key_rule::kDepthWritesOff},  // 3
    {1, 1, 0, 0, mtr_key_rule::kNone},            // 4
    {2, 2, 0, 0, mtr_key_rule::kTextureKey},      // 5
    {1, 1, 0, 0, mtr_key_rule::kPaletteIndex0},   // 6
    {1, 1, 0, 0, mtr_key_rule::kNone},            // 7
    {1, 1, 0, 0, mtr_key_rule::kPaletteIndex0},   // 8
    {1, 2, 0, 0, mtr_key_rule::kNone},            // 9
    {2, 2, 4, 8, mtr_key_rule::kDepthWritesOff},  // 10
    {4, 4, 0, 0, mtr_key_rule::kNone},            // 11
    {4, 4, 0, 0, mtr_key_rule::kTextureKey},      // 12
    {1, 2, 0, 0, mtr_key_rule::kNone},            // 13
    {1, 2, 0, 0, mtr_key_rule::kNone},            // 14
};

}  // namespace

// Codes can come straight from a decoded record, so an unknown one gives null and callers must
// test for it.
const mtr_format_info* mtr_format(int code) {
  return (code >= 0 && code < kMtrFormatCount) ? &kFormats[code] : nullptr;
}

// ---- mtr_texture ----

mtr_texture::mtr_texture(std::uint32_t previousOwnership)
    : szName{}, dwId(0), iWidth(0), iHeight(0), iFormat(0), iColorKey(0), pSlot(nullptr), pPixels(nullptr),
      iBlockX(0), iBlockY(0), dwUMask(0), dwVMask(0), dwReserved76(0), iRowShift(0), iWidthLog2(0),
      pPalette(nullptr), pPrev(nullptr), pNext(nullptr), dwOwnership(mtr_constructed_ownership(previousOwnership)),
      dwReserved104(0), pBlendTable(nullptr) {
  ++s_iCount;
}

// A null or short buffer is refused before a field changes. On success the pointer fields are
// cleared without being freed, so decode into a texture that holds nothing.
bool mtr_texture::decode(const std::uint8_t* b, std::size_t size) {
  if (!b || size < kRecordSize) return false;
  std::memcpy(szName, b, 32);
  // The name may fill all 32 bytes in the record; the last one is given up to guarantee a
  // terminator.
  szName[31] = '\0';
  dwId = ReadU32(b + 32);
  iWidth = ReadI32(b + 36);
  iHeight = ReadI32(b + 40);
  iFormat = ReadI32(b + 44);
  iColorKey = ReadI32(b + 48);
  pSlot = nullptr;    // 52
  pPixels = nullptr;  // 56
  iBlockX = ReadI32(b + 60);
  iBlockY = ReadI32(b + 64);
  dwUMask = ReadU32(b + 68);
  dwVMask = ReadU32(b + 72);
  dwReserved76 = ReadU32(b + 76);
  iRowShift = ReadI32(b + 80);
  iWidthLog2 = ReadI32(b + 84);
  pPalette = nullptr;  // 88
  pPrev = nullptr;     // 92
  pNext = nullptr;     // 96
  // Ownership comes from the record here, while texture sets and materials are given a fixed
  // value.
  dwOwnership = ReadU32(b + 100);
  dwReserved104 = ReadU32(b + 104);
  pBlendTable = nullptr;
  return true;
}

bool mtr_texture::encode(std::uint8_t* b, std::size_t size) const {
  if (!b || size < kRecordSize) return false;
  // Clearing first leaves zeros in the pointer slots at 52 to 59 and 88 to 99, which are not
  // written below, so no memory address reaches the record.
  std::memset(b, 0, kRecordSize);
  std::memcpy(b, szName, 32);
  WriteU32(b + 32, dwId);
  WriteU32(b + 36, static_cast<std::uint32_t>(iWidth));
  WriteU32(b + 40, static_cast<std::uint32_t>(iHeight));
  WriteU32(b + 44, static_cast<std::uint32_t>(iFormat));
  WriteU32(b + 48, static_cast<std::uint32_t>(iColorKey));
  WriteU32(b + 60, static_cast<std::uint32_t>(iBlockX));
  WriteU32(b + 64, static_cast<std::uint32_t>(iBlockY));
  WriteU32(b + 68, dwUMask);
  WriteU32(b + 72, dwVMask);
  WriteU32(b + 76, dwReserved76);
  WriteU32(b + 80, static_cast<std::uint32_t>(iRowShift));
  WriteU32(b + 84, static_cast<std::uint32_t>(iWidthLog2));
  WriteU32(b + 100, dwOwnership);
  WriteU32(b + 104, dwReserved104);
  return true;
}

// Chains the textures in array order, with null at both ends; free_textures later follows pNext.
// Entries must not be null. With n below 1 existing links stay as they are.
void link_record_array(mtr_texture** array, int n) {
  if (!array || n < 1) return;
  for (int i = 0; i < n; ++i) {
    array[i]->pPrev = (i > 0) ? array[i - 1] : nullptr;
    array[i]->pNext = (i + 1 < n) ? array[i + 1] : nullptr;
  }
}

// ---- mtr_texset ----

mtr_texset::mtr_texset(std::uint32_t previousOwnership)
    : iNumTextures(0), pFirst(nullptr), fFrameTime(0.0f), iKind(0), aiCarried5{}, afCarried7{}, adwCarried9{},
      fAmbient(0.0f), fDiffuse(0.0f), iCarried14(0), iZero(0), pNext(nullptr),
      dwOwnership(mtr_constructed_ownership(previousOwnership)) {
  ++s_iCount;
}

void mtr_texset::copy_to(mtr_texset* target) const {
  if (target) *target = *this;
}

bool mtr_texset::from_record(const std::uint8_t* r, std::size_t size, mtr_texset* t) {
  if (!r || !t || size < kRecordSize) return false;
  t->iNumTextures = ReadI32(r + 0);
  // The set starts without textures even when iNumTextures is not zero; the list must be attached
  // separately.
  t->pFirst = nullptr;
  t->fFrameTime = ReadF32(r + 8);
  t->iKind = ReadI32(r + 16);
  t->aiCarried5[0] = ReadI32(r + 20);
  t->aiCarried5[1] = ReadI32(r + 24);
  t->afCarried7[0] = ReadF32(r + 28);
  t->afCarried7[1] = ReadF32(r + 32);
  t->adwCarried9[0] = ReadU32(r + 36);
  t->adwCarried9[1] = ReadU32(r + 40);
  t->fAmbient = ReadF32(r + 48);
  t->fDiffuse = ReadF32(r + 52);
  t->iCarried14 = ReadI32(r + 56);
  t->iZero = 0;
  t->pNext = nullptr;
  t->dwOwnership = 2;
  return true;
}

// Deletes the whole list without looking at ownership, so call it only when the textures belong to
// this set and were allocated with new. iNumTextures keeps its old value.
void mtr_texset::free_textures() {
  mtr_texture* t = pFirst;
  while (t) {
    // The link has to be read before the delete, as t is gone afterwards.
    mtr_texture* next = t->pNext;
    delete t;
    t = next;
  }
  pFirst = nullptr;
}

// ---- mtr_material ----

mtr_material::mtr_material(std::uint32_t previousOwnership)
    : iWord32(0), iWord68(0), iWord124(0), pTexsets(nullptr), iUnset(0), pNext(nullptr),
      dwOwnership(mtr_constructed_ownership(previousOwnership)), dwTexsetWord(0) {
  ++s_iCount;
}

void mtr_material::copy_to(mtr_material* target) const {
  if (target) *target = *this;
}

// Only four words are taken from the record. iUnset and pNext keep their earlier values, so a
// material already in a list stays linked.
bool mtr_material::from_record(const std::uint8_t* r, std::size_t size, mtr_material* t) {
  if (!r || !t || size < kRecordSize) return false;
  t->iWord32 = ReadI32(r + 32);
  t->iWord68 = ReadI32(r + 68);
  t->iWord124 = ReadI32(r + 124);
  t->dwTexsetWord = ReadU32(r + 148);
  t->pTexsets = nullptr;
  // Marks the textures as shared, so free_texsets will delete the sets but leave the textures.
  t->dwOwnership = 2;
  return true;
}

// Sharing wins when both bits are set: ownership 1 deletes sets and textures, 2 and 3 delete only
// the sets, and 0 returns with pTexsets still in place.
void mtr_material::free_texsets() {
  const bool shares = (dwOwnership & 2u) != 0;
  const bool owns = (dwOwnership & 1u) != 0;
  if (!shares && !owns) return;
  mtr_texset* s = pTexsets;
  while (s) {
    mtr_texset* next = s->pNext;
    if (shares) {
      // Detached before the delete below, so destroying the set cannot reach textures that others
      // still use.
      s->pFirst = nullptr;  // the textures belong to someone else
    } else {
      s->free_textures();
    }
    delete s;
    s = next;
  }
  pTexsets = nullptr;
}
