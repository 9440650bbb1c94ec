/*
 * Messages from the library come in through NetMessageProc, which drops this machine's own and
 * files the others by type with Enqueue; Receive and ReceiveChat hand them out through Take. One
 * mutex covers both queues, so the two threads can meet there. Before a race, BeginReadySync moves
 * to the next token and empties the queues, then PollReadySync is called until it returns 1.
 * Clients send the token to the host, and the host sends it to all once every slot is accounted
 * for. Machines must have advanced their tokens equally often since ResetReadyToken, or the tokens
 * never match.
 */
#pragma once
// The network manager: the session library's services, sessions and players for network races,
// two receive queues filled on the library's thread, and the ready barrier before a race starts.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "platform/hollink/hollink.h"
#include "race/host_services.h"

namespace net {

constexpr std::int32_t kDataQueue = 0;
constexpr std::int32_t kChatQueue = 1;
// Both queues together hold at most this many messages plus one.
constexpr std::int32_t kQueueLimit = 512;
// No valid message is longer; longer ones are never queued, so a buffer of this size always fits.
constexpr std::int32_t kMaxMessage = hollink::kMaxDataLength;
constexpr int kTokenBytes = 11;  // ten digits and the terminator
// A client repeats its token at this interval. BeginReadySync sets lastSend_ back by the same
// amount, so the first poll sends at once.
constexpr std::uint32_t kResendMs = 1500;
constexpr std::uint16_t kPort = 6789;
constexpr int kMaxServices = 8;
constexpr int kMaxSessions = 128;
// The ready barrier keeps one mask bit per slot and tests for 0xFFFF, so a change here needs that
// test changed too.
constexpr int kMaxPlayers = 16;

}  // namespace net

class CGameNetwork final : public CNetwork {
 public:
  CGameNetwork();
  ~CGameNetwork();
  CGameNetwork(const CGameNetwork&) = delete;
  CGameNetwork& operator=(const CGameNetwork&) = delete;

  bool Startup(NetMessageCallback callback, bool initialiseCom) override;
  bool Unsupported(void* a, void* b, void* c, void* d) override;
  bool Connect(const void* service) override;
  void CreateSession(std::int32_t maxPlayers, std::int32_t value, const char16_t* name,
                     const std::uint32_t* userData) override;
  std::int32_t PollCreateSession() override;
  std::int32_t EnumerateSessions() override;
  std::int32_t GetSessionCount() override;
  std::int32_t AddSession(const void* session) override;
  std::int32_t JoinSession(std::int32_t index, std::int32_t value) override;
  void DestroySession() override;
  void SendChat(std::uint32_t to, const char16_t* text) override;
  bool Send(std::uint32_t to, const void* data, std::int32_t length) override;
  // A null buffer only asks for the length of the first matching message, which stays queued. With
  // a buffer the message is copied and removed, and no size is checked, so the buffer must hold
  // the whole message.
  bool Receive(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) override;
  bool ReceiveChat(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) override;
  std::int32_t Enqueue(std::int32_t queue, const void* data, std::int32_t length, std::uint32_t sender) override;
  std::int32_t RefreshPlayers() override;
  std::uint32_t GetFreeSlots() override;
  std::uint32_t GetMyId() override;
  std::uint32_t GetPlayerId(std::int32_t i) override;
  void AddService(const void* service) override;
  bool IsHost() override;
  const void* FindPlayer(std::uint32_t id) override;
  std::int32_t GetPlayerCount() override;
  void DecrementPlayerCount() override;
  const void* FindService(std::int32_t index) override;
  void BeginReadySync() override;
  // Handles at most one data message per call and returns 0 while waiting. Messages that are not
  // the current token are lost, so nothing else should rely on the data queue until this returns
  // 1.
  std::int32_t PollReadySync() override;
  void ResetReadyToken() override;
  const std::uint8_t* GetLocalAddress() override;
  void SetHostAddress(const char16_t* text) override;
  void SetPassword(const char16_t* text) override;
  void SetPlayerName(const char16_t* text) override;
  void Shutdown() override;
  void EnableNewPlayers(bool enable) override;
  void Probe() override;
  bool IsAvailable() override;
  void DumpPlayer(std::uint32_t id) override;
  std::int32_t SetSessionData(const std::uint32_t* userData) override;

  void ClearQueues();
  std::int32_t QueuedCount();
  const char* ReadyToken() const { return token_; }

  // The library's callbacks.
  static std::int32_t NetMessageProc(std::uint32_t sender, const void* data, std::int32_t length, std::int32_t type,
                                     void* manager);
  static std::int32_t EnumServiceProc(const stRuxelService* service, std::int32_t index, void* manager);
  static std::int32_t EnumSessionProc(const stRuxelSession* session, void* manager);

 private:
  // Owns a copy of the payload, so the library's buffer need not outlive the callback.
  struct Message {
    std::vector<std::uint8_t> bytes;
    std::int32_t length;
    std::uint32_t sender;
  };

  bool Take(int queue, void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter);
  bool TakeToken(std::uint32_t* sender);
  int SlotOf(std::uint32_t id);
  void ClearPlayers();
  // Adds one with decimal carry from the last digit: "0000000009" becomes "0000000010", and ten
  // nines wrap to ten zeros. The terminator stays in place.
  void AdvanceToken();

  Ruxel* ruxel_ = nullptr;
  bool comInitialised_ = false;
  bool libraryStarted_ = false;

  stRuxelService services_[net::kMaxServices] = {};
  std::int32_t serviceCount_ = 0;

  std::vector<std::uint8_t> address_;
  bool addressReady_ = false;

  stRuxelSessionRequest request_ = {};
  std::uint32_t createFlags_ = hollink::kSessionKeepAlive;
  char16_t sessionName_[64] = {};
  std::int32_t createResult_ = 0;
  bool createPending_ = false;

  std::vector<stRuxelSession> shown_;
  std::vector<stRuxelSession> enumerating_;
  std::int32_t joinedIndex_ = -1;
  stRuxelSession kept_ = {};

  std::atomic<std::uint32_t> myId_{0};
  char16_t playerName_[17] = {};
  char16_t password_[65] = {};
  char16_t hostAddress_[65] = {};
  std::uint16_t port_ = net::kPort;

  stRuxelPlayer players_[net::kMaxPlayers] = {};
  std::int32_t activeCount_ = 0;

  bool inSession_ = false;
  bool host_ = false;
  bool available_ = false;

  std::mutex lock_;  // both queues and the count
  std::list<Message> queues_[2];
  // The total for both queues, so a flood of chat also uses up the room for data. It must change
  // together with the lists, under lock_.
  std::int32_t queued_ = 0;

  char token_[net::kTokenBytes] = {};
  // Starts with the free slots set so that they hold nobody up. With free slots 0xFFF8 the host
  // adds its own bit 0 for 0xFFF9; tokens from slots 1 and 2 then complete 0xFFFF.
  std::uint32_t readyMask_ = 0;
  // Compared by unsigned subtraction, which stays right when the millisecond clock wraps to zero.
  std::uint32_t lastSend_ = 0;
  std::uint32_t startMask_ = 0;
};
