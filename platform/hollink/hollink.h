#pragma once
// The session library's object `Ruxel`: network services, connection addresses, sessions,
// players, data and chat messages. Only the Internet service exists: the host listens on a TCP
// port for sessions, players and chat, and takes data as UDP datagrams on the same port number,
// one message each and losable. Player ids are slots 0 to 15, the host 0. The message callback
// runs on a thread of the library.
#include <cstdint>
#include <functional>

#include "platform/win32/com.h"

// Service and address-type identifiers the library exports.
extern const GUID NTSVC_INet;
extern const GUID NTSVC_IPX;
extern const GUID NTSVC_MODEM;
// Address element that names the service provider; its data is the service record.
extern const GUID NTADDR_ServiceProvider;

namespace hollink {

// Results of the calls (bit 0 of StartupNetwork's answer tells success).
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kRetry = 1;          // creation: still under way, call again
constexpr std::int32_t kDone = 2;           // success, or an enumeration that has completed
constexpr std::int32_t kBufferTooSmall = 16;
constexpr std::int32_t kPending = 0x10000;  // enumeration started
constexpr std::int32_t kStillPending = 0x20000;
// Failures are even, so bit 0 never reads as success.
constexpr std::int32_t kErrGeneric = 0x1000;
constexpr std::int32_t kErrNoConnection = 0x1002;  // no address set up, or the host cannot be reached
constexpr std::int32_t kErrBadPassword = 0x1004;
constexpr std::int32_t kErrSessionFull = 0x1006;
constexpr std::int32_t kErrClosed = 0x1008;        // new players are not taken
constexpr std::int32_t kErrAddressInUse = 0x100A;
constexpr std::int32_t kErrInvalidParams = 0x100C;
constexpr std::int32_t kErrBusy = 0x100E;          // already started, or already in a session

// Enumeration flags.
constexpr std::uint32_t kEnumAsync = 2;  // start or continue looking for sessions
constexpr std::uint32_t kEnumStop = 4;   // stop looking; answers kDone at once
// Creation flags.
constexpr std::uint32_t kSessionKeepAlive = 8;
constexpr std::uint32_t kSessionPassword = 0x200;

// Message types of the message callback.
constexpr std::int32_t kMessageData = 4;
constexpr std::int32_t kMessageChat = 6;

constexpr std::uint32_t kToAll = 0xFFFF;
constexpr std::uint32_t kToHost = 0xFFFE;
constexpr int kMaxPlayers = 16;
constexpr std::int32_t kMaxDataLength = 1200;  // one datagram's message
constexpr std::int32_t kMaxChatChars = 255;
constexpr std::uint16_t kDefaultPort = 6789;

}  // namespace hollink

// A service as enumerated: the provider's identifier, the number of its address types and the
// address types' identifiers.
struct stRuxelService {
  GUID guidProvider;
  std::uint32_t dwAddressTypes;
  std::uint32_t dwFlags;
  std::uint32_t adwReserved[3];
  const GUID* pguidAddressTypes;
};

// One element of a connection address.
struct stRuxelAddressElement {
  GUID guidType;
  std::uint32_t dwSize;
  const void* pData;
};

// Data of an NTSVC_INet element: the host name or address text (empty: host here) and the port.
struct stRuxelInetAddress {
  const char16_t* pszHost;
  std::uint32_t dwHostBytes;  // with the terminating zero, two bytes a character
  std::uint16_t wPort;
};

// What a caller gives to create or join a session.
struct stRuxelSessionRequest {
  std::uint32_t dwSize;  // 48
  std::uint32_t dwValue;
  std::uint32_t adwReserved1[2];
  std::uint32_t dwMaxPlayers;
  std::uint32_t dwMaxPlayers2;
  std::uint32_t dwReserved2;
  const char16_t* pszPassword;  // null or empty: none
  std::uint32_t adwUser[4];
};

// A session as the library describes it (164 bytes).
struct stRuxelSession {
  std::uint32_t dwSize;  // 164
  std::uint32_t dwFlags;
  std::uint32_t dwSessionKey;
  std::uint32_t dwMaxPlayers;
  std::uint32_t dwCurrentPlayers;
  std::uint32_t adwUser[4];
  char16_t szName[64];
};
static_assert(sizeof(stRuxelSession) == 164, "session description");

// A player entry (42 bytes): state (low four bits set while the slot is taken), the id at byte 5,
// the name without a guaranteed terminator.
struct stRuxelPlayer {
  std::uint8_t bState;
  std::uint8_t abReserved[4];
  std::uint8_t bId;
  std::uint8_t abReserved2[4];
  char16_t szName[16];
};
static_assert(sizeof(stRuxelPlayer) == 42, "player entry");

// (sender id, data, length, type, context) -> ignored.
using RuxelMessageProc = std::int32_t (*)(std::uint32_t sender, const void* data, std::int32_t length,
                                          std::int32_t type, void* context);
// (service, its index, context) -> ignored.
using RuxelServiceProc = std::int32_t (*)(const stRuxelService* service, std::int32_t index, void* context);
// (session, context) -> ignored.
using RuxelSessionProc = std::int32_t (*)(const stRuxelSession* session, void* context);

class RuxelState;

class Ruxel {
 public:
  Ruxel();
  virtual ~Ruxel();
  Ruxel(const Ruxel&) = delete;
  Ruxel& operator=(const Ruxel&) = delete;

  virtual std::int32_t StartupNetwork(RuxelMessageProc proc);
  virtual std::int32_t EnumerateServices(RuxelServiceProc proc, void* context);
  // Packs `count` elements into `buffer` of *size bytes; kBufferTooSmall with the size needed.
  virtual std::int32_t CreateNetworkAddress(const stRuxelAddressElement* elements, std::int32_t count,
                                            void* buffer, std::uint32_t* size);
  // Takes the address built above; `context` is handed to the message callback.
  virtual std::int32_t SetupConnection(const void* address, const GUID& application, void* context);
  virtual std::int32_t EnumerateSessions(std::uint32_t timeout, RuxelSessionProc proc, std::uint32_t flags,
                                         void* context);
  virtual std::int32_t CreateSession(std::uint32_t* localId, const char16_t* name, const char16_t* playerName,
                                     const stRuxelSessionRequest* request, std::uint32_t flags);
  virtual std::int32_t JoinSession(const stRuxelSession* session, std::uint32_t* localId,
                                   const char16_t* playerName, const stRuxelSessionRequest* request);
  virtual std::int32_t DestroySession();
  virtual std::int32_t SendChat(std::uint32_t to, const char16_t* text, std::uint32_t flags, void* reserved);
  virtual std::int32_t SendData(std::uint32_t to, const void* data, std::int32_t length, std::uint32_t flags,
                                void* reserved);
  // Fills up to `count` entries, entry i for slot i.
  virtual std::int32_t GetPlayerInfo(stRuxelPlayer* players, std::int32_t count);
  virtual std::int32_t GetSessionDesc(stRuxelSession* session);
  virtual std::int32_t SetSessionDesc(const stRuxelSession* session, std::uint32_t size);
  virtual std::int32_t EnableNewPlayers(bool enable);
  virtual std::int32_t DumpPlayer(std::uint32_t id);
  virtual std::int32_t ShutdownNetwork();

 private:
  RuxelState* state_;
};

namespace hollink {

// Makes the library objects the game creates; tests put a scripted object in their place.
Ruxel* NewRuxel();
void SetRuxelFactoryForTests(std::function<Ruxel*()> factory);  // empty: the real library

}  // namespace hollink
