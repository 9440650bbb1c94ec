// The race's state loaders as replay keyframes, ghost starts and network peers reach them: by
// the first byte the rest is a full state, a contact state or an input state of a race of three
// bikes on the generated circuit. A refused full state changes nothing; an accepted one saved
// again and loaded again gives the same bytes. Every input starts from the same race.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fixtures/race/race_states.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Baseline {
  fixtures::TestRace* race;
  std::vector<unsigned char> full, contact, input;
};

Baseline& Start() {
  static Baseline b = [] {
    fuzz::QuietMessageBoxes();
    fixtures::TestRaceOptions o;
    o.bikes = 3;
    o.humans = 1;
    Baseline s{new fixtures::TestRace(o), {}, {}, {}};
    s.race->Run(50);
    CRace& r = s.race->Race();
    s.full = fixtures::SaveFullState(r);
    s.contact.resize(r.ContactStateSize());
    r.SaveContactState(s.contact.data());
    s.input.resize(r.InputStateSize());
    r.SaveInputState(s.input.data());
    return s;
  }();
  return b;
}

void Restore(Baseline& b) {
  CRace& r = b.race->Race();
  if (!r.LoadFullState(b.full.data()) || !r.LoadContactState(b.contact.data())) fuzz::Fail("baseline refused");
  r.LoadInputState(b.input.data());
}

void CheckFull(CRace& r, const std::vector<unsigned char>& in, const std::vector<unsigned char>& before) {
  if (!r.LoadFullState(in.data())) {
    if (fixtures::SaveFullState(r) != before) fuzz::Fail("refused full state changed the race");
    return;
  }
  const std::vector<unsigned char> once = fixtures::SaveFullState(r);
  if (!r.LoadFullState(once.data())) fuzz::Fail("a saved full state was refused");
  if (fixtures::SaveFullState(r) != once) fuzz::Fail("a saved full state loads to other bytes");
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
  CRace& r = b.race->Race();
  const int kind = data[0] % 3;
  const std::vector<unsigned char>& base = kind == 0 ? b.full : kind == 1 ? b.contact : b.input;
  // The loaders take the room for granted: the input fills a buffer of the size they read.
  std::vector<unsigned char> in(base.size(), 0);
  std::memcpy(in.data(), data + 1, std::min(size - 1, in.size()));
  if (kind == 0) CheckFull(r, in, b.full);
  else if (kind == 1) r.LoadContactState(in.data());
  else r.LoadInputState(in.data());
  Restore(b);
  return 0;
}
