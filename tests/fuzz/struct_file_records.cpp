/*
 * Describes the test records to the struct-file code and checks that they survive being written
 * and read. The field tables drive both sides: the library uses them to store a record, and
 * SameRecord walks them to compare two. Each round trip writes one record to a scratch file, reads
 * it into a zeroed one, and then frees what the read allocated. SampleTop supplies filled records
 * to start from.
 */
#include "tests/fuzz/struct_file_records.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace fuzzrec {
namespace {

// Takes the name and the offset from the member itself, so a table follows the structure when
// members move. The count is still written by hand and must match the array length.
#define FIELD(rec, name, type, count, sub) \
  { #name, type, static_cast<std::int32_t>(offsetof(rec, name)), sub, count }

const stStructField kLeafFields[] = {
    FIELD(stLeaf, vPos, SF_VEC3, 1, nullptr),
    FIELD(stLeaf, abFlags, SF_BYTE, 3, nullptr),
    FIELD(stLeaf, cTag, SF_CHAR, 1, nullptr),
};

const stStructField kInnerFields[] = {
    FIELD(stInner, iId, SF_INT, 1, nullptr),
    FIELD(stInner, szName, SF_STRING, 1, nullptr),
    FIELD(stInner, psLeaf, SF_POINTER, 1, &kLeafDesc),
};

const stStructField kTopFields[] = {
    FIELD(stTop, aiInts, SF_INT, 3, nullptr),
    FIELD(stTop, afFloats, SF_FLOAT, 2, nullptr),
    FIELD(stTop, cBlank, SF_CHAR_BLANK, 1, nullptr),
    FIELD(stTop, acChars, SF_CHAR, 2, nullptr),
    FIELD(stTop, abBytes, SF_BYTE, 4, nullptr),
    FIELD(stTop, szLabel, SF_STRING, 1, nullptr),
    FIELD(stTop, avPos, SF_VEC3, 2, nullptr),
    FIELD(stTop, vQuat, SF_VEC4, 1, nullptr),
    FIELD(stTop, asLeaves, SF_STRUCT, 2, &kLeafDesc),
    FIELD(stTop, sInner, SF_STRUCT, 1, &kInnerDesc),
    FIELD(stTop, apsInner, SF_POINTER, 2, &kInnerDesc),
    FIELD(stTop, psLeaf, SF_POINTER, 1, &kLeafDesc),
    FIELD(stTop, szTail, SF_STRING, 1, nullptr),
};
#undef FIELD

// Deduces the length from the table, so adding a row needs no second edit.
template <size_t N>
constexpr std::int32_t Count(const stStructField (&)[N]) {
  return static_cast<std::int32_t>(N);
}

// Returns 0 for strings, structures and pointers, which tells SameRecord that the bytes can't be
// compared as they stand.
int ElementBytes(std::int32_t type) {
  switch (type) {
    case SF_INT:
    case SF_FLOAT: return 4;
    case SF_CHAR_BLANK:
    case SF_CHAR:
    case SF_BYTE: return 1;
    case SF_VEC3: return 12;
    case SF_VEC4: return 16;
    default: return 0;
  }
}

// The room of a string field: up to the next field of the record, or to its end.
size_t StringRoom(const stStructDesc& desc, const stStructField& f) {
  // In stTop szLabel starts at 27 and avPos is aligned to 44, so the room is 17: the 16 characters
  // and one byte of padding.
  std::int32_t end = desc.iSize;
  for (int i = 0; i < desc.iNumFields; ++i) {
    const std::int32_t o = desc.psFields[i].iOffset;
    // The strict comparison skips the field itself, and taking the smallest offset makes the order
    // of the table irrelevant.
    if (o > f.iOffset && o < end) end = o;
  }
  return static_cast<size_t>(end - f.iOffset);
}

// Copies the bytes out instead of casting, which avoids any demand on the alignment or type of the
// address.
const void* PointerAt(const unsigned char* at) {
  const void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

// True when every described value of `a` and `b` agrees, pointed records included.
bool SameRecord(const void* a, const void* b, const stStructDesc& desc) {
  const auto* ra = static_cast<const unsigned char*>(a);
  const auto* rb = static_cast<const unsigned char*>(b);
  for (int i = 0; i < desc.iNumFields; ++i) {
    const stStructField& f = desc.psFields[i];
    const unsigned char* fa = ra + f.iOffset;
    const unsigned char* fb = rb + f.iOffset;
    if (const int n = ElementBytes(f.eType)) {
      // Floats are compared by their bits, so a NaN equals an identical NaN, while 0.0 and -0.0
      // count as different.
      if (std::memcmp(fa, fb, static_cast<size_t>(n) * f.iCount) != 0) return false;
      continue;
    }
    switch (f.eType) {
      case SF_STRING:
        // Stops at the terminator, so leftover bytes behind it don't matter, and an unterminated
        // string is still not followed past its room.
        if (std::strncmp(reinterpret_cast<const char*>(fa), reinterpret_cast<const char*>(fb), StringRoom(desc, f)))
          return false;
        break;
      case SF_STRUCT:
        for (int j = 0; j < f.iCount; ++j)
          if (!SameRecord(fa + j * f.psSub->iSize, fb + j * f.psSub->iSize, *f.psSub)) return false;
        break;
      case SF_POINTER:
        for (int j = 0; j < f.iCount; ++j) {
          const void* pa = PointerAt(fa + j * sizeof(void*));
          const void* pb = PointerAt(fb + j * sizeof(void*));
          // Null must match null before anything is followed. The addresses themselves are not
          // compared, since a record read back has its own allocations.
          if (!pa != !pb) return false;
          // The recursion ends because the descriptions form no loop: stTop leads to stInner, that
          // to stLeaf, and stLeaf holds no pointers.
          if (pa && !SameRecord(pa, pb, *f.psSub)) return false;
        }
        break;
      default: break;
    }
  }
  return true;
}

// Writes `rec` in `format` to a scratch file and reads it into `back`.
void WriteAndRead(const stTop& rec, int format, stTop& back) {
  const std::string path = fuzz::ScratchDir() + "/roundtrip.sf";
  CStructFile sf;
  const int out = sf.OpenWrite(path.c_str(), format);
  if (out < 0) fuzz::Fail("cannot write a scratch struct file");
  sf.Write(out, &rec, &kTopDesc, 0);
  // Closed before the same path is opened for reading, so that the complete record is in the file.
  sf.Close(out);
  const int in = sf.OpenRead(path.c_str(), false);
  if (in < 0) fuzz::Fail("cannot read a scratch struct file");
  sf.Read(in, &back, &kTopDesc);
  sf.Close(in);
}

stLeaf SampleLeaf(int v) {
  stLeaf l{};
  // For v = 7 this gives 0.75, 1.0 and 1.25. Small multiples of a quarter are exact in a float.
  // The tag is then 'h'.
  for (int i = 0; i < 3; ++i) l.vPos[i] = 0.25f * static_cast<float>(v + i) - 1.0f;
  for (int i = 0; i < 3; ++i) l.abFlags[i] = static_cast<std::uint8_t>(v * 3 + i);
  l.cTag = static_cast<char>('a' + v % 26);
  return l;
}

}  // namespace

// The extern declarations in the header give these constants external linkage and let the field
// tables above take their addresses before this point.
const stStructDesc kLeafDesc = {sizeof(stLeaf), Count(kLeafFields), kLeafFields};
const stStructDesc kInnerDesc = {sizeof(stInner), Count(kInnerFields), kInnerFields};
const stStructDesc kTopDesc = {sizeof(stTop), Count(kTopFields), kTopFields};

// Every call refills the same static records, so pointers in an earlier result then show the newer
// values. They are not heap memory and must not go to FreeRecord.
stTop SampleTop(int variant, bool withPointers) {
  static stLeaf leaves[2];
  static stInner inner;
  leaves[0] = SampleLeaf(variant + 7);
  leaves[1] = SampleLeaf(variant + 9);
  inner = stInner{};
  inner.iId = 1000 + variant;
  std::strcpy(inner.szName, "pointed");
  inner.psLeaf = &leaves[1];

  stTop t{};
  for (int i = 0; i < 3; ++i) t.aiInts[i] = (variant + 1) * (i - 1) * 12345;
  t.afFloats[0] = 1.5f + static_cast<float>(variant);
  t.afFloats[1] = -0.125f * static_cast<float>(variant);
  t.cBlank = variant % 2 ? 'B' : ' ';
  t.acChars[0] = 'x';
  t.acChars[1] = static_cast<char>('0' + variant % 10);
  // The cast wraps at 256: variant 2 gives 80, 140, 200 and 4.
  for (int i = 0; i < 4; ++i) t.abBytes[i] = static_cast<std::uint8_t>(variant * 40 + i * 60);
  std::strcpy(t.szLabel, variant % 2 ? "Rider Two" : "Rider one");
  for (int i = 0; i < 6; ++i) t.avPos[i / 3][i % 3] = static_cast<float>(i * (variant + 1)) * 0.5f;
  for (int i = 0; i < 4; ++i) t.vQuat[i] = i == 3 ? 1.0f : 0.0f;
  t.asLeaves[0] = SampleLeaf(variant);
  t.asLeaves[1] = SampleLeaf(variant + 1);
  t.sInner.iId = variant;
  std::strcpy(t.sInner.szName, "inner");
  if (withPointers) {
    t.sInner.psLeaf = &leaves[0];
    // Entry 0 stays null, so one array holds both a null and a set pointer.
    t.apsInner[1] = &inner;
    t.psLeaf = &leaves[1];
  }
  std::strcpy(t.szTail, "end");
  return t;
}

void CheckBinaryRoundTrip(const stTop& rec) {
  stTop back{};
  WriteAndRead(rec, 3, back);
  const bool same = SameRecord(&rec, &back, kTopDesc);
  // Freed after the comparison, which still follows the pointers in back, and before Fail can end
  // the run.
  CStructFile::FreeRecord(&back, &kTopDesc);
  if (!same) fuzz::Fail("a record written in the binary form read back differently");
}

void WriteAndReadText(const stTop& rec) {
  stTop back{};
  WriteAndRead(rec, 2, back);
  CStructFile::FreeRecord(&back, &kTopDesc);
}

}  // namespace fuzzrec
