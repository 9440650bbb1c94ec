// Start-up, preferences, locked memory and the test controls of the mixer.
#include <cstdlib>

#include "platform/miles/mixer_state.h"

namespace mixer {

State& S() {
  // The first call builds the state, and C++ runs this initialiser once even when threads race.
  // The state is never deleted, so it outlives static destruction for threads still running at
  // exit.
  static State* s = [] {
    auto* st = new State;
    auto p = std::make_unique<Provider3D>();
    p->name = "Software Emulation";
    st->providers.push_back(std::move(p));
    return st;
  }();
  return *s;
}

}  // namespace mixer

namespace {

using Lock = std::lock_guard<std::mutex>;

}  // namespace

void MixSetRedistDirectory(const char* directory) {
  Lock l(mixer::S().m);
  mixer::S().redist = directory ? directory : "";
}

bool MixStartup() {
  Lock l(mixer::S().m);
  // MixOpenDriver and MixOpenProvider refuse until this is set.
  mixer::S().started = true;
  return true;
}

void MixShutdown() {
  auto& s = mixer::S();
  // The lock is not yet held during these calls. The bound matches State::timers.
  for (int i = 0; i < 16; ++i) MixReleaseTimer(i);
  // CloseDriverLocked may release the lock while it waits for a thread, so the loop below looks at
  // the list afresh for its next driver.
  std::unique_lock<std::mutex> l(s.m);
  while (!s.drivers.empty()) mixer::CloseDriverLocked(l, s.drivers.back());
  for (auto& p : s.providers) mixer::CloseProvider(p.get());
  s.started = false;
}

long MixSetPreference(int number, long value) {
  Lock l(mixer::S().m);
  // An invalid number returns 0, which is also the initial value of a valid one.
  if (number < 0 || number >= 64) return 0;
  const long previous = mixer::S().preferences[number];
  mixer::S().preferences[number] = value;
  return previous;
}

long MixPreference(int number) {
  Lock l(mixer::S().m);
  return number >= 0 && number < 64 ? mixer::S().preferences[number] : 0;
}

void MixServe() {
  Lock l(mixer::S().m);
  ++mixer::S().serve_count;
}

void* MixAllocLocked(std::size_t bytes) {
  // A request for 0 bytes still gets a block of its own, recorded with size 0.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) return nullptr;
  Lock l(mixer::S().m);
  mixer::S().locked[p] = bytes;
  return p;
}

void MixFreeLocked(void* block) {
  if (!block) return;
  {
    Lock l(mixer::S().m);
    // The record goes before the memory. Otherwise another thread could be given the same address
    // and have its new record erased here. Unknown or already freed blocks are ignored.
    if (!mixer::S().locked.erase(block)) return;
  }
  std::free(block);
}

std::size_t MixLockedSize(const void* block) {
  Lock l(mixer::S().m);
  auto it = mixer::S().locked.find(block);
  return it == mixer::S().locked.end() ? 0 : it->second;
}

namespace platform {

void MixOnRequest(bool on) {
  Lock l(mixer::S().m);
  // MixOpenDriver reads this, so drivers already open keep their mode.
  mixer::S().on_request = on;
}

void MixCaptureOutput(bool on) {
  Lock l(mixer::S().m);
  mixer::S().capture = on;
  if (!on) mixer::S().captured.clear();
}

std::vector<std::int16_t> MixTakeOutput() {
  Lock l(mixer::S().m);
  std::vector<std::int16_t> out;
  // The swap empties the store without copying, and capturing goes on if it was on.
  out.swap(mixer::S().captured);
  return out;
}

void MixForceTimerDelay(int ms) {
  Lock l(mixer::S().m);
  mixer::S().forced_delay = ms;
}

int MixServeCount() {
  Lock l(mixer::S().m);
  return mixer::S().serve_count;
}

}  // namespace platform
