#include <gtest/gtest.h>

#include "pixel/pixel_kernels.h"
#include "tests/pixel/pixel_test_util.h"

namespace pixel::testing {
namespace {

TEST(ChromaClampTable, ClampsFromMinus320To575) {
  InitChromaClampTable();
  const uint8_t* t = ChromaClampTable();
  for (int n = -320; n <= 575; ++n) ASSERT_EQ(t[n], n < 0 ? 0 : n > 255 ? 255 : n) << n;
}

// One pixel pair (B G R B G R) of a one-line frame.
TEST(ConvertRGB24ToYUY2, WorkedColours) {
  const struct {
    const char* name;
    Bytes bgr, yuy2;
  } kCases[] = {
      {"black", {0, 0, 0, 0, 0, 0}, {16, 128, 16, 128}},
      {"white", {255, 255, 255, 255, 255, 255}, {235, 128, 235, 128}},
      {"blue", {255, 0, 0, 255, 0, 0}, {41, 240, 41, 110}},
      {"red", {0, 0, 255, 0, 0, 255}, {81, 91, 81, 240}},
      {"green", {0, 255, 0, 0, 255, 0}, {145, 54, 145, 34}},
      {"black_white", {0, 0, 0, 255, 255, 255}, {16, 128, 235, 128}},
  };
  for (const Variant& v : AllVariants()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << v.name << " " << c.name);
      Bytes out(4);
      v.kernels.convert_rgb24_to_yuy2(c.bgr.data(), out.data(), 2, 1);
      EXPECT_EQ(out, c.yuy2);
    }
  }
}

TEST(ConvertRGB24ToYUY2, FlipsLineOrder) {
  // Bottom line (first in memory) black, top line white.
  const Bytes bgr = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  Bytes out(8);
  Reference().convert_rgb24_to_yuy2(bgr.data(), out.data(), 2, 2);
  EXPECT_EQ(out, (Bytes{235, 128, 235, 128, 16, 128, 16, 128}));
}

TEST(ConvertRGB24ToYUY2, NoLinesOrNoPixelsWriteNothing) {
  const Bytes bgr(64, 200);
  for (const Variant& v : AllVariants()) {
    for (const auto& [w, h] :
         {std::pair{2, 0}, std::pair{2, -3}, std::pair{0, 4}, std::pair{-2, 4}}) {
      Bytes out(64, 0x5C);
      v.kernels.convert_rgb24_to_yuy2(bgr.data(), out.data(), w, h);
      EXPECT_EQ(out, Bytes(64, 0x5C)) << v.name << " " << w << "x" << h;
    }
  }
}

// Even widths around the vector widths, a few lines, misaligned buffers.
TEST(ConvertRGB24ToYUY2, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& v : FastVariants()) {
    SCOPED_TRACE(v.name);
    for (int width = 2; width <= 160; width += 2) {
      for (const int height : {1, 2, 5}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        const size_t in_n = size_t(width) * 3 * height, out_n = size_t(width) * 2 * height;
        const Bytes in = RandomBytes(in_n, uint32_t(width * 10 + height));
        Bytes want(out_n);
        ref.convert_rgb24_to_yuy2(in.data(), want.data(), width, height);
        PlacedBuffer src(in_n, width % 16), dst(out_n, (width / 2) % 8);
        src.Fill(in);
        v.kernels.convert_rgb24_to_yuy2(src.data(), dst.data(), width, height);
        ASSERT_EQ(dst.Contents(), want);
        ASSERT_TRUE(dst.Intact());
      }
    }
  }
}

// Odd widths have no rule for the lone last pixel: it is left out, and nothing
// outside the two frames is touched.
TEST(ConvertRGB24ToYUY2, OddWidthLeavesLastPixelAlone) {
  const PixelKernels ref = Reference();
  for (const Variant& v : AllVariants()) {
    for (const int width : {1, 3, 17, 33}) {
      SCOPED_TRACE(::testing::Message() << v.name << " width " << width);
      const int height = 3;
      const size_t in_n = size_t(width) * 3 * height, out_n = size_t(width) * 2 * height;
      const Bytes in = RandomBytes(in_n, uint32_t(width));
      PlacedBuffer src(in_n, 1), dst(out_n, 2);
      src.Fill(in);
      std::memset(dst.data(), 0x77, out_n);
      v.kernels.convert_rgb24_to_yuy2(src.data(), dst.data(), width, height);
      const Bytes out = dst.Contents();
      EXPECT_TRUE(dst.Intact());
      for (int j = 0; j < height; ++j) {
        const size_t last = size_t(width) * 2 * (j + 1) - 2;
        EXPECT_EQ(out[last], 0x77);
        EXPECT_EQ(out[last + 1], 0x77);
        // The pairs before it match a conversion of the even width.
        Bytes even(size_t(width - 1) * 2);
        ref.convert_rgb24_to_yuy2(in.data() + size_t(height - 1 - j) * width * 3, even.data(),
                                  width - 1, 1);
        EXPECT_EQ(Bytes(out.begin() + size_t(width) * 2 * j, out.begin() + last), even);
      }
    }
  }
}

// Every value of each channel against the others at their extremes, through
// the fast paths: all 16.7 million colours would be slow, this covers every
// channel value with both chroma signs.
TEST(ConvertRGB24ToYUY2, FastMatchesReferenceOverChannelRanges) {
  Bytes in;
  for (int a = 0; a < 256; ++a) {
    for (const int b : {0, 37, 128, 255}) {
      for (const int c : {0, 200, 255}) {
        const uint8_t px[3][3] = {{uint8_t(a), uint8_t(b), uint8_t(c)},
                                  {uint8_t(b), uint8_t(a), uint8_t(c)},
                                  {uint8_t(c), uint8_t(b), uint8_t(a)}};
        for (const auto& p : px) in.insert(in.end(), p, p + 3);
      }
    }
  }
  in.resize(in.size() / 6 * 6);
  const int width = int(in.size() / 3);
  Bytes want(size_t(width) * 2);
  Reference().convert_rgb24_to_yuy2(in.data(), want.data(), width, 1);
  for (const Variant& v : FastVariants()) {
    Bytes out(want.size());
    v.kernels.convert_rgb24_to_yuy2(in.data(), out.data(), width, 1);
    EXPECT_EQ(out, want) << v.name;
  }
}

}  // namespace
}  // namespace pixel::testing
