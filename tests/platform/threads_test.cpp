// WorkerPool: every job runs once, on a pinned worker that knows its number,
// by the same threads frame after frame, and nothing is left running after
// the pool.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <atomic>
#include <bit>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "tests/support/process_threads.h"

namespace {

using platform::AffinityMask;

// The running thread and the processor it runs on.
#ifdef _WIN32
using ThreadId = DWORD;
ThreadId ThisThread() { return GetCurrentThreadId(); }
bool SameThread(ThreadId a, ThreadId b) { return a == b; }
int ThisProcessor() { return int(GetCurrentProcessorNumber()); }
#else
using ThreadId = pthread_t;
ThreadId ThisThread() { return pthread_self(); }
bool SameThread(ThreadId a, ThreadId b) { return pthread_equal(a, b); }
int ThisProcessor() { return sched_getcpu(); }
#endif

struct Work {
  std::atomic<int>* runs;
  int cpu = -1;
  int worker = -1;
  ThreadId thread{};
};

void CountRun(void* p, int worker) {
  Work* w = static_cast<Work*>(p);
  w->runs->fetch_add(1);
  w->cpu = ThisProcessor();
  w->worker = worker;
  w->thread = ThisThread();
}

// One processor of the process per entry, repeated when there are fewer than
// entries (the workers then share them in turn); the processors listed.
int ProcessorMasks(AffinityMask (&masks)[platform::kMaxThreads]) {
  const AffinityMask process = platform::ProcessAffinityMask();
  int cpus = 0;
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)) && cpus < platform::kMaxThreads; ++bit) {
    if (process & (AffinityMask(1) << bit)) masks[cpus++] = AffinityMask(1) << bit;
  }
  if (cpus == 0) masks[cpus++] = 1;
  for (int i = cpus; i < platform::kMaxThreads; ++i) masks[i] = masks[i % cpus];
  return cpus;
}

TEST(WorkerPool, EveryJobRunsOnceOnAPinnedWorkerFrameAfterFrame) {
  const AffinityMask process = platform::ProcessAffinityMask();
  ASSERT_NE(process, 0u);
  AffinityMask masks[platform::kMaxThreads];
  ProcessorMasks(masks);
  const int count = platform::kMaxThreads;

  const int threads_before = WorkerThreadsOfProcess();
  platform::WorkerPool* pool = platform::CreateWorkerPool();
  ASSERT_NE(pool, nullptr);
  // Each worker thread seen so far, its number and the processor it ran on.
  struct Seen {
    ThreadId thread;
    int worker, cpu;
  };
  std::vector<Seen> seen;
  // Calls of different job and worker counts: fewer workers take several
  // jobs each, fewer jobs leave workers idle.
  const struct {
    int jobs, workers;
  } kCalls[] = {{count, count}, {3, 3}, {count, 4}, {5, 12}, {count, count}};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int jobs = kCalls[round % 5].jobs, workers = kCalls[round % 5].workers;
    std::atomic<int> runs{0};
    Work work[platform::kMaxThreads];
    void* args[platform::kMaxThreads];
    for (int i = 0; i < jobs; ++i) {
      work[i].runs = &runs;
      args[i] = &work[i];
    }
    platform::RunOnWorkers(pool, jobs, workers, CountRun, args, masks);
    ASSERT_EQ(runs.load(), jobs);
    for (int i = 0; i < jobs; ++i) {
      SCOPED_TRACE("job " + std::to_string(i));
      EXPECT_FALSE(SameThread(work[i].thread, ThisThread()));
      EXPECT_GE(work[i].worker, 0);
      EXPECT_LT(work[i].worker, workers);
      // A worker is pinned: it runs on the same listed processor every time,
      // and it is told the same number.
      bool known = false;
      for (const Seen& k : seen) {
        if (!SameThread(k.thread, work[i].thread)) continue;
        known = true;
        EXPECT_EQ(k.cpu, work[i].cpu);
        EXPECT_EQ(k.worker, work[i].worker);
      }
      if (!known) seen.push_back({work[i].thread, work[i].worker, work[i].cpu});
    }
    ASSERT_EQ(platform::ProcessAffinityMask(), process);
  }
  EXPECT_LE(int(seen.size()), count);  // the same threads, frame after frame
  EXPECT_EQ(platform::WorkerCount(pool), count);
  EXPECT_EQ(WorkerThreadsOfProcess(threads_before + count), threads_before + count);
  platform::DestroyWorkerPool(pool);
  EXPECT_EQ(WorkerThreadsOfProcess(threads_before), threads_before);
}

TEST(WorkerPool, WithoutAPoolTheCallerRunsEveryJob) {
  std::atomic<int> runs{0};
  Work work[4];
  void* args[4];
  const AffinityMask masks[4] = {1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    work[i].runs = &runs;
    args[i] = &work[i];
  }
  platform::RunOnWorkers(nullptr, 4, 4, CountRun, args, masks);
  EXPECT_EQ(runs.load(), 4);
  for (const Work& w : work) {
    EXPECT_TRUE(SameThread(w.thread, ThisThread()));
    EXPECT_EQ(w.worker, 0);
  }
}

// Pins the calling thread to the processors of `mask`; answers the mask it had.
AffinityMask PinCaller(AffinityMask mask) {
#ifdef _WIN32
  return AffinityMask(SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(mask)));
#else
  const AffinityMask before = platform::ProcessAffinityMask();  // the thread's mask on Linux
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)); ++bit) {
    if (mask & (AffinityMask(1) << bit)) CPU_SET(bit, &set);
  }
  sched_setaffinity(0, sizeof(set), &set);
  return before;
#endif
}

void Busy(void* p, int);

// A caller that joins takes the jobs no worker has taken yet, as the worker
// number past theirs, when it runs on a processor of its own; on a
// processor a worker of the call is pinned to it leaves every job to them.
TEST(WorkerPool, TheCallerTakesJobsOnlyOnAProcessorOfItsOwn) {
  AffinityMask masks[platform::kMaxThreads];
  if (ProcessorMasks(masks) < 2) GTEST_SKIP() << "needs two processors";
  platform::WorkerPool* pool = platform::CreateWorkerPool();
  ASSERT_NE(pool, nullptr);
  // One worker on the second processor, eight jobs of a few hundred
  // microseconds: a caller that may join always finds some left.
  const AffinityMask worker_masks[1] = {masks[1]};
  const struct {
    const char* name;
    AffinityMask caller;
    bool joins;
  } kCases[] = {{"own_processor", masks[0], true}, {"the_workers_processor", masks[1], false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AffinityMask before = PinCaller(c.caller);
    const uint64_t caller_jobs = platform::WorkerWaitCounts(pool).caller_jobs;
    for (int call = 0; call < 5; ++call) {
      std::atomic<int> runs{0};
      std::atomic<uint32_t> sum{0};
      struct Job {
        std::atomic<int>* runs;
        std::atomic<uint32_t>* sum;
        int worker = -1;
        ThreadId thread{};
      } jobs[8];
      void* args[8];
      for (int i = 0; i < 8; ++i) {
        jobs[i].runs = &runs;
        jobs[i].sum = &sum;
        args[i] = &jobs[i];
      }
      platform::RunOnWorkers(
          pool, 8, 1,
          [](void* p, int worker) {
            Job* j = static_cast<Job*>(p);
            j->runs->fetch_add(1);
            j->worker = worker;
            j->thread = ThisThread();
            Busy(j->sum, worker);
          },
          args, worker_masks, /*caller_joins=*/true);
      ASSERT_EQ(runs.load(), 8);
      for (const Job& j : jobs) {
        // The caller runs as worker 1, the pool's one worker as 0.
        EXPECT_EQ(j.worker, SameThread(j.thread, ThisThread()) ? 1 : 0);
      }
    }
    const uint64_t taken = platform::WorkerWaitCounts(pool).caller_jobs - caller_jobs;
    EXPECT_EQ(taken > 0, c.joins) << taken << " jobs on the caller";
    PinCaller(before);
  }
  platform::DestroyWorkerPool(pool);
}

// Worked cases of the wait rule: spin only while calls come back to back,
// for at most the cap and twice the last call.
TEST(WorkerPool, SpinsOnlyWhileCallsComeBackToBack) {
  constexpr uint64_t us = 1000, ms = 1000 * us;
  const struct {
    const char* name;
    uint64_t call, gap;
    bool may_spin;
    uint64_t window;
  } kCases[] = {
      {"back_to_back_1080p", 500 * us, 10 * us, true, platform::kSpinCapNanos},
      {"back_to_back_4k", 2 * ms, 40 * us, true, platform::kSpinCapNanos},
      {"tiny_frames_twice_the_call", 20 * us, 5 * us, true, 40 * us},
      {"gap_as_long_as_the_call", 20 * us, 20 * us, true, 0},
      {"gap_beyond_the_window", 1 * ms, 400 * us, true, 0},
      {"capture_every_40_ms", 2 * ms, 38 * ms, true, 0},
      {"capture_every_16_ms_slow_frames", 15 * ms, 1 * ms, true, 0},
      {"no_call_before", 0, 5 * us, true, 0},
      {"no_processor_to_spare", 500 * us, 10 * us, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::SpinWindowNanos(c.call, c.gap, c.may_spin), c.window);
  }
}

// Spinning stays only where the calls after spinning waits were faster on
// average, by more than 2 %.
TEST(WorkerPool, SpinningStaysWhereItPays) {
  constexpr uint64_t us = 1000;
  const struct {
    const char* name;
    uint64_t after_spinning, after_sleeping;
    bool pays;
  } kCases[] = {
      {"woken_processors_slower", 405 * us, 562 * us, true},
      {"busy_machine", 1600 * us, 800 * us, false},
      {"no_difference", 500 * us, 500 * us, false},
      {"within_two_percent", 990 * us, 1000 * us, false},
      {"three_percent_faster", 970 * us, 1000 * us, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::SpinPays(c.after_spinning, c.after_sleeping), c.pays);
  }
}

// A job of a fixed amount of work, long enough (a few hundred microseconds)
// that the workers end their jobs at different moments.
void Busy(void* p, int) {
  uint32_t x = 1;
  for (int i = 0; i < 200000; ++i) x = x * 1664525u + 1013904223u;
  static_cast<std::atomic<uint32_t>*>(p)->fetch_add(x | 1, std::memory_order_relaxed);
}

// Limits the process (on Linux: the calling thread, whose mask the process
// mask is read from) to the processors of `mask`; answers the mask it had.
AffinityMask LimitProcess(AffinityMask mask) {
  const AffinityMask before = platform::ProcessAffinityMask();
#ifdef _WIN32
  SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(mask));
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)); ++bit) {
    if (mask & (AffinityMask(1) << bit)) CPU_SET(bit, &set);
  }
  sched_setaffinity(0, sizeof(set), &set);
#endif
  return before;
}

void SleepMilliseconds(int n) {
#ifdef _WIN32
  Sleep(DWORD(n));
#else
  usleep(useconds_t(n) * 1000);
#endif
}

// Calls handed over back to back let the workers spin, where they may, and
// only for the window: once the calls stop, the workers' processor time
// grows by at most the window each, and not at all over 200 ms of idle after
// it. Workers that share one processor, a pool in a process limited to one
// processor, and a pool told not to, never spin.
TEST(WorkerPool, SpinsBoundedAndIdlesWithoutProcessorTime) {
  AffinityMask masks[platform::kMaxThreads];
  const int cpus = ProcessorMasks(masks);
  const int own = cpus > 4 ? 4 : cpus;  // workers on processors of their own
  AffinityMask shared[platform::kMaxThreads];
  for (AffinityMask& m : shared) m = masks[0];
#ifdef _WIN32
  // Windows counts each thread's processor time in ticks of 10 to 16 ms, so
  // every worker's count may move by a tick for a moment's work.
  constexpr uint64_t kClockSlack = 16000000;
#else
  constexpr uint64_t kClockSlack = 1000000;
#endif
  const struct {
    const char* name;
    bool spin;
    const AffinityMask* masks;
    int workers;
    bool process_of_one;
    bool spins;
  } kCases[] = {
      {"own_processors", true, masks, own, false, cpus > 1},
      {"one_worker", true, masks, 1, false, cpus > 1},
      {"one_shared_processor", true, shared, 3, false, false},
      {"process_of_one_processor", true, masks, own, true, false},
      {"told_not_to_spin", false, masks, own, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pool reads the process's processors when it is made.
    const AffinityMask process = c.process_of_one ? LimitProcess(masks[0]) : 0;
    platform::WorkerPool* pool = platform::CreateWorkerPool(c.spin);
    if (c.process_of_one) LimitProcess(process);
    ASSERT_NE(pool, nullptr);
    std::atomic<uint32_t> sum{0};
    void* args[platform::kMaxThreads];
    for (void*& a : args) a = &sum;
    for (int call = 0; call < 200; ++call) {
      platform::RunOnWorkers(pool, c.workers, c.workers, Busy, args, c.masks);
    }
    const uint64_t after_calls = platform::WorkersCpuNanos(pool);
    const platform::WorkerWaits waits = platform::WorkerWaitCounts(pool);
    EXPECT_EQ(waits.caught_spinning > 0, c.spins) << waits.caught_spinning << " caught spinning";
    SleepMilliseconds(50);  // well past the spin window
    const uint64_t idle_start = platform::WorkersCpuNanos(pool);
    // A clock tick per worker, and one more: far below one worker spinning
    // through the 200 ms.
    const uint64_t slack = uint64_t(c.workers + 1) * kClockSlack;
    EXPECT_LE(idle_start - after_calls,
              uint64_t(c.workers) * (c.spins ? platform::kSpinCapNanos : 0) + slack);
    SleepMilliseconds(200);
    EXPECT_LE(platform::WorkersCpuNanos(pool) - idle_start, slack);
    platform::DestroyWorkerPool(pool);
  }
}

}  // namespace
