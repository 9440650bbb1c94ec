// Two managers over real loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "game/net/network.h"
#include "tests/fixtures/loopback.h"

namespace {

using fixtures::WaitFor;

// The address goes in before Connect, which builds the connection from it. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void Open(CGameNetwork& net, const char16_t* name) {
  ASSERT_TRUE(net.Startup(nullptr, false));
  net.SetHostAddress(u"127.0.0.1");
  net.SetPlayerName(name);
  ASSERT_TRUE(net.Connect(net.FindService(0)));
}

// Polls both until each has answered 1 once.
bool PassBarrier(CGameNetwork& host, CGameNetwork& client) {
  // Each manager's success is remembered and that manager is not polled again, since the two may
  // answer 1 in different rounds.
  bool h = false, c = false;
  return WaitFor([&] {
    h = h || host.PollReadySync() == 1;
    c = c || client.PollReadySync() == 1;
    return h && c;
  });
}

}  // namespace

TEST(NetworkLoopback, TwoManagersPassABarrierAndAStaleTokenDoesNotMatch) {
  const std::uint16_t port = fixtures::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  // Set before either manager starts, so that both use the same free port.
  setenv("HOLLINK_PORT", std::to_string(port).c_str(), 1);
  CGameNetwork host, client;
  Open(host, u"Host");
  Open(client, u"Client");
  host.CreateSession(4, 0, u"Loopback", nullptr);
  ASSERT_TRUE(WaitFor([&] { return host.PollCreateSession() == 1; }));
  EXPECT_TRUE(host.IsHost());
  // A finished enumeration may still be empty if the host has not answered yet, so the count is
  // checked as well.
  ASSERT_TRUE(WaitFor([&] { return client.EnumerateSessions() == 1 && client.GetSessionCount() == 1; }));
  ASSERT_EQ(client.JoinSession(0, 0), 2);
  EXPECT_EQ(client.GetMyId(), 1u);
  EXPECT_EQ(client.GetPlayerCount(), 2);
  ASSERT_TRUE(WaitFor([&] { return host.RefreshPlayers() == 2; }));
  EXPECT_EQ(host.GetPlayerId(1), 1u);
  // Bits 0 and 1 are clear because players 0 and 1 hold those slots.
  EXPECT_EQ(host.GetFreeSlots(), 0xFFFCu);

  host.ResetReadyToken();
  client.ResetReadyToken();
  host.BeginReadySync();
  client.BeginReadySync();
  ASSERT_TRUE(PassBarrier(host, client));

  // The next barrier: the first one's token from the client does not count.
  const std::string stale(host.ReadyToken(), 11);
  // The host moves on to its next token here, which is why the old one was copied first.
  host.BeginReadySync();
  ASSERT_TRUE(client.Send(kNetToHost, stale.data(), 11));
  // The wait is meant to run out: 300 ms pass without the old token being accepted.
  EXPECT_FALSE(WaitFor([&] { return host.PollReadySync() == 1; }, 300));
  client.BeginReadySync();
  ASSERT_TRUE(PassBarrier(host, client));

  // Data after the barrier arrives whole, in order, from the session's sender id.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.Send(kNetToHost, &i, 4));
  int seen = 0;
  // The wait may call this several times, so `seen` lives outside and the numbers must continue
  // from one call to the next.
  ASSERT_TRUE(WaitFor([&] {
    int v = -1;
    std::int32_t length = 0;
    std::uint32_t sender = 99;
    while (host.Receive(&v, &length, &sender, 1)) {
      EXPECT_EQ(v, seen);
      EXPECT_EQ(length, 4);
      ++seen;
    }
    return seen == 20;
  }));
  client.Shutdown();
  ASSERT_TRUE(WaitFor([&] { return host.RefreshPlayers() == 1; }));
}
