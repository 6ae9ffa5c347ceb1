// WorkerPool: every job runs once, on its worker's processor, by the same
// threads frame after frame, and nothing is left running after the pool.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <bit>

#include "platform/platform.h"
#include "tests/support/process_threads.h"

namespace {

using platform::AffinityMask;

struct Work {
  std::atomic<int>* runs;
  int cpu = -1;
  pthread_t thread{};
};

void CountRun(void* p) {
  Work* w = static_cast<Work*>(p);
  w->runs->fetch_add(1);
  w->cpu = sched_getcpu();
  w->thread = pthread_self();
}


TEST(WorkerPool, EveryJobRunsOnItsProcessorByTheSameThreads) {
  const AffinityMask process = platform::ProcessAffinityMask();
  ASSERT_NE(process, 0u);
  AffinityMask masks[platform::kMaxThreads];
  int count = 0;
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)) && count < platform::kMaxThreads; ++bit) {
    if (process & (AffinityMask(1) << bit)) masks[count++] = AffinityMask(1) << bit;
  }
  const int cpus = count;
  // More workers than processors share them in turn; a processor the
  // process may not use leaves its worker unpinned.
  for (; count < platform::kMaxThreads; ++count) masks[count] = masks[count % cpus];
  const bool refused = std::popcount(process) < int(8 * sizeof(AffinityMask));
  if (refused) masks[platform::kMaxThreads - 1] = AffinityMask(1) << std::countr_one(process);

  const int threads_before = ThreadsOfProcess();
  platform::WorkerPool* pool = platform::CreateWorkerPool();
  ASSERT_NE(pool, nullptr);
  pthread_t first_threads[platform::kMaxThreads];
  // Frames of different strip counts: fewer jobs leave the other workers idle.
  for (int round = 0; round < 50; ++round) {
    const int jobs = round % 5 == 4 ? 3 : count;
    std::atomic<int> runs{0};
    Work work[platform::kMaxThreads];
    void* args[platform::kMaxThreads];
    for (int i = 0; i < jobs; ++i) {
      work[i].runs = &runs;
      args[i] = &work[i];
    }
    platform::RunOnWorkers(pool, jobs, CountRun, args, masks);
    ASSERT_EQ(runs.load(), jobs);
    for (int i = 0; i < jobs; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " worker " + std::to_string(i));
      if (round == 0) first_threads[i] = work[i].thread;
      EXPECT_TRUE(pthread_equal(work[i].thread, first_threads[i]));
      EXPECT_FALSE(pthread_equal(work[i].thread, pthread_self()));
      if (i == platform::kMaxThreads - 1 && refused) continue;  // unpinned
      ASSERT_EQ(AffinityMask(1) << work[i].cpu, masks[i]);
    }
    ASSERT_EQ(platform::ProcessAffinityMask(), process) << "round " << round;
  }
  EXPECT_EQ(platform::WorkerCount(pool), count);
  EXPECT_EQ(ThreadsOfProcess(), threads_before + count);
  platform::DestroyWorkerPool(pool);
  EXPECT_EQ(ThreadsOfProcess(), threads_before);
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
  platform::RunOnWorkers(nullptr, 4, CountRun, args, masks);
  EXPECT_EQ(runs.load(), 4);
  for (const Work& w : work) EXPECT_TRUE(pthread_equal(w.thread, pthread_self()));
}

}  // namespace
