#include "platform/win32/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Module {
  std::string name;  // upper case, no path
  std::map<std::string, FARPROC> exports;
  void* dl = nullptr;  // dynamic loader handle for real libraries
  int loads = 0;
  bool registered = false;
};

struct Table {
  std::mutex mutex;
  // Held by pointer so that growing the vector does not move a Module, whose address callers hold
  // as a handle.
  std::vector<std::unique_ptr<Module>> modules;
};

Table& table() {
  static Table t;
  return t;
}

// "C:\Sys\ddraw.dll" becomes "DDRAW.DLL". The cast keeps bytes above 127 from reaching toupper as
// negative numbers, which it does not allow.
std::string BaseUpper(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
  return base;
}

// Takes no lock itself, and neither does FromHandle: the caller must hold the table's mutex while
// it uses the result.
Module* Find(const std::string& upper) {
  for (auto& m : table().modules)
    if (m->name == upper) return m.get();
  return nullptr;
}

// Compares addresses without reading through the handle, so null or a foreign value simply gives
// null.
Module* FromHandle(HMODULE h) {
  for (auto& m : table().modules)
    if (reinterpret_cast<HMODULE>(m.get()) == h) return m.get();
  return nullptr;
}

std::string ExecutableDir() {
  char buf[4096];
  // readlink writes no terminating zero; one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A library of our own: "Name.dll" is libName.so beside the executable.
std::string LibraryFile(const std::string& name) {
  std::string base = name;
  size_t slash = base.find_last_of("\\/");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return ExecutableDir() + "/lib" + base + ".so";
}

}  // namespace

namespace platform {

void RegisterModule(const std::string& name, const std::map<std::string, FARPROC>& exports) {
  std::lock_guard<std::mutex> lock(table().mutex);
  std::string upper = BaseUpper(name);
  Module* m = Find(upper);
  if (!m) {
    table().modules.push_back(std::make_unique<Module>());
    m = table().modules.back().get();
    m->name = upper;
  }
  // An entry that exists already keeps its address and load count, so handles given out earlier
  // see the new exports at once.
  m->exports = exports;
  m->registered = true;
}

void UnregisterModule(const std::string& name) {
  std::lock_guard<std::mutex> lock(table().mutex);
  if (Module* m = Find(BaseUpper(name))) {
    m->registered = false;
    m->exports.clear();
  }
}

bool ModuleRegistered(const std::string& name) {
  std::lock_guard<std::mutex> lock(table().mutex);
  Module* m = Find(BaseUpper(name));
  return m && m->registered;
}

}  // namespace platform

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) return nullptr;
  const std::string upper = BaseUpper(name);
  {
    std::lock_guard<std::mutex> lock(table().mutex);
    Module* m = Find(upper);
    if (m && m->registered) {
      ++m->loads;
      return reinterpret_cast<HMODULE>(m);
    }
  }
  // Opened without holding the table: the library's initialisers, and those of the libraries
  // it needs, may register stand-ins.
  void* dl = dlopen(LibraryFile(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return nullptr;
  std::lock_guard<std::mutex> lock(table().mutex);
  // Looked up again, because the table was unlocked during dlopen and an initialiser or another
  // thread may have added this name.
  Module* m = Find(upper);
  if (!m) {
    table().modules.push_back(std::make_unique<Module>());
    m = table().modules.back().get();
    m->name = upper;
  }
  if (m->dl)
    dlclose(dl);  // open already: one handle is kept, and this drops only the extra count
  else
    m->dl = dl;
  ++m->loads;
  return reinterpret_cast<HMODULE>(m);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(table().mutex);
  Module* m = FromHandle(module);
  // A handle whose loads have all been freed is refused, although its entry is still in the table.
  if (!m || m->loads <= 0) return nullptr;
  // Registered exports win over an opened library of the same name; a name missing from them is
  // not searched for in the library.
  if (m->registered) {
    auto it = m->exports.find(name);
    return it == m->exports.end() ? nullptr : it->second;
  }
  if (!m->dl) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(m->dl, name));
}

BOOL FreeLibrary(HMODULE module) {
  void* closing = nullptr;
  {
    std::lock_guard<std::mutex> lock(table().mutex);
    Module* m = FromHandle(module);
    if (!m || m->loads <= 0) return FALSE;
    if (--m->loads == 0 && m->dl) {
      closing = m->dl;
      m->dl = nullptr;
    }
  }
  if (closing) dlclose(closing);  // outside the table: finalisers may unregister stand-ins
  return TRUE;
}
