// Struct-description files of any form, read as a loader reads them: records from the start,
// then from a named section and after a missed one, everything the reader allocated freed.
// Each record read is also written back in the binary form and read again: it must return
// field for field (the text form rounds floats, so it is written and read without comparing).
#include <cstdint>
#include <cstring>

#include "common/structfile/struct_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/struct_file_records.h"

namespace {

using fuzzrec::kTopDesc;
using fuzzrec::stTop;

constexpr int kMaxRecords = 16;

// Reads records into `rec` until one fails or kMaxRecords were read; each is checked.
void ReadRecords(CStructFile& sf, int slot) {
  stTop rec{};
  for (int i = 0; i < kMaxRecords && sf.Read(slot, &rec, &kTopDesc); ++i) {
  }
  fuzzrec::CheckBinaryRoundTrip(rec);
  fuzzrec::WriteAndReadText(rec);
  CStructFile::FreeRecord(&rec, &kTopDesc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  const std::string path = fuzz::WriteScratchFile("input.sf", data, size);
  CStructFile sf;
  const int slot = sf.OpenRead(path.c_str(), true);
  if (slot < 0) fuzz::Fail("an existing file did not open");
  ReadRecords(sf, slot);
  if (sf.aiFormat[slot] >= 2) {
    if (sf.FindSection(slot, fuzzrec::kSectionName)) ReadRecords(sf, slot);
    sf.FindSection(slot, "NoSuchSection");  // usually missing: its box, then the first record again
    ReadRecords(sf, slot);
  }
  sf.Close(slot);
  return 0;
}
