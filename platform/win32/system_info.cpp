/*
 * Fills the version, memory and processor structures, partly with fixed answers and partly with
 * sysconf figures. An atomic override can replace the physical memory total.
 */
#include "platform/win32/system_info.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {
std::atomic<std::size_t> g_physical_override{0};
}
void SetPhysicalMemoryForTest(std::size_t bytes) { g_physical_override = bytes; }
}  // namespace platform

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // A larger size field is accepted; a smaller one fails before anything is written.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (!status) return;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long avail = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a figure it lacks, which is reported as 0.
  std::size_t total = pages > 0 && page > 0 ? std::size_t(pages) * std::size_t(page) : 0;
  std::size_t free_bytes = avail > 0 && page > 0 ? std::size_t(avail) * std::size_t(page) : 0;
  if (std::size_t o = platform::g_physical_override.load()) {
    total = o;
    // Free memory above the override would make the load negative. With 1000 set and 5000 free,
    // 500 is reported, a load of 50.
    if (free_bytes > o) free_bytes = o / 2;
  }
  status->dwLength = sizeof(MEMORYSTATUS);
  // A total of 0 would divide by zero.
  status->dwMemoryLoad = total ? DWORD(100 - (free_bytes * 100) / total) : 0;
  status->dwTotalPhys = total;
  status->dwAvailPhys = free_bytes;
  status->dwTotalPageFile = total;
  status->dwAvailPageFile = free_bytes;
  status->dwTotalVirtual = std::size_t(1) << 31;
  status->dwAvailVirtual = std::size_t(1) << 30;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  const long page = sysconf(_SC_PAGESIZE);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwPageSize = page > 0 ? DWORD(page) : 4096u;
  info->dwNumberOfProcessors = cpus > 0 ? DWORD(cpus) : 1u;
  info->wProcessorLevel = 6;
}
