/*
 * Rewrites a path with backslashes into a POSIX one and matches each component to the disk without
 * regard to case, from left to right. Each corrected directory is where the next name is searched.
 * Names that are not found stay as given, so the result can also name a file yet to be created.
 */
#include "platform/win32/path_resolver.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

namespace platform {
namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Finds `name` in directory `dir` without regard to case; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';

  std::string out;
  size_t pos = 0;
  if (!p.empty() && p[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool onDisk = true;  // once a component is missing, the rest cannot exist either
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    std::string comp = p.substr(pos, slash - pos);
    pos = slash + 1;
    // Doubled and trailing slashes vanish: "a//b/" gives "a/b".
    if (comp.empty()) continue;
    const bool trailing = slash == p.size();
    std::string base = out;
    if (!base.empty() && base.back() != '/') base += '/';
    // An exact name wins and saves the directory scan. With only "data" on disk, "Data\New.sav"
    // becomes "data/New.sav".
    if (onDisk && comp != "." && comp != ".." && !Exists(base + comp)) {
      std::string match = FindNoCase(base.empty() ? "." : base, comp);
      if (!match.empty())
        comp = match;
      else
        onDisk = false;
    }
    out = base + comp;
    if (trailing) break;
  }
  if (out.empty()) out = p.empty() ? std::string() : ".";
  return out;
}

}  // namespace platform
