// The commentary bank (".spk") and the translators' text script.
#include <cstring>
#include <strings.h>

#include "game/sound/commentary.h"
#include "game/sound/little_endian.h"
#include "platform/win32/path_resolver.h"

namespace {

// Sizes of the fixed parts in the file. An event or category is count 4, marker 4 and name 16,
// which makes 24; a phrase is category 4, order 4, marker 4, file 32 and size 4, which makes 48; a
// variable lacks the first two words, which makes 40. They must match what WriteBinary puts out.
constexpr std::size_t kEventRecord = 24, kPhraseRecord = 48, kCategoryRecord = 24, kVariableRecord = 40;
// The script readers skip a row equal to this text. It must stay free of "*", or the row would be
// taken for a name.
constexpr const char* kTranslatorNote = "NOTE TO THE TRANSLATOR - DON'T CHANGE THE ROW BELOW !";

// A null name gives null just like a file that cannot be opened, so callers need one check.
std::FILE* Open(const char* file, const char* mode) {
  return file ? std::fopen(platform::ResolvePath(file).c_str(), mode) : nullptr;
}

// Writes the lowest byte first on any host: 300 becomes 2C 01 00 00.
void PutU32(std::FILE* f, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

// Pointer words are written as presence markers; readers ignore them.
void PutPointer(std::FILE* f, const void* p) { PutU32(f, p ? 1u : 0u); }

// The length counts the terminator, so "abc" is stored as 4 and four bytes, and a null or empty
// text as 1 and a single zero.
void PutText(std::FILE* f, const char* text) {
  const char* t = text ? text : "";
  const auto n = static_cast<std::uint32_t>(std::strlen(t) + 1);
  PutU32(f, n);
  std::fwrite(t, 1, n, f);
}

using sound::ReadU32;
std::uint32_t U32(const unsigned char* p) { return ReadU32(p); }

}  // namespace

// Reads the bank's items, never past the bytes the file has left.
struct CommentaryBankReader {
  std::FILE* f;
  // Bytes not yet consumed; Bytes is the one place that lowers it.
  long left;

  bool Bytes(void* to, std::size_t n) {
    if (static_cast<long>(n) > left || std::fread(to, 1, n, f) != n) return false;
    left -= static_cast<long>(n);
    return true;
  }
  bool Word(std::uint32_t* v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    *v = U32(b);
    return true;
  }
  // A zero-terminated text of the stored length (cut at its first zero).
  bool Text(std::string* out) {
    std::uint32_t n;
    // The length is checked against the rest of the file before the string is allocated, so a
    // damaged length cannot ask for a huge block. On failure the output keeps its old value.
    if (!Word(&n) || n > static_cast<std::uint32_t>(left)) return false;
    std::string s(n, '\0');
    if (!Bytes(&s[0], n)) return false;
    out->assign(s.c_str());
    return true;
  }
};

namespace {

// Leaves the file at its start. A failed ftell counts as length 0, which makes the reader refuse
// the first item.
long FileLength(std::FILE* f) {
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return n < 0 ? 0 : n;
}

// Takes one byte less than the field and sets the last to zero, so a field without a terminator
// still ends: 15 characters for a name of 16, 31 for a file of 32.
void CopyFixed(char* to, const unsigned char* from, std::size_t width) {
  std::memcpy(to, from, width - 1);
  to[width - 1] = '\0';
}

// A script line without its line end; false at the end of the file.
bool ReadLine(std::FILE* f, std::string* line) {
  // A row longer than 1023 characters arrives in several pieces, each returned as a row.
  char buffer[1024];
  if (!std::fgets(buffer, sizeof buffer, f)) return false;
  std::size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  line->assign(buffer, n);
  return true;
}

bool Has(const std::string& line, const char* what) { return line.find(what) != std::string::npos; }

// Skips to the line holding "*" and `word`, then to the next line holding "*"; its text after
// the "*" is the name of the first entry.
bool FindFirstName(std::FILE* f, const char* word, std::string* name) {
  std::string line;
  do
    if (!ReadLine(f, &line)) return false;
  while (!(Has(line, "*") && Has(line, word)));
  // The translator's note between the heading and the name holds no "*", so this loop passes over
  // it.
  do
    if (!ReadLine(f, &line)) return false;
  while (!Has(line, "*"));
  *name = line.substr(line.find('*') + 1);
  return true;
}

}  // namespace

// The order is the directory, the event count, each event followed by its phrases, then the
// categories in the same way. ReadBinaryItems reads in exactly this order, and no item carries a
// tag, so the two must change together.
void CGameCommentary::WriteBinary(const char* file) {
  std::FILE* f = Open(file, "w+b");
  if (!f) return;
  PutText(f, directory_.c_str());
  PutU32(f, static_cast<std::uint32_t>(events_.size()));
  for (const Event& e : events_) {
    PutU32(f, static_cast<std::uint32_t>(e.phrases.size()));
    PutPointer(f, e.phrases.empty() ? nullptr : e.phrases.data());
    std::fwrite(e.name, 1, 16, f);
    for (const Phrase& p : e.phrases) {
      PutU32(f, static_cast<std::uint32_t>(p.rec.iCategory));
      PutU32(f, static_cast<std::uint32_t>(p.rec.iOrder));
      PutPointer(f, p.rec.pszText);
      std::fwrite(p.rec.szFile, 1, 32, f);
      PutU32(f, p.rec.uSize);
      // The text has no fixed size and therefore follows the 48-byte record, outside it.
      PutText(f, p.rec.pszText);
    }
  }
  PutU32(f, static_cast<std::uint32_t>(categories_.size()));
  for (const Category& c : categories_) {
    PutU32(f, static_cast<std::uint32_t>(c.variables.size()));
    PutPointer(f, c.variables.empty() ? nullptr : c.variables.data());
    std::fwrite(c.name, 1, 16, f);
    for (const Variable& v : c.variables) {
      PutPointer(f, v.rec.pszText);
      std::fwrite(v.rec.szFile, 1, 32, f);
      PutU32(f, v.rec.uSize);
      PutText(f, v.rec.pszText);
    }
  }
  std::fclose(f);
}

// The event joins the list before its phrases are read, so a bank that breaks off in the middle
// keeps this event with the phrases read so far. False tells ReadBinaryItems to stop.
bool CGameCommentary::ReadBinaryEvent(CommentaryBankReader& r) {
  unsigned char head[kEventRecord];
  if (!r.Bytes(head, sizeof head)) return false;
  events_.emplace_back();
  Event& e = events_.back();
  CopyFixed(e.name, head + 8, 16);
  const std::uint32_t count = U32(head);
  // The count needs no limit of its own: each phrase uses at least 52 bytes, 48 of record and 4 of
  // text length, so a false count ends with the file.
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char rec[kPhraseRecord];
    std::string text;
    if (!r.Bytes(rec, sizeof rec) || !r.Text(&text)) return false;
    Phrase p;
    p.rec.iCategory = static_cast<std::int32_t>(U32(rec));
    p.rec.iOrder = static_cast<std::int32_t>(U32(rec + 4));
    // Bytes 8 to 11 are the presence marker and are passed over; the file name takes 12 to 43 and
    // the size 44 to 47.
    CopyFixed(p.rec.szFile, rec + 12, 32);
    p.rec.uSize = U32(rec + 44);
    p.text = CopyText(text.c_str());
    // Must point at this phrase's own copy; an empty text gives null.
    p.rec.pszText = p.text.get();
    e.phrases.push_back(std::move(p));
  }
  return true;
}

bool CGameCommentary::ReadBinaryCategory(CommentaryBankReader& r) {
  unsigned char head[kCategoryRecord];
  if (!r.Bytes(head, sizeof head)) return false;
  categories_.emplace_back();
  Category& c = categories_.back();
  CopyFixed(c.name, head + 8, 16);
  const std::uint32_t count = U32(head);
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char rec[kVariableRecord];
    std::string text;
    if (!r.Bytes(rec, sizeof rec) || !r.Text(&text)) return false;
    Variable v;
    // No category and order here, so the marker is at 0, the name at 4 and the size at 36.
    CopyFixed(v.rec.szFile, rec + 4, 32);
    v.rec.uSize = U32(rec + 36);
    v.text = CopyText(text.c_str());
    v.rec.pszText = v.text.get();
    c.variables.push_back(std::move(v));
  }
  return true;
}

// Stops at the first item that fails and keeps what has been added up to then; the caller is not
// told.
void CGameCommentary::ReadBinaryItems(CommentaryBankReader& r) {
  std::uint32_t count;
  if (!r.Text(&directory_) || !r.Word(&count) || count > kMaxEvents) return;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!ReadBinaryEvent(r)) return;
  if (!r.Word(&count) || count > kMaxCategories) return;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!ReadBinaryCategory(r)) return;
}

// The old contents go only once the file is open, so a missing file returns 0 and changes nothing.
// A bank that breaks off still returns 1.
std::int32_t CGameCommentary::ReadBinary(const char* file) {
  std::FILE* f = Open(file, "rb");
  if (!f) return 0;
  Clear();
  CommentaryBankReader r{f, FileLength(f)};
  ReadBinaryItems(r);
  // The bank reader appends to the event list directly and not through AddEvent, so the current
  // phrases are reset once the list is final.
  ResetCurrentPhrases();
  std::fclose(f);
  return 1;
}

void CGameCommentary::WriteScript(const char* file) {
  std::FILE* f = Open(file, "wt");
  if (!f) return;
  // The script reader finds this heading by "*" and the word "Variables", and the later one by "*"
  // and "Events"; keep those words.
  std::fprintf(f, "* Variables Categories \\\\\\\\\n\n");
  for (const Category& c : categories_) {
    std::fprintf(f, "%s\n*%s\n\n", kTranslatorNote, c.name);
    for (const Variable& v : c.variables) std::fprintf(f, "%s\n%s\n", v.rec.szFile, v.rec.pszText ? v.rec.pszText : "");
  }
  // The "##" row ends the categories for the reader, which then goes on from here to look for the
  // events.
  std::fprintf(f, "##\n\n* Events \\\\\\\\\n\n");
  for (const Event& e : events_) {
    std::fprintf(f, "%s\n*%s\n\n", kTranslatorNote, e.name);
    for (const Phrase& p : e.phrases) {
      const char* text = p.rec.pszText ? p.rec.pszText : "";
      // The script names the category where the bank stores its index; a null name leaves the
      // phrase text alone on its row.
      const char* category = GetCategoryName(p.rec.iCategory);
      std::fprintf(f, "%s\n", p.rec.szFile);
      if (!category) std::fprintf(f, "%s\n", text);
      else if (p.rec.iOrder == 0) std::fprintf(f, "*%s %s\n", category, text);
      else std::fprintf(f, "%s *%s\n", text, category);
    }
  }
  std::fclose(f);
}

// Expects pairs of rows, a file name and then its text, below each "*" name row.
void CGameCommentary::ReadScriptCategories(std::FILE* f) {
  std::string name, line, text;
  if (!FindFirstName(f, "Variables", &name)) return;
  AddCategory(name.c_str());
  while (ReadLine(f, &line) && !Has(line, "##")) {
    if (Has(line, "*")) {
      AddCategory(line.substr(line.find('*') + 1).c_str());
    } else if (line.size() > 1 && line != kTranslatorNote) {
      // The row after a file name is taken as its text whatever it holds, so a "*" in it starts no
      // category. Rows of fewer than two characters never get here as file names.
      if (!ReadLine(f, &text)) return;
      AddVariable(GetCategoryCount() - 1, line.c_str(), text.c_str());
    }
  }
}

// Undoes the text row of WriteScript and adds the phrase to the newest event.
void CGameCommentary::AddScriptPhrase(const std::string& file, const std::string& line) {
  const int event = GetEventCount() - 1;
  // Shows afterwards whether AddPhrase really added something; if not, the last record would
  // belong to another phrase.
  const int before = GetPhraseCount(event);
  const std::size_t star = line.find('*');
  std::string text = line, category;
  int order = 0;
  if (star == 0) {  // "*category text": the variable first
    const std::size_t space = line.find(' ');
    // The name ends at the first space: "*Driver takes the lead" has it at 7, which gives "Driver"
    // and "takes the lead".
    category = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    text = space == std::string::npos ? std::string() : line.substr(space + 1);
  } else if (star != std::string::npos) {  // "text *category": the phrase first
    text = line.substr(0, star);
    // Removes the single space WriteScript puts before the "*", so texts do not grow with each
    // round trip.
    if (!text.empty() && text.back() == ' ') text.pop_back();
    category = line.substr(star + 1);
    order = -1;
  }
  AddPhrase(event, file.c_str(), text.c_str());
  if (GetPhraseCount(event) == before || star == std::string::npos) return;
  // A category the script does not define leaves the phrase without one.
  stPhrase& p = events_[event].phrases.back().rec;
  // Compares without regard to case, and the first match wins.
  for (int c = 0; c < GetCategoryCount(); ++c)
    if (strcasecmp(categories_[c].name, category.c_str()) == 0) {
      p.iCategory = c;
      p.iOrder = order;
      return;
    }
}

void CGameCommentary::ReadScriptEvents(std::FILE* f) {
  std::string name, line, phrase;
  if (!FindFirstName(f, "Events", &name)) return;
  AddEvent(name.c_str());
  while (ReadLine(f, &line) && !Has(line, "##")) {
    if (Has(line, "*")) {
      AddEvent(line.substr(line.find('*') + 1).c_str());
    } else if (line.size() > 1 && line != kTranslatorNote) {
      if (!ReadLine(f, &phrase)) return;
      AddScriptPhrase(line, phrase);
    }
  }
}

// The categories must come first: they stand first in the file, and AddScriptPhrase looks names up
// among those already loaded.
std::int32_t CGameCommentary::ReadScript(const char* file) {
  std::FILE* f = Open(file, "rt");
  if (!f) return 0;
  Clear();
  ReadScriptCategories(f);
  ReadScriptEvents(f);
  std::fclose(f);
  return 1;
}
