// Bare values between records: counts, lengths and section names that some files hold outside
// any record. "TXT1" files hold them as text lines, every other form as raw little-endian bytes.
#include <cstdio>
#include <cstring>

#include "common/structfile/struct_file.h"
#include "platform/mixer/en_file.h"

namespace {

constexpr int kTextForm = 2;

// Passes over the rest of the current line, its line end included. True when that dropped
// anything but line-end characters.
bool SkipRestOfLine(CEnFile* f) {
  bool dropped = false;
  int c;
  while ((c = f->GetChar()) != EOF && c != '\n')
    if (c != '\r') dropped = true;
  return dropped;
}

// A text number owns its whole line, so a string read next starts on the following line.
// A line that holds no number gives 0 and is passed over too.
bool FinishTextNumber(CEnFile* f, int scanned) {
  if (scanned == EOF) return false;
  SkipRestOfLine(f);
  return scanned == 1;
}

// Four bytes, or none: a value cut by the end of the file is not consumed.
bool ReadFourBytes(CEnFile* f, unsigned char* b) {
  const long at = f->Tell();
  if (f->Read(b, 4, 1) == 1) return true;
  f->Seek(at, 0);
  return false;
}

std::uint32_t FromLittleEndian(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool ReadRawWord(CEnFile* f, std::uint32_t* word) {
  unsigned char b[4];
  if (!ReadFourBytes(f, b)) return false;
  *word = FromLittleEndian(b);
  return true;
}

void Report(bool* ok, bool value) {
  if (ok) *ok = value;
}

// One line of at most 2000 characters without its line end. A longer line is cut to fit and
// its rest passed over, so the next value starts on the next line.
bool ReadTextLine(CEnFile* f, char* buffer, int capacity) {
  const int max = capacity < CStructFile::kBareLineSize ? capacity : CStructFile::kBareLineSize;
  const long start = f->Tell();
  if (!f->ReadLine(buffer, max)) {
    buffer[0] = '\0';
    return false;
  }
  // What the line read consumed tells whether it reached the line end, even past a NUL byte.
  const long consumed = start >= 0 ? f->Tell() - start : static_cast<long>(std::strlen(buffer));
  const bool lineEnded = consumed > 0 && consumed < max && buffer[consumed - 1] == '\n';
  size_t len = std::strlen(buffer);
  while (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r')) buffer[--len] = '\0';
  if (lineEnded || f->Eof()) return true;
  return !SkipRestOfLine(f);
}

// The bytes up to and including the first zero byte; those beyond the buffer are passed over.
bool ReadRawString(CEnFile* f, char* buffer, int capacity) {
  int n = 0;
  bool cut = false;
  int c;
  while ((c = f->GetChar()) != EOF && c != 0) {
    if (n < capacity - 1)
      buffer[n++] = static_cast<char>(c);
    else
      cut = true;
  }
  buffer[n] = '\0';
  return c == 0 && !cut;
}

}  // namespace

std::int32_t CStructFile::ReadInt(int slot, bool* ok) {
  CEnFile* f = FileOf(slot);
  std::int32_t value = 0;
  bool got = false;
  if (f && aiFormat[slot] == kTextForm) {
    std::int32_t v = 0;
    got = FinishTextNumber(f, f->Scan("%d", &v));
    if (got) value = v;
  } else if (f) {
    std::uint32_t word = 0;
    got = ReadRawWord(f, &word);
    value = static_cast<std::int32_t>(word);
  }
  Report(ok, got);
  return value;
}

bool CStructFile::WriteInt(int slot, std::int32_t value) {
  CEnFile* f = FileOf(slot);
  if (!f) return false;
  if (aiFormat[slot] == kTextForm) return f->Print("%d\n", value) > 0;
  const std::uint32_t w = static_cast<std::uint32_t>(value);
  const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                              static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
  return f->Write(b, 4, 1) == 1;
}

float CStructFile::ReadFloat(int slot, bool* ok) {
  CEnFile* f = FileOf(slot);
  float value = 0.0f;
  bool got = false;
  if (f && aiFormat[slot] == kTextForm) {
    float v = 0.0f;
    got = FinishTextNumber(f, f->Scan("%f", &v));
    if (got) value = v;
  } else if (f) {
    std::uint32_t word = 0;
    got = ReadRawWord(f, &word);
    if (got) std::memcpy(&value, &word, 4);
  }
  Report(ok, got);
  return value;
}

bool CStructFile::ReadString(int slot, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return false;
  buffer[0] = '\0';
  CEnFile* f = FileOf(slot);
  if (!f) return false;
  return aiFormat[slot] == kTextForm ? ReadTextLine(f, buffer, capacity) : ReadRawString(f, buffer, capacity);
}
