#pragma once
// The millisecond clock and Sleep.
//
// Tests can switch to a manual clock: time then stands still until the test's own thread sleeps
// (or calls AdvanceClock), and the threads made with CreateThread run one at a time, each until it
// sleeps again, in the order of their wake-up times. A movie with its player and sound threads
// then plays deterministically, as fast as the machine allows, and never waits on the wall clock.
#include "platform/win32/win32_types.h"

DWORD GetTickCount();
DWORD timeGetTime();
void Sleep(DWORD milliseconds);

namespace platform {

// Switch the manual clock on or off; only while no thread made by CreateThread is alive.
void UseManualClock(bool on);
bool ManualClock();
// Lets `milliseconds` of manual time pass on the calling (driving) thread: every thread whose
// wake-up time falls in that span runs until it sleeps again. In real-clock mode it simply sleeps.
void AdvanceClock(DWORD milliseconds);
// Number of threads made by CreateThread that have not ended yet.
int LiveThreads();

}  // namespace platform
