// Frame times of the network race client: two peers, 25 bikes (two humans, 23 CPU riders), the
// host's input messages reaching the client `latency` frames late. One iteration is one frame of
// the client (ten steps of 0.01 s with whatever confirmation, rollback and re-prediction they
// bring); the other peer and the swapping of the races between the peers are not timed. The
// counters give the median and the worst frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "tests/race/net/net_peers.h"

namespace {

void ClientFrame(benchmark::State& state) {
  const int latency = static_cast<int>(state.range(0));
  platform::UseManualClock(true);
  std::vector<double> frames;
  {
    nettest::Peers ps(2, 25);
    // Messages to the client wait `latency` frames in a line of their own.
    std::deque<std::pair<int, std::string>> delayed;
    int frame = 0;
    ps.hub.deliver = [&](std::uint32_t from, std::uint32_t to, const std::string& bytes) {
      if (to != 1) return true;
      delayed.emplace_back(frame + latency, bytes);
      (void)from;
      return false;
    };
    auto release = [&] {
      while (!delayed.empty() && delayed.front().first <= frame) {
        ps.hub.Peer(1).queue.emplace_back(0, delayed.front().second);
        delayed.pop_front();
      }
    };
    for (int f = 0; f < 30; ++f, ++frame) {  // past the start and the first rollbacks
      release();
      ps.Frame();
    }
    for (auto _ : state) {
      release();
      ps.Frame({1});
      ps.SwapIn(ps[1]);
      const auto t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < 10; ++k) ps[1].lastCode = ps[1].client.Update(0.01f);
      const auto t1 = std::chrono::steady_clock::now();
      ps.SwapOut(ps[1]);
      frames.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      ++frame;
    }
  }
  platform::UseManualClock(false);
  std::sort(frames.begin(), frames.end());
  state.counters["median_us"] = frames[frames.size() / 2];
  state.counters["worst_us"] = frames.back();
}

BENCHMARK(ClientFrame)->Arg(1)->Arg(5)->Arg(12)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
