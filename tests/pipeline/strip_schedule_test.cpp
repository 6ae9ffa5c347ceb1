// The processor list the strip workers are pinned to, and the packing of
// coded strips into the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "pipeline/strip_container.h"
#include "pipeline/strip_schedule.h"
#include "platform/platform.h"
#include "platform/worker_pool.h"

using namespace pipeline;

namespace {

TEST(CpuList, MapsTheMaskOntoThirtyTwoEntries) {
  using platform::AffinityMask;
  const bool wide = sizeof(AffinityMask) == 8;
  const struct {
    const char* name;
    AffinityMask mask;
    int count;
    std::vector<AffinityMask> first;
  } kCases[] = {
      {"bits_0_5_7", 161, 3, {1, 32, 128, 1, 32, 128}},
      {"bit_31", 0x80000000u, 1, {0x80000000u, 0x80000000u}},
      {"empty", 0, 1, {1, 1, 1}},
      {"all", 0xFFFFFFFFu, 32, {1, 2, 4, 8}},
      // Processors above 31 on a 64-bit build; a list of 32 entries holds
      // the first 32 of more.
      {"bits_3_and_40",
       wide ? (AffinityMask(1) << 40 | 8) : 8,
       wide ? 2 : 1,
       {8, wide ? AffinityMask(1) << 40 : 8, 8}},
      {"all_64", ~AffinityMask(0), wide ? 64 : 32, {1, 2, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CodecInstance inst;
    BuildCpuListFromMask(&inst, c.mask);
    EXPECT_EQ(inst.cpu_count, c.count);
    const int listed = c.count < kMaxStrips ? c.count : kMaxStrips;
    for (int i = 0; i < kMaxStrips; ++i) {
      SCOPED_TRACE(i);
      if (size_t(i) < c.first.size()) {
        EXPECT_EQ(inst.cpu_masks[i], c.first[i]);
      }
      EXPECT_EQ(inst.cpu_masks[i], inst.cpu_masks[i % listed]);
      EXPECT_EQ(__builtin_popcountll(inst.cpu_masks[i]), 1);
    }
  }
  CodecInstance all;
  BuildCpuListFromMask(&all, 0xFFFFFFFFu);
  EXPECT_EQ(all.cpu_masks[31], 0x80000000u);
}

TEST(CpuList, BuiltOnceFromTheProcessMask) {
  CodecInstance inst;
  BuildCpuList(&inst);
  ASSERT_GE(inst.cpu_count, 1);
  const platform::AffinityMask first = inst.cpu_masks[0];
  inst.cpu_masks[0] = 0;  // a second call must not rebuild the list
  BuildCpuList(&inst);
  EXPECT_EQ(inst.cpu_masks[0], 0u);
  EXPECT_NE(first, 0u);
}

// A frame of strips coded into their shares of `budget` bytes (the trailer's
// room after them), each strip's bytes a pattern of its own, and the
// container they must end up in.
struct PackedFrame {
  std::vector<uint8_t> frame;
  std::vector<CompressStripJob> jobs;
  std::vector<uint8_t> expected;  // the strips back to back

  PackedFrame(uint32_t budget, const std::vector<uint32_t>& lengths)
      : frame(budget + StripTrailerBytes(int(lengths.size()))), jobs(lengths.size()) {
    const int count = int(lengths.size());
    for (int k = 0; k < count; ++k) {
      // Shares in proportion, as CompressStrips cuts them.
      jobs[k] = CompressStripJob{};
      jobs[k].index = k;
      jobs[k].position = uint32_t(uint64_t(budget) * k / count) & ~3u;
    }
    for (int k = 0; k < count; ++k) {
      CompressStripJob& job = jobs[k];
      job.area_end = k + 1 < count ? jobs[k + 1].position : budget;
      job.length = std::min(lengths[k], job.area_end - job.position);
      for (uint32_t i = 0; i < job.length; ++i) {
        const uint8_t b = uint8_t(31 * k + i % 251 + 1);
        frame[job.position + i] = b;
        expected.push_back(b);
      }
    }
  }

  // The strips placed where the packing left them, as CompressStrips does.
  std::vector<uint8_t> Container() {
    uint32_t starts[kMaxStrips], lens[kMaxStrips];
    for (size_t k = 0; k < jobs.size(); ++k) {
      starts[k] = jobs[k].position;
      lens[k] = jobs[k].length;
    }
    const size_t x = BuildStripContainer(frame.data(), starts, lens, int(jobs.size()), 2) -
                     StripTrailerBytes(int(jobs.size()));
    return std::vector<uint8_t>(frame.begin(), frame.begin() + x);
  }
};

// Lengths of strips in shares of 1000 bytes times `scale`: small ones,
// strips that fill their shares (places that overlap the shares of the
// strips before them), uneven ones, and strips that move in pieces.
const struct {
  const char* name;
  std::vector<uint32_t> lengths;
  uint32_t scale;
} kPackings[] = {
    {"small", {300, 280, 310, 290}, 1},
    {"full", {1000, 1000, 1000, 1000}, 1},
    {"uneven", {40, 1000, 8, 996, 500, 1000, 0, 700}, 1},
    {"one", {640}, 1},
    {"in_pieces", {310, 420, 396, 333, 1000, 270}, 1024},
    {"in_pieces_full", {1000, 400, 1000, 1000, 990, 1000}, 1024},
};

std::vector<uint32_t> Scaled(const std::vector<uint32_t>& lengths, uint32_t scale) {
  std::vector<uint32_t> v;
  for (uint32_t n : lengths) v.push_back(n * scale);
  return v;
}

// Strips coded in any order, one after the other on one thread (none
// waits for strips not begun), each moving what it made ready: every strip
// is at its place, and the container holds the strips' bytes in order.
TEST(StripPacking, StripsEndingInAnyOrderEndAtTheirPlaces) {
  for (const auto& c : kPackings) {
    SCOPED_TRACE(c.name);
    const int count = int(c.lengths.size());
    std::vector<int> order(count);
    for (int k = 0; k < count; ++k) order[k] = k;
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(round);
      PackedFrame f(1000 * c.scale * count, Scaled(c.lengths, c.scale));
      StripPacking packing;
      StartPacking(&packing, f.jobs.data(), count, f.frame.data());
      for (int k : order) {
        StripStarted(&packing, k);
        StripEnded(&packing, k, true, nullptr);
      }
      uint32_t place = 0;
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(packing.state[k].load(), StripPacking::kPlaced) << k;
        EXPECT_EQ(f.jobs[k].position, place) << k;
        place += f.jobs[k].length;
      }
      EXPECT_EQ(f.Container(), f.expected);
      std::shuffle(order.begin(), order.end(), random);
    }
  }
}

// A strip that did not fit its share: the strips before it are placed, the
// ones after it stay in their shares untouched for the caller to place.
TEST(StripPacking, AStripThatDidNotFitStopsThePackingAfterIt) {
  const std::vector<uint32_t> lengths = {900, 1000, 1000, 400, 1000};
  PackedFrame f(5000, lengths);
  const std::vector<uint8_t> coded = f.frame;
  StripPacking packing;
  StartPacking(&packing, f.jobs.data(), 5, f.frame.data());
  for (int k : {4, 2, 0, 3, 1}) {
    StripStarted(&packing, k);
    StripEnded(&packing, k, k != 2, nullptr);
  }
  EXPECT_EQ(f.jobs[0].position, 0u);
  EXPECT_EQ(f.jobs[1].position, 900u);
  for (int k = 3; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(packing.state[k].load(), StripPacking::kCoded);
    EXPECT_EQ(f.jobs[k].position, 1000u * k);
    EXPECT_TRUE(std::equal(coded.begin() + 1000 * k, coded.begin() + 1000 * k + lengths[k],
                           f.frame.begin() + 1000 * k));
  }
}

struct PackingJob {
  StripPacking* packing;
  platform::WorkerPool* pool;
  int index;
  int delay_us;
};

void EndAfterADelay(void* p, int) {
  const PackingJob* job = static_cast<const PackingJob*>(p);
  StripStarted(job->packing, job->index);
  const uint64_t until = platform::MonotonicNanos() + uint64_t(job->delay_us) * 1000;
  while (platform::MonotonicNanos() < until) {
  }
  StripEnded(job->packing, job->index, true, job->pool);
}

// Strips ending at random moments on the workers of a pool whose calls come
// back to back, so that the workers that are done wait for the moves the
// others leave and several strips move at once: the same container in
// every call.
TEST(StripPacking, WorkersThatWaitForEachOtherPlaceEveryStrip) {
  platform::AffinityMask masks[platform::kMaxThreads];
  for (auto& m : masks) m = 0;
  int cpus = 0;
  const platform::AffinityMask process = platform::ProcessAffinityMask();
  for (int bit = 0; bit < int(8 * sizeof(process)) && cpus < platform::kMaxThreads; ++bit) {
    if (process >> bit & 1) masks[cpus++] = platform::AffinityMask(1) << bit;
  }
  if (cpus < 2) GTEST_SKIP() << "needs two processors";
  for (int i = cpus; i < platform::kMaxThreads; ++i) masks[i] = masks[i % cpus];
  platform::WorkerPool* pool = platform::CreateWorkerPool();
  ASSERT_NE(pool, nullptr);
  std::mt19937 random(11);
  for (const auto& c : kPackings) {
    SCOPED_TRACE(c.name);
    const int count = int(c.lengths.size());
    const int workers = count < cpus ? count : cpus;
    for (int call = 0; call < 40; ++call) {
      SCOPED_TRACE(call);
      PackedFrame f(1000 * c.scale * count, Scaled(c.lengths, c.scale));
      StripPacking packing;
      StartPacking(&packing, f.jobs.data(), count, f.frame.data());
      PackingJob jobs[kMaxStrips];
      void* args[kMaxStrips];
      for (int k = 0; k < count; ++k) {
        jobs[k] = {&packing, pool, k, int(random() % 200)};
        args[k] = &jobs[k];
      }
      platform::RunOnWorkers(pool, count, workers, EndAfterADelay, args, masks);
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(packing.state[k].load(), StripPacking::kPlaced) << k;
      }
      EXPECT_EQ(f.Container(), f.expected);
    }
  }
  platform::DestroyWorkerPool(pool);
}

}  // namespace
