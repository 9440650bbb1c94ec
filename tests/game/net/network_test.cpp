// Services, sessions and players on a scripted library.
#include <cstring>
#include <string>

#include "tests/game/net/scripted_fixture.h"

namespace {

std::u16string Repeat(char16_t c, int n) { return std::u16string(static_cast<std::size_t>(n), c); }

}  // namespace

TEST_F(ScriptedNetwork, StartupListsTheServicesOnce) {
  EXPECT_FALSE(net.Startup(nullptr, false));  // a library object exists
  ASSERT_NE(net.FindService(0), nullptr);     // Internet at 0
  EXPECT_EQ(net.FindService(1), nullptr);     // modem at 1 and 3, IPX at 2: absent
  EXPECT_EQ(net.FindService(2), nullptr);
  EXPECT_EQ(net.FindService(3), nullptr);
  EXPECT_EQ(net.FindService(4), nullptr);
  EXPECT_EQ(net.FindService(-1), nullptr);
  EXPECT_FALSE(net.Unsupported(nullptr, nullptr, nullptr, nullptr));
}

TEST(NetworkStartup, AFailedStartDeletesTheLibraryAndProbeTellsAvailability) {
  bool deleted = false;
  // The manager takes over the library object that the factory makes. `deleted` lets the test see
  // that a failed start does not leak it.
  hollink::SetRuxelFactoryForTests([&] {
    auto* lib = new ScriptedRuxel;
    lib->startAnswer = hollink::kErrGeneric;
    lib->deleted = &deleted;
    return lib;
  });
  CGameNetwork net;
  EXPECT_FALSE(net.Startup(nullptr, false));
  EXPECT_TRUE(deleted);
  // Without a library every call has to answer with its error value.
  EXPECT_EQ(net.EnumerateSessions(), -1);
  EXPECT_EQ(net.JoinSession(0, 0), -1);
  EXPECT_EQ(net.PollCreateSession(), -1);
  EXPECT_FALSE(net.Send(kNetToAll, "x", 1));
  net.Probe();
  EXPECT_FALSE(net.IsAvailable());
  hollink::SetRuxelFactoryForTests([] { return new ScriptedRuxel; });
  // Probe starts the library only to learn whether that works, keeps the answer for IsAvailable
  // and shuts down again.
  net.Probe();
  EXPECT_TRUE(net.IsAvailable());
  EXPECT_EQ(net.EnumerateSessions(), -1);  // the probe shut down again
  // Takes the scripted factory away again, so that it does not reach later tests.
  hollink::SetRuxelFactoryForTests(nullptr);
}

TEST_F(ScriptedNetwork, ConnectAsksTheSizeThenBuildsTheAddress) {
  struct Case {
    std::vector<std::int32_t> answers;
    bool connected;
  };
  // Only one sequence succeeds: the library first says that the buffer is too small, which gives
  // the size, and then fills the buffer. Being done at once counts as a failure too.
  const Case cases[] = {
      {{hollink::kBufferTooSmall, hollink::kDone}, true},
      {{hollink::kDone}, false},  // the first answer must ask for a buffer
      {{hollink::kBufferTooSmall, hollink::kBufferTooSmall}, false},
      {{hollink::kBufferTooSmall, hollink::kErrGeneric}, false},
      {{hollink::kErrGeneric}, false},
  };
  net.SetHostAddress(u"127.0.0.1");
  for (const Case& c : cases) {
    // Cleared for each case, so that the count below covers this Connect alone.
    lib->calls.clear();
    lib->addressAnswers = c.answers;
    EXPECT_EQ(net.Connect(net.FindService(0)), c.connected);
    EXPECT_EQ(lib->Count("SetupConnection"), c.connected ? 1 : 0);
  }
  ASSERT_EQ(lib->elements.size(), 2u);
  EXPECT_EQ(lib->elements[0].guidType, NTADDR_ServiceProvider);
  EXPECT_EQ(lib->elements[0].pData, net.FindService(0));
  EXPECT_EQ(lib->elements[1].guidType, NTSVC_INet);
  EXPECT_EQ(lib->host.dwHostBytes, 20u);  // nine characters and the terminator, two bytes each
  EXPECT_EQ(lib->host.wPort, 6789);
}

TEST_F(ScriptedNetwork, CreationFlagsFollowThePassword) {
  net.CreateSession(8, 3, nullptr, nullptr);
  // The flags are 8 without a password. With one they become 520, which is 8 plus 512.
  EXPECT_EQ(lib->lastCreateFlags, 8u);
  // A null name is replaced by a default, and null user values are accepted.
  EXPECT_EQ(lib->lastName, u"Unnamed");
  EXPECT_EQ(lib->lastRequest.dwSize, 48u);
  EXPECT_EQ(lib->lastRequest.dwMaxPlayers, 8u);
  EXPECT_EQ(lib->lastRequest.dwMaxPlayers2, 8u);
  net.SetPassword(u"pw");
  const std::uint32_t user[4] = {1, 2, 3, 4};
  net.CreateSession(8, 3, u"Mine", user);
  EXPECT_EQ(lib->lastCreateFlags, 520u);
  EXPECT_EQ(lib->lastName, u"Mine");
  EXPECT_EQ(std::u16string(lib->lastRequest.pszPassword), u"pw");
  EXPECT_EQ(lib->lastRequest.adwUser[3], 4u);
}

TEST_F(ScriptedNetwork, PollCreateSessionRetriesUntilCreated) {
  // The first answer goes to CreateSession itself and the other two to the first two polls. The
  // third poll only reports the success, so the library is asked three times in all.
  lib->createAnswers = {hollink::kRetry, hollink::kRetry, hollink::kDone};
  lib->SetActive({0});
  EXPECT_EQ(net.PollCreateSession(), 0);  // nothing pending
  net.CreateSession(4, 0, u"Race", nullptr);
  EXPECT_EQ(net.PollCreateSession(), 0);  // 1: asked again
  EXPECT_EQ(net.PollCreateSession(), 0);  // 1 again
  EXPECT_FALSE(net.IsHost());
  EXPECT_EQ(net.PollCreateSession(), 1);  // 2: hosting
  EXPECT_EQ(lib->Count("CreateSession"), 3);
  EXPECT_TRUE(net.IsHost());
  EXPECT_EQ(net.GetPlayerCount(), 1);
  // Success is reported once. After that nothing is pending, and the answer is 0 again.
  EXPECT_EQ(net.PollCreateSession(), 0);

  lib->createAnswers = {hollink::kErrAddressInUse};
  net.CreateSession(4, 0, u"Race", nullptr);
  // A failed creation comes out at the next poll and is not retried.
  EXPECT_EQ(net.PollCreateSession(), -1);
}

TEST_F(ScriptedNetwork, EnumerationShowsTheListOnceComplete) {
  stRuxelSession s = {};
  s.dwSize = 164;
  s.dwMaxPlayers = 6;
  lib->sessions = {s, s};
  // The first three answers all mean that the search is still running. The list becomes visible
  // only with the fourth, and the fifth is an error.
  lib->enumAnswers = {hollink::kPending, hollink::kStillPending, 1, hollink::kDone, hollink::kErrGeneric};
  EXPECT_EQ(net.EnumerateSessions(), 0);
  EXPECT_EQ(net.EnumerateSessions(), 0);
  EXPECT_EQ(net.EnumerateSessions(), 0);
  EXPECT_EQ(net.GetSessionCount(), 0);
  EXPECT_EQ(net.EnumerateSessions(), 1);
  EXPECT_EQ(net.GetSessionCount(), 2);
  EXPECT_EQ(net.EnumerateSessions(), -1);
  // More entries than the table can take. It stops at 128, and further sessions are left out.
  for (int i = 0; i < 130; ++i) net.AddSession(&s);
  EXPECT_EQ(net.AddSession(&s), 128);
}

TEST_F(ScriptedNetwork, JoinChecksTheIndexBeforeTheLibrary) {
  stRuxelSession s = {};
  s.dwSize = 164;
  s.dwMaxPlayers = 6;
  lib->sessions = {s};
  ASSERT_EQ(net.EnumerateSessions(), 1);
  lib->calls.clear();
  // With one session listed, index 1 is the first one past the end. The empty call list shows that
  // neither bad index reached the library.
  EXPECT_EQ(net.JoinSession(1, 0), -1);
  EXPECT_EQ(net.JoinSession(-1, 0), -1);
  EXPECT_TRUE(lib->calls.empty());

  lib->joinAnswer = hollink::kErrBadPassword;
  // The library's own error code is handed through, so the caller can tell a wrong password from a
  // bad index.
  EXPECT_EQ(net.JoinSession(0, 0), hollink::kErrBadPassword);
  lib->joinAnswer = hollink::kDone;
  lib->localId = 3;
  lib->SetActive({0, 3});
  // 2 means newly joined. The player limit of the request comes from the listed session, and the 9
  // is passed on with it.
  EXPECT_EQ(net.JoinSession(0, 9), 2);
  EXPECT_EQ(lib->lastRequest.dwMaxPlayers, 6u);
  EXPECT_EQ(lib->lastRequest.dwValue, 9u);
  EXPECT_EQ(net.GetMyId(), 3u);
  EXPECT_FALSE(net.IsHost());
  EXPECT_EQ(net.GetPlayerCount(), 2);
  EXPECT_EQ(net.JoinSession(0, 0), 1);  // already in a session
}

TEST_F(ScriptedNetwork, TextsKeepRoomForTheirTerminator) {
  // Sixteen characters are the longest name. A longer one is ignored as a whole, so the earlier
  // name stays in use.
  net.SetPlayerName(Repeat(u'a', 16).c_str());
  net.SetPlayerName(Repeat(u'b', 17).c_str());  // ignored
  net.SetPassword(Repeat(u'p', 64).c_str());
  net.SetPassword(Repeat(u'q', 65).c_str());  // ignored
  net.SetHostAddress(Repeat(u'h', 65).c_str());
  net.CreateSession(4, 0, Repeat(u'n', 80).c_str(), nullptr);
  EXPECT_EQ(lib->lastPlayer, Repeat(u'a', 16));
  EXPECT_EQ(std::u16string(lib->lastRequest.pszPassword), Repeat(u'p', 64));
  EXPECT_EQ(lib->lastName, Repeat(u'n', 63));  // a session name is cut to fit
  net.SetHostAddress(nullptr);
  lib->addressAnswers = {hollink::kBufferTooSmall, hollink::kDone};
  ASSERT_TRUE(net.Connect(net.FindService(0)));
  // The address of 65 characters and the null were both ignored, which leaves just the two-byte
  // terminator.
  EXPECT_EQ(lib->host.dwHostBytes, 2u);  // still empty
}

TEST_F(ScriptedNetwork, PlayerTableIsCompactedAndFreeSlotsReadFresh) {
  Host({0, 1, 2});
  EXPECT_EQ(net.GetFreeSlots(), 0xFFF8u);
  lib->SetActive({0, 5, 9});
  // Bits 0, 5 and 9 are taken: 0xFFFF less 1, 32 and 512 is 0xFDDE. This asks the library
  // directly, while the count still comes from the stored table.
  EXPECT_EQ(net.GetFreeSlots(), 0xFDDEu);
  EXPECT_EQ(net.GetPlayerCount(), 3);  // until the next refresh
  EXPECT_EQ(net.RefreshPlayers(), 3);
  EXPECT_EQ(net.GetPlayerId(0), 0u);
  EXPECT_EQ(net.GetPlayerId(1), 5u);
  EXPECT_EQ(net.GetPlayerId(2), 9u);
  // An index out of range gives 0, which is also a valid player id, so callers must check the
  // index against the count.
  EXPECT_EQ(net.GetPlayerId(3), 0u);
  EXPECT_EQ(net.GetPlayerId(-1), 0u);
  const auto* entry = static_cast<const std::uint8_t*>(net.FindPlayer(9));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry[0], 9);
  EXPECT_EQ(net.FindPlayer(4), nullptr);
  // Shortens the table by its last entry, which here is player 9, so that player can no longer be
  // found.
  net.DecrementPlayerCount();
  EXPECT_EQ(net.GetPlayerCount(), 2);
  EXPECT_EQ(net.FindPlayer(9), nullptr);
}

TEST_F(ScriptedNetwork, SessionDataOnlyForTheHost) {
  const std::uint32_t user[4] = {5, 6, 7, 8};
  // Refused while no session is hosted. After Host the same call succeeds.
  EXPECT_EQ(net.SetSessionData(user), -1);
  Host({0});
  EXPECT_EQ(net.SetSessionData(user), hollink::kDone);
  EXPECT_EQ(lib->lastSetDesc.adwUser[2], 7u);
}

TEST_F(ScriptedNetwork, ShutdownEndsTheSessionAndEmptiesEverything) {
  Host({0});
  net.Enqueue(net::kDataQueue, "a", 1, 3);
  net.Enqueue(net::kChatQueue, "b", 1, 3);
  // Shutdown deletes the library, so the flag to watch is attached beforehand.
  ScriptedRuxel* old = lib;
  bool deleted = false;
  old->deleted = &deleted;
  net.Shutdown();
  EXPECT_TRUE(deleted);
  // Covers both queues, as one message was put into each.
  EXPECT_EQ(net.QueuedCount(), 0);
  EXPECT_EQ(net.GetSessionCount(), 0);
  EXPECT_EQ(net.FindService(0), nullptr);
  EXPECT_EQ(net.GetPlayerCount(), 0);
  net.Shutdown();  // nothing left to do
}

TEST(NetworkLocalAddress, GivesFourBytesOfThisMachine) {
  CGameNetwork net;
  const std::uint8_t* a = net.GetLocalAddress();
  ASSERT_NE(a, nullptr);
  // The four bytes are combined so that the check fails only for an address of all zeros.
  EXPECT_NE(a[0] | a[1] | a[2] | a[3], 0);
}
