/*
 * Carries messages between peers by plain queues: Send notes the message as text in `sent` and
 * calls NetHub::Post, which puts a copy into the queue of each addressed peer, and Receive takes
 * the oldest one off its own queue. The barrier is a count per peer, raised by BeginReadySync and
 * compared by PollReadySync. These four operations take the hub's one mutex, so peers may run on
 * different threads; code that touches the public queues directly while another thread runs must
 * take it too.
 */
#pragma once
// Network managers of several peers in one process, joined by a hub: what one sends reaches the
// others' queues (0xFFFF every other player, 0xFFFE the host, id 0), with the sender id the hub
// gives. A filter may drop messages; the ready barrier completes once every peer has begun as
// many barriers as the one polling. Only the race client's operations do anything.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "race/host_services.h"

namespace nettest {

class NetHub;

class HubNetwork final : public CNetwork {
 public:
  HubNetwork(NetHub& hub, std::uint32_t id) : hub_(hub), id_(id) {}
  std::deque<std::pair<std::uint32_t, std::string>> queue;  // sender, bytes
  std::vector<std::string> sent;                           // "to:hex" of every Send
  int barriers = 0;
  // 0 means still waiting, 1 complete, and the client takes 2 as a failure.
  int readyAnswer = -1;  // -1: as the hub says; else this answer

  bool Send(std::uint32_t to, const void* data, std::int32_t length) override;
  bool Receive(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) override;
  std::uint32_t GetMyId() override { return id_; }
  std::uint32_t GetPlayerId(std::int32_t i) override;
  bool IsHost() override { return id_ == 0; }
  std::int32_t GetPlayerCount() override;
  void BeginReadySync() override;
  std::int32_t PollReadySync() override;

  bool Startup(NetMessageCallback, bool) override { return true; }
  bool Unsupported(void*, void*, void*, void*) override { return false; }
  bool Connect(const void*) override { return true; }
  void CreateSession(std::int32_t, std::int32_t, const char16_t*, const std::uint32_t*) override {}
  std::int32_t PollCreateSession() override { return 1; }
  std::int32_t EnumerateSessions() override { return 1; }
  std::int32_t GetSessionCount() override { return 0; }
  std::int32_t AddSession(const void*) override { return 0; }
  std::int32_t JoinSession(std::int32_t, std::int32_t) override { return 2; }
  void DestroySession() override {}
  void SendChat(std::uint32_t, const char16_t*) override {}
  bool ReceiveChat(void*, std::int32_t*, std::uint32_t*, std::uint32_t) override { return false; }
  std::int32_t Enqueue(std::int32_t, const void*, std::int32_t, std::uint32_t) override { return 0; }
  std::int32_t RefreshPlayers() override { return GetPlayerCount(); }
  std::uint32_t GetFreeSlots() override { return 0; }
  void AddService(const void*) override {}
  const void* FindPlayer(std::uint32_t) override { return nullptr; }
  void DecrementPlayerCount() override {}
  const void* FindService(std::int32_t) override { return nullptr; }
  void ResetReadyToken() override {}
  const std::uint8_t* GetLocalAddress() override { return nullptr; }
  void SetHostAddress(const char16_t*) override {}
  void SetPassword(const char16_t*) override {}
  void SetPlayerName(const char16_t*) override {}
  void Shutdown() override {}
  void EnableNewPlayers(bool) override {}
  void Probe() override {}
  bool IsAvailable() override { return true; }
  void DumpPlayer(std::uint32_t) override {}
  std::int32_t SetSessionData(const std::uint32_t*) override { return 0; }

  // Messages sent with this code byte, decoded as "to:hex".
  std::vector<std::string> SentWithCode(std::uint8_t code) const {
    std::vector<std::string> out;
    for (const std::string& s : sent) {
      // The two digits after the colon are the message's first byte, its code. The address before
      // it varies in length.
      const std::size_t colon = s.find(':');
      if (s.compare(colon + 1, 2, Hex2(code)) == 0) out.push_back(s);
    }
    return out;
  }
  static std::string Hex2(std::uint8_t b) {
    static const char* d = "0123456789abcdef";
    return std::string{d[b >> 4], d[b & 15]};
  }

 private:
  NetHub& hub_;
  std::uint32_t id_;
};

// Decides whether a message from `from` to `to` is delivered (true) or lost.
using Deliver = std::function<bool(std::uint32_t from, std::uint32_t to, const std::string& bytes)>;

// Owns its peers through plain pointers, and they hold a reference back to it, so they must not be
// used after it is gone. The mutex member makes the class uncopyable, which keeps the peers from
// being deleted twice.
class NetHub {
 public:
  explicit NetHub(int peers) {
    for (int i = 0; i < peers; ++i) peers_.emplace_back(new HubNetwork(*this, static_cast<std::uint32_t>(i)));
  }
  ~NetHub() {
    for (HubNetwork* p : peers_) delete p;
  }
  HubNetwork& Peer(int i) { return *peers_[static_cast<std::size_t>(i)]; }
  int Count() const { return static_cast<int>(peers_.size()); }
  // Empty means everything arrives. It is called from Post with `lock` held, so it must not send,
  // receive or poll.
  Deliver deliver;
  std::mutex lock;

  void Post(std::uint32_t from, std::uint32_t to, const std::string& bytes) {
    for (HubNetwork* p : peers_) {
      const std::uint32_t id = p->GetMyId();
      const bool addressed = to == kNetToAll ? id != from : to == kNetToHost ? id == 0 : id == to;
      // The sender never gets its own message back, not even the host sending to itself by 0xFFFE
      // or id 0.
      if (!addressed || id == from) continue;
      // Asked once per receiver, so a message to all can reach one peer and be lost for another.
      if (deliver && !deliver(from, id, bytes)) continue;
      p->queue.emplace_back(from, bytes);
    }
  }
  bool AllBegun(int barriers) const {
    for (const HubNetwork* p : peers_)
      if (p->barriers < barriers) return false;
    return true;
  }

 private:
  std::vector<HubNetwork*> peers_;
};

inline bool HubNetwork::Send(std::uint32_t to, const void* data, std::int32_t length) {
  std::lock_guard<std::mutex> g(hub_.lock);
  const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
  std::string hex = std::to_string(to) + ":";
  for (unsigned char c : bytes) hex += Hex2(c);
  sent.push_back(hex);
  hub_.Post(id_, to, bytes);
  // True even if the filter lost the message or nobody was addressed: the sender cannot tell,
  // though `sent` still lists it.
  return true;
}

inline bool HubNetwork::Receive(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t) {
  std::lock_guard<std::mutex> g(hub_.lock);
  if (queue.empty()) return false;
  *length = static_cast<std::int32_t>(queue.front().second.size());
  // A null buffer asks for the size alone and leaves the message queued. The size passed in is not
  // read, so the buffer given next must hold the whole message.
  if (!buffer) return true;
  std::memcpy(buffer, queue.front().second.data(), queue.front().second.size());
  *sender = queue.front().first;
  queue.pop_front();
  return true;
}

inline std::uint32_t HubNetwork::GetPlayerId(std::int32_t i) { return static_cast<std::uint32_t>(i); }
inline std::int32_t HubNetwork::GetPlayerCount() { return hub_.Count(); }

inline void HubNetwork::BeginReadySync() {
  std::lock_guard<std::mutex> g(hub_.lock);
  // Whatever arrived before the barrier is gone, so old messages do not leak into the new start.
  queue.clear();
  ++barriers;
}

inline std::int32_t HubNetwork::PollReadySync() {
  std::lock_guard<std::mutex> g(hub_.lock);
  if (readyAnswer >= 0) return readyAnswer;
  // Tested before the queue is emptied, so once the barrier is complete, messages from a peer that
  // has already gone on are kept.
  if (hub_.AllBegun(barriers)) return 1;
  queue.clear();  // the barrier eats what is not its token
  return 0;
}

}  // namespace nettest
