/*
 * Tests the life of a codec instance and the list of CPU masks it carries. The instance tests
 * create one, read its starting values and release it, with or without buffers still attached. The
 * list tests fill cpu_masks and cpu_count, first from given masks and then from the mask of the
 * running process.
 */
#include <gtest/gtest.h>

#include "pipeline/codec_instance.h"

namespace {

TEST(CodecInstance, ValuesAfterOpen) {
  ICOPEN open{};
  open.fccType = kFourCCVideo;
  // A value other than ICERR_OK goes in, so the check below passes only if CreateInstance writes
  // the field itself.
  open.dwError = 5;
  CodecInstance* inst = CreateInstance(&open);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(open.dwError, ICERR_OK);
  EXPECT_EQ(inst->yuy2_buffer, nullptr);
  EXPECT_EQ(inst->median_buffer, nullptr);
  EXPECT_EQ(inst->rgb_buffer, nullptr);
  EXPECT_EQ(inst->decode_buffer, nullptr);
  EXPECT_FALSE(inst->decompress_begun);
  EXPECT_FALSE(inst->decomp_swap_fields);
  EXPECT_FALSE(inst->multi_mode);
  EXPECT_EQ(inst->compress_num, 0);
  EXPECT_EQ(inst->cpu_count, 0);
  // Both end calls must succeed on an instance where nothing was begun.
  EXPECT_EQ(CompressEnd(inst), ICERR_OK);
  EXPECT_EQ(DecompressEnd(inst), ICERR_OK);
  ReleaseInstance(inst);
}

TEST(CodecInstance, ReleaseFreesBuffersStillHeld) {
  CodecInstance* inst = CreateInstance(nullptr);
  ASSERT_NE(inst, nullptr);
  inst->yuy2_buffer = new uint8_t[16];
  inst->decode_buffer = new uint8_t[16];
  inst->decompress_begun = true;
  ReleaseInstance(inst);  // leak-checked under the sanitizer build
}

TEST(CpuList, MapsTheMaskOntoThirtyTwoEntries) {
  const struct {
    const char* name;
    uint32_t mask;
    int count;
    // Mask 161 is 1 + 32 + 128, so three masks repeat through the list; an empty mask still gives
    // one entry, CPU 0.
    std::vector<uint32_t> first;
  } kCases[] = {
      {"bits_0_5_7", 161, 3, {1, 32, 128, 1, 32, 128}},
      {"bit_31", 0x80000000u, 1, {0x80000000u, 0x80000000u}},
      {"empty", 0, 1, {1, 1, 1}},
      {"all", 0xFFFFFFFFu, 32, {1, 2, 4, 8}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CodecInstance inst;
    BuildCpuListFromMask(&inst, c.mask);
    EXPECT_EQ(inst.cpu_count, c.count);
    for (int i = 0; i < kMaxStrips; ++i) {
      SCOPED_TRACE(i);
      if (size_t(i) < c.first.size()) {
        EXPECT_EQ(inst.cpu_masks[i], c.first[i]);
      }
      // With three CPUs, entry 4 must equal entry 1, which is 32.
      EXPECT_EQ(inst.cpu_masks[i], inst.cpu_masks[i % c.count]);
      EXPECT_EQ(__builtin_popcount(inst.cpu_masks[i]), 1);
    }
  }
  // The table checks the full mask's first four values; this checks its last.
  CodecInstance all;
  BuildCpuListFromMask(&all, 0xFFFFFFFFu);
  EXPECT_EQ(all.cpu_masks[31], 0x80000000u);
}

TEST(CpuList, BuiltOnceFromTheProcessMask) {
  CodecInstance inst;
  BuildCpuList(&inst);
  ASSERT_GE(inst.cpu_count, 1);
  const uint32_t first = inst.cpu_masks[0];
  inst.cpu_masks[0] = 0;  // a second call must not rebuild the list
  BuildCpuList(&inst);
  EXPECT_EQ(inst.cpu_masks[0], 0u);
  EXPECT_NE(first, 0u);
}

}  // namespace
