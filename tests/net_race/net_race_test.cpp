// Two peer processes race over loopback (the library's globals allow one race per process):
// without loss, and with loss and delay on both peers' outgoing data. Both must agree on the
// hash of every frame both confirmed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/loopback.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// What one peer's file held: a hash for each confirmed frame, and the most frames it ran ahead, -1
// until that line is read.
struct Result {
  std::map<std::uint32_t, std::string> hashes;
  int pending = -1;
};

// Starts one peer and returns its process id. The variables are set in the child after the fork,
// so neither the test nor the other peer sees them. If the program can't be started the child
// leaves with 127, which Wait reports.
pid_t Spawn(const std::string& role, const std::string& out, const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  execl(NET_RACE_PEER, NET_RACE_PEER, role.c_str(), "80", out.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Gives the exit code, or -1 when a signal ended the peer.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result Read(const std::string& file) {
  Result r;
  std::ifstream in(file);
  std::string a, b;
  // Each line is two words, the closing "#pending n" included, so one loop reads both kinds.
  while (in >> a >> b) {
    if (a == "#pending") r.pending = std::stoi(b);
    else r.hashes[static_cast<std::uint32_t>(std::stoul(a))] = b;
  }
  return r;
}

// Runs both peers; the knobs `hostEnv` and `clientEnv` go to one each.
void Race(const std::vector<std::string>& hostEnv, const std::vector<std::string>& clientEnv, Result* host,
          Result* client) {
  fixtures::TempDir dir(false);
  const std::uint16_t port = fixtures::FreeLoopbackPort();
  // Failing here leaves Race with both results empty; Compare then counts 0 and the calling test
  // fails too.
  ASSERT_NE(port, 0);
  const std::string portEnv = "HOLLINK_PORT=" + std::to_string(port);
  std::vector<std::string> h = hostEnv, c = clientEnv;
  h.push_back(portEnv);
  c.push_back(portEnv);
  const pid_t hp = Spawn("host", dir.Path() + "/host.txt", h);
  // Gives the host a head start in creating its session; the client goes on searching for up to 10
  // seconds.
  usleep(300 * 1000);
  const pid_t cp = Spawn("client", dir.Path() + "/client.txt", c);
  EXPECT_EQ(Wait(cp), 0);
  EXPECT_EQ(Wait(hp), 0);
  *host = Read(dir.Path() + "/host.txt");
  *client = Read(dir.Path() + "/client.txt");
}

// Returns how many frames both peers confirmed. Callers must check that number, since two results
// with no common frame would agree on nothing and still pass.
int Compare(const Result& a, const Result& b) {
  int n = 0;
  for (const auto& [frame, hash] : a.hashes) {
    auto it = b.hashes.find(frame);
    if (it == b.hashes.end()) continue;
    EXPECT_EQ(hash, it->second) << "frame " << frame;
    ++n;
  }
  return n;
}

TEST(NetRace, TwoPeersAgreeOnEveryConfirmedFrame) {
  Result host, client;
  Race({}, {}, &host, &client);
  EXPECT_GE(Compare(host, client), 80);
  EXPECT_LE(host.pending, 2);
  EXPECT_LE(client.pending, 2);
}

TEST(NetRace, WithLossAndDelayLostInputsAreResentAndThePeersStillAgree) {
  Result host, client;
  Race({"HOLLINK_LOSS=0.1", "HOLLINK_DELAY_MS=15", "HOLLINK_SEED=11"},
       {"HOLLINK_LOSS=0.1", "HOLLINK_DELAY_MS=15", "HOLLINK_SEED=12"}, &host, &client);
  EXPECT_GE(Compare(host, client), 80);
  // One lost input holds up only the peer waiting for it, so the larger value counts. It also
  // proves that the loss really took effect.
  EXPECT_GE(std::max(host.pending, client.pending), 13) << "a lost input waited for its resend";
}

}  // namespace
