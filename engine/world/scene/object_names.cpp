/*
 * Turns the bytes of a name file already in memory into a list of strings, either word by word
 * from text or record by record through a cursor. The text form clears the caller's list before it
 * parses, so a failure leaves it empty. The record form clears it once the size check has passed,
 * so a failure leaves the old names in place.
 */
#include "engine/world/scene/object_names.h"

#include <cctype>
#include <cstring>

#include "engine/world/track/track_bytes.h"

namespace {

bool Space(std::uint8_t c) { return std::isspace(c) != 0; }

// The next white-space separated word from `at`, at most 63 characters of it.
bool NextWord(const std::uint8_t* data, std::size_t size, std::size_t* at, std::string* word) {
  while (*at < size && Space(data[*at])) ++*at;
  if (*at >= size) return false;
  const std::size_t start = *at;
  while (*at < size && !Space(data[*at])) ++*at;
  word->assign(reinterpret_cast<const char*>(data + start), std::min(*at - start, kObjectNameBytes - 1));
  return true;
}

}  // namespace

bool DecodeListFile(const std::uint8_t* data, std::size_t size, std::vector<std::string>* names) {
  names->clear();
  std::size_t at = 0;
  std::string word;
  if (!NextWord(data, size, &at, &word) || word.empty()) return false;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // At most 9 digits, so the largest count is 999999999 and std::stol cannot overflow even a
  // 32-bit long.
  if (word.size() > 9) return false;
  const long count = std::stol(word);
  while (long(names->size()) < count && NextWord(data, size, &at, &word)) names->push_back(word);
  return true;
}

bool DecodeMaterialNames(const std::uint8_t* data, std::size_t size, std::vector<std::string>* names,
                         std::string* why) {
  track_io::Cursor c(data, size);
  const std::uint32_t count = c.U32();
  // Checked before reserve, so a damaged count is refused instead of sizing the list.
  if (!c.Ok() || !c.Holds(count, kObjectNameBytes)) {
    *why = "material names past the end";
    return false;
  }
  names->clear();
  names->reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* p = reinterpret_cast<const char*>(c.Take(kObjectNameBytes));
    names->emplace_back(p, strnlen(p, kObjectNameBytes));
  }
  return true;
}
