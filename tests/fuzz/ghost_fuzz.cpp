// The ghost file as a time trial reaches it: written as the track's ghost and opened by the
// ghost client onto the ghost bike of a two-bike race past its countdown, then ridden for a
// few seconds. The client plays only what the decoder and the bike's state check accept, and
// never reads an input word beyond the file's end. Every input starts from the same race.
#include <cstdint>
#include <string>
#include <vector>

#include "race/replay/ghost_client.h"
#include "tests/fixtures/race/race_states.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Trial {
  fixtures::TestRace* race = nullptr;
  stRaceSettings settings = {};
  CGhostClient* client = nullptr;
  fixtures::RaceStates start;
};

Trial& Start() {
  static Trial t = [] {
    fuzz::QuietMessageBoxes();
    fixtures::TestRaceOptions o;
    o.bikes = 2;
    o.humans = 1;
    Trial s;
    s.race = new fixtures::TestRace(o);
    s.race->Dir().WriteFile("Replays/.keep", "");
    s.race->Dir().WriteFile("Tmp/.keep", "");
    s.settings = s.race->Settings();
    s.client = new CGhostClient;
    s.client->AttachRace(&s.race->Race());
    s.client->Init(&s.settings, &s.race->Host().input, &s.race->Host().sound);
    for (int i = 0; i < 2; ++i) s.race->Bike(i).sRider.Load(nullptr, nullptr, 0, 0);
    s.client->Start();
    for (int k = 0; k < 350; ++k) s.client->Update(0.01f);
    s.start = fixtures::SaveRaceStates(s.race->Race());
    return s;
  }();
  return t;
}

void Restore(Trial& t) {
  t.race->Bike(1).SetPlayer(&t.race->Entry(1));
  if (!fixtures::LoadRaceStates(t.race->Race(), t.start)) fuzz::Fail("baseline refused");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Trial& t = Start();
  fuzz::QuietMessageBoxes();
  Restore(t);
  t.race->Dir().WriteFile("Replays/Sample.ghs", std::string(reinterpret_cast<const char*>(data), size));
  stGhostHeader header;
  const bool ghost = DecodeGhostHeader(data, size, &header) && CBike::CheckState(header.abState, 2);
  t.client->OpenGhost();
  if (t.client->IsPlayingGhost() != ghost) fuzz::Fail("played what is no ghost, or refused a ghost");
  const std::size_t words = GhostInputCount(size);
  for (int k = 0; k < 300 && t.client->IsPlayingGhost(); ++k) {
    t.client->Update(0.01f);
    if (t.client->iReadPosition > words) fuzz::Fail("an input word read beyond the file");
  }
  return 0;
}
