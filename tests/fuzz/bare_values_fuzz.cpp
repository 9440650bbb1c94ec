// Bare values between records, read as the race's path loader reads them: a count, then names,
// numbers and records in turn, until a read fails. Strings must stay inside their buffers and
// end in a zero byte, and after the end the file must still find its sections.
#include <cstdint>
#include <cstring>

#include "common/structfile/struct_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/struct_file_records.h"

namespace {

constexpr int kMaxValues = 64;
constexpr int kGuard = 8;

// ReadString into `capacity` bytes with guard bytes behind them: nothing may reach the guards
// and the string must be terminated inside the capacity.
bool CheckedString(CStructFile& sf, int slot, int capacity) {
  static char buf[CStructFile::kBareLineSize + kGuard];
  std::memset(buf, 0x5A, sizeof buf);
  const bool ok = sf.ReadString(slot, buf, capacity);
  for (int i = capacity; i < capacity + kGuard; ++i)
    if (buf[i] != 0x5A) fuzz::Fail("ReadString wrote past its capacity");
  if (std::memchr(buf, 0, static_cast<size_t>(capacity)) == nullptr) fuzz::Fail("ReadString left no terminator");
  return ok;
}

void ReadValues(CStructFile& sf, int slot) {
  bool ok = true;
  int count = sf.ReadInt(slot, &ok);
  if (!ok && count != 0) fuzz::Fail("a failed ReadInt gave a value");
  fuzzrec::stTop rec{};
  for (int i = 0; i < kMaxValues && ok; ++i) {
    ok = CheckedString(sf, slot, i % 2 ? 8 : CStructFile::kBareLineSize);
    const float f = sf.ReadFloat(slot, &ok);
    if (!ok && f != 0.0f) fuzz::Fail("a failed ReadFloat gave a value");
    count = sf.ReadInt(slot, &ok);
    if (ok && count > 0 && i % 4 == 0) ok = sf.Read(slot, &rec, &fuzzrec::kTopDesc);
  }
  CStructFile::FreeRecord(&rec, &fuzzrec::kTopDesc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  const std::string path = fuzz::WriteScratchFile("input.spl", data, size);
  CStructFile sf;
  const int slot = sf.OpenRead(path.c_str(), true);
  if (slot < 0) fuzz::Fail("an existing file did not open");
  ReadValues(sf, slot);
  if (sf.aiFormat[slot] >= 2 && sf.FindSection(slot, fuzzrec::kSectionName)) ReadValues(sf, slot);
  sf.Close(slot);
  return 0;
}
