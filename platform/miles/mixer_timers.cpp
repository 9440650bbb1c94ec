// Timers: one thread of platform/win32 each, so the game's (manual) clock paces them.
#include <algorithm>

#include "platform/miles/mixer_state.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"

namespace {

// The stop flag is shared with the timer slot, so the thread can still read it after
// MixReleaseTimer has cleared the slot.
struct TimerRun {
  std::shared_ptr<std::atomic<bool>> stop;
  int index;
};

DWORD TimerThread(LPVOID param) {
  std::unique_ptr<TimerRun> run(static_cast<TimerRun*>(param));
  auto& s = mixer::S();
  DWORD due = GetTickCount();
  while (!run->stop->load()) {
    MixTimerCallback callback;
    void* user;
    DWORD period;
    {
      std::lock_guard<std::mutex> l(s.m);
      const mixer::Timer& t = s.timers[run->index];
      // Read anew each round, so a changed period applies from the next one. Microseconds are cut
      // to whole milliseconds, at least 1: 16667 gives 16 and 500 gives 1.
      period = static_cast<DWORD>(std::max(t.period_us / 1000, 1L));
      callback = t.callback;
      user = t.user;
    }
    // The deadline advances from the last deadline, not from the present time, so delays do not
    // add up; a late thread skips its sleep until it has caught up.
    due += period;
    const DWORD now = GetTickCount();
    // The signed difference stays right when the tick count wraps: due 5 and now 0xFFFFFFFB give
    // 10.
    if (static_cast<int>(due - now) > 0) Sleep(due - now);
    if (run->stop->load()) break;
    {
      std::lock_guard<std::mutex> l(s.m);
      const int late = static_cast<int>(GetTickCount() - due);
      s.highest_delay = std::max(s.highest_delay, late);
    }
    if (callback) callback(user);
  }
  return 0;
}

// The caller holds the mixer mutex, as the slot's used flag is read here.
bool Valid(MixTimer t) { return t >= 0 && t < 16 && mixer::S().timers[t].used; }

}  // namespace

MixTimer MixRegisterTimer(MixTimerCallback callback) {
  auto& s = mixer::S();
  std::lock_guard<std::mutex> l(s.m);
  if (!s.started) return -1;
  for (int i = 0; i < 16; ++i) {
    if (s.timers[i].used) continue;
    s.timers[i] = mixer::Timer{};
    s.timers[i].used = true;
    s.timers[i].callback = callback;
    return i;
  }
  return -1;
}

void MixSetTimerUser(MixTimer timer, void* user) {
  std::lock_guard<std::mutex> l(mixer::S().m);
  if (Valid(timer)) mixer::S().timers[timer].user = user;
}

void MixSetTimerPeriod(MixTimer timer, long microseconds) {
  std::lock_guard<std::mutex> l(mixer::S().m);
  if (Valid(timer)) mixer::S().timers[timer].period_us = microseconds;
}

void MixStartTimer(MixTimer timer) {
  auto& s = mixer::S();
  std::lock_guard<std::mutex> l(s.m);
  if (!Valid(timer) || s.timers[timer].thread) return;
  mixer::Timer& t = s.timers[timer];
  t.stop = std::make_shared<std::atomic<bool>>(false);
  auto* run = new TimerRun{t.stop, timer};
  t.thread = CreateThread(nullptr, 0, TimerThread, run, 0, nullptr);
  // A started thread owns run and frees it; without a thread it is freed here, and the timer can
  // be started again.
  if (!t.thread) delete run;
}

void MixReleaseTimer(MixTimer timer) {
  auto& s = mixer::S();
  void* thread = nullptr;
  {
    std::lock_guard<std::mutex> l(s.m);
    if (!Valid(timer)) return;
    mixer::Timer& t = s.timers[timer];
    // Raised before the slot is cleared, so a thread that reads the emptied or reused slot finds
    // the flag at its second check and calls nothing.
    if (t.stop) t.stop->store(true);
    thread = t.thread;
    t = mixer::Timer{};
  }
  if (thread) {
    // Waits with the mutex released, because the timer thread needs it to finish its round.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

int MixHighestTimerDelay() {
  auto& s = mixer::S();
  std::lock_guard<std::mutex> l(s.m);
  // A forced value leaves the measured one untouched; a measured one is reset by reading it.
  if (s.forced_delay >= 0) return s.forced_delay;
  const int d = s.highest_delay;
  s.highest_delay = 0;
  return d;
}
