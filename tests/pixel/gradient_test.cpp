// The chief header first: it compiles on its own.
#include "pixel/pixel_kernels.h"

#include <gtest/gtest.h>

#include "tests/pixel/pixel_test_util.h"

namespace pixel::testing {
namespace {

// Sizes around whole lines and vector widths for a given stride, and around
// the second line's end (where short strides start and end their line steps).
std::vector<size_t> SizesFor(size_t stride) {
  return {stride - 1,      stride,
          stride + 1,      2 * stride + 7,
          2 * stride + 8,  2 * stride + 16,
          2 * stride + 17, 3 * stride + 31,
          7 * stride + 16, 5 * stride + 64 + stride % 13};
}

Bytes Predict(const PixelKernels& k, const Bytes& in, size_t stride) {
  Bytes out(in.size());
  k.predict_gradient(in.data(), out.data(), in.data() + in.size(), stride);
  return out;
}

TEST(PredictGradient, WorkedExamples) {
  const struct {
    const char* name;
    size_t stride;
    Bytes in, out;
  } kCases[] = {
      {"wrap", 2, {250, 7, 3, 9}, {250, 7, 9, 2}},
      {"single_line_unchanged", 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"shorter_than_stride", 8, {9, 8, 7}, {9, 8, 7}},
      {"doubled_stride_two_lines_pass",
       4,  // lines of 2 bytes, fields: stride 4
       {10, 20, 30, 40, 15, 26, 33, 47},
       {10, 20, 30, 40, 5, 6, 3, 7}},
      {"ramp", 3, {0, 100, 255, 4, 104, 3, 8, 108, 7}, {0, 100, 255, 4, 4, 4, 4, 4, 4}},
  };
  const PixelKernels ref = Reference();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Predict(ref, c.in, c.stride), c.out);
    Bytes restored = c.out;
    ref.restore_gradient(restored.data(), restored.data() + restored.size(), c.stride);
    EXPECT_EQ(restored, c.in);
  }
}

// Every stride from 1 to 300, sizes around whole lines, buffers misaligned by
// varying amounts, in place and into a separate buffer.
TEST(PredictGradient, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t stride = 1; stride <= 300; ++stride) {
      for (size_t n : SizesFor(stride)) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << " size " << n);
        const Bytes in = RandomBytes(n, uint32_t(stride * 1000 + n));
        const Bytes want = Predict(ref, in, stride);

        PlacedBuffer src(n, stride % 5), dst(n, (stride * 3 + n) % 64);
        src.Fill(in);
        v.kernels.predict_gradient(src.data(), dst.data(), src.end(), stride);
        ASSERT_EQ(dst.Contents(), want);
        ASSERT_EQ(src.Contents(), in);
        ASSERT_TRUE(dst.Intact());

        v.kernels.predict_gradient(src.data(), src.data(), src.end(), stride);
        ASSERT_EQ(src.Contents(), want) << "in place";
        ASSERT_TRUE(src.Intact());
      }
    }
  }
}

TEST(RestoreGradient, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t stride = 1; stride <= 300; ++stride) {
      for (size_t n : SizesFor(stride)) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << " size " << n);
        const Bytes in = RandomBytes(n, uint32_t(stride * 7919 + n));
        Bytes want = in;
        ref.restore_gradient(want.data(), want.data() + n, stride);

        PlacedBuffer buf(n, (stride + n) % 64);
        buf.Fill(in);
        v.kernels.restore_gradient(buf.data(), buf.end(), stride);
        ASSERT_EQ(buf.Contents(), want);
        ASSERT_TRUE(buf.Intact());
      }
    }
  }
}

// Frame-sized cases with the line and field strides of real formats.
TEST(PredictGradient, FastMatchesReferenceOnFrames) {
  const PixelKernels ref = Reference();
  const struct {
    size_t line, lines;
  } kFrames[] = {{720 * 2, 9}, {722 * 2, 8}, {1920 * 3, 6}, {642 * 4, 7}};
  for (const Variant& v : FastVariants()) {
    for (const auto& f : kFrames) {
      for (size_t stride : {f.line, 2 * f.line}) {
        SCOPED_TRACE(::testing::Message() << v.name << " stride " << stride);
        const size_t n = f.line * f.lines;
        const Bytes in = SmoothBytes(n, f.line, uint32_t(n));
        const Bytes want = Predict(ref, in, stride);
        EXPECT_EQ(Predict(v.kernels, in, stride), want);
        Bytes back = want;
        v.kernels.restore_gradient(back.data(), back.data() + n, stride);
        EXPECT_EQ(back, in);
      }
    }
  }
}

// Predict then restore gives the input back for every stride and size, with
// every variant (the reference included).
TEST(RestoreGradient, UndoesPredictForEveryStrideAndSize) {
  for (const Variant& v : AllVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t stride = 1; stride <= 300; ++stride) {
      for (size_t n : SizesFor(stride)) {
        const Bytes in = RandomBytes(n, uint32_t(stride + 31 * n));
        Bytes x = Predict(v.kernels, in, stride);
        v.kernels.restore_gradient(x.data(), x.data() + n, stride);
        ASSERT_EQ(x, in) << "stride " << stride << " size " << n;
      }
    }
  }
}

}  // namespace
}  // namespace pixel::testing
