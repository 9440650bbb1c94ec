// Receive queues, filled on the library's thread and drained on the main thread, and the ready
// barrier on top of the data queue.
#include <cstring>

#include "game/net/network.h"
#include "platform/win32/time.h"

namespace {

// Tokens are ten decimal digits; every machine starts at this one and counts up by one.
constexpr const char* kFirstToken = "0000000000";

}  // namespace

std::int32_t CGameNetwork::NetMessageProc(std::uint32_t sender, const void* data, std::int32_t length,
                                          std::int32_t type, void* manager) {
  auto* self = static_cast<CGameNetwork*>(manager);
  if (!self || (type != hollink::kMessageData && type != hollink::kMessageChat)) return 0;
  if (sender == self->GetMyId()) return 0;
  return self->Enqueue(type == hollink::kMessageData ? net::kDataQueue : net::kChatQueue, data, length, sender);
}

std::int32_t CGameNetwork::Enqueue(std::int32_t queue, const void* data, std::int32_t length, std::uint32_t sender) {
  std::lock_guard<std::mutex> guard(lock_);
  if (queue < 0 || queue > 1 || length < 0 || length > net::kMaxMessage || (length > 0 && !data)) return queued_;
  if (queued_ > net::kQueueLimit) return queued_;
  const auto* p = static_cast<const std::uint8_t*>(data);
  queues_[queue].push_back({std::vector<std::uint8_t>(p, p + length), length, sender});
  return ++queued_;
}

bool CGameNetwork::Take(int queue, void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) {
  std::lock_guard<std::mutex> guard(lock_);
  std::list<Message>& q = queues_[queue];
  auto it = q.begin();
  if (filter != kNetAnySender)
    while (it != q.end() && it->sender != filter) ++it;
  if (it == q.end()) return false;
  if (!buffer) {
    if (length) *length = it->length;
    return true;
  }
  if (it->length > 0) std::memcpy(buffer, it->bytes.data(), static_cast<std::size_t>(it->length));
  if (length) *length = it->length;
  if (sender) *sender = it->sender;
  q.erase(it);
  --queued_;
  return true;
}

bool CGameNetwork::Receive(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) {
  return Take(net::kDataQueue, buffer, length, sender, filter);
}

bool CGameNetwork::ReceiveChat(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) {
  return Take(net::kChatQueue, buffer, length, sender, filter);
}

void CGameNetwork::ClearQueues() {
  std::lock_guard<std::mutex> guard(lock_);
  queues_[0].clear();
  queues_[1].clear();
  queued_ = 0;
}

std::int32_t CGameNetwork::QueuedCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return queued_;
}

// --- ready barrier --------------------------------------------------------------------------------

void CGameNetwork::ResetReadyToken() { std::memcpy(token_, kFirstToken, net::kTokenBytes); }

void CGameNetwork::AdvanceToken() {
  for (int i = net::kTokenBytes - 2; i >= 0; --i) {
    if (token_[i] != '9') {
      ++token_[i];
      return;
    }
    token_[i] = '0';
  }
}

void CGameNetwork::BeginReadySync() {
  lastSend_ = timeGetTime() - net::kResendMs;
  readyMask_ = GetFreeSlots();
  if (host_) readyMask_ |= 1u;
  startMask_ = readyMask_;
  ClearQueues();
  AdvanceToken();
}

// Takes the oldest data message (through a buffer sized by its length query); true when it is
// the current token. Any other message is eaten.
bool CGameNetwork::TakeToken(std::uint32_t* sender) {
  std::int32_t length = 0;
  if (!Receive(nullptr, &length, nullptr, kNetAnySender)) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length > 0 ? length : 1));
  if (!Receive(bytes.data(), &length, sender, kNetAnySender)) return false;
  return length == net::kTokenBytes && std::memcmp(bytes.data(), token_, net::kTokenBytes) == 0;
}

std::int32_t CGameNetwork::PollReadySync() {
  std::uint32_t sender = 0;
  if (host_) {
    if (TakeToken(&sender)) {
      // The bit of the slot that holds the sender; an id no slot holds sets nothing.
      const int slot = SlotOf(sender);
      if (slot >= 0) readyMask_ |= 1u << slot;
    }
    if ((readyMask_ & 0xFFFFu) != 0xFFFFu) return 0;
    Send(kNetToAll, token_, net::kTokenBytes);
    return 1;
  }
  const std::uint32_t now = timeGetTime();
  if (now - lastSend_ >= net::kResendMs) {
    Send(kNetToHost, token_, net::kTokenBytes);
    lastSend_ = now;
  }
  return TakeToken(&sender) ? 1 : 0;
}
