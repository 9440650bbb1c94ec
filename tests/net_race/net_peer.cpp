// One peer of a network race over loopback, for the two-process tests: "host" or "client", the
// number of frames to confirm, and the file for the hashes. It joins the session (the port from
// HOLLINK_PORT), races 25 bikes on the generated circuit headless (its own human rider on
// scripted inputs, the other peer's, 23 CPU riders), and writes one line per confirmed frame:
// the frame and a hash of the confirmed full and contact state. The last line, "#pending n",
// is the most frames it ever ran ahead of confirmation. With NET_PEER_DUMP set to a folder, each
// confirmed snapshot's bytes go there too ("host_<frame>", "client_<frame>"), to find where two
// peers part.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/net/network.h"
#include "tests/race/net/net_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool Join(CGameNetwork& net, bool host) {
  if (!net.Startup(nullptr, false)) return false;
  net.SetHostAddress(u"127.0.0.1");
  net.SetPlayerName(host ? u"Host" : u"Client");
  if (!net.Connect(net.FindService(0))) return false;
  if (host) {
    net.CreateSession(4, 0, u"Race", nullptr);
    if (!WaitFor([&] { return net.PollCreateSession() == 1; }, 10)) return false;
  } else {
    if (!WaitFor([&] { return net.EnumerateSessions() == 1 && net.GetSessionCount() >= 1; }, 10)) return false;
    if (net.JoinSession(0, 0) != 2) return false;
  }
  return WaitFor([&] { return net.RefreshPlayers() == 2; }, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s host|client frames out-file\n", argv[0]);
    return 2;
  }
  const bool host = std::strcmp(argv[1], "host") == 0;
  const std::uint32_t frames = static_cast<std::uint32_t>(std::atoi(argv[2]));
  CGameNetwork net;
  if (!Join(net, host)) {
    std::fprintf(stderr, "net_race_peer: no session\n");
    return 3;
  }
  net.ResetReadyToken();
  const int me = static_cast<int>(net.GetMyId());

  fixtures::TestRaceOptions o;
  o.bikes = 25;
  o.humans = 2;
  fixtures::TestRace race(o);
  stPlayerControls controls[2] = {};
  for (int i = 0; i < 2; ++i) {
    controls[i].iNetPlayerId = i;
    controls[i].iRemotePlayer = i == me ? 0 : 1;
    race.Entry(i).psPlayer = &controls[i];
  }
  std::vector<std::string> lines;
  int pending = 0;
  bool failed = false;
  {
    nettest::ScriptedClient client;
    client.local = me;
    client.psNetwork = &net;
    client.AttachRace(&race.Race());
    const char* dump = std::getenv("NET_PEER_DUMP");
    client.onConfirmed = [&](std::uint32_t f) {
      if (dump) {
        const std::string file = std::string(dump) + "/" + argv[1] + "_" + std::to_string(f);
        if (FILE* d = std::fopen(file.c_str(), "wb")) {
          std::fwrite(client.sSnapshot.full.data(), 1, client.sSnapshot.full.size(), d);
          std::fwrite(client.sSnapshot.contact.data(), 1, client.sSnapshot.contact.size(), d);
          std::fclose(d);
        }
      }
      lines.push_back(std::to_string(f) + " " +
                      std::to_string(nettest::Fnv(client.sSnapshot.full, client.sSnapshot.contact)));
    };
    // Five steps of race time per wall-clock step: 2 ms each; once confirmed far enough, 1.5 s
    // more so the other peer confirms as far.
    // The other peer may finish first and leave: once this one has confirmed its frames, the
    // end of the session is the end of the race, not a failure.
    auto next = Clock::now();
    Clock::time_point stop = Clock::time_point::max();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < stop && Clock::now() < deadline) {
      const std::int32_t code = client.Update(0.01f);
      if (code) {
        if (client.dwConfirmedFrame >= frames) break;
        std::fprintf(stderr, "net_race_peer: code %d at frame %u\n", code, client.dwCurrentFrame);
        failed = true;
        break;
      }
      if (client.bSyncDone) pending = std::max(pending, client.GetFramesPending());
      if (stop == Clock::time_point::max() && client.dwConfirmedFrame >= frames)
        stop = Clock::now() + std::chrono::milliseconds(1500);
      next += std::chrono::milliseconds(2);
      std::this_thread::sleep_until(next);
    }
    for (int i = 0; i < 2; ++i) race.Entry(i).psPlayer = nullptr;
  }
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 5;
  for (const std::string& l : lines) std::fprintf(out, "%s\n", l.c_str());
  std::fprintf(out, "#pending %d\n", pending);
  std::fclose(out);
  net.Shutdown();
  return failed ? 4 : 0;
}
