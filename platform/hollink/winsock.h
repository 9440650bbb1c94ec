#pragma once
// The WinSock 1.1 calls the network manager makes. The socket calls themselves (socket, connect,
// getsockname, gethostname, gethostbyname) are the system's own; only start, clean-up and close
// need words of our own.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

struct WSADATA {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};

constexpr std::uint16_t MakeWinsockVersion(std::uint8_t major, std::uint8_t minor) {
  return static_cast<std::uint16_t>(major | (minor << 8));
}

// 0 on success; versions above 2.2 are answered with 2.2, below 1.1 refused.
int WSAStartup(std::uint16_t version, WSADATA* data);
int WSACleanup();
int closesocket(SOCKET s);
