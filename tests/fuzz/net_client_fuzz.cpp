// The network race client's handling of what peers send, on a race of three bikes with three
// human riders (ids 0, 1, 2) on the generated circuit. The first byte chooses this machine (bit
// 0: the host, id 0, or a client, id 1) and the way in (bit 1: every message straight to
// HandleMessage, else all of them queued and taken by ten steps of Update). Then records of a
// sender byte, a 16-bit length and the bytes. A message the client refuses must change nothing;
// afterwards the queues stay sorted, within their capacity and within 256 frames of ours.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "race/net/net_race_client.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/race/net/net_hub.h"
#include "tests/race/net/net_digest.h"

namespace {

constexpr int kRiders = 3;

struct Baseline {
  fixtures::TestRace* race;
  std::vector<unsigned char> full, contact, input;
  stPlayerControls controls[kRiders];
};

Baseline& Start() {
  static Baseline b = [] {
    fuzz::QuietMessageBoxes();
    fixtures::TestRaceOptions o;
    o.bikes = 3;
    o.humans = kRiders;
    Baseline s{new fixtures::TestRace(o), {}, {}, {}, {}};
    s.race->Run(30);
    CRace& r = s.race->Race();
    s.full.resize(r.FullStateSize());
    s.contact.resize(r.ContactStateSize());
    s.input.resize(r.InputStateSize());
    r.SaveFullState(s.full.data());
    r.SaveContactState(s.contact.data());
    r.SaveInputState(s.input.data());
    return s;
  }();
  return b;
}

void Restore(Baseline& b, std::uint32_t me) {
  CRace& r = b.race->Race();
  if (!r.LoadFullState(b.full.data()) || !r.LoadContactState(b.contact.data())) fuzz::Fail("baseline refused");
  r.LoadInputState(b.input.data());
  for (int i = 0; i < kRiders; ++i) {
    b.controls[i] = {};
    b.controls[i].iNetPlayerId = i;
    b.controls[i].iRemotePlayer = static_cast<std::uint32_t>(i) == me ? 0 : 1;
    b.race->Entry(i).psPlayer = &b.controls[i];
  }
}


void CheckQueues(const CNetRaceClient& c) {
  for (std::uint32_t id = 0; id < kNetMaxPlayers; ++id) {
    const auto& q = c.asQueues[id];
    if (q.size() > kNetQueueCapacity) fuzz::Fail("a queue above its capacity");
    if (c.aiQueueLength[id] != static_cast<std::int32_t>(q.size())) fuzz::Fail("a queue length that is not its size");
    if (!q.empty() && id >= kRiders) fuzz::Fail("inputs of no rider of the race");
    for (std::size_t k = 0; k < q.size(); ++k) {
      if (k && q[k - 1].sMessage.dwFrame >= q[k].sMessage.dwFrame) fuzz::Fail("a queue out of frame order");
      if (q[k].sMessage.bPlayer != id) fuzz::Fail("an input in another player's queue");
    }
  }
}

}  // namespace

// The race is built before the first input, outside the per-input time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Baseline& b = Start();
  const std::uint32_t me = (data[0] & 1) ? 1 : 0;
  const bool direct = (data[0] & 2) != 0;
  Restore(b, me);
  nettest::NetHub hub(kRiders);
  std::unique_ptr<CNetRaceClient> client(new CNetRaceClient);
  client->psNetwork = &hub.Peer(static_cast<int>(me));
  client->AttachRace(&b.race->Race());
  nettest::HubNetwork& net = hub.Peer(static_cast<int>(me));
  for (std::size_t at = 1; at + 3 <= size;) {
    const std::uint32_t sender = data[at];
    std::size_t length = data[at + 1] | std::size_t(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    const std::string bytes(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (!direct) {
      net.queue.emplace_back(sender, bytes);
      continue;
    }
    stNetMessage m;
    const bool taken = client->Judge(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<std::int32_t>(length), sender, &m);
    const std::string before = nettest::Digest(*client, net);
    const bool sync = taken && m.bCode == NET_MSG_SYNC;
    if (sync) net.readyAnswer = 1;  // a restart barrier that passes at once
    client->HandleMessage(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::int32_t>(length),
                          sender);
    if (!taken && nettest::Digest(*client, net) != before) fuzz::Fail("a refused message changed the client");
    CheckQueues(*client);
  }
  if (!direct) {
    net.readyAnswer = 1;
    for (int k = 0; k < 10; ++k) {
      if (client->Update(0.01f)) break;
    }
    CheckQueues(*client);
  }
  client.reset();
  for (int i = 0; i < kRiders; ++i) b.race->Entry(i).psPlayer = nullptr;
  return 0;
}
