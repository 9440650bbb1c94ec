#include "common/structfile/struct_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "platform/mixer/en_file.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"

namespace {

const char* const kMagic[4] = {"TXT0", "BIN0", "TXT1", "BIN1"};
constexpr int kWordSize = 200;  // words, lines and header strings: at most 199 characters

// Blocks allocated for pointer fields. Only these are ever freed by the reader: a pointer field
// may also hold a block of the caller's (a buffer of its own), which is not ours to free.
std::mutex& BlocksMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<void*>& Blocks() {
  static std::unordered_set<void*> blocks;
  return blocks;
}

void* AllocBlock(std::int32_t size) {
  void* p = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
  if (p) {
    std::lock_guard<std::mutex> lock(BlocksMutex());
    Blocks().insert(p);
  }
  return p;
}

bool FreeIfOurs(void* p) {
  {
    std::lock_guard<std::mutex> lock(BlocksMutex());
    if (Blocks().erase(p) == 0) return false;
  }
  std::free(p);
  return true;
}

bool IsOurs(void* p) {
  std::lock_guard<std::mutex> lock(BlocksMutex());
  return Blocks().count(p) != 0;
}

// A block of ours that a file now says is absent goes, with the blocks that hang off it.
void DropOwnBlock(void* block, const stStructDesc* sub) {
  if (!block || !IsOurs(block)) return;
  CStructFile::FreeRecord(block, sub);
  FreeIfOurs(block);
}

void* LoadPtr(const unsigned char* at) {
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}
void StorePtr(unsigned char* at, void* p) { std::memcpy(at, &p, sizeof p); }

int ElementSize(std::int32_t type) {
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

// A string may use the bytes up to the next field of its record, or to the end of the record.
int StringCapacity(const stStructDesc* desc, const stStructField& f) {
  std::int64_t cap = static_cast<std::int64_t>(desc->iSize) - f.iOffset;
  for (int i = 0; i < desc->iNumFields; ++i) {
    const std::int32_t o = desc->psFields[i].iOffset;
    if (o > f.iOffset && o - f.iOffset < cap) cap = o - f.iOffset;
  }
  return cap > 0 ? static_cast<int>(cap) : 0;
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one whole line; keeps its first 199 characters (line end included when it fits) and
// drops the rest. False when the file had no more characters.
bool ReadWholeLine(CEnFile* f, char* buf) {
  buf[0] = '\0';
  if (!f->ReadLine(buf, kWordSize)) return false;
  size_t len = std::strlen(buf);
  if (len == 0) return false;
  char rest[kWordSize];
  while (buf[len - 1] != '\n' && f->ReadLine(rest, kWordSize)) {
    const size_t n = std::strlen(rest);
    if (n == 0 || rest[n - 1] == '\n') break;
  }
  return true;
}

void DiscardRestOfLine(CEnFile* f) {
  char buf[kWordSize];
  ReadWholeLine(f, buf);
}

// Leading blanks and tabs of a line, and whether anything but blanks follows them.
int IndentOf(const char* line, bool* blank) {
  int n = 0;
  while (line[n] == ' ' || line[n] == '\t') ++n;
  const char* p = line + n;
  while (*p && IsBlank(static_cast<unsigned char>(*p))) ++p;
  *blank = *p == '\0';
  return n;
}

// The first word of `s` (as "%s" reads it) into `word`.
void FirstWord(const char* s, char* word) {
  while (*s && IsBlank(static_cast<unsigned char>(*s))) ++s;
  int n = 0;
  while (*s && !IsBlank(static_cast<unsigned char>(*s)) && n < kWordSize - 1) word[n++] = *s++;
  word[n] = '\0';
}


// A word as "%s" reads it, plus what a text record needs besides: the character that ended the
// word (its separator, consumed) and the indentation of the word on its line (the blanks read
// since the last line end; a word met without a line end before it is taken as line-initial).
struct Word {
  char text[kWordSize];
  int separator;
  int indent;
};

bool ReadWord(CEnFile* f, Word& w) {
  int c = f->GetChar();
  int indent = 0;
  while (c != EOF && IsBlank(c)) {
    indent = c == '\n' ? 0 : indent + 1;
    c = f->GetChar();
  }
  w.text[0] = '\0';
  w.indent = indent;
  w.separator = EOF;
  if (c == EOF) return false;
  int n = 0;
  while (c != EOF && !IsBlank(c)) {
    if (n < kWordSize - 1) w.text[n++] = static_cast<char>(c);  // longer words are cut
    c = f->GetChar();
  }
  w.text[n] = '\0';
  w.separator = c;
  return true;
}

// Step past a word's separator as the text form wants it: a CR takes the following character
// with it. True when the line end itself was consumed.
bool FinishSeparator(CEnFile* f, int separator) {
  if (separator == '\r') return f->GetChar() == '\n';
  return separator == '\n';
}

bool StartsWith2(const char* w, char c) { return w[0] == c && w[1] == c; }

// The lines that belong to an unknown field: its nested records, pointed records and further
// elements all stand indented deeper than its name, as the writer puts them, while the next
// field of the enclosing record stands level with it. Passes over them and stops at the start
// of the first line that is not deeper. False when nothing deeper follows (nothing is read) or
// when the file ends among them (`ended`).
bool SkipDeeperLines(CEnFile* f, int headIndent, bool* ended) {
  *ended = false;
  bool skipped = false;
  char line[kWordSize];
  for (;;) {
    const long pos = f->Tell();
    if (!ReadWholeLine(f, line)) {
      *ended = skipped;
      if (!skipped) f->Seek(pos, 0);
      return skipped;
    }
    bool blank;
    const int in = IndentOf(line, &blank);
    if (blank) continue;
    if (in <= headIndent) {
      f->Seek(pos, 0);
      return skipped;
    }
    skipped = true;
  }
}

}  // namespace

struct CStructFile::ReadState {
  bool ended = false;  // the file ended before the record was complete
  bool cut = false;    // a string was longer than its field
};

CStructFile::CStructFile() {
  for (CEnFile*& f : pFiles) f = nullptr;
  for (std::int32_t& i : aiFormat) i = -1;
  for (std::int32_t& i : aiDataStart_) i = 0;
}

CStructFile::~CStructFile() { CloseAll(); }

CEnFile* CStructFile::FileOf(int slot) const {
  return slot >= 0 && slot < kNumSlots ? pFiles[slot] : nullptr;
}

int CStructFile::OpenRead(const char* path, bool ask) {
  int slot = -1;
  for (int i = 0; i < kNumSlots && slot < 0; ++i)
    if (!pFiles[i]) slot = i;
  if (slot < 0) return -1;
  aiFormat[slot] = -1;
  aiDataStart_[slot] = 0;
  for (;;) {
    CEnFile* f = CreateEnFileInstance();
    if (f->Open(path, "rb")) {
      pFiles[slot] = f;
      break;
    }
    f->Release();
    if (!ask) return -2;
    const int answer = MessageBoxA(nullptr, path, "File not found", MB_ABORTRETRYIGNORE | MB_ICONWARNING);
    if (answer == IDABORT) ExitProcess(static_cast<UINT>(-1));
    if (answer == IDIGNORE) return -2;
  }
  char magic[5] = {0, 0, 0, 0, 0};
  pFiles[slot]->Read(magic, 1, 4);
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(magic, kMagic[i]) == 0) {
      aiFormat[slot] = i;
      aiDataStart_[slot] = 4;
      return slot;
    }
  }
  pFiles[slot]->Seek(0, 0);
  return slot;
}

int CStructFile::OpenWrite(const char* path, int format) {
  int slot = -1;
  for (int i = 0; i < kNumSlots && slot < 0; ++i)
    if (!pFiles[i]) slot = i;
  if (slot < 0) return -1;
  aiFormat[slot] = format;
  aiDataStart_[slot] = 4;
  const bool text = format == 0 || format == 2;
  CEnFile* f = CreateEnFileInstance();
  if (!f->Open(path, text ? "wt" : "wb")) {
    f->Release();
    return -2;
  }
  pFiles[slot] = f;
  if (format >= 0 && format < 4) {
    if (text)
      f->Print("%s\n", kMagic[format]);
    else
      f->Write(kMagic[format], 1, 4);
  }
  return slot;
}

void CStructFile::Close(int slot) {
  CEnFile* f = FileOf(slot);
  if (!f) return;
  f->Release();
  pFiles[slot] = nullptr;
}

void CStructFile::CloseAll() {
  for (int i = 0; i < kNumSlots; ++i)
    if (pFiles[i]) Close(i);
}

bool CStructFile::FindSection(int slot, const char* name) {
  CEnFile* f = FileOf(slot);
  if (!f || !name) return false;
  f->Seek(0, 0);
  char buf[kWordSize];
  if (aiFormat[slot] == 2) {
    while (ReadWholeLine(f, buf)) {
      if (StartsWith2(buf, '@')) {
        char word[kWordSize];
        FirstWord(buf + 2, word);
        if (std::strcmp(word, name) == 0) return true;
      }
      if (f->Eof()) break;
    }
  } else if (aiFormat[slot] == 3) {
    int ats = 0;
    for (int c = f->GetChar(); c != EOF; c = f->GetChar()) {
      if (c != '@') {
        ats = 0;
        continue;
      }
      if (++ats < 2) continue;
      // The header string: three bytes, then the name, up to its NUL.
      int n = 0;
      int h;
      while ((h = f->GetChar()) != EOF && h != 0)
        if (n < kWordSize - 1) buf[n++] = static_cast<char>(h);
      buf[n] = '\0';
      if (h == 0 && n >= 3 && std::strcmp(buf + 3, name) == 0) return true;
      // Two at-signs inside record data open a header that may have run on into a real one;
      // look for that one inside what was read. A lone at-sign ending the data (floats from 2
      // to 4 end in one) pairs with the real header's first, which then leads what was read.
      if (h == 0) {
        if (buf[0] == '@' && std::strlen(buf + 1) >= 3 && std::strcmp(buf + 4, name) == 0) return true;
        for (const char* p = std::strstr(buf, "@@"); p; p = std::strstr(p + 1, "@@"))
          if (std::strlen(p + 2) >= 3 && std::strcmp(p + 5, name) == 0) return true;
      }
      if (h == EOF) break;
      ats = 0;
    }
  }
  // Back to the first record, not onto the magic: callers go on reading regardless, and the
  // magic would be taken for a field (text) or a marker (binary).
  f->Seek(aiDataStart_[slot], 0);
  MessageBoxA(nullptr, name, "Section not found", MB_OK | MB_ICONERROR);
  return false;
}

bool CStructFile::Read(int slot, void* record, const stStructDesc* desc) {
  ReadState st;
  ReadRecord(st, slot, static_cast<unsigned char*>(record), desc);
  return !st.ended && !st.cut;
}

bool CStructFile::ReadText(int slot, void* record, const stStructDesc* desc) {
  ReadState st;
  ReadTextRecord(st, slot, static_cast<unsigned char*>(record), desc);
  return !st.ended && !st.cut;
}

bool CStructFile::ReadBinary(int slot, void* record, const stStructDesc* desc) {
  ReadState st;
  ReadBinaryRecord(st, slot, static_cast<unsigned char*>(record), desc);
  return !st.ended && !st.cut;
}

void CStructFile::ReadRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) {
    st.ended = true;
    return;
  }
  if (aiFormat[slot] < 2) {
    int c = f->GetChar();
    while (c != EOF && (c < '0' || c > '9')) c = f->GetChar();
    if (c == EOF) {
      st.ended = true;
      return;
    }
    aiFormat[slot] = c - '0';
    if (c == '1')
      ReadBinaryRecord(st, slot, record, desc);
    else
      ReadTextRecord(st, slot, record, desc);
    return;
  }
  if (aiFormat[slot] == 3)
    ReadBinaryRecord(st, slot, record, desc);
  else
    ReadTextRecord(st, slot, record, desc);
}

void CStructFile::ReadTextRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) {
    st.ended = true;
    return;
  }
  Word w;
  if (!ReadWord(f, w)) {
    st.ended = true;
    return;
  }
  // Comments and section headers before the first field.
  while (StartsWith2(w.text, '/') || StartsWith2(w.text, '@')) {
    if (w.separator != '\n' && w.separator != EOF) DiscardRestOfLine(f);
    if (!ReadWord(f, w)) {
      st.ended = true;
      return;
    }
  }
  for (;;) {
    const bool lineEnded = FinishSeparator(f, w.separator);
    if (std::strcmp(w.text, "EndStruct") == 0) return;

    const stStructField* field = nullptr;
    for (int i = 0; i < desc->iNumFields && !field; ++i)
      if (std::strcmp(desc->psFields[i].szName, w.text) == 0) field = &desc->psFields[i];

    if (!field) {
      // The rest of the name's line, then what belongs to the field on deeper lines (a nested
      // record would otherwise end this record early with its "EndStruct"). A name alone on
      // its line with nothing deeper after it takes the next line with it.
      if (!lineEnded && w.separator != EOF) DiscardRestOfLine(f);
      bool ended;
      if (SkipDeeperLines(f, w.indent, &ended)) {
        if (ended) {
          st.ended = true;
          return;
        }
      } else if (lineEnded) {
        DiscardRestOfLine(f);
      }
    } else {
      unsigned char* at = record + field->iOffset;
      for (int j = 0; j < field->iCount && !st.ended; ++j) {
        switch (field->eType) {
          case SF_INT: {
            std::int32_t v;
            if (f->Scan("%d", &v) == 1) std::memcpy(at + 4 * j, &v, 4);
            break;
          }
          case SF_FLOAT: {
            float v;
            if (f->Scan("%f", &v) == 1) std::memcpy(at + 4 * j, &v, 4);
            break;
          }
          case SF_CHAR_BLANK:
          case SF_CHAR: {
            const int c = f->GetChar();
            if (c == EOF) {
              st.ended = true;
              break;
            }
            at[j] = static_cast<unsigned char>(field->eType == SF_CHAR_BLANK && c == ' ' ? 0 : c);
            break;
          }
          case SF_BYTE: {
            int v;
            if (f->Scan("%d", &v) == 1) at[j] = static_cast<unsigned char>(v & 0xFF);
            break;
          }
          case SF_STRING: {
            const int cap = StringCapacity(desc, *field);
            int n = 0;
            int c;
            while ((c = f->GetChar()) != EOF && c != '\n') {
              if (c == '\r') continue;
              if (n < cap - 1)
                at[n++] = static_cast<unsigned char>(c);
              else
                st.cut = true;
            }
            if (cap > 0) at[n] = '\0';
            j = field->iCount;  // one string whatever the count
            break;
          }
          case SF_VEC3: {
            float v[3];
            if (f->Scan("%f %f %f", &v[0], &v[1], &v[2]) == 3) std::memcpy(at + 12 * j, v, 12);
            break;
          }
          case SF_VEC4: {
            float v[4];
            if (f->Scan("%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) == 4) std::memcpy(at + 16 * j, v, 16);
            break;
          }
          case SF_STRUCT:
            if (field->psSub) ReadRecord(st, slot, at + static_cast<std::int64_t>(j) * field->psSub->iSize, field->psSub);
            break;
          case SF_POINTER: {
            Word p;
            if (!ReadWord(f, p)) {
              st.ended = true;
              break;
            }
            // The word's own separator is left for the pointed record, as "%s" leaves it.
            unsigned char* slotAt = at + sizeof(void*) * j;
            void* block = LoadPtr(slotAt);
            if (strcasecmp(p.text, "NULL") == 0) {
              DropOwnBlock(block, field->psSub);
              StorePtr(slotAt, nullptr);
              break;
            }
            if (!field->psSub) break;
            if (!block) {
              block = AllocBlock(field->psSub->iSize);
              if (!block) {
                st.ended = true;
                break;
              }
              StorePtr(slotAt, block);
            }
            ReadRecord(st, slot, static_cast<unsigned char*>(block), field->psSub);
            break;
          }
          default:
            break;
        }
      }
      if (st.ended) return;
    }
    if (!ReadWord(f, w)) {
      st.ended = true;
      return;
    }
  }
}

void CStructFile::ReadBinaryRecord(ReadState& st, int slot, unsigned char* record, const stStructDesc* desc) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) {
    st.ended = true;
    return;
  }
  std::vector<unsigned char> run;
  for (int i = 0; i < desc->iNumFields && !st.ended; ++i) {
    const stStructField& field = desc->psFields[i];
    unsigned char* at = record + field.iOffset;
    const int size = ElementSize(field.eType);
    if (size > 0) {
      if (field.iCount <= 0) continue;
      // Only whole elements reach the record: a cut file never leaves half a number.
      run.resize(static_cast<size_t>(size) * field.iCount);
      const size_t got = f->Read(run.data(), size, field.iCount);
      std::memcpy(at, run.data(), got * size);
      if (got < static_cast<size_t>(field.iCount)) st.ended = true;
      continue;
    }
    switch (field.eType) {
      case SF_STRING: {
        const int cap = StringCapacity(desc, field);
        int n = 0;
        int c;
        while ((c = f->GetChar()) != EOF && c != 0) {
          if (n < cap - 1)
            at[n++] = static_cast<unsigned char>(c);
          else
            st.cut = true;
        }
        if (cap > 0) at[n] = '\0';
        if (c == EOF) st.ended = true;
        break;
      }
      case SF_STRUCT:
        if (!field.psSub) break;
        for (int j = 0; j < field.iCount && !st.ended; ++j)
          ReadRecord(st, slot, at + static_cast<std::int64_t>(j) * field.psSub->iSize, field.psSub);
        break;
      case SF_POINTER:
        for (int j = 0; j < field.iCount && !st.ended; ++j) {
          const int present = f->GetChar();
          if (present == EOF) {
            st.ended = true;
            break;
          }
          unsigned char* slotAt = at + sizeof(void*) * j;
          void* block = LoadPtr(slotAt);
          if (present == 0) {
            DropOwnBlock(block, field.psSub);
            StorePtr(slotAt, nullptr);
            continue;
          }
          if (!field.psSub) continue;
          if (!block) {
            block = AllocBlock(field.psSub->iSize);
            if (!block) {
              st.ended = true;
              break;
            }
            StorePtr(slotAt, block);
          }
          ReadRecord(st, slot, static_cast<unsigned char*>(block), field.psSub);
        }
        break;
      default:
        break;
    }
  }
}

void CStructFile::Write(int slot, const void* record, const stStructDesc* desc, int depth) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) return;
  switch (aiFormat[slot]) {
    case 0:
      for (int i = 0; i < depth; ++i) f->Print("\t");
      f->Print("0\n");
      WriteText(slot, record, desc, depth);
      break;
    case 1:
      f->PutChar('1');
      WriteBinary(slot, record, desc, depth);
      break;
    case 2: WriteText(slot, record, desc, depth); break;
    case 3: WriteBinary(slot, record, desc, depth); break;
    default: break;
  }
}

void CStructFile::WriteText(int slot, const void* record, const stStructDesc* desc, int depth) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) return;
  const unsigned char* rec = static_cast<const unsigned char*>(record);
  for (int i = 0; i < desc->iNumFields; ++i) {
    const stStructField& field = desc->psFields[i];
    const unsigned char* at = rec + field.iOffset;
    for (int t = 0; t < depth; ++t) f->Print("\t");
    f->Print("%s\t", field.szName);
    for (int j = 0; j < field.iCount; ++j) {
      if (j > 0)
        for (int t = 0; t < depth + 1; ++t) f->Print("\t");
      switch (field.eType) {
        case SF_INT: {
          std::int32_t v;
          std::memcpy(&v, at + 4 * j, 4);
          f->Print("%d\n", v);
          break;
        }
        case SF_FLOAT: {
          float v;
          std::memcpy(&v, at + 4 * j, 4);
          f->Print("%f\n", static_cast<double>(v));
          break;
        }
        case SF_CHAR_BLANK:
        case SF_CHAR: f->Print("%c\n", at[j]); break;
        case SF_BYTE: f->Print("%d\n", static_cast<int>(static_cast<signed char>(at[j]))); break;
        case SF_STRING: {
          const int cap = StringCapacity(desc, field);
          const int len = static_cast<int>(strnlen(reinterpret_cast<const char*>(at), static_cast<size_t>(cap)));
          f->Print("%.*s\n", len, reinterpret_cast<const char*>(at));
          j = field.iCount;
          break;
        }
        case SF_VEC3: {
          float v[3];
          std::memcpy(v, at + 12 * j, 12);
          f->Print("%f %f %f\n", static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
          break;
        }
        case SF_VEC4: {
          float v[4];
          std::memcpy(v, at + 16 * j, 16);
          f->Print("%f %f %f %f\n", static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                    static_cast<double>(v[3]));
          break;
        }
        case SF_STRUCT:
          f->Print("\n");
          if (field.psSub) Write(slot, at + static_cast<std::int64_t>(j) * field.psSub->iSize, field.psSub, depth + 1);
          break;
        case SF_POINTER: {
          const void* p = LoadPtr(at + sizeof(void*) * j);
          if (p && field.psSub) {
            f->Print("ALLOCATE\n");
            Write(slot, p, field.psSub, depth + 1);
          } else {
            f->Print("NULL\n");
          }
          break;
        }
        default:
          f->Print("\n");
          break;
      }
    }
  }
  for (int t = 0; t < depth; ++t) f->Print("\t");
  f->Print("EndStruct\n");
}

void CStructFile::WriteBinary(int slot, const void* record, const stStructDesc* desc, int depth) {
  CEnFile* f = FileOf(slot);
  if (!f || !record || !desc) return;
  const unsigned char* rec = static_cast<const unsigned char*>(record);
  for (int i = 0; i < desc->iNumFields; ++i) {
    const stStructField& field = desc->psFields[i];
    const unsigned char* at = rec + field.iOffset;
    const int size = ElementSize(field.eType);
    if (size > 0) {
      if (field.iCount > 0) f->Write(at, size, field.iCount);
      continue;
    }
    switch (field.eType) {
      case SF_STRING: {
        const int cap = StringCapacity(desc, field);
        const size_t len = strnlen(reinterpret_cast<const char*>(at), static_cast<size_t>(cap));
        if (len) f->Write(at, 1, len);
        f->PutChar(0);
        break;
      }
      case SF_STRUCT:
        if (!field.psSub) break;
        for (int j = 0; j < field.iCount; ++j)
          Write(slot, at + static_cast<std::int64_t>(j) * field.psSub->iSize, field.psSub, depth + 1);
        break;
      case SF_POINTER:
        for (int j = 0; j < field.iCount; ++j) {
          const void* p = LoadPtr(at + sizeof(void*) * j);
          if (p && field.psSub) {
            f->PutChar(1);
            Write(slot, p, field.psSub, depth + 1);
          } else {
            f->PutChar(0);
          }
        }
        break;
      default:
        break;
    }
  }
}

void CStructFile::FreeRecord(void* record, const stStructDesc* desc) {
  if (!record || !desc) return;
  unsigned char* rec = static_cast<unsigned char*>(record);
  for (int i = 0; i < desc->iNumFields; ++i) {
    const stStructField& field = desc->psFields[i];
    if (!field.psSub) continue;
    unsigned char* at = rec + field.iOffset;
    if (field.eType == SF_STRUCT) {
      for (int j = 0; j < field.iCount; ++j) FreeRecord(at + static_cast<std::int64_t>(j) * field.psSub->iSize, field.psSub);
    } else if (field.eType == SF_POINTER) {
      for (int j = 0; j < field.iCount; ++j) {
        unsigned char* slotAt = at + sizeof(void*) * j;
        void* p = LoadPtr(slotAt);
        if (!p) continue;
        FreeRecord(p, field.psSub);
        if (FreeIfOurs(p)) StorePtr(slotAt, nullptr);  // a block of the caller's stays
      }
    }
  }
}
