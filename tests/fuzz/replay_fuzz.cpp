// The replay file as a saved replay reaches the replay client. By the first byte the rest is
// either a header for DecodeReplayHeader (an accepted header encodes to bytes that decode to the
// same header again) or a whole replay file that a playback client of a two-bike race opens,
// plays for 2 s, seeks in and closes: it reads only whole ticks of the body (the sanitizers
// watch the mapped view), keeps its time within the duration, and gives the live race back as
// it was.
#include <cstdint>
#include <cstring>
#include <vector>

#include "race/race/race.h"
#include "race/replay/replay.h"
#include "tests/fixtures/race/race_states.h"
#include "tests/fixtures/race/replay_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Player {
  fixtures::TestRace* race;
  CReplay* replay;
  std::vector<unsigned char> live;
};

Player& Start() {
  static Player p = [] {
    fuzz::QuietMessageBoxes();
    fixtures::TestRaceOptions o;
    o.bikes = 2;
    o.humans = 1;
    Player s{new fixtures::TestRace(o), new CReplay, {}};
    const std::string sample = fuzz::ScratchDir() + "/sample.rpl";
    fixtures::RecordReplay(s.race->Race(), sample, 8);
    // A player set up on a valid file: each input is then only opened, as a mode switch does.
    s.replay->SetFileName(sample.c_str());
    s.replay->SetMode(REPLAY_PLAYBACK);
    s.replay->AttachRace(&s.race->Race(), 200, 10);
    s.replay->Start();
    s.replay->Close();
    s.live = fixtures::SaveFullState(s.race->Race());
    return s;
  }();
  return p;
}

// The header's bytes as the encoder writes them, each entry with controls pointing at its own.
std::vector<unsigned char> Encode(stReplayHeader& h) {
  std::vector<stBikeEntry> entries(h.asEntries, h.asEntries + h.iNumEntries);
  for (int i = 0; i < h.iNumEntries; ++i) {
    entries[std::size_t(i)].psPlayer = h.abControls[i] ? &h.asControls[i] : nullptr;
    entries[std::size_t(i)].psSettings = h.abControls[i] ? &h.asSetups[i] : nullptr;
  }
  stRaceSettings settings = h.sSettings;
  settings.psBikes = entries.data();
  std::vector<unsigned char> out;
  EncodeReplayHeader(h.fDuration, h.iTicks, settings, out);
  return out;
}

void CheckHeader(const std::uint8_t* data, std::size_t size) {
  stReplayHeader h;
  std::size_t used = 0;
  if (!DecodeReplayHeader(data, size, &h, &used, nullptr)) return;
  if (used > size) fuzz::Fail("header longer than its bytes");
  const std::vector<unsigned char> once = Encode(h);
  if (once.size() != used) fuzz::Fail("an accepted header encodes to another size");
  stReplayHeader again;
  if (!DecodeReplayHeader(once.data(), once.size(), &again, nullptr, nullptr)) fuzz::Fail("an encoded header was refused");
  if (Encode(again) != once) fuzz::Fail("a header read back encodes to other bytes");
}

void PlayFile(Player& p, const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::WriteScratchFile("input.rpl", data, size);
  CReplay& r = *p.replay;
  r.SetFileName(file.c_str());
  r.Open();
  if (r.IsFileOpen()) {
    r.SetSpeed(1.0f);
    for (int i = 0; i < 16; ++i) r.Update(0.125f);
    const float duration = r.GetDuration();
    if (r.GetTime() > duration || r.StoredTicks() < 0) fuzz::Fail("time past the duration");
    r.SetTime(duration * 0.5f);
    r.SetSpeed(-1.0f);
    r.Update(0.1f);
    if (r.GetTime() < 0.0f || r.GetTime() > duration) fuzz::Fail("a seek left the recording");
  }
  r.Close();
  if (fixtures::SaveFullState(p.race->Race()) != p.live) fuzz::Fail("the live race did not come back");
}

}  // namespace

// The race and the player are built before the first input, outside the per-input time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Player& p = Start();
  fuzz::QuietMessageBoxes();
  p.race->Host().log.Clear();  // the fake sound system records every call: a long run must not grow
  // Exactly the input's bytes, so the sanitizers see any read past them.
  std::vector<std::uint8_t> rest(data + 1, data + size);
  if (data[0] % 2 == 0)
    CheckHeader(rest.data(), rest.size());
  else
    PlayFile(p, rest.data(), rest.size());
  return 0;
}
