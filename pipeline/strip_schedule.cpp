// Strip scheduling: the processor list, the hand-off to the workers and the
// packing of coded strips.
#include "pipeline/strip_schedule.h"

#include <cstring>

#include "platform/platform.h"

namespace pipeline {

void BuildCpuListFromMask(CodecInstance* inst, platform::AffinityMask mask) {
  using platform::AffinityMask;
  int count = 0;
  if (mask == 0) {
    inst->cpu_masks[0] = 1;
    count = 1;
  } else {
    for (int bit = 0; bit < int(8 * sizeof(AffinityMask)) && (mask >> bit) != 0; ++bit) {
      if (!(mask & (AffinityMask(1) << bit))) continue;
      if (count < kMaxStrips) inst->cpu_masks[count] = AffinityMask(1) << bit;
      ++count;
    }
  }
  for (int i = count; i < kMaxStrips; ++i) inst->cpu_masks[i] = inst->cpu_masks[i % count];
  inst->cpu_count = count;
}

void BuildCpuList(CodecInstance* inst) {
  if (inst->cpu_count != 0) return;
  BuildCpuListFromMask(inst, platform::ProcessAffinityMask());
}

void RunOnStripWorkers(CodecInstance* inst, int count, platform::JobEntry entry,
                       void* const* args) {
  // Without a pool (no memory for it) the strips run on the calling thread.
  if (!inst->workers) inst->workers = platform::CreateWorkerPool(inst->spin_wait);
  // The calling thread codes strips too while the workers wake, where a
  // processor is left beside theirs.
  platform::RunOnWorkers(inst->workers, count, count, entry, args, inst->cpu_masks,
                         /*caller_joins=*/true);
}

void StartPacking(StripPacking* p, CompressStripJob* jobs, int count, uint8_t* frame) {
  p->jobs = jobs;
  p->count = count;
  p->frame = frame;
  p->packed = 0;
  p->end = 0;
  for (int i = 0; i < count; ++i)
    p->state[i].store(StripPacking::kCoding, std::memory_order_relaxed);
}

namespace {

// Moves every strip that is ready, in order, unless another worker is at it;
// one that finds the packing busy leaves its strip to that worker, which
// looks again after it has let go.
void PackReadyStrips(StripPacking* p) {
  for (;;) {
    if (p->busy.exchange(true)) return;
    while (p->packed < p->count && p->state[p->packed].load() == StripPacking::kCoded) {
      CompressStripJob& job = p->jobs[p->packed];
      if (job.position != p->end)
        std::memmove(p->frame + p->end, p->frame + job.position, job.length);
      job.position = p->end;
      p->end += job.length;
      ++p->packed;
    }
    const int next = p->packed;
    p->busy.store(false);
    if (next >= p->count || p->state[next].load() != StripPacking::kCoded) return;
  }
}

}  // namespace

void StripEnded(StripPacking* p, int index, bool coded) {
  p->state[index].store(coded ? StripPacking::kCoded : StripPacking::kFailed);
  PackReadyStrips(p);
}

}  // namespace pipeline
