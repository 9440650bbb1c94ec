// The network thread: accepts and reads connections, takes datagrams, routes them and calls the
// message callback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/hollink/ruxel_state.h"
#include "platform/hollink/sockets.h"

using hollink::wire::Decoded;
using hollink::wire::Kind;
using hollink::wire::Record;

namespace hollink {

// Milliseconds on the steady clock, which does not jump with the wall clock. The value is good for
// due times and age checks within this process, not as a date.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace hollink

namespace {

// Longest wait of one round, and so about how late a due datagram, an expired guest or a newly
// opened socket is noticed when nothing wakes the poll.
constexpr int kPollMs = 10;
// Bytes one connection may pile up undecoded before Drain gives it up.
constexpr std::size_t kMaxBuffered = 4 * hollink::wire::kMaxFrameBody;
// A guest that has not joined this long after being accepted is closed; enumeration requests do
// not extend the time.
constexpr std::uint64_t kGuestMs = 5000;
constexpr int kMaxDatagramsPerRound = 256;

// Appends what `fd` has without waiting; false when the peer has gone or sent too much.
bool Drain(int fd, std::vector<std::uint8_t>* in) {
  std::uint8_t buf[2048];
  // At most 16 reads of 2048 bytes, 32768 in all, so that one busy sender cannot hold the loop.
  // What is left makes the next poll return at once.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) return false;
    // Nothing waiting, or an interrupted call, leaves the connection alive; other errors end it.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    in->insert(in->end(), buf, buf + n);
    if (in->size() > kMaxBuffered) return false;
  }
  return true;
}

// Decodes the whole frames of `in` through `handle`; false on a malformed one.
template <typename Handle>
bool EachFrame(std::vector<std::uint8_t>* in, Handle handle) {
  // Frames are consumed by moving an offset, and the buffer is cut once at the end. With two whole
  // frames of 10 bytes and 3 bytes of a third, 20 bytes go and 3 wait for the next Drain.
  std::size_t at = 0;
  Record r;
  for (;;) {
    std::size_t used = 0;
    const Decoded d = hollink::wire::DecodeFrame(in->data() + at, in->size() - at, &used, &r);
    if (d == Decoded::kBad) return false;
    if (d == Decoded::kNeedMore) break;
    at += used;
    // The handler returns false when it has moved or emptied this very buffer, as a join or a
    // removal does. Leaving at once matters: decoding on, or the erase below, would use an offset
    // that no longer fits.
    if (!handle(r)) return false;
  }
  in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

// Hands every well-formed datagram waiting on `fd` to `take`(source, datagram); others are dropped.
template <typename Take>
void EachDatagram(int fd, Take take) {
  std::uint8_t buf[2048];
  // The cap lets the round end, and `mu` be released, even while datagrams keep coming. An empty
  // datagram is not the end of the queue; only a negative result is.
  for (int i = 0; i < kMaxDatagramsPerRound; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    hollink::wire::Datagram d;
    if (hollink::wire::DecodeDatagram(buf, static_cast<std::size_t>(n), &d)) take(from, d);
  }
}

// Copies the bytes, since the callback runs later, after the receive buffers have been reused and
// `mu` released.
void Deliver(std::vector<RuxelState::Delivery>* out, std::uint32_t sender, std::int32_t type, const void* data,
             std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->push_back({sender, type, std::vector<std::uint8_t>(p, p + bytes)});
}

}  // namespace

// Clears `stop` before the thread exists, so that Loop cannot see a value left by an earlier Stop.
// Without a pipe both ends stay -1, Wake does nothing and the loop relies on the poll time-out.
void RuxelState::Start() {
  stop = false;
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  thread = std::thread([this] { Loop(); });
}

// Sets the flag before waking, so that the woken loop sees it, and joins before closing the pipe
// that Loop still reads. Do not call it with `mu` held, which Loop needs to finish its round, nor
// from the message callback, which runs on the thread being joined.
void RuxelState::Stop() {
  stop = true;
  Wake();
  if (thread.joinable()) thread.join();
  hollink::net::Close(&wake[0]);
  hollink::net::Close(&wake[1]);
}

// The write end does not block: if the pipe is full, the byte is lost but the poll is already due
// to return.
void RuxelState::Wake() {
  if (wake[1] >= 0) {
    const char c = 1;
    (void)!write(wake[1], &c, 1);
  }
}

// Each round has four steps: list the sockets under `mu`, wait without it, read and route under it
// again, then call the callback without it. The results of poll are not looked at; the wait only
// paces the round, and the readers try their sockets themselves.
void RuxelState::Loop() {
  while (!stop) {
    std::vector<pollfd> fds;
    void* to = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      to = context;
      for (int fd : {wake[0], listenFd, udpFd, hostTcp})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      for (const Slot& s : slots)
        if (s.tcp >= 0) fds.push_back({s.tcp, POLLIN, 0});
      for (const Guest& g : guests) fds.push_back({g.tcp, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), kPollMs);
    char sink[64];
    // Empties the pipe; a byte left in it would make every later poll return at once. The loop
    // ends because the read end does not block.
    while (wake[0] >= 0 && read(wake[0], sink, sizeof(sink)) > 0) {
    }
    std::vector<Delivery> out;
    {
      std::lock_guard<std::mutex> lock(mu);
      ServiceCreate();
      if (role == Role::kHost) ReadHost(&out);
      if (role == Role::kClient) ReadClient(&out);
      FlushDelayed(hollink::NowMs());
    }
    // By now `mu` is free, so the callback may call functions that lock it. Messages keep the
    // order in which they were routed.
    for (const Delivery& d : out)
      if (proc) proc(d.sender, d.bytes.data(), static_cast<std::int32_t>(d.bytes.size()), d.type, to);
  }
}

// --- host -------------------------------------------------------------------------------------

void RuxelState::ReadHost(std::vector<Delivery>* out) {
  // New connections wait as guests, at most twice kMaxPlayers of them; further ones are closed at
  // once.
  for (int i = 0; i < 16; ++i) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    if (guests.size() >= 2 * hollink::kMaxPlayers) {
      close(fd);
      continue;
    }
    // Half a second at most for a blocked send call. Frames are sent with `mu` held, so a peer
    // that stops reading would otherwise stall everyone.
    const timeval limit = {0, 500000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    guests.push_back({fd, {}, hollink::NowMs()});
  }
  for (std::size_t g = 0; g < guests.size();) {
    const int fd = guests[g].tcp;
    bool keep = Drain(fd, &guests[g].in) && hollink::NowMs() - guests[g].since < kGuestMs;
    // A frame may move the guest into a slot (its fd then belongs to the slot).
    if (keep) {
      keep = EachFrame(&guests[g].in, [&](const Record& r) {
        HandleGuestFrame(g, r);
        return guests[g].tcp >= 0;
      });
    }
    // A guest that joined has handed its descriptor to a slot, so only the entry goes; closing
    // `fd` here would cut off the new player. After an erase `g` stays put, as the next guest has
    // moved into its place.
    if (guests[g].tcp < 0) {
      guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(g));
    } else if (!keep) {
      close(fd);
      guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(g));
    } else {
      ++g;
    }
  }
  // Slot 0 is the host itself and has no connection to read.
  for (int s = 1; s < hollink::kMaxPlayers; ++s) {
    if (!slots[s].active) continue;
    const bool ok = Drain(slots[s].tcp, &slots[s].in) &&
                    EachFrame(&slots[s].in, [&](const Record& r) {
                      HandleSlotFrame(s, r, out);
                      return slots[s].active;
                    });
    // A player who said bye is already removed by the handler, which also makes `ok` false.
    // Testing `active` again avoids a second removal and a second player list.
    if (!ok && slots[s].active) RemoveSlot(s, false);
  }
  EachDatagram(udpFd, [&](const sockaddr_in& from, const hollink::wire::Datagram& d) {
    // A datagram is attributed by its source endpoint, not by the sender it names; one from an
    // endpoint of no player is dropped.
    const int sender = SlotAt(from);
    if (sender > 0) RouteDatagram(sender, d, out);
  });
}

// Answers an enumeration or a join request; other kinds are ignored. A guest that only enumerates,
// or is refused, stays connected and may ask again until kGuestMs is over.
void RuxelState::HandleGuestFrame(std::size_t g, const Record& r) {
  Guest& guest = guests[g];
  if (r.kind == Kind::kEnumRequest) {
    Record reply;
    reply.kind = Kind::kEnumReply;
    reply.session = CurrentSession();
    SendFrame(guest.tcp, reply);
    return;
  }
  if (r.kind != Kind::kJoinRequest) return;
  Record answer;
  answer.kind = Kind::kJoinRefuse;
  int free = -1;
  for (int s = 1; s < hollink::kMaxPlayers && free < 0; ++s)
    if (!slots[s].active) free = s;
  const std::u16string given(r.password, r.passwordChars);
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  getpeername(guest.tcp, reinterpret_cast<sockaddr*>(&peer), &len);
  // The datagram endpoint is the address seen on the TCP connection with the port the guest
  // states, because TCP does not show its UDP port.
  peer.sin_port = htons(r.datagramPort);
  // The first failing test decides the answer: a wrong password for a full session gets
  // kErrBadPassword, not kErrSessionFull. ActiveCount includes slot 0, so with a limit of 4, an
  // active host and three players leave no room.
  if (!acceptNew) {
    answer.code = hollink::kErrClosed;
  } else if (r.sessionKey != session.dwSessionKey) {
    answer.code = hollink::kErrNoConnection;
  } else if ((session.dwFlags & hollink::kSessionPassword) && given != password) {
    answer.code = hollink::kErrBadPassword;
  } else if (free < 0 || ActiveCount() >= static_cast<int>(session.dwMaxPlayers)) {
    answer.code = hollink::kErrSessionFull;
  } else if (SlotAt(peer) >= 0) {
    answer.code = hollink::kErrInvalidParams;  // another player's datagrams come from there
  } else {
    Slot& slot = slots[free];
    slot = Slot{};
    slot.active = true;
    std::memcpy(slot.name, r.name, sizeof(slot.name));
    slot.tcp = guest.tcp;
    slot.udp = peer;
    slot.in = std::move(guest.in);
    slot.in.clear();
    // Marks the guest as moved; ReadHost and its frame handler test for this.
    guest.tcp = -1;
    answer.kind = Kind::kJoinAccept;
    answer.slot = static_cast<std::uint8_t>(free);
    // The accept goes first so that the newcomer knows its slot number before the player list,
    // which reaches it too since its slot is already active.
    SendFrame(slot.tcp, answer);
    BroadcastPlayers();
    return;
  }
  SendFrame(guest.tcp, answer);
}

void RuxelState::HandleSlotFrame(int slot, const Record& r, std::vector<Delivery>* out) {
  if (r.kind == Kind::kChat) RouteChat(slot, r, out);
  if (r.kind == Kind::kBye) RemoveSlot(slot, false);
}

// Chat and data from `from` (the host's own are from 0) go to their addressees; the host keeps
// what is meant for it.
void RuxelState::RouteChat(int from, const Record& r, std::vector<Delivery>* out) {
  Record relay = r;
  // The sender is overwritten with the slot the frame came from, so a player cannot speak as
  // another. If player 2 writes to all while 1, 2 and 3 are active, the host gets a delivery and 1
  // and 3 get the relay.
  relay.from = static_cast<std::uint16_t>(from);
  const bool toAll = r.to == hollink::kToAll;
  if (from != 0 && (toAll || r.to == 0 || r.to == hollink::kToHost))
    Deliver(out, static_cast<std::uint32_t>(from), hollink::kMessageChat, r.text, 2u * r.textChars);
  for (int s = 1; s < hollink::kMaxPlayers; ++s)
    if (slots[s].active && s != from && (toAll || r.to == s)) SendFrame(slots[s].tcp, relay);
}

// Unlike RouteChat this has no test for `from` 0; ReadHost passes only senders above 0.
void RuxelState::RouteDatagram(int from, const hollink::wire::Datagram& d, std::vector<Delivery>* out) {
  const bool toAll = d.to == hollink::kToAll;
  if (toAll || d.to == 0 || d.to == hollink::kToHost)
    Deliver(out, static_cast<std::uint32_t>(from), hollink::kMessageData, d.data, d.length);
  for (int s = 1; s < hollink::kMaxPlayers; ++s)
    if (slots[s].active && s != from && (toAll || d.to == s))
      SendDatagram(slots[s].udp, d.to, static_cast<std::uint16_t>(from), d.data, d.length);
}

// --- client -----------------------------------------------------------------------------------

void RuxelState::ReadClient(std::vector<Delivery>* out) {
  const bool ok = Drain(hostTcp, &hostIn) && EachFrame(&hostIn, [&](const Record& r) {
                    HandleHostFrame(r, out);
                    return role == Role::kClient;
                  });
  // The role is checked before `ok`: after a bye, LoseHost has already run and the handler's false
  // is no new failure.
  if (role != Role::kClient) return;
  if (!ok) {
    LoseHost();
    return;
  }
  EachDatagram(udpFd, [&](const sockaddr_in& from, const hollink::wire::Datagram& d) {
    // The host names the sender; only a player of the session is believed.
    if (!hollink::net::SameEndpoint(from, hostUdp) || d.from >= hollink::kMaxPlayers || !slots[d.from].active ||
        d.from == myId)
      return;
    Deliver(out, d.from, hollink::kMessageData, d.data, d.length);
  });
}

void RuxelState::HandleHostFrame(const Record& r, std::vector<Delivery>* out) {
  switch (r.kind) {
    case Kind::kPlayers:
      // The list is complete, so it replaces all slots; whoever is not in it has left. On a client
      // only `active` and `name` are filled.
      for (Slot& s : slots) s = Slot{};
      for (int i = 0; i < r.playerCount; ++i) {
        Slot& s = slots[r.players[i].slot];
        s.active = true;
        std::memcpy(s.name, r.players[i].name, sizeof(s.name));
      }
      break;
    case Kind::kChat:
      if (r.from < hollink::kMaxPlayers && slots[r.from].active && r.from != myId)
        Deliver(out, r.from, hollink::kMessageChat, r.text, 2u * r.textChars);
      break;
    case Kind::kSessionDesc:
      session = r.session;
      break;
    case Kind::kBye:
      LoseHost();
      break;
    default:
      break;
  }
}

// Runs also from inside EachFrame, whose handler then sees the changed role and stops. Queued
// datagrams are dropped because their socket is closed.
void RuxelState::LoseHost() {
  hollink::net::Close(&hostTcp);
  hollink::net::Close(&udpFd);
  hostIn.clear();
  for (Slot& s : slots) s = Slot{};
  delayed.clear();
  role = Role::kNone;
}

// --- both ---------------------------------------------------------------------------------------

void RuxelState::SendDatagram(const sockaddr_in& to, std::uint16_t addressee, std::uint16_t from, const void* data,
                              std::size_t length) {
  // Loss is decided first, so a lost datagram is neither encoded nor queued.
  if (dice.Lose(data, length)) return;
  std::vector<std::uint8_t> bytes;
  hollink::wire::EncodeDatagram(addressee, from, data, length, &bytes);
  if (knobs.delayMs > 0) {
    // With a delay of 50, a datagram sent at 1000 is due at 1050 and leaves in the first round
    // from then on.
    delayed.push_back({hollink::NowMs() + knobs.delayMs, to, std::move(bytes)});
    return;
  }
  sendto(udpFd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// Stops at the first entry not yet due, which relies on the queue being in order of due time. That
// holds while `delayMs` stays the same.
void RuxelState::FlushDelayed(std::uint64_t now) {
  while (!delayed.empty() && delayed.front().due <= now) {
    const Delayed& d = delayed.front();
    sendto(udpFd, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&d.to),
           sizeof(d.to));
    delayed.pop_front();
  }
}

void RuxelState::SendFrame(int fd, const Record& r) {
  std::vector<std::uint8_t> bytes;
  hollink::wire::EncodeFrame(r, &bytes);
  hollink::net::SendAll(fd, bytes);
}

// Pass -1 as `except` to leave out nobody.
void RuxelState::BroadcastFrame(const Record& r, int except) {
  for (int s = 1; s < hollink::kMaxPlayers; ++s)
    if (slots[s].active && s != except) SendFrame(slots[s].tcp, r);
}

void RuxelState::BroadcastPlayers() {
  Record r;
  r.kind = Kind::kPlayers;
  // Starts at 0 so that clients see the host as well. Entries are packed: active slots 0, 2 and 5
  // fill entries 0 to 2, each carrying its slot number.
  for (int s = 0; s < hollink::kMaxPlayers; ++s) {
    if (!slots[s].active) continue;
    r.players[r.playerCount].slot = static_cast<std::uint8_t>(s);
    std::memcpy(r.players[r.playerCount].name, slots[s].name, sizeof(slots[s].name));
    ++r.playerCount;
  }
  BroadcastFrame(r, -1);
}

// The bye needs the open connection, and the close must come before the reset, which would forget
// the descriptor. The list goes out last, so it no longer names the player.
void RuxelState::RemoveSlot(int slot, bool sayBye) {
  if (sayBye) {
    Record bye;
    bye.kind = Kind::kBye;
    SendFrame(slots[slot].tcp, bye);
  }
  hollink::net::Close(&slots[slot].tcp);
  slots[slot] = Slot{};
  BroadcastPlayers();
}

int RuxelState::SlotAt(const sockaddr_in& from) const {
  for (int s = 1; s < hollink::kMaxPlayers; ++s)
    if (slots[s].active && hollink::net::SameEndpoint(slots[s].udp, from)) return s;
  return -1;
}

int RuxelState::ActiveCount() const {
  int n = 0;
  for (const Slot& s : slots) n += s.active ? 1 : 0;
  return n;
}

// The host counts its players on demand; a client passes on the number the host last sent.
stRuxelSession RuxelState::CurrentSession() const {
  stRuxelSession s = session;
  if (role == Role::kHost) s.dwCurrentPlayers = static_cast<std::uint32_t>(ActiveCount());
  return s;
}
