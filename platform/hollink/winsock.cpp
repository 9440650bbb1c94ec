/*
 * Start-up and clean-up only keep a process-wide count; no socket depends on it.
 */
#include "platform/hollink/winsock.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int> g_starts{0};
}

int WSAStartup(std::uint16_t version, WSADATA* data) {
  const int major = version & 0xFF;
  const int minor = version >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return 10092;  // version not supported
  if (data) {
    std::memset(data, 0, sizeof(*data));
    // The low byte is the major version: 0x0101 (1.1) is echoed, 0x0003 (3.0) becomes 2.2.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MakeWinsockVersion(2, 2) : version;
    data->wHighVersion = MakeWinsockVersion(2, 2);
    std::strcpy(data->szDescription, "sockets");
    std::strcpy(data->szSystemStatus, "running");
  }
  ++g_starts;
  return 0;
}

int WSACleanup() {
  // Fails without a matching start.
  if (g_starts.load() <= 0) return SOCKET_ERROR;
  --g_starts;
  return 0;
}

int closesocket(SOCKET s) { return ::close(s); }
