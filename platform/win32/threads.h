#pragma once
// Threads, priorities, interlocked operations and debugger output over the C++ standard library.
#include <cstddef>

#include "platform/win32/win32_types.h"

using HANDLE = void*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;

// Starts `start(param)` on a new thread; null when the thread cannot be made.
HANDLE CreateThread(void* security, std::size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD creation_flags, DWORD* thread_id);
// Priorities are recorded only: real-time scheduling needs privileges the game does not have.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Waits for the thread to end (milliseconds of the game's clock, see time.h).
DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);

void OutputDebugStringA(LPCSTR text);

namespace platform {

// An atomic read of a word that other threads change with the Interlocked calls.
LONG InterlockedRead(const volatile LONG* target);

// Tests: after `successes` more threads are made, CreateThread fails until called with -1.
void FailThreadCreationAfter(int successes);

// Text sent to OutputDebugStringA is kept here as well (tests read it).
const char* LastDebugString();

}  // namespace platform
