#pragma once
// Network race clients of several peers over one race in one process: the library's globals
// allow one race, so each peer's race is swapped in (its full, contact and input states and its
// player controls) before its client runs and saved again afterwards. Each peer rides its own
// human on a scripted input word and hashes every frame it confirms.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/win32/time.h"
#include "race/net/net_race_client.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/race/net/net_hub.h"

namespace nettest {

inline std::uint64_t Fnv(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto* v : {&a, &b})
    for (unsigned char c : *v) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The peer's own rider takes a scripted word at every input sample.
class ScriptedClient final : public CNetRaceClient {
 public:
  std::int32_t local = -1;
  bool PreStep() override {
    const bool sample = CNetRaceClient::PreStep();
    if (sample && local >= 0) {
      const std::int32_t t = psRace->GetTick();
      // On the throttle and weaving: the word changes every frame and the bike rides off.
      const int phase = (t / 10 + local * 3) % 40;
      const int steer = phase < 20 ? phase * 3 - 30 : (40 - phase) * 3 - 30;
      psRace->psBikes[local].SetInput({200, 0, static_cast<std::uint8_t>(static_cast<std::int8_t>(steer)), 0});
    }
    return sample;
  }
};

struct Peer {
  ScriptedClient client;
  std::vector<stPlayerControls> controls;
  std::vector<stPlayerControls*> players;  // each entry's controls on this machine (null: CPU)
  std::vector<unsigned char> full, contact, input;
  std::map<std::uint32_t, std::uint64_t> hashes;  // confirmed frame -> hash of the next snapshot
  std::int32_t lastCode = 0;
};

class Peers {
 public:
  // `humans` peers, each with one human (entry i, network id i), and CPU bikes after them.
  Peers(int humans, int bikes) : hub(humans) {
    fixtures::TestRaceOptions o;
    o.bikes = bikes;
    o.humans = humans;
    race.reset(new fixtures::TestRace(o));
    for (int p = 0; p < humans; ++p) {
      std::unique_ptr<Peer> peer(new Peer);
      peer->controls.assign(static_cast<std::size_t>(humans), stPlayerControls{});
      for (int i = 0; i < bikes; ++i) peer->players.push_back(nullptr);
      for (int i = 0; i < humans; ++i) {
        stPlayerControls& c = peer->controls[static_cast<std::size_t>(i)];
        c.iNetPlayerId = i;
        c.iRemotePlayer = i == p ? 0 : 1;
        peer->players[static_cast<std::size_t>(i)] = &c;
      }
      peers.push_back(std::move(peer));
    }
    Save(*peers[0]);
    for (int p = 0; p < humans; ++p) {
      Peer& peer = *peers[static_cast<std::size_t>(p)];
      peer.full = peers[0]->full;
      peer.contact = peers[0]->contact;
      peer.input = peers[0]->input;
      SwapIn(peer);
      peer.client.psNetwork = &hub.Peer(p);
      peer.client.local = p;
      peer.client.AttachRace(&race->Race());
      peer.client.onConfirmed = [this, &peer](std::uint32_t f) {
        peer.hashes[f] = Fnv(peer.client.sSnapshot.full, peer.client.sSnapshot.contact);
      };
      SwapOut(peer);
    }
  }

  ~Peers() {
    // The clients reset their riders' frame words as they go; the controls go first.
    for (int i = 0; i < Race().NumBikes(); ++i) race->Entry(i).psPlayer = nullptr;
    peers.clear();
  }

  Peer& operator[](int p) { return *peers[static_cast<std::size_t>(p)]; }
  CRace& Race() { return race->Race(); }

  void SwapIn(Peer& p) {
    for (int i = 0; i < Race().NumBikes(); ++i) race->Entry(i).psPlayer = p.players[static_cast<std::size_t>(i)];
    Race().LoadFullState(p.full.data());
    Race().LoadContactState(p.contact.data());
    Race().LoadInputState(p.input.data());
  }
  void SwapOut(Peer& p) {
    for (int i = 0; i < Race().NumBikes(); ++i) p.players[static_cast<std::size_t>(i)] = race->Entry(i).psPlayer;
    Save(p);
  }

  // One network frame of each running peer in turn (ten updates of one step), then 100 ms.
  // Peers in `silent` are not run.
  void Frame(const std::vector<int>& silent = {}) {
    for (int p = 0; p < static_cast<int>(peers.size()); ++p) {
      bool skip = false;
      for (int s : silent) skip = skip || s == p;
      Peer& peer = (*this)[p];
      if (skip || peer.lastCode) continue;
      SwapIn(peer);
      for (int k = 0; k < 10 && !peer.lastCode; ++k) peer.lastCode = peer.client.Update(0.01f);
      if (afterPeer) afterPeer(p);
      SwapOut(peer);
    }
    platform::AdvanceClock(100);
  }

  NetHub hub;
  // Called after a peer's frame while its race is still in place.
  std::function<void(int peer)> afterPeer;
  std::unique_ptr<fixtures::TestRace> race;
  std::vector<std::unique_ptr<Peer>> peers;

 private:
  void Save(Peer& p) {
    p.full.resize(Race().FullStateSize());
    p.contact.resize(Race().ContactStateSize());
    p.input.resize(Race().InputStateSize());
    Race().SaveFullState(p.full.data());
    Race().SaveContactState(p.contact.data());
    Race().SaveInputState(p.input.data());
  }
};

}  // namespace nettest
