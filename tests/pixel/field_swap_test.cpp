/*
 * Checks the kernel that exchanges neighbouring lines in place, first on small worked cases and
 * then on random data against the scalar reference. The worked cases run on the reference too, so
 * the second test compares with something already pinned down by hand. Both use guarded,
 * misaligned buffers, which reveal stray writes as well as wrong bytes.
 */
#include <gtest/gtest.h>

#include "pixel/pixel_kernels.h"
#include "tests/pixel/pixel_test_util.h"

namespace pixel::testing {
namespace {

TEST(SwapFields, ExchangesLinePairs) {
  const struct {
    const char* name;
    size_t line;
    Bytes in, out;
  } kCases[] = {
      {"two_lines", 3, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
      {"four_lines", 2, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 1, 2, 7, 8, 5, 6}},
      {"odd_line_count_keeps_last", 2, {1, 2, 3, 4, 5, 6}, {3, 4, 1, 2, 5, 6}},
      {"single_line", 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"partial_line_after_pairs", 2, {1, 2, 3, 4, 5}, {3, 4, 1, 2, 5}},
  };
  for (const Variant& v : AllVariants()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << v.name << " " << c.name);
      PlacedBuffer buf(c.in.size(), 3);
      buf.Fill(c.in);
      v.kernels.swap_fields(buf.data(), buf.end(), c.line);
      EXPECT_EQ(buf.Contents(), c.out);
      EXPECT_TRUE(buf.Intact());
    }
  }
}

// Line lengths around the vector widths (RGB24 lines that are not a multiple
// of 4 included), odd and even line counts, misaligned; swapping twice
// restores an even number of lines.
TEST(SwapFields, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t line = 1; line <= 300; ++line) {
      for (const size_t lines : {size_t(1), size_t(2), size_t(3), size_t(6)}) {
        SCOPED_TRACE(::testing::Message() << "line " << line << " lines " << lines);
        const size_t n = line * lines;
        const Bytes in = RandomBytes(n, uint32_t(line * 10 + lines));
        Bytes want = in;
        ref.swap_fields(want.data(), want.data() + n, line);
        // As line runs from 1 to 300, the start takes every offset from a 64-byte boundary.
        PlacedBuffer buf(n, line % 64);
        buf.Fill(in);
        v.kernels.swap_fields(buf.data(), buf.end(), line);
        ASSERT_EQ(buf.Contents(), want);
        ASSERT_TRUE(buf.Intact());
        v.kernels.swap_fields(buf.data(), buf.end(), line);
        if (lines % 2 == 0) {
          ASSERT_EQ(buf.Contents(), in);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pixel::testing
