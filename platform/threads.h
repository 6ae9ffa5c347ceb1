#pragma once
// The thread services of each system that the worker pool is built on: a
// pinned thread, a word that threads sleep on until it changes, the
// processor's spin-wait hint and the clocks the pool reads. Everything above
// them (platform/worker_pool.cpp) is the same code on every system.

#include <atomic>
#include <cstdint>

namespace platform {

// A set of processors, one bit each (bit i: processor i), as wide as a
// pointer: 32 processors on 32-bit Windows, 64 on 64-bit builds.
using AffinityMask = uintptr_t;

// The processors the process may run on; 0 when the system cannot tell.
AffinityMask ProcessAffinityMask();

// The processor the calling thread runs on at this moment (its bit in an
// AffinityMask), or -1 when the system cannot tell.
int CurrentProcessor();

// The name each worker thread gives itself where the system keeps thread
// names (at most 15 characters, the Linux limit).
inline constexpr char kWorkerThreadName[] = "orvx worker";

// A thread of the pool: the system's handle, or 0 for none.
struct ThreadHandle {
  uintptr_t value = 0;
};

// Starts entry(arg) on a new thread that runs only on the processors of
// `mask` from its first instruction on (a mask the system refuses leaves it
// unpinned) and carries kWorkerThreadName. False, with nothing started, when
// the system refuses a thread. On Windows the thread holds a reference on the
// module it runs in until it ends, so that unloading the driver never unmaps
// code a worker still runs.
bool StartThread(void (*entry)(void*), void* arg, AffinityMask mask, ThreadHandle* thread);

// Waits until the thread has ended and releases its handle.
void JoinThread(ThreadHandle thread);

// Processor time the thread has used so far, in nanoseconds (as finely as the
// system counts it: ticks of 10 to 16 ms on Windows).
uint64_t ThreadCpuNanos(ThreadHandle thread);

// A 32-bit word that threads sleep on until another thread changes it: a
// futex on Linux; a condition variable and its lock on Windows, held in
// `system` (both are one pointer, zero when unused).
struct WaitWord {
  std::atomic<uint32_t> value{0};
  void* system[2] = {nullptr, nullptr};
};

// Sleeps while word.value is `expected`; returns at once when it is not. May
// also return without a change, so callers read the word again.
void SleepWhileEqual(WaitWord& word, uint32_t expected);

// Wakes up to `count` threads sleeping on the word (kWakeAll: every one).
// Call it after changing the value: a thread that read the old value before
// the change is then either awake or woken.
inline constexpr int kWakeAll = 0x7FFFFFFF;
void WakeSleepers(WaitWord& word, int count);

// A steady clock in nanoseconds, from an arbitrary start.
uint64_t MonotonicNanos();

// Tells the processor that the thread is waiting in a loop (the pause
// instruction on x86): it then spends less power and leaves more of the
// core to its other hardware thread.
inline void SpinPause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace platform
