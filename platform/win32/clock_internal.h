#pragma once
// Shared between threads.cpp and time.cpp: the manual clock's scheduler.
#include <cstdint>

namespace platform::clock_detail {

bool Manual();
std::uint64_t ManualNow();
// The calling participant thread gives up its turn until `ms` manual milliseconds have passed.
void ParticipantSleep(std::uint32_t ms);
// The calling thread takes part in scheduling (made by CreateThread in manual mode).
bool IsParticipant();
// The driving thread lets `ms` pass, running participants in wake-up order.
void DriverAdvance(std::uint32_t ms);

}  // namespace platform::clock_detail
