#pragma once
// Socket helpers of the library: every wait is bounded by a time-out.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hollink::net {

// An IPv4 address from a dotted or resolvable name; empty means any address. False when unknown.
bool ResolveIPv4(const std::string& host, in_addr* out);
// A TCP socket listening on (addr, port), or -1; `error` gets kErrAddressInUse or kErrGeneric.
int ListenTcp(const in_addr& addr, std::uint16_t port, std::int32_t* error);
// A UDP socket bound to (addr, port); port 0 picks a free one.
int BindUdp(const in_addr& addr, std::uint16_t port);
// A connected TCP socket, or -1 when none answers within `timeoutMs`.
int ConnectTcp(const sockaddr_in& to, int timeoutMs);
// Writes all of `bytes`; false when the peer is gone.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes);
// Waits up to `timeoutMs` for readable bytes and appends what arrived; false on end or error.
bool ReadSome(int fd, std::vector<std::uint8_t>* into, int timeoutMs);
std::uint16_t LocalPort(int fd);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);
void Close(int* fd);

}  // namespace hollink::net
