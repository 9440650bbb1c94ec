// The network manager: taking a message through a filter from a full queue, and a data round
// trip between two managers over loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "game/net/network.h"
#include "tests/fixtures/loopback.h"

namespace {

// 512 messages from other senders queued ahead; each round puts one from sender 9 behind them
// and takes it with filter 9, so every take walks the whole queue.
void BM_ReceiveFiltered512(benchmark::State& state) {
  CGameNetwork net;
  const char input[17] = "input-message-16";
  for (int i = 0; i < 512; ++i) net.Enqueue(net::kDataQueue, input, 17, static_cast<std::uint32_t>(1 + i % 7));
  char buf[net::kMaxMessage];
  std::int32_t length = 0;
  std::uint32_t sender = 0;
  for (auto _ : state) {
    net.Enqueue(net::kDataQueue, input, 17, 9);
    if (!net.Receive(buf, &length, &sender, 9)) state.SkipWithError("message lost");
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_ReceiveFiltered512);

template <typename Pred>
bool Spin(Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred())
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

// Client to host and back, each side polling Receive as the race client does.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  const std::uint16_t port = fixtures::FreeLoopbackPort();
  setenv("HOLLINK_PORT", std::to_string(port).c_str(), 1);
  CGameNetwork host, client;
  for (CGameNetwork* n : {&host, &client}) {
    n->Startup(nullptr, false);
    n->SetHostAddress(u"127.0.0.1");
    n->Connect(n->FindService(0));
  }
  host.CreateSession(2, 0, u"Bench", nullptr);
  if (!Spin([&] { return host.PollCreateSession() == 1; }, 3000) ||
      !Spin([&] { return client.EnumerateSessions() == 1 && client.GetSessionCount() == 1; }, 3000) ||
      client.JoinSession(0, 0) != 2) {
    state.SkipWithError("no session over loopback");
    return;
  }
  char buf[net::kMaxMessage];
  const char input[17] = "input-message-16";
  std::int32_t length = 0;
  std::uint32_t sender = 0;
  for (auto _ : state) {
    client.Send(kNetToHost, input, 17);
    const bool there = Spin([&] { return host.Receive(buf, &length, &sender, kNetAnySender); }, 1000);
    host.Send(sender, buf, length);
    const bool back = Spin([&] { return client.Receive(buf, &length, &sender, kNetAnySender); }, 1000);
    if (!there || !back) {
      state.SkipWithError("datagram lost on loopback");
      break;
    }
  }
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime();

}  // namespace
