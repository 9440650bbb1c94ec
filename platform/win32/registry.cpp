/*
 * Serves the registry calls from one in-memory map of keys, read from a text file on first use and
 * written back whole after a change. A call that looks up a key takes the mutex, loads if needed,
 * joins the handle's path with the subkey and searches in lower case. Handles hold a path, not a
 * pointer to a key, so one may outlive its key and then simply finds nothing. The helpers in the
 * unnamed namespace take no lock themselves; the public function that calls them must hold it.
 */
#include "platform/win32/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  // Raw data as the caller gave it; the string may hold NUL bytes, so its size counts, not a
  // terminator.
  std::string bytes;
};

struct Key {
  std::string path;                     // as first created
  std::map<std::string, Value> values;  // by lower-case name
};

struct Handle {
  std::string lower;  // lower-case full path
};

constexpr const char* kHeader = "TARVEX-REGISTRY 1";
constexpr const char* kTrailer = "END";

struct Registry {
  std::mutex mutex;
  bool loaded = false;
  std::string file;
  std::map<std::string, Key> keys;  // by lower-case full path
  // Live handles. A handle is looked up here by address before it is read, so an unknown pointer
  // is turned down without being dereferenced.
  std::set<Handle*> handles;
};

Registry& reg() {
  static Registry r;
  return r;
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
  // be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Null means the key is not one of the predefined roots, and callers then treat it as a Handle
// pointer.
const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

bool IsRootPath(const std::string& lower) { return lower.find('\\') == std::string::npos; }

// A variable that is set but empty counts as unset, and the next choice is tried.
std::string ResolveFile() {
  if (const char* p = std::getenv("TARVEX_REGISTRY"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/tarvex/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/tarvex/registry";
}

// --- text form -------------------------------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      // Always two hex digits, because Unquote reads exactly two. A newline becomes \x0A, which
      // keeps a value on one line of the file.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at `pos`; false when malformed.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size()) {
    char c = line[pos++];
    // On success `pos` is left just past the closing quote, so the caller can check what follows.
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return false;
    char e = line[pos++];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == 'x') {
      if (pos + 2 > line.size()) return false;
      int h = HexDigit(line[pos]), l = HexDigit(line[pos + 1]);
      if (h < 0 || l < 0) return false;
      out += char(h * 16 + l);
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Picks the readable form only when it loses nothing, else lists the bytes. A four-byte REG_DWORD
// of 255 becomes dword:000000FF, while a REG_SZ holding AB without a terminator becomes
// hex(1):41,42.
std::string FormatValue(const Value& v) {
  std::string out = Quote(v.name) + "=";
  if (v.type == REG_DWORD && v.bytes.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.bytes.data(), 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "dword:%08X", d);
    return out + buf;
  }
  // The sz form fits only data with a single NUL, at the very end; ParseValue puts that one back.
  if (v.type == REG_SZ && !v.bytes.empty() && v.bytes.back() == '\0' &&
      v.bytes.find('\0') == v.bytes.size() - 1) {
    return out + "sz:" + Quote(v.bytes.substr(0, v.bytes.size() - 1));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "hex(%u):", v.type);
  out += buf;
  for (size_t i = 0; i < v.bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02X" : "%02X", static_cast<unsigned char>(v.bytes[i]));
    out += buf;
  }
  return out;
}

bool ParseValue(const std::string& line, Value& v) {
  size_t pos = 0;
  if (!Unquote(line, pos, v.name) || v.name.empty()) return false;
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string rest = line.substr(pos + 1);
  if (rest.compare(0, 6, "dword:") == 0) {
    std::string hex = rest.substr(6);
    // Exactly eight digits are required, so the sum below cannot overflow 32 bits.
    if (hex.size() != 8) return false;
    DWORD d = 0;
    for (char c : hex) {
      int h = HexDigit(c);
      if (h < 0) return false;
      d = d * 16 + DWORD(h);
    }
    v.type = REG_DWORD;
    v.bytes.assign(reinterpret_cast<const char*>(&d), 4);
    return true;
  }
  if (rest.compare(0, 3, "sz:") == 0) {
    size_t p = 3;
    std::string s;
    // Text after the closing quote makes the line malformed.
    if (!Unquote(rest, p, s) || p != rest.size()) return false;
    v.type = REG_SZ;
    v.bytes = s + '\0';
    return true;
  }
  if (rest.compare(0, 4, "hex(") == 0) {
    size_t close = rest.find("):");
    // A closing bracket at index 4 means that no type digits were given.
    if (close == std::string::npos || close == 4) return false;
    DWORD type = 0;
    for (size_t i = 4; i < close; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
      type = type * 10 + DWORD(rest[i] - '0');
      // Checked after each digit, so a long run of digits is refused before the number can wrap.
      if (type > 0xFFFF) return false;
    }
    std::string bytes;
    size_t p = close + 2;
    // Nothing after the colon is a valid empty value; the loop then does not run.
    while (p < rest.size()) {
      if (p + 2 > rest.size()) return false;
      int h = HexDigit(rest[p]), l = HexDigit(rest[p + 1]);
      if (h < 0 || l < 0) return false;
      bytes += char(h * 16 + l);
      p += 2;
      if (p < rest.size()) {
        // Bytes are separated by single commas and the last has none: 41,42 is read, 41, is
        // refused.
        if (rest[p] != ',' || p + 1 == rest.size()) return false;
        ++p;
      }
    }
    v.type = type;
    v.bytes = bytes;
    return true;
  }
  return false;
}

// Fills `keys` from `text`; false when anything is out of place, including a missing trailer.
bool Parse(const std::string& text, std::map<std::string, Key>& keys) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  // Points into the map. Inserting further keys does not move existing std::map nodes, so it stays
  // valid.
  Key* current = nullptr;
  bool ended = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended) {
      // Only blank lines may follow the trailer.
      if (!line.empty()) return false;
      continue;
    }
    if (line == kTrailer) {
      ended = true;
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string path = line.substr(1, line.size() - 2);
      // A doubled or trailing backslash would mean a key with an empty name.
      if (path.empty() || path.find("\\\\") != std::string::npos || path.back() == '\\') return false;
      // A section that appears twice is merged into one key, and the later spelling of the path is
      // kept.
      Key& k = keys[Lower(path)];
      k.path = path;
      current = &k;
    } else if (!line.empty() && line.front() == '"') {
      Value v;
      if (!current || !ParseValue(line, v)) return false;
      current->values[Lower(v.name)] = v;
    } else {
      return false;
    }
  }
  return ended;
}

void Load(Registry& r) {
  if (r.loaded) return;
  // Set before reading, so a missing or damaged file is not tried again on each call.
  r.loaded = true;
  // The environment is read here, so a changed variable takes effect after ReloadRegistry.
  r.file = ResolveFile();
  r.keys.clear();
  std::ifstream f(r.file, std::ios::binary);
  if (!f) return;
  std::stringstream ss;
  ss << f.rdbuf();
  // Parsed into a separate map, so a file that fails halfway leaves no partial keys behind.
  std::map<std::string, Key> keys;
  if (Parse(ss.str(), keys)) {
    r.keys.swap(keys);
  } else {
    std::fprintf(stderr, "registry: %s is damaged; starting from an empty registry\n", r.file.c_str());
  }
}

void MakeParents(const std::string& file) {
  // Starts at 1 to skip a leading slash: /a/b/registry makes /a and then /a/b. A directory that
  // already exists just makes mkdir fail, which is ignored.
  for (size_t p = file.find('/', 1); p != std::string::npos; p = file.find('/', p + 1))
    mkdir(file.substr(0, p).c_str(), 0755);
}

void Save(Registry& r) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [lower, key] : r.keys) {
    text += "[" + key.path + "]\n";
    for (const auto& [n, v] : key.values) text += FormatValue(v) + "\n";
  }
  text += std::string(kTrailer) + "\n";
  MakeParents(r.file);
  // The temporary file lies beside the real one, because rename cannot cross file systems. The
  // process id keeps two running programs from sharing a name.
  std::string tmp = r.file + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // `ok` stands last so that the call runs even after an earlier failure; fclose in particular
  // must run to release the stream.
  ok = std::fflush(f) == 0 && ok;
  // The data are synced before the rename, so the new name does not come to stand for contents
  // still unwritten.
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), r.file.c_str()) != 0) std::remove(tmp.c_str());
}

// Joins a handle's path and a subkey; false when the handle is not valid.
bool FullPath(Registry& r, HKEY key, LPCSTR subkey, std::string& path) {
  if (const char* root = RootName(key)) {
    path = root;
  } else {
    Handle* h = reinterpret_cast<Handle*>(key);
    if (!r.handles.count(h)) return false;
    // Takes the stored spelling while the key exists, so subkeys created below it keep the
    // parent's letter case. A key that is gone leaves only the lower-case path.
    auto it = r.keys.find(h->lower);
    path = it != r.keys.end() ? it->second.path : h->lower;
  }
  if (subkey) {
    std::string part;
    for (const char* p = subkey;; ++p) {
      if (*p == '\\' || *p == '\0') {
        if (!part.empty()) path += "\\" + part;
        part.clear();
        if (!*p) break;
      } else {
        part += *p;
      }
    }
  }
  return true;
}

// Root keys exist without an entry in the map.
bool Exists(Registry& r, const std::string& lower) { return IsRootPath(lower) || r.keys.count(lower) != 0; }

// The handle belongs to the caller until RegCloseKey deletes it.
HKEY NewHandle(Registry& r, const std::string& lower) {
  Handle* h = new Handle{lower};
  r.handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// The key a handle names, or null (root keys have no values of their own here).
Key* KeyOf(Registry& r, HKEY key, LONG& error) {
  if (RootName(key)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  Handle* h = reinterpret_cast<Handle*>(key);
  if (!r.handles.count(h)) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  auto it = r.keys.find(h->lower);
  if (it == r.keys.end()) {
    // The handle is still open but its key was deleted, or did not come back after a reload.
    error = ERROR_KEY_DELETED;
    return nullptr;
  }
  return &it->second;
}

}  // namespace

namespace platform {

std::string RegistryFilePath() {
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  return r.file;
}

void ReloadRegistry() {
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Open handles are kept; they find their keys again by path once the file has been read.
  r.loaded = false;
  r.keys.clear();
}

}  // namespace platform

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  std::string path;
  if (!FullPath(r, key, subkey, path)) return ERROR_INVALID_HANDLE;
  std::string lower = Lower(path);
  if (!Exists(r, lower)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(r, lower);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  std::string path;
  if (!FullPath(r, key, subkey, path)) return ERROR_INVALID_HANDLE;
  std::string lower = Lower(path);
  bool created = false;
  // Every missing key on the way is created too.
  for (size_t p = path.find('\\'); ; p = path.find('\\', p + 1)) {
    std::string part = p == std::string::npos ? path : path.substr(0, p);
    std::string lp = Lower(part);
    if (!Exists(r, lp)) {
      // Only missing keys are given a spelling here; an existing one keeps its own.
      r.keys[lp].path = part;
      created = true;
    }
    if (p == std::string::npos) break;
  }
  // One write covers all keys made by the loop, and merely opening an existing key writes nothing.
  if (created) Save(r);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(r, lower);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  LONG error = ERROR_SUCCESS;
  Key* k = KeyOf(r, key, error);
  // Roots hold no values, so reading from one reports a missing value instead of a refusal.
  if (!k) return error == ERROR_ACCESS_DENIED ? ERROR_FILE_NOT_FOUND : error;
  auto it = k->values.find(Lower(name ? name : ""));
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& v = it->second;
  if (type) *type = v.type;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  DWORD need = DWORD(v.bytes.size());
  if (data) {
    // A short buffer is left untouched: with 4 bytes stored and 2 offered, `size` becomes 4 and
    // nothing is copied.
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.bytes.data(), need);
  }
  *size = need;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data is refused unless the size is zero as well.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  LONG error = ERROR_SUCCESS;
  Key* k = KeyOf(r, key, error);
  if (!k) return error;
  Value v;
  v.name = name ? name : "";
  if (v.name.empty()) v.name = "@";  // the default value
  v.type = type;
  v.bytes.assign(reinterpret_cast<const char*>(data), size);
  // Replaces the whole value, so the type and the spelling of the name follow the latest call.
  k->values[Lower(v.name)] = v;
  Save(r);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  LONG error = ERROR_SUCCESS;
  Key* k = KeyOf(r, key, error);
  if (!k) return error;
  if (!k->values.erase(Lower(name ? name : ""))) return ERROR_FILE_NOT_FOUND;
  Save(r);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  // A handle alone cannot name the key to delete; a subkey is required.
  if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Load(r);
  std::string path;
  if (!FullPath(r, key, subkey, path)) return ERROR_INVALID_HANDLE;
  std::string lower = Lower(path);
  // Reached when the subkey is only backslashes, which FullPath drops, leaving the root itself.
  if (IsRootPath(lower)) return ERROR_ACCESS_DENIED;
  if (!r.keys.count(lower)) return ERROR_FILE_NOT_FOUND;
  for (auto it = r.keys.begin(); it != r.keys.end();) {
    // The added backslash limits the match to real descendants: deleting \app also removes \app\x
    // but spares \apple.
    if (it->first == lower || it->first.compare(0, lower.size() + 1, lower + "\\") == 0)
      it = r.keys.erase(it);
    else
      ++it;
  }
  Save(r);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Roots are constants that were never allocated, so there is nothing to free.
  if (RootName(key)) return ERROR_SUCCESS;
  Registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  Handle* h = reinterpret_cast<Handle*>(key);
  // Leaves the set before being deleted, so closing a handle that is no longer listed is an error
  // and not a second delete.
  if (!r.handles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}
