// WorkerPool: every job runs once, on a pinned worker that knows its number,
// by the same threads frame after frame, and nothing is left running after
// the pool.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <bit>
#include <string>
#include <vector>

#include "platform/platform.h"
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

TEST(WorkerPool, EveryJobRunsOnceOnAPinnedWorkerFrameAfterFrame) {
  const AffinityMask process = platform::ProcessAffinityMask();
  ASSERT_NE(process, 0u);
  AffinityMask masks[platform::kMaxThreads];
  int cpus = 0;
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)) && cpus < platform::kMaxThreads; ++bit) {
    if (process & (AffinityMask(1) << bit)) masks[cpus++] = AffinityMask(1) << bit;
  }
  // More workers than processors share them in turn.
  for (int i = cpus; i < platform::kMaxThreads; ++i) masks[i] = masks[i % cpus];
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

}  // namespace
