#pragma once
// A pool of pinned worker threads that runs the jobs of one call at a time:
// N jobs on M workers, each worker taking the next job not yet taken. The
// same code on every system, over the primitives of platform/threads.h.

#include <cstdint>

#include "platform/threads.h"

namespace platform {

// Most workers a pool holds, and most jobs a call hands over.
inline constexpr int kMaxThreads = 32;

// Worker threads that live from their first use until DestroyWorkerPool.
// Worker i is pinned to the processors of the mask it is first given. Between
// calls a worker waits for the next one as SpinWindowNanos says: spinning
// for a moment while the host hands calls over back to back, else asleep on
// the pool's wake-up word; no lock is held while a job runs. Used by one
// calling thread at a time.
struct WorkerPool;

// The wait rule, in one place. A worker that has ended its last job of a
// call (and the caller, waiting for the call's end) may spin, with the
// processor's pause hint, for the returned number of nanoseconds before it
// sleeps: only while calls come back to back (the gap between the end of the
// last call and the start of this one, `gap_nanos`, below the last call's
// own time `call_nanos` and below the spin window), for at most the window:
// kSpinCapNanos, and no more than kSpinCallMultiple times the last call. A
// host that hands over a frame every 16 to 40 ms never sees a spin, and 0
// comes back when `may_spin` is false: the workers have no processor each,
// or the process has only one. Otherwise 0 when there is no last call.
inline constexpr uint64_t kSpinCapNanos = 300000;
inline constexpr uint64_t kSpinCallMultiple = 2;
uint64_t SpinWindowNanos(uint64_t call_nanos, uint64_t gap_nanos, bool may_spin);

// Whether spinning pays where calls come back to back: the pool times a few
// calls after spinning waits and as many after sleeping ones now and then
// (kTrialCalls each, every kTrialPeriod back-to-back calls), and keeps
// spinning only while the calls after spinning took less time on average
// (by 2 %); SpinPays compares the two means.
// On a machine whose processors are busy with other work a spinning worker
// is taken off its processor and then runs its next strip behind the
// others, so sleeping is faster there.
inline constexpr int kTrialCalls = 8;
inline constexpr int kTrialPeriod = 256;
bool SpinPays(uint64_t after_spinning_nanos, uint64_t after_sleeping_nanos);

// A job: runs with its argument and the number of the worker that runs it
// (below the call's worker count), so that a job can use room kept per worker.
using JobEntry = void (*)(void* arg, int worker);

// An empty pool (no thread started yet); nullptr when memory runs out. With
// `spin` false its workers and caller never spin: they sleep as soon as they
// wait.
WorkerPool* CreateWorkerPool(bool spin = true);

// Runs entry(args[j], w) once for every job j below `jobs` (at most
// kMaxThreads) on workers 0 .. workers - 1 (at most kMaxThreads; 0 or less
// means one per job), starting those not yet running (worker i pinned to
// masks[i]), and returns once every job has ended. The jobs are taken in
// order by whichever worker is free first, so a worker held up on a busy
// processor does not hold up the call; jobs must not depend on the thread
// that runs them, only on the worker number they are given. Workers that
// cannot be started leave their jobs to the others; with none running (or a
// null pool) the calling thread runs every job as worker 0. A mask the
// system refuses leaves that worker unpinned.
//
// With `caller_joins`, the calling thread takes jobs as well once it has
// woken the workers, as worker number `workers` (one past theirs), so that
// the first jobs start without waiting for a worker to wake and a worker
// that wakes late finds its job done; it joins only when it runs on a
// processor none of the call's workers is pinned to (else it would take that
// worker's time).
void RunOnWorkers(WorkerPool* pool, int jobs, int workers, JobEntry entry, void* const* args,
                  const AffinityMask* masks, bool caller_joins = false);

// A job that waits for what the other jobs of the same call do (work they
// leave to it) spins for it under the same rule as the waits between calls:
// with the pause hint, until done(arg) comes true or the call's spin window
// has passed since `since` (MonotonicNanos). It never spins when the call's
// waits sleep (a window of 0: calls far apart, processors shared, a trial
// that found sleeping faster) or without a pool. Whether done(arg) came true.
bool SpinInCall(const WorkerPool* pool, uint64_t since, bool (*done)(const void*),
                const void* arg);

// Ends every worker, waits until each has ended, and frees the pool. Must
// not be called while the loader lock is held (from a DLL entry point).
void DestroyWorkerPool(WorkerPool* pool);

// Workers the pool has running.
int WorkerCount(const WorkerPool* pool);

// Processor time the pool's running workers have used, in nanoseconds.
uint64_t WorkersCpuNanos(const WorkerPool* pool);

// How the workers' waits for a call have ended so far: with the call caught
// while spinning, or after sleeping; and the jobs the calling thread ran.
struct WorkerWaits {
  uint64_t caught_spinning = 0;
  uint64_t slept = 0;
  uint64_t caller_jobs = 0;
};
WorkerWaits WorkerWaitCounts(const WorkerPool* pool);

}  // namespace platform
