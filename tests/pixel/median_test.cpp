#include <gtest/gtest.h>

#include "pixel/pixel_kernels.h"
#include "tests/pixel/pixel_test_util.h"

namespace pixel::testing {
namespace {

Bytes PredictYUY2(const PixelKernels& k, const Bytes& in, size_t stride) {
  Bytes out(in.size());
  k.predict_median_yuy2(in.data(), out.data(), in.data() + in.size(), stride);
  return out;
}

Bytes PredictUYVY(const PixelKernels& k, const Bytes& in, size_t stride) {
  Bytes out(in.size());
  k.predict_median_uyvy(in.data(), out.data(), in.data() + in.size(), stride);
  return out;
}

Bytes SwapBytePairs(Bytes b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

TEST(PredictMedianYUY2, FirstPairRawThenLeftResiduals) {
  // Two lines of 4 pixels (stride 8): bytes 4 .. 15 are left-predicted.
  Bytes in(24);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * i + 3);
  const Bytes out = PredictYUY2(Reference(), in, 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(in.begin(), in.begin() + 4));
  EXPECT_EQ(out[4], uint8_t(in[4] - in[2]));  // Y2 - Y1
  EXPECT_EQ(out[5], uint8_t(in[5] - in[1]));  // U1 - U0
  EXPECT_EQ(out[7], uint8_t(in[7] - in[3]));  // V1 - V0
  EXPECT_EQ(out[15], uint8_t(in[15] - in[11]));
}

// The prediction at one luma byte from chosen neighbours; the residual shows
// the median, including the unclamped wrap of the gradient.
TEST(PredictMedianYUY2, MedianOfLeftAboveAndWrappedGradient) {
  const struct {
    const char* name;
    uint8_t left, above, above_left, prediction;
  } kCases[] = {
      {"gradient_wraps_to_9", 250, 20, 5, 20},
      {"gradient_134", 200, 200, 10, 200},
      {"gradient_between", 10, 30, 20, 20},
      {"gradient_below_both", 40, 60, 90, 40},
  };
  const size_t stride = 8, i = 20;  // luma byte in line 2: L at 18, A at 12, AL at 10
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes in(32, 77);
    in[i - 2] = c.left;
    in[i - stride] = c.above;
    in[i - stride - 2] = c.above_left;
    in[i] = 100;
    EXPECT_EQ(PredictYUY2(Reference(), in, stride)[i], uint8_t(100 - c.prediction));
  }
}

TEST(PredictMedianYUY2, ShortFrameIsLeftPredictedThroughout) {
  const size_t stride = 16;
  const Bytes in = RandomBytes(stride + 8, 5);
  const Bytes out = PredictYUY2(Reference(), in, stride);
  for (size_t i = 4; i < in.size(); ++i) {
    const size_t d = (i & 1) ? 4 : 2;
    EXPECT_EQ(out[i], uint8_t(in[i] - in[i - d])) << i;
  }
}

TEST(PredictMedianYUY2, FlatChannelsGiveZeroResiduals) {
  Bytes in(40 * 6);
  for (size_t i = 0; i < in.size(); i += 4) in[i] = in[i + 2] = 90, in[i + 1] = 30, in[i + 3] = 250;
  for (const size_t stride : {size_t(40), size_t(80)}) {
    const Bytes out = PredictYUY2(Reference(), in, stride);
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(in.size() - 4, 0)) << stride;
  }
}

TEST(PredictMedianUYVY, EqualsYUY2WithBytePairsExchanged) {
  for (const size_t stride : {size_t(12), size_t(24), size_t(1440)}) {
    const Bytes yuy2 = SmoothBytes(stride * 5, stride, uint32_t(stride));
    const Bytes uyvy = SwapBytePairs(yuy2);
    const Bytes from_uyvy = PredictUYVY(Reference(), uyvy, stride);
    EXPECT_EQ(SwapBytePairs(from_uyvy), PredictYUY2(Reference(), yuy2, stride)) << stride;
    Bytes back = SwapBytePairs(from_uyvy);
    Reference().restore_median_yuy2(back.data(), back.data() + back.size(), stride);
    EXPECT_EQ(back, yuy2) << stride;
  }
}

// Strides of whole pixel pairs (4 to 400 bytes), frames of whole lines and of
// whole pairs past a line (sizes that are not a multiple of 8 included).
std::vector<size_t> MedianSizesFor(size_t stride) {
  return {4,          stride,         stride + 4, stride + 8,     stride + 12,
          2 * stride, 3 * stride + 4, 5 * stride, 7 * stride + 36};
}

TEST(PredictMedian, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t stride = 4; stride <= 400; stride += 4) {
      for (size_t n : MedianSizesFor(stride)) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << " size " << n);
        const Bytes in = (stride / 4) % 2 ? RandomBytes(n, uint32_t(stride * 131 + n))
                                          : SmoothBytes(n, stride, uint32_t(n));
        PlacedBuffer src(n, stride % 7), dst(n, (stride / 4 + n) % 64);
        src.Fill(in);
        v.kernels.predict_median_yuy2(src.data(), dst.data(), src.end(), stride);
        ASSERT_EQ(dst.Contents(), PredictYUY2(ref, in, stride)) << "YUY2";
        ASSERT_TRUE(dst.Intact());
        v.kernels.predict_median_uyvy(src.data(), dst.data(), src.end(), stride);
        ASSERT_EQ(dst.Contents(), PredictUYVY(ref, in, stride)) << "UYVY";
        ASSERT_TRUE(dst.Intact());
        ASSERT_EQ(src.Contents(), in);
      }
    }
  }
}

TEST(PredictMedianRange, PiecesMatchTheWholeFrame) {
  // Every variant, cut at every 4-byte offset into two pieces and at odd
  // offsets into three (the raw pair, the left-predicted start and the
  // median rest each split somewhere), gives the whole-frame residuals.
  const PixelKernels ref = Reference();
  std::vector<Variant> variants = FastVariants();
  variants.push_back({"scalar", ref});
  for (const Variant& v : variants) {
    for (size_t stride : {size_t(8), size_t(36), size_t(120)}) {
      const size_t n = 6 * stride + 4;
      const Bytes in = RandomBytes(n, uint32_t(stride));
      for (bool luma_odd : {false, true}) {
        const Bytes want = luma_odd ? PredictUYVY(ref, in, stride) : PredictYUY2(ref, in, stride);
        for (size_t cut = 0; cut <= n; cut += cut < stride + 16 ? 1 : 4) {
          SCOPED_TRACE(::testing::Message() << v.name << " stride " << stride << " cut " << cut
                                            << (luma_odd ? " uyvy" : " yuy2"));
          const size_t cut2 = std::min(n, cut + 3 + cut % 41);
          Bytes got(n + 1, 0xA5);  // a guard byte after the frame
          v.kernels.predict_median_range(in.data(), n, 0, cut, stride, luma_odd, got.data());
          v.kernels.predict_median_range(in.data(), n, cut, cut2, stride, luma_odd,
                                         got.data() + cut);
          v.kernels.predict_median_range(in.data(), n, cut2, n, stride, luma_odd,
                                         got.data() + cut2);
          ASSERT_EQ(got[n], 0xA5);
          got.resize(n);
          ASSERT_EQ(got, want);
        }
      }
    }
  }
}

TEST(RestoreMedianYUY2, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t stride = 4; stride <= 400; stride += 4) {
      for (size_t n : MedianSizesFor(stride)) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << " size " << n);
        const Bytes in = RandomBytes(n, uint32_t(stride * 17 + n));
        Bytes want = in;
        ref.restore_median_yuy2(want.data(), want.data() + n, stride);
        PlacedBuffer buf(n, (stride / 4) % 16);
        buf.Fill(in);
        v.kernels.restore_median_yuy2(buf.data(), buf.end(), stride);
        ASSERT_EQ(buf.Contents(), want);
        ASSERT_TRUE(buf.Intact());
      }
    }
    // Line strides of HD and SD frames and their fields, and strides around
    // where the chains side by side change their count or run out of room.
    for (const size_t stride : {size_t(1440), size_t(2880), size_t(6128), size_t(6144),
                                size_t(7680), size_t(16384), size_t(16400)}) {
      for (const size_t n : {3 * stride + 4, 6 * stride + 40}) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << " size " << n);
        const Bytes in = RandomBytes(n, uint32_t(stride + n));
        Bytes want = in;
        ref.restore_median_yuy2(want.data(), want.data() + n, stride);
        Bytes got = in;
        v.kernels.restore_median_yuy2(got.data(), got.data() + n, stride);
        ASSERT_EQ(got, want);
      }
    }
  }
}

// A frame restored in three pieces, cut at line ends and between them, is
// the frame restored whole.
TEST(RestoreMedianYUY2Rows, PiecesMatchTheWholeRestore) {
  const PixelKernels ref = Reference();
  for (const Variant& v : AllVariants()) {
    for (const size_t stride : {size_t(16), size_t(36), size_t(128), size_t(400), size_t(1440),
                                size_t(7680)}) {
      const size_t n = 7 * stride + 36;
      const Bytes in = RandomBytes(n, uint32_t(stride));
      Bytes want = in;
      ref.restore_median_yuy2(want.data(), want.data() + n, stride);
      const size_t cuts[][2] = {{0, stride},
                                {stride + 4, 2 * stride},
                                {2 * stride, 3 * stride},
                                {2 * stride + 8, 5 * stride + 20},
                                {3 * stride, 6 * stride},
                                {4, n}};
      for (const auto& cut : cuts) {
        SCOPED_TRACE(::testing::Message() << v.name << " stride " << stride << " cuts " << cut[0]
                                          << " " << cut[1]);
        Bytes got = in;
        v.kernels.restore_median_yuy2(got.data(), got.data() + cut[0], stride);
        v.kernels.restore_median_yuy2_rows(got.data(), cut[0], got.data() + cut[1], stride);
        v.kernels.restore_median_yuy2_rows(got.data(), cut[1], got.data() + n, stride);
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Predict then restore reproduces the picture for every even width, with the
// line stride and with the doubled (field) stride, with every variant.
TEST(RestoreMedianYUY2, UndoesPredictForEveryEvenWidth) {
  for (const Variant& v : AllVariants()) {
    SCOPED_TRACE(v.name);
    for (size_t width = 2; width <= 200; width += 2) {
      for (const size_t lines : {size_t(1), size_t(2), size_t(5), size_t(8)}) {
        const size_t line = width * 2, n = line * lines;
        const Bytes in = SmoothBytes(n, line, uint32_t(width + lines));
        for (const size_t stride : {line, 2 * line}) {
          Bytes x = PredictYUY2(v.kernels, in, stride);
          v.kernels.restore_median_yuy2(x.data(), x.data() + n, stride);
          ASSERT_EQ(x, in) << "width " << width << " lines " << lines << " stride " << stride;
        }
      }
    }
  }
}

TEST(PredictMedian, FastMatchesReferenceOnFrames) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    for (const size_t width : {size_t(720), size_t(722), size_t(1920)}) {
      const size_t line = width * 2, n = line * 12;
      // Stripes: every line one colour of its own. Each sample then follows its
      // left neighbour (median(L, A, L + A - A) = L), so a chain started from
      // a wrong state never falls back into step within the line.
      Bytes stripes(n);
      for (size_t i = 0; i < n; ++i) stripes[i] = uint8_t((i / line) * 37 + (i % 4) * 50);
      for (const Bytes& in : {SmoothBytes(n, line, uint32_t(width)), stripes}) {
        for (const size_t stride : {line, 2 * line}) {
          SCOPED_TRACE(::testing::Message() << v.name << " width " << width << " stride " << stride
                                            << (in == stripes ? " stripes" : " smooth"));
          const Bytes want = PredictYUY2(ref, in, stride);
          EXPECT_EQ(PredictYUY2(v.kernels, in, stride), want);
          EXPECT_EQ(PredictUYVY(v.kernels, in, stride), PredictUYVY(ref, in, stride));
          Bytes back = want;
          v.kernels.restore_median_yuy2(back.data(), back.data() + n, stride);
          EXPECT_EQ(back, in);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pixel::testing
