#pragma once
// Struct-description files: records read into and written from plain in-memory records under
// the control of a descriptor table (name, type, byte offset, count and nested descriptor of
// each field). Four forms, told apart by the file's first four bytes: "TXT0" and "BIN0" put a
// marker before every record, "TXT1" and "BIN1" have none and may hold named sections.
#include <cstddef>
#include <cstdint>

class CEnFile;

struct stStructDesc;

// Type codes of a field.
enum : std::int32_t {
  SF_INT = 0,        // signed 32-bit integer
  SF_FLOAT = 1,      // 32-bit float
  SF_CHAR_BLANK = 2, // character; a blank reads as 0
  SF_CHAR = 3,       // character
  SF_BYTE = 4,       // small number in one byte
  SF_STRING = 5,     // NUL-terminated string at the offset; space up to the next field
  SF_VEC3 = 6,       // three floats
  SF_VEC4 = 7,       // four floats
  SF_STRUCT = 8,     // nested record (psSub)
  SF_POINTER = 9,    // pointer to a nested record (psSub)
};

struct stStructField {
  char szName[32];             // key of the field in the text forms
  std::int32_t eType;          // SF_*
  std::int32_t iOffset;        // byte offset of the first element in the record
  const stStructDesc* psSub;   // nested descriptor for SF_STRUCT and SF_POINTER
  std::int32_t iCount;         // elements, back to back from iOffset
};

// The field of member `name` of record `rec`, keyed by the member's own name.
#define SF_FIELD(rec, name, type, sub, count) \
  {#name, type, static_cast<std::int32_t>(offsetof(rec, name)), sub, count}

struct stStructDesc {
  std::int32_t iSize;              // bytes of the record in memory
  std::int32_t iNumFields;
  const stStructField* psFields;
};

// Reader and writer of up to ten open files, each in a numbered slot.
//
// Pointer fields (SF_POINTER) must hold null or a valid block before a Read. Blocks the reader
// allocates are zero-filled and owned by the record: give them back with FreeRecord. When a file
// says "absent" over a block the reader allocated, that block is freed; a block the caller put
// there is left to the caller.
class CStructFile {
 public:
  static constexpr int kNumSlots = 10;

  CStructFile();
  ~CStructFile();
  CStructFile(const CStructFile&) = delete;
  CStructFile& operator=(const CStructFile&) = delete;

  // Slot 0..9; -1 when all slots are in use; -2 when the file cannot be opened (with `ask`,
  // after the user chose Ignore in the "File not found" box; Abort ends the process).
  int OpenRead(const char* path, bool ask);
  // Writes the magic of `format` (0..3). Slot, -1 or -2 as above; never asks.
  int OpenWrite(const char* path, int format);
  void Close(int slot);
  void CloseAll();

  // Moves to the first record of the section `name` ("TXT1" and "BIN1" only). When it is
  // missing: a "Section not found" box, false, and the file is back at its first record
  // (just after the magic).
  bool FindSection(int slot, const char* name);

  // One record at the current position, with its marker in the marker forms. False when the
  // file ended before the record was complete or a string had to be cut to fit its field;
  // what was read by then stays in the record.
  bool Read(int slot, void* record, const stStructDesc* desc);
  bool ReadText(int slot, void* record, const stStructDesc* desc);
  bool ReadBinary(int slot, void* record, const stStructDesc* desc);

  // Appends one record (callers give depth 0).
  void Write(int slot, const void* record, const stStructDesc* desc, int depth);
  void WriteText(int slot, const void* record, const stStructDesc* desc, int depth);
  void WriteBinary(int slot, const void* record, const stStructDesc* desc, int depth);

  // Frees every block the reader allocated for the pointer fields of `record` (nested ones
  // first) and clears those pointers.
  static void FreeRecord(void* record, const stStructDesc* desc);

  // Bare values between records: counts, lengths and section names. A "TXT1" file holds them
  // as text, one to a line; every other form as raw little-endian bytes. `ok`, when given,
  // tells whether a value was there: at the end of the file, or where the text holds no
  // number, the result is 0 and the file stays usable.
  std::int32_t ReadInt(int slot, bool* ok = nullptr);
  float ReadFloat(int slot, bool* ok = nullptr);
  bool WriteInt(int slot, std::int32_t value);
  // Text: one line of at most 2000 characters without its line end (a buffer of kBareLineSize
  // holds any). Raw: the bytes up to the zero byte. At most capacity - 1 characters are kept
  // and the string is always terminated. False at the end of the file, when the file ended
  // before the string did, or when the string had to be cut (its rest is passed over).
  static constexpr int kBareLineSize = 2001;
  bool ReadString(int slot, char* buffer, int capacity);

  CEnFile* pFiles[kNumSlots];
  // -1 no known magic, 0 "TXT0", 1 "BIN0", 2 "TXT1", 3 "BIN1"; a record marker overwrites it
  // with its digit.
  std::int32_t aiFormat[kNumSlots];

 private:
  struct ReadState;
  std::int32_t aiDataStart_[kNumSlots];  // 4 behind a magic, else 0
  CEnFile* FileOf(int slot) const;
  void ReadRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc);
  void ReadTextRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc);
  void ReadBinaryRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc);
};
