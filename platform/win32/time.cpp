/*
 * Takes ticks and sleeps from the steady clock or, in manual mode, from the scheduler's simulated
 * time, where an outside thread's sleep is what moves the clock.
 */
#include "platform/win32/time.h"

#include <chrono>
#include <thread>

#include "platform/win32/clock_internal.h"

namespace {

DWORD RealTicks() {
  using namespace std::chrono;
  // The first call sets the zero point; the count wraps after 2^32 milliseconds, about 49.7 days.
  static const steady_clock::time_point start = steady_clock::now();
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace

DWORD GetTickCount() {
  if (platform::clock_detail::Manual()) return static_cast<DWORD>(platform::clock_detail::ManualNow());
  return RealTicks();
}

DWORD timeGetTime() { return GetTickCount(); }

void Sleep(DWORD milliseconds) {
  using namespace platform::clock_detail;
  if (Manual()) {
    if (IsParticipant()) {
      // Sleep(0) keeps the turn: it only gives way to threads that are due now.
      if (milliseconds > 0) ParticipantSleep(milliseconds);
    } else {
      DriverAdvance(milliseconds);
    }
    return;
  }
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform {

void AdvanceClock(DWORD milliseconds) {
  // A participant must sleep, not drive: DriverAdvance would wait for the turn its own caller
  // holds.
  if (clock_detail::Manual() && !clock_detail::IsParticipant())
    clock_detail::DriverAdvance(milliseconds);
  else
    ::Sleep(milliseconds);
}

}  // namespace platform
