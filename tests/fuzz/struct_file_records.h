#pragma once
// The records the struct-file fuzz target reads: every type code, records nested in records,
// pointed records that themselves point, a string in the middle and one that ends the record.
#include <cstdint>

#include "common/structfile/struct_file.h"

namespace fuzzrec {

struct stLeaf {
  float vPos[3];
  std::uint8_t abFlags[3];
  char cTag;
};

struct stInner {
  std::int32_t iId;
  char szName[12];
  stLeaf* psLeaf;
};

struct stTop {
  std::int32_t aiInts[3];
  float afFloats[2];
  char cBlank;
  char acChars[2];
  std::uint8_t abBytes[4];
  char szLabel[16];
  float avPos[2][3];
  float vQuat[4];
  stLeaf asLeaves[2];
  stInner sInner;
  stInner* apsInner[2];
  stLeaf* psLeaf;
  char szTail[8];  // the last field: its room runs to the end of the record
};

extern const stStructDesc kLeafDesc;
extern const stStructDesc kInnerDesc;
extern const stStructDesc kTopDesc;

// The section the seeds hold and the target looks for.
inline constexpr const char* kSectionName = "Bikes";

// A filled record; `variant` changes every value. Its pointed records are static.
stTop SampleTop(int variant, bool withPointers);

// Writes `rec` in the binary form, reads it back and stops the run when any described value
// differs.
void CheckBinaryRoundTrip(const stTop& rec);
// Writes `rec` in the text form and reads it back (floats lose digits there, so nothing is compared).
void WriteAndReadText(const stTop& rec);

}  // namespace fuzzrec
