// The network race client with two and three peers over a hub of fake network managers, on the
// manual clock: confirmation and rollback, equal confirmed states on every peer, lost and
// silent peers, quits, restarts, resend answers, the camera's part of the snapshot, and refused
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/time.h"
#include "race/camera/camera_mng.h"
#include "race/core/component_factory.h"
#include "race/client/client_cameras.h"
#include "race/globals/state_bytes.h"
#include "race/net/net_cameras.h"
#include "tests/race/net/net_digest.h"
#include "tests/race/net/net_peers.h"

namespace {

using nettest::Peers;

// Starts each test on the manual clock, so waits of 500 ms, 600 ms or 120 s take no real time.
// gtest calls TearDown even when an ASSERT leaves the test early, so the real clock comes back for
// whatever runs next in the process.
class NetClient : public ::testing::Test {
 protected:
  void SetUp() override { platform::UseManualClock(true); }
  void TearDown() override { platform::UseManualClock(false); }
};

// Reads the little-endian frame number at offset 4 of an input message, so 05 00 00 00 there gives
// 5. Nothing checks the length: look at the code byte first, because a one-byte sync has no offset
// 4.
std::uint32_t FrameOf(const std::string& bytes) {
  return state_bytes::GetU32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
}

// The string is made with an explicit size because the encoded message holds zero bytes, which
// would end a C string early; Resend and Quit do the same.
std::string Input(std::uint32_t frame, std::uint8_t player, std::uint8_t flags, stInputWord w) {
  unsigned char out[kNetInputSize];
  EncodeNetInput({frame, player, flags, w}, out);
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}
std::string Resend(std::uint32_t first, std::uint32_t count, std::uint32_t player, std::uint32_t requester) {
  unsigned char out[kNetResendSize];
  EncodeNetResend({first, count, player, requester}, out);
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}
std::string Quit(std::uint32_t player, std::uint32_t frame) {
  unsigned char out[kNetQuitSize];
  EncodeNetQuit({player, frame}, out);
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

// Gives one message straight to a client, past the hub's queues and its filter, so a test can pair
// any bytes with any sender id. The result is what the client answers: 0 to go on, or a code such
// as kNetSessionLost or kNetRestarted.
std::int32_t Handle(CNetRaceClient& c, const std::string& bytes, std::uint32_t sender) {
  return c.HandleMessage(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
                         sender);
}

// Every peer's hash at every frame both confirmed is the same; gives the number compared.
int CompareHashes(Peers& ps, int a, int b) {
  // Frames that b has no hash for are skipped, so two peers with nothing in common would pass
  // without a single check. Callers therefore also demand a minimum from the returned count.
  int n = 0;
  for (const auto& [frame, hash] : ps[a].hashes) {
    auto it = ps[b].hashes.find(frame);
    if (it == ps[b].hashes.end()) continue;
    EXPECT_EQ(hash, it->second) << "frame " << frame;
    ++n;
  }
  return n;
}

bool Autopilot(Peers& ps, int bike) { return (ps.Race().psBikes[bike].dwFlags & BIKE_AUTOPILOT) != 0; }

TEST_F(NetClient, WithoutLossEachFrameIsConfirmedOneFrameLater) {
  Peers ps(2, 4);
  int worstPending = 0;
  ps.afterPeer = [&](int p) {
    if (ps[p].client.dwCurrentFrame > 3) worstPending = std::max(worstPending, ps[p].client.GetFramesPending());
  };
  for (int f = 0; f < 60; ++f) ps.Frame();
  EXPECT_EQ(ps[0].lastCode, 0);
  EXPECT_EQ(ps[1].lastCode, 0);
  EXPECT_LE(worstPending, 0) << "a frame waits for no more than the one after it";
  EXPECT_GE(ps[0].client.dwConfirmedFrame, 57u);
  EXPECT_GE(CompareHashes(ps, 0, 1), 55);
  EXPECT_TRUE(ps.hub.Peer(0).SentWithCode(NET_MSG_RESEND).empty());
  // The hashes were compared with both humans riding off the grid.
  EXPECT_GT(ps.Race().psBikes[0].fSpeed, 3.0f);
  EXPECT_GT(ps.Race().psBikes[1].fSpeed, 3.0f);
}

TEST_F(NetClient, LostInputIsRequestedThirteenFramesLateResentAndConverges) {
  Peers ps(2, 4);
  bool dropped = false;
  std::int64_t requestedAt = -1;
  // Loses just the first copy of player 1's frame 5 on its way to the host. `dropped` lets the
  // resent copy through; without it the gap would never close. The same hook notes the sender's
  // current frame at the first resend request.
  ps.hub.deliver = [&](std::uint32_t from, std::uint32_t to, const std::string& bytes) {
    if (bytes[0] == NET_MSG_RESEND && requestedAt < 0) requestedAt = ps[static_cast<int>(from)].client.dwCurrentFrame;
    if (!dropped && from == 1 && to == 0 && bytes[0] == NET_MSG_INPUT && FrameOf(bytes) == 5) {
      dropped = true;
      return false;
    }
    return true;
  };
  int worstPending = 0;
  ps.afterPeer = [&](int p) { worstPending = std::max(worstPending, ps[p].client.GetFramesPending()); };
  for (int f = 0; f < 60; ++f) ps.Frame();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(requestedAt, 5 + 13);
  EXPECT_GE(worstPending, 13) << "the host waited for the lost frame";
  const auto requests = ps.hub.Peer(0).SentWithCode(NET_MSG_RESEND);
  ASSERT_FALSE(requests.empty());
  // To player 1: from frame 4, player 1, asked by 0 (the count runs to the last frame held).
  EXPECT_EQ(requests[0].substr(0, 18), "1:3300000004000000");
  // The text is the address "1:" plus two hex digits a byte: the code and first frame fill
  // characters 2 to 17, the count 18 to 25, and from 26 follow the player (1) and the requester
  // (0).
  EXPECT_EQ(requests[0].substr(26), "0100000000000000");
  bool resent = false;
  for (const std::string& s : ps.hub.Peer(1).SentWithCode(NET_MSG_INPUT))
    resent = resent || s.rfind("65534:110000000500000001090000", 0) == 0;
  EXPECT_TRUE(resent) << "frame 5 goes to the host again, marked resent";
  EXPECT_FALSE(Autopilot(ps, 1));
  EXPECT_GE(ps[0].client.dwConfirmedFrame, 55u);
  EXPECT_EQ(ps[0].hashes.count(5), 1u);
  EXPECT_GE(CompareHashes(ps, 0, 1), 50);
}

TEST_F(NetClient, SilentClientIsCpuRiddenAfterNineFramesAndTheHostEndsAfter256) {
  Peers ps(2, 3);
  for (int f = 0; f < 10; ++f) ps.Frame();
  int cpuFrom = -1;
  ps.afterPeer = [&](int p) {
    if (p == 0 && cpuFrom < 0 && Autopilot(ps, 1)) cpuFrom = static_cast<int>(ps[0].client.dwCurrentFrame) - 1;
  };
  const std::int32_t lastHeard = ps[1].controls[1].iNetFrame;
  int frames = 0;
  // Peer 1 is left out of these rounds and so sends nothing. The bound of 400 lies above the 256
  // frames the host waits, and only stops the loop if the session never ends.
  while (ps[0].lastCode == 0 && frames < 400) {
    ps.Frame({1});
    ++frames;
  }
  EXPECT_EQ(ps[0].lastCode, kNetSessionLost);
  // With frame 9 as the last one heard, frame 10 is the first one missing and the CPU takes over
  // at 10 + 9 = 19.
  EXPECT_EQ(cpuFrom, lastHeard + 1 + 9);
  EXPECT_EQ(ps[0].client.dwCurrentFrame - ps[0].client.dwConfirmedFrame, kNetMaxLag);
  const auto quits = ps.hub.Peer(0).SentWithCode(NET_MSG_QUIT);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].substr(0, 6), "65535:");
  EXPECT_GE(ps.hub.Peer(0).SentWithCode(NET_MSG_RESEND).size(), 40u) << "asked again every 500 ms";
}

TEST_F(NetClient, HostQuitEndsTheClient) {
  Peers ps(2, 3);
  for (int f = 0; f < 8; ++f) ps.Frame();
  ASSERT_TRUE(ps[0].client.SendQuit());
  EXPECT_EQ(ps[0].client.Update(0.01f), kNetSessionLost) << "the quitter's own session is over";
  ps.Frame({0});
  ps.Frame({0});
  EXPECT_EQ(ps[1].lastCode, kNetSessionLost);
}

TEST_F(NetClient, ClientQuitIsRelayedFourTimesAndItsBikeTurnsCpuAtThatFrame) {
  Peers ps(3, 4);
  for (int f = 0; f < 10; ++f) ps.Frame();
  const std::uint32_t quitFrame = ps[1].client.dwCurrentFrame;
  ASSERT_TRUE(ps[1].client.SendQuit());
  ps[1].lastCode = kNetSessionLost;  // the game ends the quitter's race
  std::map<int, int> cpuFrom;
  ps.afterPeer = [&](int p) {
    // Looks once per peer, at the first update that has confirmed a frame beyond the quit. By then
    // the CPU must have the bike, whatever the peer had simulated before.
    if (!cpuFrom.count(p) && ps[p].client.dwConfirmedFrame > quitFrame) cpuFrom[p] = Autopilot(ps, 1) ? 1 : 0;
  };
  for (int f = 0; f < 30; ++f) ps.Frame();
  const auto relays = ps.hub.Peer(0).SentWithCode(NET_MSG_QUIT);
  ASSERT_EQ(relays.size(), 4u);
  std::string frameHex;
  // The frame goes out low byte first: frame 10 becomes 0a000000. In the text compared below, 73
  // is the quit code and 01000000 the player.
  for (int k = 0; k < 4; ++k) frameHex += nettest::HubNetwork::Hex2(static_cast<std::uint8_t>(quitFrame >> (8 * k)));
  for (const std::string& r : relays) EXPECT_EQ(r, "65535:7300000001000000" + frameHex);
  for (int p : {0, 2}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ps[p].lastCode, 0);
    EXPECT_EQ(ps[p].client.aiQuitFrame[1], static_cast<std::int32_t>(quitFrame));
    EXPECT_EQ(ps[p].players[1], nullptr) << "the quitter's rider is a CPU rider";
    EXPECT_EQ(ps[p].client.iExpectedPlayers, 2);
    // If the hook never recorded peer p, operator[] creates a 0 here and the check fails, so a
    // peer that never got past the quit is noticed.
    EXPECT_EQ(cpuFrom[p], 1);
    EXPECT_GE(ps[p].client.dwConfirmedFrame, quitFrame + 20);
  }
  EXPECT_GE(CompareHashes(ps, 0, 2), 25);
}

TEST_F(NetClient, DuplicateInputWithoutTheResentBitChangesNothing) {
  Peers ps(2, 3);
  CNetRaceClient& host = ps[0].client;
  ASSERT_EQ(Handle(host, Input(3, 1, 0, {10, 20, 30, 0}), 1), 0);
  ASSERT_NE(host.FindQueued(1, 3), nullptr);
  EXPECT_EQ(host.aiHighestFrame[1], 3);
  // Sent on by the client: the bit is the client's, not the host's.
  ASSERT_EQ(Handle(host, Input(3, 1, NET_INPUT_SENT_ON, {99, 99, 99, 0}), 1), 0);
  EXPECT_EQ(host.FindQueued(1, 3)->sMessage.sInput.bThrottle, 10);
  EXPECT_EQ(host.FindQueued(1, 3)->sMessage.bFlags, 0);
  EXPECT_EQ(host.aiQueueLength[1], 1);
  // Both flag bits arrive but only the resent bit is stored, and the input word stays that of the
  // first copy.
  ASSERT_EQ(Handle(host, Input(3, 1, NET_INPUT_RESENT | NET_INPUT_SENT_ON, {99, 99, 99, 0}), 1), 0);
  EXPECT_EQ(host.FindQueued(1, 3)->sMessage.sInput.bThrottle, 10) << "a resend only updates the flags";
  EXPECT_EQ(host.FindQueued(1, 3)->sMessage.bFlags, NET_INPUT_RESENT);
}

TEST_F(NetClient, QueueKeepsTheNewest255InFrameOrder) {
  Peers ps(2, 3);
  CNetRaceClient& host = ps[0].client;
  // Sent newest first, so each message belongs in front of those already queued. Frame 1 comes as
  // the 256th, one more than the queue holds, and being the oldest it is the one to go.
  for (std::uint32_t f = 256; f > 0; --f) ASSERT_EQ(Handle(host, Input(f, 1, 0, {1, 2, 3, 4}), 1), 0);
  EXPECT_EQ(host.aiQueueLength[1], 255);
  EXPECT_EQ(host.FindQueued(1, 1), nullptr) << "inserted last, oldest, dropped";
  EXPECT_NE(host.FindQueued(1, 2), nullptr);
  for (std::size_t k = 1; k < host.asQueues[1].size(); ++k)
    EXPECT_LT(host.asQueues[1][k - 1].sMessage.dwFrame, host.asQueues[1][k].sMessage.dwFrame);
  EXPECT_EQ(host.aiHighestFrame[1], 256);
}

TEST_F(NetClient, ResendAnswersTheFramesHeldOnceIn600Ms) {
  Peers ps(2, 3);
  for (int f = 0; f < 12; ++f) ps.Frame();
  CNetRaceClient& client = ps[1].client;
  nettest::HubNetwork& net = ps.hub.Peer(1);
  const std::size_t held = client.asQueues[1].size();
  ASSERT_GE(held, 10u);
  // A huge count goes no further than the frames held.
  std::size_t before = net.sent.size();
  ASSERT_EQ(Handle(client, Resend(0, 0xFFFFFFFFu, 1, 0), 0), 0);
  ASSERT_EQ(net.sent.size() - before, held);
  for (std::size_t k = before; k < net.sent.size(); ++k) {
    EXPECT_EQ(net.sent[k].substr(0, 8), "65534:11") << "to the host";
    // Six characters of address and nine bytes of two digits put the flags byte at character 24;
    // 09 is resent plus sent on.
    EXPECT_EQ(net.sent[k].substr(24, 2), "09") << "marked resent";
  }
  before = net.sent.size();
  ASSERT_EQ(Handle(client, Resend(0, 5, 1, 0), 0), 0);
  EXPECT_EQ(net.sent.size(), before) << "answered within 600 ms already";
  platform::AdvanceClock(600);
  ASSERT_EQ(Handle(client, Resend(0, 5, 1, 0), 0), 0);
  EXPECT_EQ(net.sent.size() - before, 5u);
  // A request for another rider is the host's to answer.
  before = net.sent.size();
  ASSERT_EQ(Handle(client, Resend(0, 5, 0, 0), 0), 0);
  EXPECT_EQ(net.sent.size(), before);
}

TEST_F(NetClient, HostAnswersWhatItHoldsAndPassesTheRestOn) {
  Peers ps(3, 4);
  CNetRaceClient& host = ps[0].client;
  for (std::uint32_t f : {2u, 3u, 5u}) ASSERT_EQ(Handle(host, Input(f, 1, 0, {7, 7, 7, 7}), 1), 0);
  nettest::HubNetwork& net = ps.hub.Peer(0);
  const std::size_t before = net.sent.size();
  ASSERT_EQ(Handle(host, Resend(2, 4, 1, 2), 2), 0);  // frames 2-5 of player 1, for player 2
  ASSERT_EQ(net.sent.size() - before, 4u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(net.sent[before + k].substr(0, 8), "65535:11");
  // The request goes on with its range unchanged: first frame 2, count 4, player 1, requester 2.
  // The rider is thus asked for all four frames, not just for frame 4.
  EXPECT_EQ(net.sent[before + 3], "1:" + std::string("3300000002000000") + "04000000" + "0100000002000000")
      << "frame 4 is not held: the request goes on to the rider";
  // A huge count reaches no further than the last frame held.
  platform::AdvanceClock(600);
  // Frame 5 was answered a moment ago, so without the 600 ms just passed it would be held back. It
  // is the last frame held, so one message goes out and nothing is passed on to the rider.
  const std::size_t again = net.sent.size();
  ASSERT_EQ(Handle(host, Resend(5, 0xFFFFFFFFu, 1, 2), 2), 0);
  EXPECT_EQ(net.sent.size() - again, 1u);
}


TEST_F(NetClient, MalformedMessagesAreRefusedAndChangeNothing) {
  Peers ps(3, 4);
  for (int f = 0; f < 3; ++f) ps.Frame();
  std::string longInput = Input(4, 1, 0, {1, 1, 1, 1}) + "x";
  std::string filler(257, 0);
  filler[0] = static_cast<char>(NET_MSG_FILLER);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t sender;
  };
  // The first frame too far ahead to be taken; `far - 1` further down is accepted, so the two pin
  // the limit from both sides.
  const std::uint32_t far = ps[0].client.dwCurrentFrame + kNetMaxLag + 1;
  // Players 0, 1 and 2 exist, one per peer, and the fourth bike has no player, so id 3 is in range
  // but belongs to nobody. The long sync is built with its size given, because its second byte is
  // zero and would otherwise be cut off.
  const Case cases[] = {
      {"empty", "", 1},
      {"short input", Input(4, 1, 0, {}).substr(0, 15), 1},
      {"long input", longInput, 1},
      {"short resend", Resend(0, 1, 0, 1).substr(0, 19), 1},
      {"long sync", std::string("\x28\x00", 2), 1},
      {"short quit", Quit(1, 9).substr(0, 11), 1},
      {"long filler", filler, 1},
      {"unknown code", std::string(16, '\x63'), 1},
      {"input of id 16", Input(4, 16, 0, {}), 1},
      {"input of id 255", Input(4, 255, 0, {}), 1},
      {"sender 16", Input(4, 1, 0, {}), 16},
      {"input of no player of the race", Input(4, 3, 0, {}), 1},
      {"input owned by another client", Input(4, 2, 0, {}), 1},
      {"input of our own rider", Input(4, 0, 0, {}), 1},
      {"input far ahead", Input(far, 1, 0, {}), 1},
      {"quit owned by another client", Quit(2, 9), 1},
      {"quit of id 255", Quit(255, 9), 255},
      {"quit far ahead", Quit(1, far), 1},
      {"resend of id 16", Resend(0, 3, 16, 1), 1},
      {"resend for requester 255", Resend(0, 3, 0, 255), 1},
      {"resend far ahead", Resend(far, 0xFFFFFFFFu, 0, 1), 1},
  };
  CNetRaceClient& host = ps[0].client;
  ps.SwapIn(ps[0]);
  for (const Case& c : cases) {
    // Taken afresh for each case, so a failure names the message that caused it. The digest also
    // counts the messages sent, so a refused message may not set off an answer either.
    const std::string before = nettest::Digest(host, ps.hub.Peer(0));
    EXPECT_EQ(Handle(host, c.bytes, c.sender), 0) << c.name;
    EXPECT_EQ(nettest::Digest(host, ps.hub.Peer(0)), before) << c.name;
  }
  // The same forms, well made, are taken.
  const std::string before = nettest::Digest(host, ps.hub.Peer(0));
  // The counter-check: an accepted message does change the digest, so the equal digests above mean
  // something.
  EXPECT_EQ(Handle(host, Input(far - 1, 1, 0, {}), 1), 0);
  EXPECT_NE(nettest::Digest(host, ps.hub.Peer(0)), before);
  // At a client, the host's relay of another player's input is taken.
  EXPECT_EQ(Handle(ps[1].client, Input(4, 2, 0, {5, 5, 5, 5}), 0), 0);
  EXPECT_NE(ps[1].client.FindQueued(2, 4), nullptr);
  ps.SwapOut(ps[0]);
}

TEST_F(NetClient, MessagesLongerThanAnyValidOneAreTakenAndDropped) {
  Peers ps(2, 3);
  for (int f = 0; f < 3; ++f) ps.Frame();
  nettest::HubNetwork& net = ps.hub.Peer(0);
  // Put straight into the queue, as if delivered. All 900 bytes are 0x11, so the code is that of a
  // valid input and only the length is wrong; left at the front, it would block the input behind
  // it.
  net.queue.emplace_back(1, std::string(900, '\x11'));
  net.queue.emplace_back(1, Input(40, 1, 0, {9, 9, 9, 9}));
  ps.Frame({1});
  EXPECT_TRUE(net.queue.empty());
  EXPECT_NE(ps[0].client.FindQueued(1, 40), nullptr) << "what follows is still read";
}

TEST_F(NetClient, StartWaitsForEveryoneAndGivesUpAfter120s) {
  Peers ps(2, 3);
  ps.hub.Peer(1).readyAnswer = 0;  // never ready
  ps.SwapIn(ps[1]);
  std::int32_t code = 0;
  int updates = 0;
  for (; updates < 2000 && code == 0; ++updates) {
    // The clock moves after the update, so update number n sees (n - 1) * 100 ms gone. The 1201st
    // is the first to see 120000 ms, and the loop's increment still counts it.
    code = ps[1].client.Update(0.5f);
    platform::AdvanceClock(100);
  }
  EXPECT_EQ(code, kNetSessionLost);
  EXPECT_EQ(updates, 1201);
  EXPECT_EQ(ps.Race().GetTick(), 0) << "nothing is simulated while waiting";
  ps.hub.Peer(0).readyAnswer = 2;
  ps.SwapIn(ps[0]);
  EXPECT_EQ(ps[0].client.Update(0.01f), kNetSessionLost) << "a failed barrier";
}

TEST_F(NetClient, TheStartWritesTheFrameClockAndTheWaitIsNoRaceTime) {
  Peers ps(2, 3);
  DWORD clock = 0;
  ps[0].client.SetFrameClock(&clock);
  ps.SwapIn(ps[0]);
  EXPECT_EQ(ps[0].client.Update(0.5f), 0);  // peer 1 has not begun
  EXPECT_EQ(clock, 0u);
  ps.SwapOut(ps[0]);
  ps.SwapIn(ps[1]);
  EXPECT_EQ(ps[1].client.Update(0.01f), 0);
  ps.SwapOut(ps[1]);
  platform::AdvanceClock(1234);
  ps.SwapIn(ps[0]);
  const std::int32_t tick = ps.Race().GetTick();
  EXPECT_EQ(ps[0].client.Update(0.5f), 0);
  EXPECT_EQ(clock, timeGetTime());
  EXPECT_EQ(ps.Race().GetTick(), tick) << "the second and a half waited is not simulated";
  // 0.03 s gives three ticks, so a tick is 10 ms. The 0.5 s passed to the update before left no
  // remainder behind.
  EXPECT_EQ(ps[0].client.Update(0.03f), 0);
  EXPECT_EQ(ps.Race().GetTick(), tick + 3);
  EXPECT_EQ(ps[0].client.GetFramesPending(), 0);
  ps.SwapOut(ps[0]);
}

TEST_F(NetClient, LocalOutMarksEveryInputSent) {
  Peers ps(2, 3);
  for (int f = 0; f < 3; ++f) ps.Frame();
  ps[1].client.SetLocalOut(true);
  EXPECT_TRUE(ps[1].client.IsLocalOut());
  const std::size_t before = ps.hub.Peer(1).sent.size();
  ps.Frame();
  const auto& sent = ps.hub.Peer(1).sent;
  ASSERT_GT(sent.size(), before);
  // A fresh input is addressed to player 0, a resent one to 65534; the hub takes both to the host.
  // The last two digits are the final byte of the message, the buttons.
  const std::string last = sent.back();
  ASSERT_EQ(last.substr(0, 4), "0:11");
  EXPECT_EQ(last.substr(last.size() - 2), "80") << "the out bit of the buttons";
  const std::uint32_t frame = ps[1].client.dwCurrentFrame - 1;
  ps.Frame();
  const stNetQueued* held = ps[0].client.FindQueued(1, frame);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->sMessage.sInput.bButtons & INPUT_OUT, INPUT_OUT);
}

TEST_F(NetClient, TheSnapshotHoldsTheFirstCameraManagersState) {
  Peers ps(2, 3);
  CNetRaceClient& host = ps[0].client;
  host.psCameras = CreateCameraManagers(1);
  host.iNumViewports = 1;
  for (int f = 0; f < 6; ++f) ps.Frame();
  ASSERT_GT(host.dwConfirmedFrame, 2u);
  ASSERT_EQ(host.sSnapshot.camera.size(), sizeof(stCameraState));
  stCameraState saved;
  std::memcpy(&saved, host.sSnapshot.camera.data(), sizeof(saved));
  EXPECT_EQ(saved.iMode, host.psCameras->iMode);
  // Moved well away from the saved value, so that only a real load can bring it back.
  host.psCameras->fHoldTimer = saved.fHoldTimer + 42.0f;
  LoadNetCameraState(host.psCameras, host.sSnapshot.camera.data());
  EXPECT_EQ(host.psCameras->fHoldTimer, saved.fHoldTimer) << "a rollback restores the hold timer";
}

TEST_F(NetClient, SyncStartGivesUpAfterTenSends) {
  Peers ps(2, 3);
  EXPECT_FALSE(ps[0].client.SyncStart());
  EXPECT_EQ(ps.hub.Peer(0).SentWithCode(NET_MSG_SYNC), std::vector<std::string>(10, "65535:28"));
  // A restart nobody else joins ends the session after 5 s.
  ps.hub.Peer(1).readyAnswer = 0;
  EXPECT_EQ(Handle(ps[1].client, std::string(1, '\x28'), 0), kNetSessionLost);
}

TEST_F(NetClient, RestartBy40ReturnsFortyOnBoth) {
  Peers ps(2, 3);
  for (int f = 0; f < 6; ++f) ps.Frame();
  ASSERT_GT(ps[1].client.dwCurrentFrame, 0u);
  // The host blocks in SyncStart on a thread of its own while this thread plays the client, so
  // time has to pass by itself.
  platform::UseManualClock(false);
  // Only the clients run now; no rider's controls are in the race.
  for (int i = 0; i < ps.Race().NumBikes(); ++i) ps.race->Entry(i).psPlayer = nullptr;
  bool restarted = false;
  std::thread host([&] { restarted = ps[0].client.SyncStart(); });
  std::int32_t code = 0;
  for (int k = 0; k < 5000 && code == 0; ++k) {
    std::string got;
    {
      // The host's thread posts into this queue. The lock must be gone before Handle is called,
      // because joining the barrier takes the same mutex and it is not recursive.
      std::lock_guard<std::mutex> g(ps.hub.lock);
      if (!ps.hub.Peer(1).queue.empty()) {
        got = ps.hub.Peer(1).queue.front().second;
        ps.hub.Peer(1).queue.pop_front();
      }
    }
    if (!got.empty()) code = Handle(ps[1].client, got, 0);
    else Sleep(1);
  }
  // Joined before `restarted` is read: the join makes the other thread's write visible, and a
  // thread still joinable at the end of the test would terminate the process.
  host.join();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(code, kNetRestarted);
  for (int p : {0, 1}) {
    EXPECT_EQ(ps[p].client.dwCurrentFrame, 0u);
    EXPECT_EQ(ps[p].client.bSyncDone, 0);
  }
}

// The factory's type 2 is this client, fresh: no race, no network, nothing queued.
TEST(NetFactory, TypeTwoIsANetworkRaceClient) {
  CComponentFactory factory;
  ITaviComponent* made = factory.CreateComponent(COMPONENT_NET_RACE);
  // The factory hands out the interface only; the cast gives null if the object made is of another
  // type.
  auto* client = dynamic_cast<CNetRaceClient*>(made);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->dwCurrentFrame, 0u);
  EXPECT_EQ(client->psNetwork, nullptr);
  EXPECT_EQ(client->Update(0.05f), 0) << "without a race nothing runs";
  made->Release();
}

}  // namespace
