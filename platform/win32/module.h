#pragma once
// Loading libraries by name. The stand-ins of system libraries ("DDRAW.DLL", "DINPUT.DLL", ...)
// register their exports here; any other name "Name.dll" is looked for as libName.so beside
// the executable and opened with the dynamic loader.
#include <map>
#include <string>

#include "platform/win32/win32_types.h"

using FARPROC = void (*)();

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace platform {

// Makes `name` (compared without regard to case, path ignored) loadable with these exports.
// Registering a name again replaces its exports.
void RegisterModule(const std::string& name, const std::map<std::string, FARPROC>& exports);
// Makes `name` unloadable again (tests of a missing library).
void UnregisterModule(const std::string& name);
bool ModuleRegistered(const std::string& name);

}  // namespace platform
