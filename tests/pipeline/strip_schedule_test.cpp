// The processor list the strip workers are pinned to.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/strip_schedule.h"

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

}  // namespace
