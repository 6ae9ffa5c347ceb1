// The worker pool, the same on every system: threads, sleeping and waking
// come from platform/threads.h.
#include "platform/worker_pool.h"

#include <atomic>
#include <new>

#include "platform/job_round.h"

namespace platform {

struct Worker {
  WorkerPool* pool = nullptr;
  int index = 0;
  ThreadHandle thread;
  bool running = false;
};

// The jobs of one call form a round: each worker of the round takes the next
// job not yet taken until none is left, so that a worker whose processor is
// busy with something else leaves its job to the first that is free.
// Workers sleep on `round`, the caller on the round's count of ended jobs;
// no lock is taken to hand out, run or end a job.
struct WorkerPool {
  WaitWord round;  // bumped for every call and for the end
  std::atomic<bool> stop{false};
  JobRound jobs;
  JobEntry entry = nullptr;
  void* const* args = nullptr;
  Worker workers[kMaxThreads];
};

namespace {

void WorkerMain(void* p) {
  Worker* w = static_cast<Worker*>(p);
  WorkerPool* pool = w->pool;
  // A worker started for a call takes part in it: the round is bumped only
  // after the new workers have been started.
  uint32_t seen = pool->round.value.load(std::memory_order_acquire) - 1;
  for (;;) {
    uint32_t round;
    while ((round = pool->round.value.load(std::memory_order_acquire)) == seen) {
      SleepWhileEqual(pool->round, seen);
    }
    seen = round;
    if (pool->stop.load(std::memory_order_acquire)) break;
    for (int job; (job = pool->jobs.Claim(round, w->index)) >= 0;) {
      pool->entry(pool->args[job], w->index);
      if (pool->jobs.End()) WakeSleepers(pool->jobs.Ended(), 1);
    }
  }
}

}  // namespace

WorkerPool* CreateWorkerPool() {
  WorkerPool* pool = new (std::nothrow) WorkerPool;
  if (!pool) return nullptr;
  for (int i = 0; i < kMaxThreads; ++i) {
    pool->workers[i].pool = pool;
    pool->workers[i].index = i;
  }
  return pool;
}

void RunOnWorkers(WorkerPool* pool, int jobs, int workers, JobEntry entry, void* const* args,
                  const AffinityMask* masks) {
  if (jobs > kMaxThreads) jobs = kMaxThreads;
  if (jobs <= 0) return;
  if (workers <= 0) workers = jobs;
  if (workers > kMaxThreads) workers = kMaxThreads;
  // The round is opened before any new worker starts, so that one started
  // now finds it.
  if (pool) {
    pool->entry = entry;
    pool->args = args;
    pool->jobs.Open(pool->round.value.load(std::memory_order_relaxed) + 1, jobs, workers);
  }
  int running = 0;
  if (pool) {
    for (int i = 0; i < workers; ++i) {
      Worker& w = pool->workers[i];
      if (!w.running) w.running = StartThread(WorkerMain, &w, masks[i], &w.thread);
      running += w.running ? 1 : 0;
    }
  }
  if (running == 0) {
    for (int j = 0; j < jobs; ++j) entry(args[j], 0);
    return;
  }
  pool->round.value.fetch_add(1, std::memory_order_release);
  WakeSleepers(pool->round, kWakeAll);
  WaitWord& ended = pool->jobs.Ended();
  for (uint32_t n; (n = ended.value.load(std::memory_order_acquire)) != uint32_t(jobs);) {
    SleepWhileEqual(ended, n);
  }
}

void DestroyWorkerPool(WorkerPool* pool) {
  if (!pool) return;
  pool->stop.store(true, std::memory_order_release);
  pool->round.value.fetch_add(1, std::memory_order_release);
  WakeSleepers(pool->round, kWakeAll);
  for (Worker& w : pool->workers) {
    if (w.running) JoinThread(w.thread);
  }
  delete pool;
}

int WorkerCount(const WorkerPool* pool) {
  int n = 0;
  if (pool) {
    for (const Worker& w : pool->workers) n += w.running ? 1 : 0;
  }
  return n;
}

uint64_t WorkersCpuNanos(const WorkerPool* pool) {
  uint64_t sum = 0;
  if (pool) {
    for (const Worker& w : pool->workers) sum += w.running ? ThreadCpuNanos(w.thread) : 0;
  }
  return sum;
}

}  // namespace platform
