#include "engine/models/model/name_code.h"

#include <cstring>

namespace {

constexpr int kBufferSize = 36;

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int NameToCode(const char* name) {
  // Bounded copy: at most 36 characters, the rest zero.
  unsigned char buf[kBufferSize] = {};
  if (name) {
    for (int i = 0; i < kBufferSize && name[i] != '\0'; ++i) buf[i] = static_cast<unsigned char>(Upper(name[i]));
  }
  int len = 0;
  while (len < kBufferSize && buf[len] != 0) ++len;

  const int start = (len > 4 && buf[3] == '_') ? 4 : 0;
  static const std::uint32_t kWeights[3] = {1u, 0x2F2F2F2Fu, 0x9DF44AA1u};

  std::uint32_t sum = 0;
  int group = 0;
  // The first group is always taken; the walk goes on while the next group
  // starts with a character. Names that fill the whole buffer stop at its end.
  for (int pos = start; pos + 4 <= kBufferSize; pos += 4, ++group) {
    if (group > 0 && buf[pos] == 0) break;
    const std::uint32_t g = static_cast<std::uint32_t>(buf[pos]) | (static_cast<std::uint32_t>(buf[pos + 1]) << 8) |
                            (static_cast<std::uint32_t>(buf[pos + 2]) << 16) |
                            (static_cast<std::uint32_t>(buf[pos + 3]) << 24);
    sum += (g - 0x30303030u) * kWeights[group % 3];
  }
  return static_cast<int>(sum);
}

char* StrUpper(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = Upper(*p);
  return text;
}

int name_key::set(const char* name) {
  std::memset(szName, 0, sizeof szName);
  if (name) {
    for (int i = 0; i < 31 && name[i] != '\0'; ++i) szName[i] = name[i];
  }
  iCode = NameToCode(szName);
  return iCode;
}

int code_key::set(const char* name) {
  iCode = NameToCode(name);
  return iCode;
}
