// The library's calls on the caller's thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/hollink/hollink.h"
#include "platform/hollink/ruxel_state.h"
#include "platform/hollink/sockets.h"

using hollink::wire::Decoded;
using hollink::wire::Kind;
using hollink::wire::Record;

const GUID NTSVC_INet = {0x6c1f52a0, 0x93d4, 0x4b17, {0x8e, 0x21, 0x4a, 0x0d, 0x5b, 0x6e, 0x17, 0xc3}};
const GUID NTSVC_IPX = {0x6c1f52a1, 0x93d4, 0x4b17, {0x8e, 0x21, 0x4a, 0x0d, 0x5b, 0x6e, 0x17, 0xc3}};
const GUID NTSVC_MODEM = {0x6c1f52a2, 0x93d4, 0x4b17, {0x8e, 0x21, 0x4a, 0x0d, 0x5b, 0x6e, 0x17, 0xc3}};
const GUID NTADDR_ServiceProvider = {0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

namespace {

const GUID kInetProvider = {0x6c1f5300, 0x93d4, 0x4b17, {0x8e, 0x21, 0x4a, 0x0d, 0x5b, 0x6e, 0x17, 0xc3}};
constexpr std::uint32_t kMaxAddressBytes = 4096;
constexpr std::uint32_t kMaxHostChars = 255;
constexpr std::uint32_t kRequestSize = 48;
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 3000;
constexpr int kEnumMs = 1000;

std::mutex g_factoryMu;
std::function<Ruxel*()> g_factory;

// Writes the low byte first whatever the machine's order or the pointer's alignment: 6789 becomes
// 85 1A 00 00 in hexadecimal.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // The top byte is widened before the shift, as 0x80 or more shifted by 24 would not fit an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Characters of an address element's host text: before the terminator and within its size.
std::uint32_t HostChars(const stRuxelInetAddress& a) {
  if (!a.pszHost || a.dwHostBytes < 2) return 0;
  // The size includes the terminator, so 20 bytes leave room for 9 characters. The scan ends there
  // even if no zero is found.
  const std::uint32_t room = std::min(a.dwHostBytes / 2 - 1, kMaxHostChars);
  std::uint32_t n = 0;
  while (n < room && a.pszHost[n]) ++n;
  return n;
}

// Packed size of one element's data: an address's port and text, a provider's identifier, else
// the bytes as given.
std::uint32_t PackedDataSize(const stRuxelAddressElement& e) {
  // Has to agree with what PackData writes, since CreateNetworkAddress sizes the buffer by it. An
  // Internet element takes one 32-bit word and two bytes a character: 20 bytes for the 8
  // characters of 10.0.0.1.
  if (e.guidType == NTSVC_INet) return 4 + 2 * HostChars(*static_cast<const stRuxelInetAddress*>(e.pData));
  if (e.guidType == NTADDR_ServiceProvider) return sizeof(GUID);
  return e.dwSize;
}

void PackData(const stRuxelAddressElement& e, std::uint8_t* p) {
  if (e.guidType == NTSVC_INet) {
    const auto& a = *static_cast<const stRuxelInetAddress*>(e.pData);
    const std::uint32_t n = HostChars(a);
    // The port is in the low half and the character count in the high half: port 6789 with 9
    // characters gives 0x00091A85. The count is at most 255, so it fits.
    Put32(p, a.wPort | (n << 16));
    for (std::uint32_t i = 0; i < n; ++i) {
      p[4 + 2 * i] = static_cast<std::uint8_t>(a.pszHost[i]);
      p[5 + 2 * i] = static_cast<std::uint8_t>(a.pszHost[i] >> 8);
    }
  } else if (e.guidType == NTADDR_ServiceProvider) {
    std::memcpy(p, e.pData, sizeof(GUID));  // the service record begins with the provider
  } else {
    std::memcpy(p, e.pData, e.dwSize);
  }
}

// Host text and port of a packed address; false without an Internet element.
bool UnpackInet(const std::uint8_t* buf, std::string* host, std::uint16_t* port) {
  // The address states its own length in its first word. The caller passes no size, so the buffer
  // must really hold that many bytes; the bounds below are all measured against it.
  const std::uint32_t total = Get32(buf);
  if (total < 8 || total > kMaxAddressBytes) return false;
  const std::uint32_t count = Get32(buf + 4);
  std::uint32_t at = 8;
  // at never passes total, so the subtraction cannot wrap. The 20 bytes are an element's
  // identifier and its data size.
  for (std::uint32_t i = 0; i < count && total - at >= 20; ++i) {
    GUID id;
    std::memcpy(&id, buf + at, sizeof(id));
    const std::uint32_t size = Get32(buf + at + 16);
    at += 20;
    // Compared with what remains rather than by adding size to at, which could wrap for a huge
    // size.
    if (size > total - at) return false;
    if (id == NTSVC_INet && size >= 4) {
      const std::uint32_t word = Get32(buf + at);
      const std::uint32_t chars = word >> 16;
      // The character count must account for the element's data exactly, which also keeps the loop
      // below inside it.
      if (4 + 2 * chars != size) return false;
      host->clear();
      for (std::uint32_t c = 0; c < chars; ++c) {
        const std::uint32_t ch = buf[at + 4 + 2 * c] | (buf[at + 5 + 2 * c] << 8);
        // The host ends up in a narrow string, so only plain ASCII is taken. No characters at all
        // is valid and gives an empty host.
        if (ch == 0 || ch > 0x7E) return false;
        host->push_back(static_cast<char>(ch));
      }
      *port = static_cast<std::uint16_t>(word & 0xFFFF);
      return true;
    }
    // Other elements, such as the service provider, are stepped over.
    at += size;
  }
  return false;
}

std::uint32_t NewSessionKey() {
  std::random_device rd;
  // The clock is mixed in because random_device may repeat its sequence on some systems. The key
  // is never zero.
  const std::uint32_t k = rd() ^ static_cast<std::uint32_t>(hollink::NowMs());
  return k ? k : 1;
}

// Fills all `chars` places, padding with zeros, and treats a null source as empty. A source that
// long or longer leaves no terminator, which is why the session name is copied with 63 of its 64
// places.
void CopyWide(char16_t* to, const char16_t* from, int chars) {
  int n = 0;
  for (; from && n < chars && from[n]; ++n) to[n] = from[n];
  for (; n < chars; ++n) to[n] = 0;
}

// Waits for frames from `fd` until `done` says so; false on time-out, end or a malformed frame.
template <typename Done>
bool AwaitFrames(int fd, std::vector<std::uint8_t>* in, int timeoutMs, Done done) {
  const std::uint64_t end = hollink::NowMs() + static_cast<std::uint64_t>(timeoutMs);
  Record r;
  // The clock is looked at only when no whole frame is buffered, so the round limit is what ends
  // the wait if frames keep coming.
  for (int rounds = 0; rounds < 1000; ++rounds) {
    std::size_t used = 0;
    // Decoding comes before reading, as one read may bring several frames and the next may already
    // be in the buffer.
    const Decoded d = hollink::wire::DecodeFrame(in->data(), in->size(), &used, &r);
    if (d == Decoded::kBad) return false;
    if (d == Decoded::kOk) {
      // Removed before done sees the record, so on success the buffer holds just the bytes that
      // follow the accepted frame. JoinSession depends on this.
      in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(used));
      if (done(r)) return true;
      continue;
    }
    const std::uint64_t now = hollink::NowMs();
    // now is below end at this point, so the time left is positive.
    if (now >= end || !hollink::net::ReadSome(fd, in, static_cast<int>(end - now))) return false;
  }
  return false;
}

bool HostEndpoint(const std::string& host, std::uint16_t port, sockaddr_in* out) {
  in_addr addr{};
  // An empty host stands for this machine.
  if (!hollink::net::ResolveIPv4(host.empty() ? "127.0.0.1" : host, &addr)) return false;
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_addr = addr;
  out->sin_port = htons(port);
  return true;
}

}  // namespace

namespace hollink {

Ruxel* NewRuxel() {
  std::lock_guard<std::mutex> lock(g_factoryMu);
  // The factory runs with the mutex held, so it must not call NewRuxel or SetRuxelFactoryForTests
  // itself.
  return g_factory ? g_factory() : new Ruxel;
}

void SetRuxelFactoryForTests(std::function<Ruxel*()> factory) {
  std::lock_guard<std::mutex> lock(g_factoryMu);
  g_factory = std::move(factory);
}

}  // namespace hollink

// --- host creation on the network thread ------------------------------------------------------

void RuxelState::ServiceCreate() {
  // The second half of CreateSession, which fills in the session, sets kRequested and wakes the
  // network thread. The outcome is left in role or create for the caller's next CreateSession to
  // pick up.
  if (create != Create::kRequested) return;
  in_addr addr{};
  // Stands when the host name does not resolve; ListenTcp is given the variable to report its own
  // reason.
  std::int32_t error = hollink::kErrNoConnection;
  if (hollink::net::ResolveIPv4(host, &addr)) {
    listenFd = hollink::net::ListenTcp(addr, port, &error);
    if (listenFd >= 0) {
      // Non-blocking, so an accept with nobody waiting returns at once instead of stalling the
      // thread.
      fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
      // Data uses the same port number as the listener, so a session needs both sockets. If the
      // UDP one cannot be had the listener is given up too, and the check below relies on Close
      // leaving listenFd negative.
      udpFd = hollink::net::BindUdp(addr, port);
      if (udpFd < 0) {
        error = hollink::kErrAddressInUse;
        hollink::net::Close(&listenFd);
      }
    }
  }
  if (listenFd < 0) {
    // Stays failed, with the reason, until a CreateSession call reports it and resets the state.
    create = Create::kFailed;
    createError = error;
    return;
  }
  create = Create::kIdle;
  role = Role::kHost;
  myId = 0;
  // The host's name was put in slot 0 by CreateSession; the slot counts as taken only once both
  // sockets are open.
  slots[0].active = true;
}

// The callers hold mu. A host sends a goodbye on each player's connection before closing it, while
// guests are closed without one; a client sends its goodbye to the host.
void RuxelState::EndSession() {
  if (role == Role::kHost) {
    for (int s = 1; s < hollink::kMaxPlayers; ++s)
      if (slots[s].active) {
        Record bye;
        bye.kind = Kind::kBye;
        SendFrame(slots[s].tcp, bye);
        hollink::net::Close(&slots[s].tcp);
      }
    for (Guest& g : guests) hollink::net::Close(&g.tcp);
    guests.clear();
    hollink::net::Close(&listenFd);
    hollink::net::Close(&udpFd);
  } else if (role == Role::kClient) {
    Record bye;
    bye.kind = Kind::kBye;
    SendFrame(hostTcp, bye);
  }
  // Called in every role, even without a session, so it must cope with there being no host
  // connection.
  LoseHost();
  for (Slot& s : slots) s = Slot{};
  session = stRuxelSession{};
  password.clear();
  // Also withdraws a creation still waiting, since ServiceCreate acts only on kRequested.
  create = Create::kIdle;
  myId = 0;
}

// --- Ruxel ------------------------------------------------------------------------------------

Ruxel::Ruxel() : state_(new RuxelState) {}

Ruxel::~Ruxel() {
  // A std::thread destroyed while joinable ends the process, so the shutdown, which joins the
  // enumeration worker, has to come before the delete.
  if (state_->started) Ruxel::ShutdownNetwork();
  delete state_;
}

std::int32_t Ruxel::StartupNetwork(RuxelMessageProc proc) {
  if (state_->started) return hollink::kErrBusy;
  if (!proc) return hollink::kErrInvalidParams;
  // The callback, knobs and dice are in place before Start, so whatever it sets running finds them
  // ready.
  state_->proc = proc;
  state_->knobs = hollink::ReadKnobs();
  state_->dice.Reset(state_->knobs.loss, state_->knobs.seed);
  state_->Start();
  state_->started = true;
  return hollink::kStarted;
}

std::int32_t Ruxel::EnumerateServices(RuxelServiceProc proc, void* context) {
  if (!state_->started || !proc) return hollink::kErrGeneric;
  static const stRuxelService inet = {kInetProvider, 1, 0, {0, 0, 0}, &NTSVC_INet};
  proc(&inet, 0, context);
  return hollink::kDone;
}

std::int32_t Ruxel::CreateNetworkAddress(const stRuxelAddressElement* elements, std::int32_t count, void* buffer,
                                         std::uint32_t* size) {
  if (!size || count < 0 || count > 16 || (count > 0 && !elements)) return hollink::kErrInvalidParams;
  std::uint32_t needed = 8;
  for (int i = 0; i < count; ++i) {
    // The limits on count and dwSize also keep the sum from overflowing.
    if (!elements[i].pData || elements[i].dwSize > 256) return hollink::kErrInvalidParams;
    needed += 20 + PackedDataSize(elements[i]);
  }
  if (!buffer || *size < needed) {
    *size = needed;
    return hollink::kBufferTooSmall;
  }
  auto* p = static_cast<std::uint8_t*>(buffer);
  // The layout is the total size, the element count, then for each element its identifier, data
  // size and data. UnpackInet reads the same form.
  Put32(p, needed);
  Put32(p + 4, static_cast<std::uint32_t>(count));
  std::uint32_t at = 8;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t data = PackedDataSize(elements[i]);
    std::memcpy(p + at, &elements[i].guidType, sizeof(GUID));
    Put32(p + at + 16, data);
    PackData(elements[i], p + at + 20);
    at += 20 + data;
  }
  *size = needed;
  return hollink::kDone;
}

std::int32_t Ruxel::SetupConnection(const void* address, const GUID& application, void* context) {
  (void)application;
  if (!state_->started || !address) return hollink::kErrInvalidParams;
  std::string host;
  std::uint16_t port = 0;
  // Parsed before anything is stored, so a bad address leaves an earlier setup as it was.
  if (!UnpackInet(static_cast<const std::uint8_t*>(address), &host, &port)) return hollink::kErrInvalidParams;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->role != RuxelState::Role::kNone) return hollink::kErrBusy;
  state_->host = host;
  // A port from the environment replaces the caller's, for hosting and joining alike.
  state_->port = state_->knobs.port > 0 ? static_cast<std::uint16_t>(state_->knobs.port) : port;
  state_->context = context;
  state_->connected = true;
  return hollink::kDone;
}

std::int32_t Ruxel::EnumerateSessions(std::uint32_t timeout, RuxelSessionProc proc, std::uint32_t flags,
                                      void* context) {
  (void)timeout;
  // Works by polling. The first call starts a worker and returns kPending, later ones return
  // kStillPending until it has finished, and the next delivers the sessions with kDone. A call
  // after that starts a new search.
  RuxelState& s = *state_;
  if (!s.started) return hollink::kErrGeneric;
  if (flags & hollink::kEnumStop) {
    // Joined without holding mu, because the worker takes mu to store its result and would
    // otherwise never finish. The join may have to wait out the worker's connect and answer limits
    // of one second each.
    if (s.enumWorker.joinable()) s.enumWorker.join();
    s.enumRunning = false;
    std::lock_guard<std::mutex> lock(s.mu);
    s.found.clear();
    return hollink::kDone;
  }
  if (!(flags & hollink::kEnumAsync) || !proc) return hollink::kErrInvalidParams;
  if (!s.connected) return hollink::kErrNoConnection;
  if (s.enumRunning) {
    if (!s.enumDone) return hollink::kStillPending;
    // enumDone is the last thing the worker sets, so this join hardly waits. The thread object has
    // to be joined before a new thread can be assigned to it.
    s.enumWorker.join();
    s.enumRunning = false;
    std::vector<stRuxelSession> found;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      // Swapped out so that the callback runs without the lock and may call back into this object.
      found.swap(s.found);
    }
    for (const stRuxelSession& session : found) proc(&session, context);
    return hollink::kDone;
  }
  sockaddr_in to{};
  // Resolved on the caller's thread before any flag changes, so a failure leaves no search marked
  // as running.
  if (!HostEndpoint(s.host, s.port, &to)) return hollink::kErrNoConnection;
  // Cleared before the thread starts; afterwards it could overwrite the worker's true, and the
  // search would never be seen to end.
  s.enumDone = false;
  s.enumRunning = true;
  // The address is copied because it is a local here. The state is taken by reference and stays
  // alive, as ShutdownNetwork joins the worker.
  s.enumWorker = std::thread([&s, to] {
    int fd = hollink::net::ConnectTcp(to, kEnumMs);
    if (fd >= 0) {
      Record ask;
      ask.kind = Kind::kEnumRequest;
      std::vector<std::uint8_t> bytes, in;
      hollink::wire::EncodeFrame(ask, &bytes);
      hollink::net::SendAll(fd, bytes);
      // Other kinds of frame are passed over and the first reply ends the wait, so a search finds
      // at most one session. A host that cannot be reached gives an empty result, not an error.
      AwaitFrames(fd, &in, kEnumMs, [&](const Record& r) {
        if (r.kind != Kind::kEnumReply) return false;
        std::lock_guard<std::mutex> lock(s.mu);
        s.found.push_back(r.session);
        return true;
      });
      hollink::net::Close(&fd);
    }
    s.enumDone = true;
  });
  return hollink::kPending;
}

std::int32_t Ruxel::CreateSession(std::uint32_t* localId, const char16_t* name, const char16_t* playerName,
                                  const stRuxelSessionRequest* request, std::uint32_t flags) {
  // Creation is polled as well: the first valid call records the request and returns kRetry, and
  // the caller repeats the call until it gets kDone or an error. Once hosting, further calls go on
  // answering kDone with id 0.
  RuxelState& s = *state_;
  if (!s.started || !localId || !request || request->dwSize != kRequestSize) return hollink::kErrInvalidParams;
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.role == RuxelState::Role::kHost) {
    *localId = 0;
    return hollink::kDone;
  }
  if (s.role == RuxelState::Role::kClient) return hollink::kErrBusy;
  if (s.create == RuxelState::Create::kRequested) return hollink::kRetry;
  if (s.create == RuxelState::Create::kFailed) {
    // The failure is reported once; the call after that makes a fresh attempt.
    s.create = RuxelState::Create::kIdle;
    return s.createError;
  }
  if (!s.connected) return hollink::kErrNoConnection;
  const int pwChars = hollink::wire::WideLength(request->pszPassword, hollink::wire::kPasswordChars);
  if (pwChars < 0) return hollink::kErrInvalidParams;
  s.session = stRuxelSession{};
  s.session.dwSize = sizeof(stRuxelSession);
  // The password flag is added whenever a password is given, even if the caller left it out.
  s.session.dwFlags = flags | (pwChars > 0 ? hollink::kSessionPassword : 0);
  s.session.dwSessionKey = NewSessionKey();
  // A request for 0 players becomes 1 and one for 40 becomes 16, the number of slots.
  s.session.dwMaxPlayers = std::clamp<std::uint32_t>(request->dwMaxPlayers, 1, hollink::kMaxPlayers);
  std::memcpy(s.session.adwUser, request->adwUser, sizeof(s.session.adwUser));
  CopyWide(s.session.szName, name, 63);
  s.password.assign(request->pszPassword ? request->pszPassword : u"", static_cast<std::size_t>(pwChars));
  s.slots[0] = RuxelState::Slot{};
  CopyWide(s.slots[0].name, playerName, hollink::wire::kNameChars);
  s.acceptNew = true;
  // Set after the session, password and name are complete, since this is what lets ServiceCreate
  // go ahead.
  s.create = RuxelState::Create::kRequested;
  s.Wake();
  return hollink::kRetry;
}

std::int32_t Ruxel::JoinSession(const stRuxelSession* session, std::uint32_t* localId, const char16_t* playerName,
                                const stRuxelSessionRequest* request) {
  RuxelState& s = *state_;
  if (!s.started || !session || !localId || !request) return hollink::kErrInvalidParams;
  const int pwChars = hollink::wire::WideLength(request->pszPassword, hollink::wire::kPasswordChars);
  if (pwChars < 0) return hollink::kErrInvalidParams;
  {
    // Locked for the check alone. Connecting and waiting for the answer can take seconds, and
    // holding mu that long would block the other calls.
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.role != RuxelState::Role::kNone || s.create != RuxelState::Create::kIdle) return hollink::kErrBusy;
  }
  sockaddr_in to{};
  if (!s.connected || !HostEndpoint(s.host, s.port, &to)) return hollink::kErrNoConnection;
  in_addr any{};
  // Bound first, to a port the system chooses, because the join request tells the host which port
  // to send data to.
  int udp = hollink::net::BindUdp(any, 0);
  int tcp = udp >= 0 ? hollink::net::ConnectTcp(to, kConnectMs) : -1;
  if (tcp < 0) {
    hollink::net::Close(&udp);
    return hollink::kErrNoConnection;
  }
  // A send that cannot proceed gives up after half a second. SendChat later sends on this socket
  // while holding mu, so an endless send would block everything else.
  const timeval limit = {0, 500000};
  setsockopt(tcp, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  Record ask;
  ask.kind = Kind::kJoinRequest;
  ask.sessionKey = session->dwSessionKey;
  ask.datagramPort = hollink::net::LocalPort(udp);
  CopyWide(ask.name, playerName, hollink::wire::kNameChars);
  ask.passwordChars = static_cast<std::uint8_t>(pwChars);
  CopyWide(ask.password, request->pszPassword, pwChars);
  std::vector<std::uint8_t> bytes, in;
  hollink::wire::EncodeFrame(ask, &bytes);
  // Stands unless the host sends a refusal with its own code.
  std::int32_t result = hollink::kErrNoConnection;
  int slot = -1;
  Record players;
  // The host answers, and after an acceptance sends the player list.
  const bool answered = hollink::net::SendAll(tcp, bytes) && AwaitFrames(tcp, &in, kAnswerMs, [&](const Record& r) {
    if (r.kind == Kind::kJoinRefuse) result = static_cast<std::int32_t>(r.code);
    if (r.kind == Kind::kJoinAccept) slot = r.slot;
    if (r.kind == Kind::kPlayers) players = r;
    // Ends at a refusal, or once both the acceptance and the player list have come, in whichever
    // order. Slot 0 is the host's, so an acceptance must name a higher one.
    return r.kind == Kind::kJoinRefuse || (slot > 0 && players.kind == Kind::kPlayers);
  });
  if (!answered || slot <= 0) {
    hollink::net::Close(&tcp);
    hollink::net::Close(&udp);
    // A refusal whose code happens to be kDone would look like success to the caller, so it is
    // turned into a failure.
    return answered && result != hollink::kDone ? result : hollink::kErrNoConnection;
  }
  std::lock_guard<std::mutex> lock(s.mu);
  // The shared state changes only now that joining has succeeded; every earlier exit leaves it
  // untouched. From here the state owns both sockets.
  s.role = RuxelState::Role::kClient;
  s.myId = static_cast<std::uint32_t>(slot);
  s.hostTcp = tcp;
  s.udpFd = udp;
  s.hostUdp = to;
  // Bytes that arrived behind the player list go along; dropping them would lose frames or start
  // the next one in the middle.
  s.hostIn = std::move(in);
  s.session = *session;
  // The player list was already taken out of the buffer by AwaitFrames, so it has to be handed
  // over here.
  s.HandleHostFrame(players, nullptr);
  *localId = s.myId;
  s.Wake();
  return hollink::kDone;
}

std::int32_t Ruxel::DestroySession() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->EndSession();
  return hollink::kDone;
}

std::int32_t Ruxel::SendChat(std::uint32_t to, const char16_t* text, std::uint32_t flags, void* reserved) {
  (void)flags;
  (void)reserved;
  const int chars = hollink::wire::WideLength(text, hollink::kMaxChatChars);
  if (!text || chars < 0) return hollink::kErrInvalidParams;
  RuxelState& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  Record r;
  r.kind = Kind::kChat;
  // Narrowing to 16 bits keeps the special targets, as kToAll is 0xFFFF and kToHost is 0xFFFE.
  r.to = static_cast<std::uint16_t>(to);
  r.textChars = static_cast<std::uint16_t>(chars);
  CopyWide(r.text, text, chars);
  // The host routes its own chat as sender 0. A client sends to the host whoever the target is,
  // leaving the target in the record.
  if (s.role == RuxelState::Role::kHost) {
    s.RouteChat(0, r, nullptr);
  } else if (s.role == RuxelState::Role::kClient) {
    r.from = static_cast<std::uint16_t>(s.myId);
    s.SendFrame(s.hostTcp, r);
  } else {
    return hollink::kErrNoConnection;
  }
  return hollink::kDone;
}

std::int32_t Ruxel::SendData(std::uint32_t to, const void* data, std::int32_t length, std::uint32_t flags,
                             void* reserved) {
  (void)flags;
  (void)reserved;
  // An empty message is allowed, and then the data pointer may be null.
  if (length < 0 || length > hollink::kMaxDataLength || (length > 0 && !data)) return hollink::kErrInvalidParams;
  RuxelState& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  const auto n = static_cast<std::size_t>(length);
  // The host sends one datagram to each matching player. A target that matches no active slot,
  // such as kToHost or its own id 0, sends nothing and still returns kDone. A client passes
  // everything to the host with the target inside.
  if (s.role == RuxelState::Role::kHost) {
    for (int k = 1; k < hollink::kMaxPlayers; ++k)
      if (s.slots[k].active && (to == hollink::kToAll || to == static_cast<std::uint32_t>(k)))
        s.SendDatagram(s.slots[k].udp, static_cast<std::uint16_t>(to), 0, data, n);
  } else if (s.role == RuxelState::Role::kClient) {
    s.SendDatagram(s.hostUdp, static_cast<std::uint16_t>(to), static_cast<std::uint16_t>(s.myId), data, n);
  } else {
    return hollink::kErrNoConnection;
  }
  return hollink::kDone;
}

std::int32_t Ruxel::GetPlayerInfo(stRuxelPlayer* players, std::int32_t count) {
  if (!players || count < 0) return hollink::kErrInvalidParams;
  std::lock_guard<std::mutex> lock(state_->mu);
  for (int i = 0; i < count; ++i) {
    players[i] = stRuxelPlayer{};
    // The entry is cleared first, so free slots and entries beyond the sixteenth read as not
    // taken.
    if (i >= hollink::kMaxPlayers || !state_->slots[i].active) continue;
    // The host is marked 3 and other players 1; either leaves some of the low four bits set.
    players[i].bState = static_cast<std::uint8_t>(i == 0 ? 3 : 1);
    players[i].bId = static_cast<std::uint8_t>(i);
    std::memcpy(players[i].szName, state_->slots[i].name, sizeof(players[i].szName));
  }
  return hollink::kDone;
}

std::int32_t Ruxel::GetSessionDesc(stRuxelSession* session) {
  if (!session) return hollink::kErrInvalidParams;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->role == RuxelState::Role::kNone) return hollink::kErrNoConnection;
  *session = state_->CurrentSession();
  return hollink::kDone;
}

std::int32_t Ruxel::SetSessionDesc(const stRuxelSession* session, std::uint32_t size) {
  if (!session || size != sizeof(stRuxelSession)) return hollink::kErrInvalidParams;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->role != RuxelState::Role::kHost) return hollink::kErrGeneric;
  // Only the user values and the name are taken over. The key, flags and player limit stay as
  // CreateSession set them, whatever the caller's copy says.
  std::memcpy(state_->session.adwUser, session->adwUser, sizeof(session->adwUser));
  CopyWide(state_->session.szName, session->szName, 63);
  Record r;
  r.kind = Kind::kSessionDesc;
  // Built after the change, so the players receive the new description.
  r.session = state_->CurrentSession();
  state_->BroadcastFrame(r, -1);
  return hollink::kDone;
}

std::int32_t Ruxel::EnableNewPlayers(bool enable) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Takes effect in any role, but CreateSession sets it back to true, so closing a session to
  // newcomers has to follow its creation.
  state_->acceptNew = enable;
  return hollink::kDone;
}

std::int32_t Ruxel::DumpPlayer(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only the host may remove a player, and it cannot remove itself, which would be id 0.
  if (state_->role != RuxelState::Role::kHost || id == 0 || id >= hollink::kMaxPlayers ||
      !state_->slots[id].active)
    return hollink::kErrInvalidParams;
  state_->RemoveSlot(static_cast<int>(id), true);
  return hollink::kDone;
}

std::int32_t Ruxel::ShutdownNetwork() {
  RuxelState& s = *state_;
  if (!s.started) return hollink::kErrGeneric;
  // Joined before mu is taken, for the worker needs mu to store what it found.
  if (s.enumWorker.joinable()) s.enumWorker.join();
  s.enumRunning = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // The session ends before Stop, while its sockets can still carry the goodbyes. Stop is then
    // called with mu released, so a thread waiting for mu can get it and finish.
    s.EndSession();
    s.found.clear();
  }
  s.Stop();
  s.started = false;
  // After another StartupNetwork the caller has to set up the connection again.
  s.connected = false;
  return hollink::kDone;
}
