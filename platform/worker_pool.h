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
// Worker i is pinned to the processors of the mask it is first given and
// sleeps on the pool's wake-up word between calls; no lock is held while a
// job runs. Used by one calling thread at a time.
struct WorkerPool;

// A job: runs with its argument and the number of the worker that runs it
// (below the call's worker count), so that a job can use room kept per worker.
using JobEntry = void (*)(void* arg, int worker);

// An empty pool (no thread started yet); nullptr when memory runs out.
WorkerPool* CreateWorkerPool();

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
void RunOnWorkers(WorkerPool* pool, int jobs, int workers, JobEntry entry, void* const* args,
                  const AffinityMask* masks);

// Ends every worker, waits until each has ended, and frees the pool. Must
// not be called while the loader lock is held (from a DLL entry point).
void DestroyWorkerPool(WorkerPool* pool);

// Workers the pool has running.
int WorkerCount(const WorkerPool* pool);

// Processor time the pool's running workers have used, in nanoseconds.
uint64_t WorkersCpuNanos(const WorkerPool* pool);

}  // namespace platform
