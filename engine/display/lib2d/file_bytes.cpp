/*
 * Saves a byte buffer to disk and derives file names by plain string work.
 */
#include "engine/display/lib2d/file_bytes.h"

#include <cctype>
#include <cstdio>

#include "platform/win32/path_resolver.h"

namespace lib2d {

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool text) {
  FILE* f = std::fopen(platform::ResolvePath(path).c_str(), text ? "w" : "wb");
  if (!f) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs first, so a short write still closes the file and a failed final flush returns
  // false.
  return std::fclose(f) == 0 && written;
}

std::string UpToFirstDot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ReplaceLastExtension(const std::string& name, const char* extension) {
  const size_t sep = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  // In "a.b\c" the dot at 1 precedes the separator at 3, so the extension is appended.
  const bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep);
  return (has_ext ? name.substr(0, dot) : name) + extension;
}

std::string UpperCase(std::string s) {
  // Without the cast, bytes above 127 could reach toupper as negative values, which is undefined.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace lib2d
