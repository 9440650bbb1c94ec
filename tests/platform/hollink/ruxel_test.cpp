// The library over real loopback sockets: sessions, players, data, chat, refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hollink/hollink.h"
#include "platform/hollink/sockets.h"
#include "platform/hollink/wire.h"
#include "tests/fixtures/loopback.h"

namespace {

struct Message {
  std::uint32_t sender;
  std::int32_t type;
  std::string bytes;
};

// Collect appends while the test body polls, so every access to messages takes mu. At hands out a
// copy, not a reference that a later push_back could leave dangling, and throws past the end, so
// the tests wait on Count first.
struct Inbox {
  std::mutex mu;
  std::vector<Message> messages;
  std::size_t Count() {
    std::lock_guard<std::mutex> l(mu);
    return messages.size();
  }
  Message At(std::size_t i) {
    std::lock_guard<std::mutex> l(mu);
    return messages.at(i);
  }
};

// ctx is the Inbox that Peer::Start passed to SetupConnection. The payload is copied with its
// explicit length, so zero bytes inside it survive: chat "hi" arrives as the four UTF-16 bytes h,
// 0, i, 0.
std::int32_t Collect(std::uint32_t sender, const void* data, std::int32_t length, std::int32_t type, void* ctx) {
  auto* inbox = static_cast<Inbox*>(ctx);
  std::lock_guard<std::mutex> l(inbox->mu);
  inbox->messages.push_back({sender, type, std::string(static_cast<const char*>(data), length)});
  return 0;
}

using fixtures::WaitFor;

stRuxelSessionRequest Request(std::uint32_t maxPlayers, const char16_t* password) {
  stRuxelSessionRequest r = {};
  r.dwSize = 48;
  r.dwMaxPlayers = r.dwMaxPlayers2 = maxPlayers;
  r.pszPassword = password;
  return r;
}

// One participant with its own library instance and inbox; Start must run before Host or Join.
// inbox is declared before lib so that it is destroyed after it, which keeps the context pointer
// given to the library valid while lib shuts down.
class Peer {
 public:
  Inbox inbox;
  Ruxel lib;

  void Start(std::uint16_t port) {
    ASSERT_EQ(lib.StartupNetwork(&Collect) & 1, 1);
    const stRuxelInetAddress inet = {u"127.0.0.1", 20, port};
    const stRuxelAddressElement e = {NTSVC_INet, sizeof(inet), &inet};
    std::uint32_t size = 0;
    ASSERT_EQ(lib.CreateNetworkAddress(&e, 1, nullptr, &size), hollink::kBufferTooSmall);
    std::vector<std::uint8_t> buf(size);
    ASSERT_EQ(lib.CreateNetworkAddress(&e, 1, buf.data(), &size), hollink::kDone);
    ASSERT_EQ(lib.SetupConnection(buf.data(), GUID{}, &inbox), hollink::kDone);
  }

  void Host(std::uint32_t maxPlayers, const char16_t* password = u"") {
    const stRuxelSessionRequest r = Request(maxPlayers, password);
    std::uint32_t id = 99;
    std::int32_t result = hollink::kRetry;
    ASSERT_TRUE(WaitFor([&] {
      result = lib.CreateSession(&id, u"Race", u"Host", &r, hollink::kSessionKeepAlive);
      return result != hollink::kRetry;
    }));
    ASSERT_EQ(result, hollink::kDone);
    EXPECT_EQ(id, 0u);
  }

  // The callback is a plain function pointer, so the lambda cannot capture and hands the session
  // out through a static. That is cleared on each call and returned by copy, so a later Find
  // cannot change an earlier result. The checks are EXPECT because ASSERT needs a function
  // returning void.
  stRuxelSession Find() {
    static stRuxelSession found;
    found = stRuxelSession{};
    auto proc = [](const stRuxelSession* s, void*) -> std::int32_t {
      found = *s;
      return 1;
    };
    EXPECT_EQ(lib.EnumerateSessions(0, proc, hollink::kEnumAsync, nullptr), hollink::kPending);
    std::int32_t r = 0;
    EXPECT_TRUE(WaitFor([&] { return (r = lib.EnumerateSessions(0, proc, hollink::kEnumAsync, nullptr)) == 2; }));
    return found;
  }

  std::int32_t Join(const char16_t* name, const char16_t* password, std::uint32_t* id) {
    const stRuxelSession s = Find();
    const stRuxelSessionRequest r = Request(s.dwMaxPlayers, password);
    return lib.JoinSession(&s, id, name, &r);
  }

  // Counts the slots whose low four state bits are not all zero, so a state of 0x10 would not
  // count. The host occupies a slot too: a host with two clients gives 3.
  int ActivePlayers() {
    stRuxelPlayer p[16];
    lib.GetPlayerInfo(p, 16);
    int n = 0;
    for (const auto& e : p) n += (e.bState & 0x0F) ? 1 : 0;
    return n;
  }
};

class HollinkLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = fixtures::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
  }
  std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(HollinkLoopback, SessionsCarryDataAndChatWithTheSessionsSenderIds) {
  Peer host, a, b;
  host.Start(port_);
  host.Host(4);
  a.Start(port_);
  b.Start(port_);
  const stRuxelSession s = a.Find();
  EXPECT_EQ(std::u16string(s.szName), u"Race");
  EXPECT_EQ(s.dwMaxPlayers, 4u);
  std::uint32_t idA = 0, idB = 0;
  ASSERT_EQ(a.Join(u"Anna", u"", &idA), hollink::kDone);
  ASSERT_EQ(b.Join(u"Bert", u"", &idB), hollink::kDone);
  EXPECT_EQ(idA, 1u);
  EXPECT_EQ(idB, 2u);
  // That b's join is done does not mean a has heard of it, so both rosters must reach three before
  // a's is read.
  ASSERT_TRUE(WaitFor([&] { return a.ActivePlayers() == 3 && host.ActivePlayers() == 3; }));
  stRuxelPlayer p[16];
  a.lib.GetPlayerInfo(p, 16);
  EXPECT_EQ(p[0].bId, 0);
  EXPECT_EQ(p[2].bId, 2);
  EXPECT_EQ(std::u16string(p[2].szName, 4), u"Bert");

  // The host gets both of a's messages; b gets the broadcast and the one addressed to id 2. That
  // makes two in each of their inboxes and none in a's.
  ASSERT_EQ(a.lib.SendData(hollink::kToHost, "to host", 7, 0, nullptr), hollink::kDone);
  ASSERT_EQ(a.lib.SendData(hollink::kToAll, "to all", 6, 0, nullptr), hollink::kDone);
  ASSERT_EQ(host.lib.SendData(2, "from host", 9, 0, nullptr), hollink::kDone);
  ASSERT_TRUE(WaitFor([&] { return host.inbox.Count() == 2 && b.inbox.Count() == 2; }));
  EXPECT_EQ(host.inbox.At(0).bytes, "to host");
  EXPECT_EQ(host.inbox.At(0).sender, 1u);
  EXPECT_EQ(host.inbox.At(0).type, hollink::kMessageData);
  EXPECT_EQ(host.inbox.At(1).bytes, "to all");
  // b hears a's broadcast relayed with a's id, and the host's own message with 0.
  bool sawA = false, sawHost = false;
  // These two messages come from different senders, so either order is accepted, while the host's
  // two come from one sender and are checked by index.
  for (std::size_t i = 0; i < 2; ++i) {
    const Message m = b.inbox.At(i);
    sawA |= m.bytes == "to all" && m.sender == 1;
    sawHost |= m.bytes == "from host" && m.sender == 0;
  }
  EXPECT_TRUE(sawA && sawHost);
  EXPECT_EQ(a.inbox.Count(), 0u);  // nothing comes back to its sender

  ASSERT_EQ(b.lib.SendChat(hollink::kToAll, u"hi", 0, nullptr), hollink::kDone);
  ASSERT_TRUE(WaitFor([&] { return host.inbox.Count() == 3 && a.inbox.Count() == 1; }));
  EXPECT_EQ(host.inbox.At(2).type, hollink::kMessageChat);
  EXPECT_EQ(host.inbox.At(2).sender, 2u);
  EXPECT_EQ(a.inbox.At(0).bytes, std::string("h\0i\0", 4));
  EXPECT_EQ(a.inbox.At(0).sender, 2u);

  // The literal is only two bytes long, so the length must be refused before any data is read.
  EXPECT_EQ(a.lib.SendData(hollink::kToHost, "x", hollink::kMaxDataLength + 1, 0, nullptr),
            hollink::kErrInvalidParams);

  host.lib.DestroySession();
  stRuxelSession left;
  EXPECT_TRUE(WaitFor([&] { return a.lib.GetSessionDesc(&left) == hollink::kErrNoConnection; }));
}

TEST_F(HollinkLoopback, RefusesWrongPasswordsFullSessionsAndClosedOnes) {
  Peer host, a, b;
  host.Start(port_);
  host.Host(2, u"secret");
  a.Start(port_);
  b.Start(port_);
  std::uint32_t id = 77;
  // Both streams are captured around the refused joins. The search is for the five letters that
  // the right and the wrong password share, so printing either one would be found.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(a.Join(u"Anna", u"secreT", &id), hollink::kErrBadPassword);
  EXPECT_EQ(a.Join(u"Anna", u"", &id), hollink::kErrBadPassword);
  const std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.find("secre"), std::string::npos);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(host.ActivePlayers(), 1);
  ASSERT_EQ(a.Join(u"Anna", u"secret", &id), hollink::kDone);
  EXPECT_EQ(b.Join(u"Bert", u"secret", &id), hollink::kErrSessionFull);
  host.lib.DumpPlayer(1);
  // Slot 1 has to be free before joining is closed, or the last refusal could come from a full
  // session instead of kErrClosed.
  ASSERT_TRUE(WaitFor([&] { return host.ActivePlayers() == 1 && a.ActivePlayers() == 0; }));
  host.lib.EnableNewPlayers(false);
  EXPECT_EQ(b.Join(u"Bert", u"secret", &id), hollink::kErrClosed);
}

TEST_F(HollinkLoopback, DatagramsFromStrangersAreDroppedAndSenderFieldsIgnored) {
  Peer host;
  host.Start(port_);
  host.Host(4);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  in_addr loop = {htonl(INADDR_LOOPBACK)};
  int udp = hollink::net::BindUdp(loop, 0);
  int stranger = hollink::net::BindUdp(loop, 0);
  ASSERT_GE(udp, 0);
  ASSERT_GE(stranger, 0);
  const std::uint8_t forged[] = {'D', 0xFE, 0xFF, 7, 0, 'z'};

  // Join by hand from this socket's port, then send a datagram claiming to be player 7.
  int tcp = hollink::net::ConnectTcp(to, 2000);
  ASSERT_GE(tcp, 0);
  stRuxelSession s;
  ASSERT_EQ(host.lib.GetSessionDesc(&s), hollink::kDone);
  hollink::wire::Record join;
  join.kind = hollink::wire::Kind::kJoinRequest;
  // The request carries the key from the host's own session description and names the port of udp,
  // which ties that socket's datagrams to this TCP connection.
  join.sessionKey = s.dwSessionKey;
  join.datagramPort = hollink::net::LocalPort(udp);
  std::vector<std::uint8_t> bytes;
  hollink::wire::EncodeFrame(join, &bytes);
  ASSERT_TRUE(hollink::net::SendAll(tcp, bytes));
  ASSERT_TRUE(WaitFor([&] { return host.ActivePlayers() == 2; }));
  // A second player claiming the same datagram port is refused.
  int thief = hollink::net::ConnectTcp(to, 2000);
  ASSERT_TRUE(hollink::net::SendAll(thief, bytes));
  std::vector<std::uint8_t> in;
  hollink::wire::Record answer;
  std::size_t used = 0;
  ASSERT_TRUE(WaitFor([&] {
    hollink::net::ReadSome(thief, &in, 10);
    return hollink::wire::DecodeFrame(in.data(), in.size(), &used, &answer) == hollink::wire::Decoded::kOk;
  }));
  EXPECT_EQ(answer.kind, hollink::wire::Kind::kJoinRefuse);
  EXPECT_EQ(answer.code, static_cast<std::uint32_t>(hollink::kErrInvalidParams));
  hollink::net::Close(&thief);
  // Both sockets send the same bytes, the stranger first, so only the source port tells them
  // apart. The recorded sender is 1, not the 7 written in the datagram. The pause gives a late
  // second copy time to show up.
  sendto(stranger, forged, sizeof(forged), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  sendto(udp, forged, sizeof(forged), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitFor([&] { return host.inbox.Count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(host.inbox.Count(), 1u);  // the stranger's copy never arrived
  EXPECT_EQ(host.inbox.At(0).sender, 1u);
  EXPECT_EQ(host.inbox.At(0).bytes, "z");

  // A malformed frame ends that player's connection.
  const std::vector<std::uint8_t> bad = {3, 0, 42, 0, 0};
  hollink::net::SendAll(tcp, bad);
  EXPECT_TRUE(WaitFor([&] { return host.ActivePlayers() == 1; }));
  hollink::net::Close(&tcp);
  hollink::net::Close(&udp);
  hollink::net::Close(&stranger);
}

TEST(HollinkAddress, SmallBufferAsksForTheSizeAndTheAddressNamesHostAndPort) {
  Ruxel lib;
  Inbox inbox;
  ASSERT_EQ(lib.StartupNetwork(&Collect) & 1, 1);
  EXPECT_EQ(lib.StartupNetwork(&Collect) & 1, 0);
  const stRuxelInetAddress inet = {u"127.0.0.1", 20, 4321};
  const stRuxelAddressElement e = {NTSVC_INet, sizeof(inet), &inet};
  std::uint32_t size = 3;
  std::uint8_t small[3];
  ASSERT_EQ(lib.CreateNetworkAddress(&e, 1, small, &size), hollink::kBufferTooSmall);
  // Bytes 0 to 27 come before the port, the next 4 hold the port and the character count, and 18
  // are nine UTF-16 characters: 50 in all. 4321 is 0x10E1, stored low byte first.
  EXPECT_EQ(size, 8u + 20u + 4u + 18u);
  std::vector<std::uint8_t> buf(size);
  ASSERT_EQ(lib.CreateNetworkAddress(&e, 1, buf.data(), &size), hollink::kDone);
  EXPECT_EQ(buf[28], 0xE1);  // port 4321, then 9 characters
  EXPECT_EQ(buf[29], 0x10);
  EXPECT_EQ(buf[30], 9);
  EXPECT_EQ(lib.SetupConnection(buf.data(), GUID{}, &inbox), hollink::kDone);
  // SetupConnection is passed no buffer length, so the size written in the address itself is what
  // it has to check.
  buf[0] = 0xFF;  // total size beyond any address
  buf[1] = 0xFF;
  EXPECT_EQ(lib.SetupConnection(buf.data(), GUID{}, &inbox), hollink::kErrInvalidParams);
  EXPECT_EQ(lib.ShutdownNetwork(), hollink::kDone);
}

TEST_F(HollinkLoopback, KnobsLoseAndDelayOutgoingDataButNeverTheReadyToken) {
  Peer host, a;
  host.Start(port_);
  host.Host(2);
  // Set only while a starts, after the host already has, so the knobs reach a alone. They are
  // unset straight away because the environment belongs to the whole process and later peers would
  // pick them up.
  setenv("HOLLINK_LOSS", "1", 1);
  setenv("HOLLINK_DELAY_MS", "120", 1);
  a.Start(port_);
  unsetenv("HOLLINK_LOSS");
  unsetenv("HOLLINK_DELAY_MS");
  std::uint32_t id = 0;
  ASSERT_EQ(a.Join(u"Anna", u"", &id), hollink::kDone);
  // Ten digits and the closing zero make the 11 bytes that are exempt from loss. A loss of 1 drops
  // all ten inputs, yet the token still waits out the delay.
  const char token[11] = "0000000003";
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) a.lib.SendData(hollink::kToHost, "input", 5, 0, nullptr);
  a.lib.SendData(hollink::kToHost, token, 11, 0, nullptr);
  ASSERT_TRUE(WaitFor([&] { return host.inbox.Count() == 1; }));
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(took, std::chrono::milliseconds(120));
  EXPECT_EQ(host.inbox.At(0).bytes, std::string(token, 11));
  // Longer than the 120 ms delay, so an input that was merely held back would have arrived by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(host.inbox.Count(), 1u);  // every other message was lost
  // The host's own data is untouched by the client's knobs.
  host.lib.SendData(hollink::kToAll, "x", 1, 0, nullptr);
  // The limit of 100 lies below the client's delay of 120, so a delayed message would come too
  // late to pass.
  EXPECT_TRUE(WaitFor([&] { return a.inbox.Count() == 1; }, 100));
}
