#pragma once
// The jobs of one call as the workers of a pool see them: a numbered round
// of `jobs` jobs for `workers` workers, claimed one at a time through a
// single atomic word that holds the round, both counts and the next job. A
// worker still leaving an earlier round can never take a job of a later
// one, and no lock is taken to hand out or end a job.

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace platform {

class JobRound {
 public:
  // Caller, between rounds: opens round `round` (one above the last round the
  // workers saw) of `jobs` jobs, 1..255, for workers 0 .. workers - 1,
  // 1..255. Everything the jobs read must be written before.
  void Open(uint32_t round, int jobs, int workers) {
    jobs_ = jobs;
    ended_.value.store(0, std::memory_order_relaxed);
    ticket_.store(uint64_t(round) << 32 | uint64_t(workers) << 24 | uint64_t(jobs) << 16,
                  std::memory_order_release);
  }

  // Worker `index`: the next job of `round` for it, or -1 when none is left,
  // the round is over, or the worker takes no part in it (index >= workers).
  int Claim(uint32_t round, int index) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      const int workers = int((t >> 24) & 0xFF);
      const int jobs = int((t >> 16) & 0xFF);
      const int next = int(t & 0xFFFF);
      if (uint32_t(t >> 32) != round || index >= workers || next >= jobs) return -1;
      if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        return next;
      }
    }
  }

  // Worker, after a claimed job: the number of the round's jobs ended with
  // it. Once it is counted, the caller may open the next round.
  uint32_t End() { return ended_.value.fetch_add(1, std::memory_order_seq_cst) + 1; }

  bool AllEnded() const { return ended_.value.load(std::memory_order_acquire) == uint32_t(jobs_); }

  // The word that counts ended jobs, for a caller that sleeps on it.
  WaitWord& Ended() { return ended_; }
  int Jobs() const { return jobs_; }

 private:
  std::atomic<uint64_t> ticket_{0};  // round << 32 | workers << 24 | jobs << 16 | next
  WaitWord ended_;
  int jobs_ = 0;
};

}  // namespace platform
