// Receive queues and the ready barrier on a scripted library.
#include <cstring>
#include <string>

#include "platform/win32/time.h"
#include "tests/game/net/scripted_fixture.h"

namespace {

std::string Take(CGameNetwork& net, std::uint32_t filter, std::uint32_t* sender = nullptr) {
  char buf[net::kMaxMessage];
  std::int32_t length = -1;
  std::uint32_t from = 0;
  if (!net.Receive(buf, &length, &from, filter)) return "<none>";
  if (sender) *sender = from;
  return std::string(buf, static_cast<std::size_t>(length));
}

// A token is ten digits and their terminator, 11 bytes in all, so digits must have that many
// readable bytes. Comparing at this length checks the terminator too.
const std::string Token(const char* digits) { return std::string(digits, 11); }

}  // namespace

TEST_F(ScriptedNetwork, ReceiveTakesByFilterAndALengthQueryLeavesTheMessage) {
  std::int32_t length = 0;
  std::uint32_t sender = 0;
  EXPECT_FALSE(net.Receive(nullptr, &length, &sender, kNetAnySender));
  net.Enqueue(net::kDataQueue, "one", 3, 2);
  net.Enqueue(net::kDataQueue, "second", 6, 5);
  net.Enqueue(net::kDataQueue, "third!!", 7, 5);
  net.Enqueue(net::kChatQueue, "chat", 4, 5);
  EXPECT_EQ(net.QueuedCount(), 4);

  // A null buffer asks for the length alone: the first message from sender 5 is "second" with 6
  // bytes, and all four messages stay queued.
  ASSERT_TRUE(net.Receive(nullptr, &length, &sender, 5));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(net.QueuedCount(), 4);
  EXPECT_FALSE(net.Receive(nullptr, &length, &sender, 9));
  EXPECT_EQ(Take(net, 9), "<none>");

  // Sender 5's message is taken from behind "one", which keeps its place and comes out next.
  EXPECT_EQ(Take(net, 5, &sender), "second");
  EXPECT_EQ(sender, 5u);
  EXPECT_EQ(Take(net, kNetAnySender, &sender), "one");
  EXPECT_EQ(sender, 2u);
  EXPECT_EQ(Take(net, kNetAnySender), "third!!");
  EXPECT_EQ(Take(net, kNetAnySender), "<none>");
  EXPECT_EQ(net.QueuedCount(), 1);
  char buf[8];
  ASSERT_TRUE(net.ReceiveChat(buf, &length, &sender, kNetAnySender));
  EXPECT_EQ(std::string(buf, 4), "chat");
  EXPECT_EQ(net.QueuedCount(), 0);
}

TEST_F(ScriptedNetwork, QueuesHoldMoreThan512ButNoMoreAndNoOversizedMessages) {
  // Each queue is offered only 300 messages, so the 513 that are kept are the total over both.
  // Later messages are dropped, not the oldest: the one with i = 0 is still first.
  for (int i = 0; i < 600; ++i) net.Enqueue(i % 2 ? net::kDataQueue : net::kChatQueue, &i, 4, 1);
  EXPECT_EQ(net.QueuedCount(), 513);
  int first = -1;
  std::int32_t length = 0;
  ASSERT_TRUE(net.ReceiveChat(&first, &length, nullptr, kNetAnySender));
  EXPECT_EQ(first, 0);
  net.ClearQueues();
  std::string big(net::kMaxMessage + 1, 'x');
  // One byte too many, a negative length and an unknown queue number are each refused with 0. The
  // accepted messages after them return 1 and then 2.
  EXPECT_EQ(net.Enqueue(net::kDataQueue, big.data(), net::kMaxMessage + 1, 1), 0);
  EXPECT_EQ(net.Enqueue(net::kDataQueue, big.data(), -1, 1), 0);
  EXPECT_EQ(net.Enqueue(7, big.data(), 1, 1), 0);
  EXPECT_EQ(net.Enqueue(net::kDataQueue, big.data(), net::kMaxMessage, 1), 1);
  EXPECT_EQ(net.Enqueue(net::kDataQueue, nullptr, 0, 1), 2);  // an empty message is one too
}

TEST_F(ScriptedNetwork, TheCallbackQueuesDataAndChatFromOthersOnly) {
  lib->localId = 4;
  lib->joinAnswer = hollink::kDone;
  stRuxelSession s = {};
  s.dwSize = 164;
  lib->sessions = {s};
  ASSERT_EQ(net.EnumerateSessions(), 1);
  ASSERT_EQ(net.JoinSession(0, 0), 2);
  ASSERT_EQ(net.GetMyId(), 4u);
  // The manager reaches the callback as the context argument. The join above gave it id 4, so this
  // message is dropped for its sender and the next for its type 1, which leaves two of the four.
  CGameNetwork::NetMessageProc(4, "mine", 4, hollink::kMessageData, &net);
  CGameNetwork::NetMessageProc(2, "sys", 3, 1, &net);
  CGameNetwork::NetMessageProc(2, "data", 4, hollink::kMessageData, &net);
  CGameNetwork::NetMessageProc(3, "c", 1, hollink::kMessageChat, &net);
  EXPECT_EQ(net.QueuedCount(), 2);
  std::uint32_t sender = 0;
  EXPECT_EQ(Take(net, kNetAnySender, &sender), "data");
  EXPECT_EQ(sender, 2u);
  std::int32_t length = 0;
  EXPECT_TRUE(net.ReceiveChat(nullptr, &length, nullptr, 3));
}

TEST_F(ScriptedNetwork, TheTokenCountsUpFromTheSameStart) {
  EXPECT_EQ(Token(net.ReadyToken()), Token("0000000000"));
  for (int i = 0; i < 10; ++i) net.BeginReadySync();
  EXPECT_EQ(Token(net.ReadyToken()), Token("0000000010"));
  net.ResetReadyToken();
  net.BeginReadySync();
  EXPECT_EQ(Token(net.ReadyToken()), Token("0000000001"));
}

TEST_F(ScriptedNetwork, ALoneHostIsReadyAtItsFirstPoll) {
  Host({0});
  net.Enqueue(net::kDataQueue, "old", 3, 1);
  net.BeginReadySync();
  // Starting a barrier empties the queues, so a message from before it can't be taken for an
  // answer.
  EXPECT_EQ(net.QueuedCount(), 0);
  EXPECT_EQ(net.PollReadySync(), 1);
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(lib->sent[0], "65535:" + Token("0000000001"));
}

TEST_F(ScriptedNetwork, TheHostSetsTheBitOfTheSendersSlotOnlyForTheCurrentToken) {
  Host({0, 3, 6});
  lib->players[3].bId = 40;  // ids need not be slots: slot 3 holds id 40, slot 6 id 6
  net.BeginReadySync();
  net.BeginReadySync();  // the token is now ...2; ...1 is stale
  const std::string stale = Token("0000000001");
  const std::string current = Token("0000000002");
  const std::string longer = current + "x";
  struct Case {
    std::string bytes;
    std::uint32_t sender;
  };
  // The cases run against one barrier, and a bit once set stays between polls: the last case
  // answers for slot 6, so after the loop only the message from id 40 is lacking. Slot 0 is the
  // host's own and isn't waited for.
  const Case notReady[] = {
      {stale, 40},                  // an earlier barrier's answer
      {current.substr(0, 10), 40},  // without the terminator
      {longer, 40},                 // the token's bytes and more
      {current, 3},                 // an id no slot holds (slot 3 holds 40)
      {current, 0xFFFF},
      {current, 6},                 // only one of the two players
  };
  for (const Case& c : notReady) {
    net.Enqueue(net::kDataQueue, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), c.sender);
    EXPECT_EQ(net.PollReadySync(), 0) << c.sender << " " << c.bytes.size();
    EXPECT_EQ(net.QueuedCount(), 0);  // consumed either way
  }
  EXPECT_TRUE(lib->sent.empty());
  net.Enqueue(net::kDataQueue, current.data(), 11, 40);
  EXPECT_EQ(net.PollReadySync(), 1);
  EXPECT_EQ(lib->sent.size(), 1u);
}

TEST_F(ScriptedNetwork, AClientSendsItsTokenAtOnceAndAgainEvery1500ms) {
  // With the manual clock, time moves only by AdvanceClock, which makes the interval exact to the
  // millisecond.
  platform::UseManualClock(true);
  lib->localId = 2;
  lib->SetActive({0, 2});
  stRuxelSession s = {};
  s.dwSize = 164;
  lib->sessions = {s};
  ASSERT_EQ(net.EnumerateSessions(), 1);
  ASSERT_EQ(net.JoinSession(0, 0), 2);
  net.BeginReadySync();
  const std::string token = Token("0000000001");
  EXPECT_EQ(net.PollReadySync(), 0);
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(lib->sent[0], "65534:" + token);
  // The interval counts from the first send: after 1499 ms nothing new goes out, and one
  // millisecond later the second token does.
  platform::AdvanceClock(1499);
  EXPECT_EQ(net.PollReadySync(), 0);
  EXPECT_EQ(lib->sent.size(), 1u);
  platform::AdvanceClock(1);
  EXPECT_EQ(net.PollReadySync(), 0);
  EXPECT_EQ(lib->sent.size(), 2u);
  net.Enqueue(net::kDataQueue, "noise", 5, 0);
  EXPECT_EQ(net.PollReadySync(), 0);
  // The client is ready only when the same token comes back from sender 0; other data is consumed
  // without effect.
  net.Enqueue(net::kDataQueue, token.data(), 11, 0);
  EXPECT_EQ(net.PollReadySync(), 1);
  platform::UseManualClock(false);
}
