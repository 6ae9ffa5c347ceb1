// RunPinnedThreads: every entry runs once, on its own processor, and the
// calling thread keeps its own affinity.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <bit>

#include "platform/platform.h"

namespace {

struct Work {
  std::atomic<int>* runs;
  int cpu = -1;
};

void CountRun(void* p) {
  Work* w = static_cast<Work*>(p);
  w->runs->fetch_add(1);
  w->cpu = sched_getcpu();
}

TEST(RunPinnedThreads, EveryEntryRunsOnItsProcessor) {
  const uint32_t process = platform::ProcessAffinityMask();
  ASSERT_NE(process, 0u);
  uint32_t masks[platform::kMaxThreads];
  int count = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if (process & (uint32_t(1) << bit)) masks[count++] = uint32_t(1) << bit;
  }
  const int cpus = count;
  // More threads than processors share them in turn; a processor the
  // process may not use leaves its thread unpinned.
  for (; count < platform::kMaxThreads; ++count) masks[count] = masks[count % cpus];
  if (cpus < 32) masks[platform::kMaxThreads - 1] = uint32_t(1) << std::countr_one(process);

  // Repeated, since a thread ending before it is pinned is a timing matter.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> runs{0};
    Work work[platform::kMaxThreads];
    void* args[platform::kMaxThreads];
    for (int i = 0; i < count; ++i) {
      work[i].runs = &runs;
      args[i] = &work[i];
    }
    platform::RunPinnedThreads(count, CountRun, args, masks);
    ASSERT_EQ(runs.load(), count);
    for (int i = 0; i < count; ++i) {
      if (i == platform::kMaxThreads - 1 && cpus < 32) continue;  // unpinned
      ASSERT_EQ(uint32_t(1) << work[i].cpu, masks[i]) << "round " << round << " thread " << i;
    }
    ASSERT_EQ(platform::ProcessAffinityMask(), process) << "round " << round;
  }
}

}  // namespace
