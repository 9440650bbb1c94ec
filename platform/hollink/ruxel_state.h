#pragma once
// The inner state of a `Ruxel`: one network thread owns the reading side of every socket; the
// caller's thread sends. Everything shared is guarded by `mu`; the message callback is called
// with `mu` released.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hollink/hollink.h"
#include "platform/hollink/knobs.h"
#include "platform/hollink/wire.h"

class RuxelState {
 public:
  struct Slot {
    bool active = false;
    char16_t name[hollink::wire::kNameChars + 1] = {};
    int tcp = -1;        // host: the player's connection
    sockaddr_in udp{};  // host: where the player's datagrams come from
    std::vector<std::uint8_t> in;
  };
  struct Guest {  // host: a connection that has not joined (yet)
    int tcp = -1;
    std::vector<std::uint8_t> in;
    std::uint64_t since = 0;
  };
  struct Delivery {
    std::uint32_t sender;
    std::int32_t type;
    std::vector<std::uint8_t> bytes;
  };
  struct Delayed {
    std::uint64_t due;
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
  };
  enum class Role { kNone, kHost, kClient };
  enum class Create { kIdle, kRequested, kFailed };

  // Set while starting and connecting (caller's thread, before the calls that use them).
  RuxelMessageProc proc = nullptr;
  void* context = nullptr;
  hollink::Knobs knobs;
  bool started = false;
  bool connected = false;
  std::string host;
  std::uint16_t port = hollink::kDefaultPort;

  std::mutex mu;
  Role role = Role::kNone;
  Create create = Create::kIdle;
  std::int32_t createError = 0;
  Slot slots[hollink::kMaxPlayers];
  std::vector<Guest> guests;
  stRuxelSession session{};
  std::u16string password;
  bool acceptNew = true;
  std::uint32_t myId = 0;
  int listenFd = -1;
  int udpFd = -1;
  int hostTcp = -1;
  sockaddr_in hostUdp{};
  std::vector<std::uint8_t> hostIn;
  hollink::LossDice dice;
  std::deque<Delayed> delayed;

  // Enumeration: one worker at a time asks the host for its session.
  std::thread enumWorker;
  std::atomic<bool> enumDone{false};
  bool enumRunning = false;
  std::vector<stRuxelSession> found;

  std::thread thread;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};

  void Start();
  void Stop();
  void Wake();
  void Loop();

  // All below run with `mu` held.
  void ServiceCreate();
  void ReadHost(std::vector<Delivery>* out);
  void ReadClient(std::vector<Delivery>* out);
  void HandleGuestFrame(std::size_t g, const hollink::wire::Record& r);
  void HandleSlotFrame(int slot, const hollink::wire::Record& r, std::vector<Delivery>* out);
  void HandleHostFrame(const hollink::wire::Record& r, std::vector<Delivery>* out);
  void RouteChat(int from, const hollink::wire::Record& r, std::vector<Delivery>* out);
  void RouteDatagram(int from, const hollink::wire::Datagram& d, std::vector<Delivery>* out);
  void SendDatagram(const sockaddr_in& to, std::uint16_t addressee, std::uint16_t from, const void* data,
                    std::size_t length);
  void FlushDelayed(std::uint64_t now);
  void SendFrame(int fd, const hollink::wire::Record& r);
  void BroadcastPlayers();
  void BroadcastFrame(const hollink::wire::Record& r, int except);
  void RemoveSlot(int slot, bool sayBye);
  void EndSession();
  void LoseHost();
  int ActiveCount() const;
  int SlotAt(const sockaddr_in& from) const;  // the player whose datagrams come from there, or -1
  stRuxelSession CurrentSession() const;
};

namespace hollink {
std::uint64_t NowMs();
}
