// The worker pool, the same on every system: threads, sleeping and waking
// come from platform/threads.h.
#include "platform/worker_pool.h"

#include <atomic>
#include <bit>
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
// Workers wait on `round`, the caller on the round's count of ended jobs;
// no lock is taken to hand out, run or end a job. A waker calls the system
// only when someone sleeps: the sleepers say so first (`sleepers`,
// `caller_wake_at`), and both sides read the other's word after writing
// their own, so that one of them always sees the other.
struct WorkerPool {
  WaitWord round;  // bumped for every call and for the end
  std::atomic<bool> stop{false};
  JobRound jobs;
  JobEntry entry = nullptr;
  void* const* args = nullptr;

  bool spin = true;    // the pool may spin at all
  int processors = 1;  // of the process, when the pool was made
  // The wait rule's inputs, kept by the caller: when the last call ended and
  // how long it took; and the window it allows for the waits after this call.
  uint64_t last_end = 0;
  uint64_t last_call = 0;
  std::atomic<uint64_t> spin_window{0};
  // The trial of SpinPays: the place of the next back-to-back call in the
  // period, how the waits before it ended (kNoWait: the call did not come
  // back to back), the time of the calls of the trial after each kind, and
  // the answer of the last trial.
  int trial = 0;
  int waits_before = 0;
  uint64_t trial_nanos[2] = {0, 0};
  uint64_t trial_calls[2] = {0, 0};
  bool spin_pays = true;

  std::atomic<int> sleepers{0};              // workers asleep (or going to sleep) on `round`
  std::atomic<uint32_t> caller_wake_at{0};   // ended jobs the sleeping caller waits for; 0: awake
  std::atomic<uint64_t> caught_spinning{0};  // waits that ended while spinning
  std::atomic<uint64_t> slept{0};            // waits that ended after sleeping
  uint64_t caller_jobs = 0;                  // jobs the calling thread ran
  Worker workers[kMaxThreads];
};

namespace {

// How the waits after a call were to end, for the trial of SpinPays.
enum Waits { kSpinning = 0, kSleeping = 1, kNoWait = 2 };

// Spins until done() or for `window` nanoseconds; whether done() came true.
template <typename Done>
bool SpinUntil(uint64_t window, Done done) {
  const uint64_t deadline = MonotonicNanos() + window;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    SpinPause();
    // The clock is read now and then: a pause takes a few to a hundred cycles.
    if (i % 32 == 0 && MonotonicNanos() >= deadline) return done();
  }
}

// Worker: waits for a round other than `seen` and answers it.
uint32_t AwaitRound(WorkerPool* pool, uint32_t seen) {
  const auto moved = [&] { return pool->round.value.load(std::memory_order_acquire) != seen; };
  const uint64_t window = pool->spin_window.load(std::memory_order_relaxed);
  if (window > 0 && SpinUntil(window, moved)) {
    pool->caught_spinning.fetch_add(1, std::memory_order_relaxed);
    return pool->round.value.load(std::memory_order_acquire);
  }
  bool slept = false;
  for (;;) {
    const uint32_t round = pool->round.value.load(std::memory_order_acquire);
    if (round != seen) {
      if (slept) pool->slept.fetch_add(1, std::memory_order_relaxed);
      return round;
    }
    pool->sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (pool->round.value.load(std::memory_order_seq_cst) == seen) {
      SleepWhileEqual(pool->round, seen);
      slept = true;
    }
    pool->sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

void WorkerMain(void* p) {
  Worker* w = static_cast<Worker*>(p);
  WorkerPool* pool = w->pool;
  // A worker started for a call takes part in it: the round is bumped only
  // after the new workers have been started.
  uint32_t seen = pool->round.value.load(std::memory_order_acquire) - 1;
  for (;;) {
    const uint32_t round = AwaitRound(pool, seen);
    seen = round;
    if (pool->stop.load(std::memory_order_acquire)) break;
    for (int job; (job = pool->jobs.Claim(round, w->index)) >= 0;) {
      pool->entry(pool->args[job], w->index);
      const uint32_t ended = pool->jobs.End();
      const uint32_t wanted = pool->caller_wake_at.load(std::memory_order_seq_cst);
      if (wanted != 0 && ended >= wanted) WakeSleepers(pool->jobs.Ended(), 1);
    }
  }
}

// Caller: sleeps until at least `target` jobs of the round have ended.
void SleepUntilEnded(WorkerPool* pool, uint32_t target) {
  WaitWord& ended = pool->jobs.Ended();
  for (;;) {
    pool->caller_wake_at.store(target, std::memory_order_seq_cst);
    const uint32_t n = ended.value.load(std::memory_order_seq_cst);
    if (n >= target) break;
    SleepWhileEqual(ended, n);
  }
  pool->caller_wake_at.store(0, std::memory_order_relaxed);
}

// Caller: returns once all `jobs` jobs of the round have ended. With a spin
// window the caller spins for at most the window on the end: from the start
// when the whole call fits in it, else from the end of the first job (its
// own, when it took part), when what is left is the tail of the slowest ones.
void AwaitCall(WorkerPool* pool, uint32_t jobs, uint64_t window, bool took_part) {
  WaitWord& ended = pool->jobs.Ended();
  const auto all = [&] { return ended.value.load(std::memory_order_acquire) >= jobs; };
  if (window > 0) {
    if (pool->last_call > window && jobs > 1 && !took_part) SleepUntilEnded(pool, 1);
    if (SpinUntil(window, all)) return;
  }
  SleepUntilEnded(pool, jobs);
}

// Whether the calling thread runs on one of the processors of `mask` (or
// cannot tell where it runs).
bool OnProcessorOf(AffinityMask mask) {
  const int cpu = CurrentProcessor();
  return cpu < 0 || cpu >= int(8 * sizeof(AffinityMask)) || (mask >> cpu & 1) != 0;
}

}  // namespace

bool SpinPays(uint64_t after_spinning_nanos, uint64_t after_sleeping_nanos) {
  return after_spinning_nanos / 49 < after_sleeping_nanos / 50;
}

uint64_t SpinWindowNanos(uint64_t call_nanos, uint64_t gap_nanos, bool may_spin) {
  if (!may_spin || call_nanos == 0) return 0;
  const uint64_t multiple = kSpinCallMultiple * call_nanos;
  const uint64_t window = multiple < kSpinCapNanos ? multiple : kSpinCapNanos;
  return gap_nanos < call_nanos && gap_nanos < window ? window : 0;
}

WorkerPool* CreateWorkerPool(bool spin) {
  WorkerPool* pool = new (std::nothrow) WorkerPool;
  if (!pool) return nullptr;
  pool->spin = spin;
  const int processors = std::popcount(ProcessAffinityMask());
  pool->processors = processors > 0 ? processors : 1;
  for (int i = 0; i < kMaxThreads; ++i) {
    pool->workers[i].pool = pool;
    pool->workers[i].index = i;
  }
  return pool;
}

void RunOnWorkers(WorkerPool* pool, int jobs, int workers, JobEntry entry, void* const* args,
                  const AffinityMask* masks, bool caller_joins) {
  if (jobs > kMaxThreads) jobs = kMaxThreads;
  if (jobs <= 0) return;
  if (workers <= 0) workers = jobs;
  if (workers > kMaxThreads) workers = kMaxThreads;
  if (!pool) {
    for (int j = 0; j < jobs; ++j) entry(args[j], 0);
    return;
  }
  const uint64_t start = MonotonicNanos();
  // Workers spin only on processors of their own, so that a spinning worker
  // never holds up another one's job, and never in a process of one
  // processor; the caller only when a processor is left beside them.
  AffinityMask used = 0;
  for (int i = 0; i < workers; ++i) used |= masks[i];
  const int distinct = std::popcount(used);
  const bool own = pool->spin && distinct >= workers && pool->processors > 1;
  const uint64_t gap = pool->last_end != 0 ? start - pool->last_end : UINT64_MAX;
  uint64_t window = SpinWindowNanos(pool->last_call, gap, own);
  // Back-to-back calls: the first kTrialCalls of each period spin after the
  // call, the next as many sleep, the others do what the trial found.
  const int timed = window > 0 ? pool->waits_before : kNoWait;
  int waits = kNoWait;
  if (window > 0) {
    const int t = pool->trial;
    waits = t < kTrialCalls       ? kSpinning
            : t < 2 * kTrialCalls ? kSleeping
                                  : (pool->spin_pays ? kSpinning : kSleeping);
    if (waits == kSleeping) window = 0;
  }
  const bool spare = pool->processors > distinct;  // a processor beside the workers
  const uint64_t caller_window = spare ? window : 0;

  // The round is opened before any new worker starts, so that one started
  // now finds it.
  pool->entry = entry;
  pool->args = args;
  pool->spin_window.store(window, std::memory_order_relaxed);
  pool->caller_wake_at.store(0, std::memory_order_relaxed);
  const uint32_t round = pool->round.value.load(std::memory_order_relaxed) + 1;
  pool->jobs.Open(round, jobs, workers);
  int running = 0;
  for (int i = 0; i < workers; ++i) {
    Worker& w = pool->workers[i];
    if (!w.running) w.running = StartThread(WorkerMain, &w, masks[i], &w.thread);
    running += w.running ? 1 : 0;
  }
  if (running == 0) {
    for (int j = 0; j < jobs; ++j) entry(args[j], 0);
    return;
  }
  pool->round.value.fetch_add(1, std::memory_order_seq_cst);
  if (pool->sleepers.load(std::memory_order_seq_cst) > 0) WakeSleepers(pool->round, kWakeAll);
  // The caller's share: what the workers have not taken yet, when it runs on
  // a processor none of them is pinned to (else it would slow one of them
  // down). It claims as worker 0 would (every worker of the round may
  // claim) and runs the job as the number past theirs.
  bool took_part = false;
  if (caller_joins && spare && !OnProcessorOf(used)) {
    for (int job; (job = pool->jobs.Claim(round, 0)) >= 0;) {
      entry(args[job], workers);
      pool->jobs.End();
      ++pool->caller_jobs;
      took_part = true;
    }
  }
  AwaitCall(pool, uint32_t(jobs), caller_window, took_part);
  const uint64_t end = MonotonicNanos();
  pool->last_call = end - start;
  pool->last_end = end;
  if (waits != kNoWait) {
    // This call shows what the waits before it cost: those of the trial's
    // calls are the places 1 .. 2 * kTrialCalls of the period.
    const int t = pool->trial;
    if (timed != kNoWait && t >= 1 && t <= 2 * kTrialCalls) {
      pool->trial_nanos[timed] += end - start;
      ++pool->trial_calls[timed];
    }
    if (t == 2 * kTrialCalls) {
      // Means of the calls timed after each kind; spinning stays without both.
      const uint64_t* n = pool->trial_calls;
      pool->spin_pays = n[kSpinning] == 0 || n[kSleeping] == 0 ||
                        SpinPays(pool->trial_nanos[kSpinning] / n[kSpinning],
                                 pool->trial_nanos[kSleeping] / n[kSleeping]);
      pool->trial_nanos[kSpinning] = pool->trial_nanos[kSleeping] = 0;
      pool->trial_calls[kSpinning] = pool->trial_calls[kSleeping] = 0;
    }
    pool->trial = t + 1 < kTrialPeriod ? t + 1 : 0;
  }
  pool->waits_before = waits;
}

bool SpinInCall(const WorkerPool* pool, uint64_t since, bool (*done)(const void*),
                const void* arg) {
  const uint64_t window = pool ? pool->spin_window.load(std::memory_order_relaxed) : 0;
  if (window == 0) return done(arg);
  const uint64_t deadline = since + window;
  for (unsigned i = 1;; ++i) {
    if (done(arg)) return true;
    SpinPause();
    if (i % 32 == 0 && MonotonicNanos() >= deadline) return done(arg);
  }
}

void DestroyWorkerPool(WorkerPool* pool) {
  if (!pool) return;
  pool->stop.store(true, std::memory_order_release);
  pool->round.value.fetch_add(1, std::memory_order_seq_cst);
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

WorkerWaits WorkerWaitCounts(const WorkerPool* pool) {
  WorkerWaits w;
  if (pool) {
    w.caught_spinning = pool->caught_spinning.load(std::memory_order_relaxed);
    w.slept = pool->slept.load(std::memory_order_relaxed);
    w.caller_jobs = pool->caller_jobs;
  }
  return w;
}

}  // namespace platform
