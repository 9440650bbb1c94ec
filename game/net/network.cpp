// Services, sessions and players.
#include "game/net/network.h"

#include <cstring>

#include "platform/hollink/winsock.h"

namespace {

// The game's application identifier, the same on every machine.
const GUID kApplication = {0x2b7e4c19, 0x5d30, 0x4a8f, {0xb1, 0x62, 0x0e, 0x94, 0x7a, 0x3c, 0xd5, 0x28}};

// Service table by index; the modem sits at 1 and 3, IPX at 2.
const GUID* const kServiceTable[4] = {&NTSVC_INet, &NTSVC_MODEM, &NTSVC_IPX, &NTSVC_MODEM};

constexpr std::uint32_t kRequestSize = 48;
constexpr std::uint32_t kCreateFlags = hollink::kSessionKeepAlive;
constexpr std::uint32_t kCreateFlagsPassword = hollink::kSessionKeepAlive | hollink::kSessionPassword;
// Any routable address serves: a UDP connect only picks the outgoing interface, nothing is sent.
constexpr std::uint32_t kOutsideProbeAddress = 0xC6336401;  // 198.51.100.1
constexpr std::uint16_t kOutsideProbePort = 7;

int WideLength(const char16_t* text) {
  int n = 0;
  while (text && text[n]) ++n;
  return n;
}

// Copies `text` when it has at most `chars` characters; longer texts are ignored.
template <std::size_t N>
void SetText(char16_t (&field)[N], const char16_t* text) {
  // Null or an overlong text leaves the old one in place, while an empty string clears it.
  if (!text) return;
  const int n = WideLength(text);
  if (n > static_cast<int>(N) - 1) return;
  std::memcpy(field, text, sizeof(char16_t) * static_cast<std::size_t>(n));
  field[n] = 0;
}

// Copies at most N - 1 characters of `text` and terminates.
template <std::size_t N>
void CopyCut(char16_t (&field)[N], const char16_t* text) {
  std::size_t n = 0;
  for (; n + 1 < N && text[n]; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = 0;
}

bool Active(const stRuxelPlayer& p) { return (p.bState & 0x0F) != 0; }

}  // namespace

CGameNetwork::CGameNetwork() { ResetReadyToken(); }

CGameNetwork::~CGameNetwork() { Shutdown(); }

// Creates ruxel_, which the calls that reach the library test before using it. A second call
// without Shutdown between returns false and changes nothing. comInitialised_ records whether COM
// was started here, so that it is released just once.
bool CGameNetwork::Startup(NetMessageCallback callback, bool initialiseCom) {
  if (ruxel_) return false;
  if (initialiseCom) {
    CoInitialize(nullptr);
    comInitialised_ = true;
  }
  ruxel_ = hollink::NewRuxel();
  const std::int32_t r = ruxel_->StartupNetwork(callback ? callback : &CGameNetwork::NetMessageProc);
  // Success is the low bit of the answer. On failure the object returns to its unstarted state,
  // COM included, so Startup can be tried again.
  if (!(r & 1)) {
    delete ruxel_;
    ruxel_ = nullptr;
    if (comInitialised_) CoUninitialize();
    comInitialised_ = false;
    return false;
  }
  libraryStarted_ = true;
  ruxel_->EnumerateServices(&CGameNetwork::EnumServiceProc, this);
  return true;
}

bool CGameNetwork::Unsupported(void*, void*, void*, void*) { return false; }

// Expects a stRuxelService, such as FindService returns. The service, plus the host text and port
// where it lists an Internet address type, are packed into one binary address for SetupConnection.
// True means that address was built; it says nothing of how the connection went.
bool CGameNetwork::Connect(const void* service) {
  if (!ruxel_ || !service) return false;
  const auto* s = static_cast<const stRuxelService*>(service);
  // The length is in bytes and counts the terminator: 9 characters give 2 * 10 = 20. elements
  // keeps a pointer to this local, so it must outlive both CreateNetworkAddress calls.
  const stRuxelInetAddress inet = {hostAddress_, static_cast<std::uint32_t>(2 * (WideLength(hostAddress_) + 1)),
                                   port_};
  std::vector<stRuxelAddressElement> elements;
  elements.push_back({NTADDR_ServiceProvider, sizeof(stRuxelService), service});
  for (std::uint32_t i = 0; i < s->dwAddressTypes && i < 16 && s->pguidAddressTypes; ++i)
    if (s->pguidAddressTypes[i] == NTSVC_INet) elements.push_back({NTSVC_INet, sizeof(inet), &inet});
  const auto count = static_cast<std::int32_t>(elements.size());
  std::uint32_t size = 0;
  address_.clear();
  addressReady_ = false;
  // The first call passes no buffer and has to answer kBufferTooSmall with the size needed; the
  // second fills address_.
  if (ruxel_->CreateNetworkAddress(elements.data(), count, nullptr, &size) != hollink::kBufferTooSmall) return false;
  address_.resize(size);
  if (ruxel_->CreateNetworkAddress(elements.data(), count, address_.data(), &size) != hollink::kDone) {
    address_.clear();
    return false;
  }
  addressReady_ = true;
  ruxel_->SetupConnection(address_.data(), kApplication, this);
  return true;
}

// Stores the library's first answer without judging it; PollCreateSession has to be called to
// finish the job. The name, request and flags are members because a retry hands the same ones over
// again.
void CGameNetwork::CreateSession(std::int32_t maxPlayers, std::int32_t value, const char16_t* name,
                                 const std::uint32_t* userData) {
  if (!ruxel_) return;
  enumerating_.clear();
  ruxel_->EnumerateSessions(0, &CGameNetwork::EnumSessionProc, hollink::kEnumStop, this);
  createFlags_ = password_[0] ? kCreateFlagsPassword : kCreateFlags;
  CopyCut(sessionName_, name && name[0] ? name : u"Unnamed");
  request_ = stRuxelSessionRequest{};
  request_.dwSize = kRequestSize;
  request_.dwValue = static_cast<std::uint32_t>(value);
  request_.dwMaxPlayers = static_cast<std::uint32_t>(maxPlayers);
  request_.dwMaxPlayers2 = static_cast<std::uint32_t>(maxPlayers);
  request_.pszPassword = password_;
  if (userData) std::memcpy(request_.adwUser, userData, sizeof(request_.adwUser));
  std::uint32_t id = 0;
  createResult_ = ruxel_->CreateSession(&id, sessionName_, playerName_, &request_, createFlags_);
  myId_ = id;
  createPending_ = true;
  ClearPlayers();
}

// Gives 1 once when the session is up, 0 after a retry or when nothing is pending, and -1 on
// failure. A failure leaves createPending_ set, so later polls repeat the -1 until CreateSession
// is called again.
std::int32_t CGameNetwork::PollCreateSession() {
  if (!ruxel_) return -1;
  if (!createPending_) return 0;
  std::uint32_t id = myId_;
  if (createResult_ == hollink::kRetry) {
    // The retry's answer is kept and creation stays pending, so a later poll sees it.
    createResult_ = ruxel_->CreateSession(&id, sessionName_, playerName_, &request_, createFlags_);
    myId_ = id;
    return 0;
  }
  if (createResult_ != hollink::kDone) return -1;
  ruxel_->EnumerateSessions(0, &CGameNetwork::EnumSessionProc, hollink::kEnumStop, this);
  createPending_ = false;
  inSession_ = true;
  host_ = true;
  RefreshPlayers();
  joinedIndex_ = 0;
  // This description is what SetSessionData later edits and sends back whole.
  kept_ = stRuxelSession{};
  ruxel_->GetSessionDesc(&kept_);
  return 1;
}

// Meant to be called repeatedly: 0 means the search goes on, 1 that a new list is ready, -1 an
// error. Results gather in enumerating_ and replace shown_ in one swap, so a caller's indexes hold
// while a search runs.
std::int32_t CGameNetwork::EnumerateSessions() {
  if (!ruxel_) return -1;
  const std::int32_t r = ruxel_->EnumerateSessions(0, &CGameNetwork::EnumSessionProc, hollink::kEnumAsync, this);
  if (r == 1 || r == hollink::kPending || r == hollink::kStillPending) return 0;
  if (r != hollink::kDone) return -1;
  shown_.swap(enumerating_);
  enumerating_.clear();
  return 1;
}

std::int32_t CGameNetwork::GetSessionCount() { return static_cast<std::int32_t>(shown_.size()); }

std::int32_t CGameNetwork::AddSession(const void* session) {
  if (session && enumerating_.size() < net::kMaxSessions)
    enumerating_.push_back(*static_cast<const stRuxelSession*>(session));
  return static_cast<std::int32_t>(enumerating_.size());
}

// index refers to shown_, the last finished list. Gives kDone on success, -1 for a bad index, 1
// without joining when already in a session, and otherwise the library's answer. A failed join
// leaves myId_ and the player list alone.
std::int32_t CGameNetwork::JoinSession(std::int32_t index, std::int32_t value) {
  if (!ruxel_ || index < 0 || index >= GetSessionCount()) return -1;
  if (inSession_) return 1;
  enumerating_.clear();
  ruxel_->EnumerateSessions(0, &CGameNetwork::EnumSessionProc, hollink::kEnumStop, this);
  const stRuxelSession chosen = shown_[static_cast<std::size_t>(index)];
  stRuxelSessionRequest request = {};
  request.dwSize = kRequestSize;
  request.dwValue = static_cast<std::uint32_t>(value);
  request.dwMaxPlayers = chosen.dwMaxPlayers;
  request.dwMaxPlayers2 = chosen.dwMaxPlayers;
  request.adwReserved1[0] = chosen.dwFlags;
  request.adwReserved1[1] = chosen.dwSessionKey;
  request.pszPassword = password_;
  std::uint32_t id = 0;
  const std::int32_t r = ruxel_->JoinSession(&chosen, &id, playerName_, &request);
  if (r != hollink::kDone) return r;
  myId_ = id;
  ruxel_->EnumerateSessions(0, &CGameNetwork::EnumSessionProc, hollink::kEnumStop, this);
  ClearPlayers();
  RefreshPlayers();
  inSession_ = true;
  joinedIndex_ = index;
  host_ = false;
  return hollink::kDone;
}

// inSession_ blocks a second teardown, so Shutdown can call this after the session was closed.
void CGameNetwork::DestroySession() {
  if (!ruxel_ || !inSession_) return;
  ruxel_->DestroySession();
  inSession_ = false;
}

void CGameNetwork::SendChat(std::uint32_t to, const char16_t* text) {
  if (ruxel_) ruxel_->SendChat(to, text, 0, nullptr);
}

bool CGameNetwork::Send(std::uint32_t to, const void* data, std::int32_t length) {
  return ruxel_ && ruxel_->SendData(to, data, length, 0, nullptr) == hollink::kDone;
}

void CGameNetwork::ClearPlayers() {
  std::memset(players_, 0, sizeof(players_));
  activeCount_ = 0;
}

// Packs the active entries to the front in place, which works because n can't overtake the entry
// being read. Players in library entries 0, 2 and 5 move to 0, 1 and 2, so an index into players_
// is not a library slot.
std::int32_t CGameNetwork::RefreshPlayers() {
  if (!ruxel_) return 0;
  ClearPlayers();
  ruxel_->GetPlayerInfo(players_, net::kMaxPlayers);
  int n = 0;
  for (const stRuxelPlayer& p : players_)
    if (Active(p)) players_[n++] = p;
  for (int i = n; i < net::kMaxPlayers; ++i) players_[i] = stRuxelPlayer{};
  activeCount_ = n;
  return n;
}

// Reads the library's table afresh because players_ has lost its gaps. With entries 0 and 2 taken,
// bits 0 and 2 are clear and the other entries' bits are set. kMaxPlayers must not exceed 32, or
// the shift leaves the mask.
std::uint32_t CGameNetwork::GetFreeSlots() {
  if (!ruxel_) return 0;
  stRuxelPlayer fresh[net::kMaxPlayers] = {};
  ruxel_->GetPlayerInfo(fresh, net::kMaxPlayers);
  std::uint32_t mask = 0;
  for (int i = 0; i < net::kMaxPlayers; ++i)
    if (!Active(fresh[i])) mask |= 1u << i;
  return mask;
}

// The entry of the library's player table that holds `id`, read fresh; -1 when none does.
int CGameNetwork::SlotOf(std::uint32_t id) {
  if (!ruxel_) return -1;
  stRuxelPlayer fresh[net::kMaxPlayers] = {};
  ruxel_->GetPlayerInfo(fresh, net::kMaxPlayers);
  for (int i = 0; i < net::kMaxPlayers; ++i)
    if (Active(fresh[i]) && fresh[i].bId == id) return i;
  return -1;
}

std::uint32_t CGameNetwork::GetMyId() { return myId_; }

std::uint32_t CGameNetwork::GetPlayerId(std::int32_t i) {
  if (i < 0 || i >= activeCount_ || i >= net::kMaxPlayers) return 0;
  return players_[i].bId;
}

// Copies the structure but not the address-type array it points to, which must stay readable for
// FindService and Connect.
void CGameNetwork::AddService(const void* service) {
  if (service && serviceCount_ < net::kMaxServices)
    services_[serviceCount_++] = *static_cast<const stRuxelService*>(service);
}

bool CGameNetwork::IsHost() { return host_; }

// The pointer leads into players_, so a later RefreshPlayers or ClearPlayers changes what it
// shows.
const void* CGameNetwork::FindPlayer(std::uint32_t id) {
  for (int i = 0; i < activeCount_ && i < net::kMaxPlayers; ++i)
    if (players_[i].bId == id) return &players_[i].bId;
  return nullptr;
}

std::int32_t CGameNetwork::GetPlayerCount() { return activeCount_; }

// Hides the last entry of the list, whichever player that is, until RefreshPlayers counts again.
void CGameNetwork::DecrementPlayerCount() { --activeCount_; }

// index goes through kServiceTable, and the first stored service whose first address type matches
// wins. Further address types of a service aren't compared.
const void* CGameNetwork::FindService(std::int32_t index) {
  if (index < 0 || index >= 4) return nullptr;
  for (int i = 0; i < serviceCount_; ++i) {
    const stRuxelService& s = services_[i];
    if (s.dwAddressTypes > 0 && s.pguidAddressTypes && s.pguidAddressTypes[0] == *kServiceTable[index]) return &s;
  }
  return nullptr;
}

// Looks up the host name first and, if that gives no IPv4 address, asks which local address a UDP
// socket would use. The four bytes are in network order in a static buffer that the next call
// overwrites. Null means Winsock didn't start; four zeros mean neither way worked.
const std::uint8_t* CGameNetwork::GetLocalAddress() {
  static std::uint8_t address[4];
  WSADATA data;
  if (WSAStartup(MakeWinsockVersion(1, 1), &data) != 0) return nullptr;
  char name[128] = {};
  const hostent* found = gethostname(name, sizeof(name)) == 0 ? gethostbyname(name) : nullptr;
  if (found && found->h_addrtype == AF_INET && found->h_length == 4 && found->h_addr_list[0]) {
    std::memcpy(address, found->h_addr_list[0], 4);
  } else {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kOutsideProbeAddress);
    to.sin_port = htons(kOutsideProbePort);
    sockaddr_in own = {};
    socklen_t len = sizeof(own);
    // Clears what an earlier call left, so a failure below gives zeros and not a stale address.
    std::memset(address, 0, sizeof(address));
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&own), &len) == 0)
      std::memcpy(address, &own.sin_addr, 4);
    if (s != INVALID_SOCKET) closesocket(s);
  }
  WSACleanup();
  return address;
}

void CGameNetwork::SetHostAddress(const char16_t* text) { SetText(hostAddress_, text); }
void CGameNetwork::SetPassword(const char16_t* text) { SetText(password_, text); }
void CGameNetwork::SetPlayerName(const char16_t* text) { SetText(playerName_, text); }

// The order matters: the session closes while ruxel_ still exists, the library stops before its
// object is deleted, and COM is released last. A repeated call returns at once, so the destructor
// can follow an explicit Shutdown.
void CGameNetwork::Shutdown() {
  if (!ruxel_) return;
  DestroySession();
  ClearQueues();
  if (libraryStarted_) {
    ruxel_->ShutdownNetwork();
    delete ruxel_;
  }
  ruxel_ = nullptr;
  libraryStarted_ = false;
  shown_.clear();
  enumerating_.clear();
  serviceCount_ = 0;
  address_.clear();
  addressReady_ = false;
  if (comInitialised_) CoUninitialize();
  comInitialised_ = false;
  activeCount_ = 0;
  createPending_ = false;
  host_ = false;
}

void CGameNetwork::EnableNewPlayers(bool enable) {
  if (ruxel_) ruxel_->EnableNewPlayers(enable);
}

// Tries a start and a stop without COM. It belongs before the real Startup: with the library
// running, the trial start is refused and Shutdown then ends the live session.
void CGameNetwork::Probe() {
  available_ = true;
  if (!Startup(nullptr, false)) available_ = false;
  Shutdown();
}

bool CGameNetwork::IsAvailable() { return available_; }

void CGameNetwork::DumpPlayer(std::uint32_t id) {
  if (ruxel_) ruxel_->DumpPlayer(id);
}

// Replaces the user words in the kept description and sends the whole of it, so userData must hold
// as many words as adwUser. Without host_ set, as after JoinSession, the answer is -1.
std::int32_t CGameNetwork::SetSessionData(const std::uint32_t* userData) {
  if (!ruxel_ || !host_ || !userData) return -1;
  std::memcpy(kept_.adwUser, userData, sizeof(kept_.adwUser));
  return ruxel_->SetSessionDesc(&kept_, sizeof(kept_));
}

std::int32_t CGameNetwork::EnumServiceProc(const stRuxelService* service, std::int32_t, void* manager) {
  static_cast<CGameNetwork*>(manager)->AddService(service);
  return 1;
}

// The library gets AddSession's running count back, where EnumServiceProc answers a fixed 1.
std::int32_t CGameNetwork::EnumSessionProc(const stRuxelSession* session, void* manager) {
  return static_cast<CGameNetwork*>(manager)->AddSession(session);
}
