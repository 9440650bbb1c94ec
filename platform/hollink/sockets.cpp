/*
 * Opens, connects, reads and writes IPv4 sockets for the rest of the library. Functions that open
 * a socket return a descriptor the caller must close, or -1 after closing it themselves on
 * failure. ListenTcp and BindUdp take an address such as ResolveIPv4 gives, with the port in host
 * byte order, and turn both into a socket address through Endpoint.
 */
#include "platform/hollink/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hollink/hollink.h"

namespace hollink::net {

bool ResolveIPv4(const std::string& host, in_addr* out) {
  if (host.empty()) {
    out->s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Dotted addresses are settled here without a name lookup; for a name, the first IPv4 result is
  // taken.
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

namespace {

sockaddr_in Endpoint(const in_addr& addr, std::uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr = addr;
  a.sin_port = htons(port);
  return a;
}

}  // namespace

int ListenTcp(const in_addr& addr, std::uint16_t port, std::int32_t* error) {
  *error = kErrGeneric;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Lets a restarted host bind the port again while old connections on it still linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in a = Endpoint(addr, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
    if (errno == EADDRINUSE) *error = kErrAddressInUse;
    ::close(fd);
    return -1;
  }
  if (listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BindUdp(const in_addr& addr, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = Endpoint(addr, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects without blocking so that poll can bound the wait.
int ConnectTcp(const sockaddr_in& to, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p = {fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof(err);
  // A refused connection also makes the socket writable, so SO_ERROR must be read to tell success
  // from failure.
  if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  // Back to blocking mode, so that SendAll waits for room instead of failing when the send buffer
  // is full.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  // A send may take only part, so `at` advances by what went out; 64 tries bound the loop.
  for (int tries = 0; at < bytes.size() && tries < 64; ++tries) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  return at == bytes.size();
}

bool ReadSome(int fd, std::vector<std::uint8_t>* into, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  // With a time-out of 0, finding nothing is a success; with a longer one it is a failure.
  if (poll(&p, 1, timeoutMs) != 1) return timeoutMs == 0;
  std::uint8_t buf[2048];
  const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  into->insert(into->end(), buf, buf + n);
  return true;
}

// Tells which port the system picked after a bind to port 0; 0 on failure.
std::uint16_t LocalPort(int fd) {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Leaves -1 behind, so closing twice is harmless.
void Close(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace hollink::net
