#pragma once
// Version and memory figures of the machine.
#include <cstddef>

#include "platform/win32/win32_types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

// Reports an NT-family system of version 5.1; fails when the size field is not filled in.
BOOL GetVersionExA(OSVERSIONINFOA* info);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  std::size_t dwTotalPhys;
  std::size_t dwAvailPhys;
  std::size_t dwTotalPageFile;
  std::size_t dwAvailPageFile;
  std::size_t dwTotalVirtual;
  std::size_t dwAvailVirtual;
};

void GlobalMemoryStatus(MEMORYSTATUS* status);

// What our callers read of the processor: its count, the page size and the processor level.
struct SYSTEM_INFO {
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
  WORD wProcessorLevel;
};

// Level 6 always: no caller depends on the real processor family.
void GetSystemInfo(SYSTEM_INFO* info);

namespace platform {

// Makes GlobalMemoryStatus report `bytes` of physical memory; 0 goes back to the machine's figure.
void SetPhysicalMemoryForTest(std::size_t bytes);

}  // namespace platform
