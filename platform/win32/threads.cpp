/*
 * Runs threads on std::thread and, for those created while the manual clock is on, lets one at a
 * time run in simulated time. Each of these has a Participant: ParticipantSleep gives up its turn,
 * and DriverAdvance, called from an outside thread, hands out turns in wake order as it moves the
 * time. The scheduler's mutex guards the clock, the members and the turns. A ThreadState is shared
 * by the thread and its handle, so either may go first, and has its own mutex for the end flag.
 */
#include "platform/win32/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/win32/clock_internal.h"
#include "platform/win32/files.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/time.h"

namespace {

// One turn-taking thread under the manual clock.
struct Participant {
  std::uint64_t wake = 0;   // manual time at which it may run again
  std::uint64_t order = 0;  // ties broken by the order of going to sleep
  bool has_turn = false;
  bool done = false;
};

struct Scheduler {
  std::mutex m;
  // Shared by sleepers waiting for their turn and the driver waiting for it back, hence notify_all
  // everywhere.
  std::condition_variable cv;
  bool manual = false;
  std::uint64_t now = 0;
  std::uint64_t next_order = 0;
  std::list<std::shared_ptr<Participant>> members;
  Participant* running = nullptr;  // the participant that holds the turn, if any
  std::mutex driver;               // one driving thread at a time
};

Scheduler& S() {
  static Scheduler s;
  return s;
}

// Null in threads that take no turns, such as the driving one.
thread_local std::shared_ptr<Participant> t_self;

std::atomic<int> g_live{0};
// Negative means no limit; otherwise the number of creations that may still succeed.
std::atomic<int> g_creations_left{-1};

struct ThreadState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int priority = THREAD_PRIORITY_NORMAL;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
  std::shared_ptr<Participant> participant;
};

struct ThreadHandle : KernelObject {
  explicit ThreadHandle(std::shared_ptr<ThreadState> s) : state(std::move(s)) {}
  std::shared_ptr<ThreadState> state;
};

// Goes through KernelObject because that is the pointer type CreateThread turned into a HANDLE.
ThreadHandle* AsThread(HANDLE h) { return static_cast<ThreadHandle*>(static_cast<KernelObject*>(h)); }

std::mutex g_debug_m;
std::string g_debug;

}  // namespace

namespace platform::clock_detail {

bool Manual() {
  std::lock_guard<std::mutex> l(S().m);
  return S().manual;
}

std::uint64_t ManualNow() {
  std::lock_guard<std::mutex> l(S().m);
  return S().now;
}

bool IsParticipant() { return t_self != nullptr; }

void ParticipantSleep(std::uint32_t ms) {
  Scheduler& s = S();
  std::unique_lock<std::mutex> l(s.m);
  Participant* me = t_self.get();
  me->wake = s.now + ms;
  me->order = s.next_order++;
  me->has_turn = false;
  // The turn must be given back before waiting, or the driver would never wake to pass it on.
  if (s.running == me) s.running = nullptr;
  s.cv.notify_all();
  s.cv.wait(l, [&] { return me->has_turn; });
}

// Moves the clock by `ms` and runs what falls due. From 100 with 50 to go and sleepers due at 120
// and 140, the clock stops at 120, 140 and finally 150. A thread that sleeps again within the span
// gets another turn in the same call.
void DriverAdvance(std::uint32_t ms) {
  Scheduler& s = S();
  std::lock_guard<std::mutex> d(s.driver);
  std::unique_lock<std::mutex> l(s.m);
  const std::uint64_t target = s.now + ms;
  for (;;) {
    // Members that ended are dropped; the earliest sleeper within the span runs next.
    s.members.remove_if([](const std::shared_ptr<Participant>& p) { return p->done; });
    std::shared_ptr<Participant> next;
    for (auto& p : s.members) {
      if (p->wake > target) continue;
      if (!next || p->wake < next->wake || (p->wake == next->wake && p->order < next->order)) next = p;
    }
    if (!next) break;
    // Keeps the clock from running backwards for a member that was due earlier.
    s.now = std::max(s.now, next->wake);
    next->has_turn = true;
    s.running = next.get();
    s.cv.notify_all();
    // Waiting releases the mutex, so the chosen thread can run until it sleeps or ends.
    s.cv.wait(l, [&] { return s.running == nullptr; });
  }
  s.now = target;
}

}  // namespace platform::clock_detail

namespace {

void ThreadMain(std::shared_ptr<ThreadState> st) {
  using namespace platform::clock_detail;
  if (st->participant) {
    t_self = st->participant;
    Scheduler& s = S();
    std::unique_lock<std::mutex> l(s.m);
    // A new participant does not enter its start routine until the driver gives it a turn.
    s.cv.wait(l, [&] { return t_self->has_turn; });
  }
  st->start(st->param);
  if (st->participant) {
    Scheduler& s = S();
    std::lock_guard<std::mutex> l(s.m);
    t_self->done = true;
    t_self->has_turn = false;
    // Ending gives the turn back too; the driver waits for exactly this.
    if (s.running == t_self.get()) s.running = nullptr;
    s.cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> l(st->m);
    // Set under the mutex, so a waiter cannot miss it between testing the flag and going to sleep.
    st->done = true;
  }
  st->cv.notify_all();
  t_self.reset();
  g_live.fetch_sub(1);
}

}  // namespace

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD, DWORD* thread_id) {
  if (!start) return nullptr;
  int left = g_creations_left.load();
  // A failed exchange reloads `left` and tries again. Afterwards `left` is the count before this
  // call: 2 stores 1 and goes on, 0 stays 0 and fails.
  while (left >= 0 && !g_creations_left.compare_exchange_weak(left, left > 0 ? left - 1 : 0)) {
  }
  if (left == 0) return nullptr;
  auto st = std::make_shared<ThreadState>();
  st->start = start;
  st->param = param;
  {
    Scheduler& s = S();
    std::lock_guard<std::mutex> l(s.m);
    if (s.manual) {
      // Joined here and not in the new thread, so turns follow the order of creation, not the
      // order in which the system starts threads.
      st->participant = std::make_shared<Participant>();
      st->participant->wake = s.now;
      st->participant->order = s.next_order++;
      s.members.push_back(st->participant);
    }
  }
  // Counted before the start, since the thread may end and count itself down at once.
  g_live.fetch_add(1);
  try {
    std::thread(ThreadMain, st).detach();
  } catch (...) {
    g_live.fetch_sub(1);
    if (st->participant) {
      std::lock_guard<std::mutex> l(S().m);
      // Marked as ended so that the driver drops it and does not wait for a thread that never
      // started.
      st->participant->done = true;
    }
    return nullptr;
  }
  static std::atomic<DWORD> ids{1};
  if (thread_id) *thread_id = ids.fetch_add(1);
  return static_cast<KernelObject*>(new ThreadHandle(st));
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (!thread) return FALSE;
  AsThread(thread)->state->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  return thread ? AsThread(thread)->state->priority : THREAD_PRIORITY_NORMAL;
}

DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds) {
  if (!thread) return WAIT_OBJECT_0;
  // Holding the state keeps it alive even if the handle is closed during the wait.
  auto st = AsThread(thread)->state;
  auto finished = [&] {
    std::lock_guard<std::mutex> l(st->m);
    return st->done;
  };
  if (platform::ManualClock()) {
    // Under the manual clock waiting is sleeping, so the awaited thread gets its turns.
    for (DWORD waited = 0; !finished(); ++waited) {
      if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
      ::Sleep(1);
    }
    return WAIT_OBJECT_0;
  }
  std::unique_lock<std::mutex> l(st->m);
  if (milliseconds == INFINITE) {
    st->cv.wait(l, [&] { return st->done; });
    return WAIT_OBJECT_0;
  }
  return st->cv.wait_for(l, std::chrono::milliseconds(milliseconds), [&] { return st->done; }) ? WAIT_OBJECT_0
                                                                                               : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
  // Closing a thread's handle does not stop the thread, which holds its own share of the state.
  if (handle && handle != INVALID_HANDLE_VALUE) delete static_cast<KernelObject*>(handle);
  return TRUE;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin stores the current value in `comparand`, so the old value is
  // returned either way. With 5 in the target and 3 expected, the target stays 5 and 5 is
  // returned.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::lock_guard<std::mutex> l(g_debug_m);
  g_debug = text;
  std::fprintf(stderr, "%s", text);
}

namespace platform {

LONG InterlockedRead(const volatile LONG* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }

const char* LastDebugString() {
  // One copy per thread, so the pointer stays good after the lock is released, until the same
  // thread calls again.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> l(g_debug_m);
  copy = g_debug;
  return copy.c_str();
}

void UseManualClock(bool on) {
  std::lock_guard<std::mutex> l(S().m);
  // Threads already running do not become participants; only those created afterwards take turns.
  S().manual = on;
}

bool ManualClock() { return clock_detail::Manual(); }

int LiveThreads() { return g_live.load(); }

void FailThreadCreationAfter(int successes) { g_creations_left.store(successes); }

}  // namespace platform
