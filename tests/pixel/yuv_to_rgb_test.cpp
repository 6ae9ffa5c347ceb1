/*
 * Runs packed 4:2:2 to RGB conversions over the kernel variants and checks the pixels against
 * known colours, the other byte order or the reference variant. Line builds a source line from
 * pairs, Convert runs one kernel into an exactly sized buffer, and Pixel reads the result. The
 * odd-width and fast-variant tests call the kernel under test directly on placed buffers.
 */
#include <gtest/gtest.h>

#include <array>

#include "pixel/pixel_kernels.h"
#include "tests/pixel/pixel_test_util.h"

namespace pixel::testing {
namespace {

using ConvertFn = void (*)(const uint8_t*, uint8_t*, const uint8_t*, size_t);

// fn points to a member of PixelKernels, not to a function, so one row serves every variant:
// k.*kernel.fn fetches that variant's function from k.
struct Kernel {
  const char* name;
  ConvertFn PixelKernels::*fn;
  bool uyvy;
  size_t bytes_per_pixel;
};

// The order matters: YUY2AndUYVYOfOnePictureAgree pairs these rows by index, 0 with 2 and 1 with
// 3.
const Kernel kKernels[] = {
    {"YUY2ToRGB24", &PixelKernels::convert_yuy2_to_rgb24, false, 3},
    {"YUY2ToRGB32", &PixelKernels::convert_yuy2_to_rgb32, false, 4},
    {"UYVYToRGB24", &PixelKernels::convert_uyvy_to_rgb24, true, 3},
    {"UYVYToRGB32", &PixelKernels::convert_uyvy_to_rgb32, true, 4},
};

// A YUY2 line from (Y0, U, Y1, V) pairs, in the kernel's byte order.
Bytes Line(const std::vector<std::array<uint8_t, 4>>& pairs, bool uyvy) {
  Bytes b;
  for (const auto& p : pairs) {
    if (uyvy)
      b.insert(b.end(), {p[1], p[0], p[3], p[2]});
    else
      b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

Bytes Convert(const PixelKernels& k, const Kernel& kernel, const Bytes& in, size_t stride) {
  // Two input bytes make one pixel, so 8 bytes give 12 of RGB24 or 16 of RGB32. The 0xEE fill
  // makes a byte the kernel skips differ from an expected zero.
  Bytes out(in.size() / 2 * kernel.bytes_per_pixel, 0xEE);
  (k.*kernel.fn)(in.data(), out.data(), in.data() + in.size(), stride);
  return out;
}

// B, G, R of one output pixel.
std::array<int, 3> Pixel(const Bytes& out, const Kernel& kernel, size_t i) {
  const uint8_t* p = &out[i * kernel.bytes_per_pixel];
  return {p[0], p[1], p[2]};
}

// Video range is stretched to full range: Y 128 gives (128 - 16) * 255 / 219 = 130, while Y 10
// clamps to 0 and Y 250 to 255. Chroma is constant along the line, so interpolating it changes
// nothing.
TEST(ConvertYUVToRGB, UniformColours) {
  const struct {
    const char* name;
    uint8_t y, u, v;
    std::array<int, 3> bgr;
  } kCases[] = {
      {"black", 16, 128, 128, {0, 0, 0}},
      {"white", 235, 128, 128, {255, 255, 255}},
      {"grey", 128, 128, 128, {130, 130, 130}},
      {"below_black", 10, 128, 128, {0, 0, 0}},
      {"above_white", 250, 128, 128, {255, 255, 255}},
      {"blue", 41, 240, 110, {255, 0, 0}},
  };
  for (const Variant& var : AllVariants()) {
    for (const Kernel& kernel : kKernels) {
      for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << var.name << " " << kernel.name << " " << c.name);
        const size_t width = 10;  // five pairs
        const std::vector<std::array<uint8_t, 4>> pairs(width / 2, {c.y, c.u, c.y, c.v});
        const Bytes in = Line(pairs, kernel.uyvy);
        const Bytes out = Convert(var.kernels, kernel, in, in.size());
        for (size_t i = 0; i < width; ++i) ASSERT_EQ(Pixel(out, kernel, i), c.bgr) << i;
      }
    }
  }
}

// Pixel 0 takes its own U of 100. Pixel 1 takes the mean with the next pair, (100 + 200) / 2 =
// 150, which moves blue from 74 to 175 and green from 141 to 122; red stays 130 because V is
// constant.
TEST(ConvertYUVToRGB, SecondPixelInterpolatesChromaLastPairUsesItsOwn) {
  for (const Variant& var : AllVariants()) {
    for (const Kernel& kernel : kKernels) {
      SCOPED_TRACE(::testing::Message() << var.name << " " << kernel.name);
      const Bytes in = Line({{128, 100, 128, 128}, {128, 200, 128, 128}}, kernel.uyvy);
      const Bytes out = Convert(var.kernels, kernel, in, in.size());
      EXPECT_EQ(Pixel(out, kernel, 0), (std::array<int, 3>{74, 141, 130}));
      EXPECT_EQ(Pixel(out, kernel, 1), (std::array<int, 3>{175, 122, 130}));
      // Pair 1 is last: its second pixel takes U 200 only.
      EXPECT_EQ(Pixel(out, kernel, 2), Pixel(out, kernel, 3));
      if (kernel.bytes_per_pixel == 4) {
        for (size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], 0);
      }
    }
  }
}

// The source is a white line above a black one, two pixels each. Output runs bottom-up, so pixel 0
// must be black and pixel 2, the start of the second output line, white.
TEST(ConvertYUVToRGB, LastSourceLineComesFirst) {
  for (const Kernel& kernel : kKernels) {
    SCOPED_TRACE(kernel.name);
    const Bytes top = Line({{235, 128, 235, 128}}, kernel.uyvy);
    const Bytes bottom = Line({{16, 128, 16, 128}}, kernel.uyvy);
    Bytes in = top;
    in.insert(in.end(), bottom.begin(), bottom.end());
    const Bytes out = Convert(Reference(), kernel, in, top.size());
    EXPECT_EQ(Pixel(out, kernel, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Pixel(out, kernel, 2), (std::array<int, 3>{255, 255, 255}));
  }
}

TEST(ConvertYUVToRGB, YUY2AndUYVYOfOnePictureAgree) {
  const size_t width = 36, lines = 3, stride = width * 2;
  const Bytes yuy2 = RandomBytes(stride * lines, 9);
  Bytes uyvy = yuy2;
  // Exchanging neighbouring bytes turns Y0 U Y1 V into U Y0 V Y1, the same picture.
  for (size_t i = 0; i < uyvy.size(); i += 2) std::swap(uyvy[i], uyvy[i + 1]);
  EXPECT_EQ(Convert(Reference(), kKernels[0], yuy2, stride),
            Convert(Reference(), kKernels[2], uyvy, stride));
  EXPECT_EQ(Convert(Reference(), kKernels[1], yuy2, stride),
            Convert(Reference(), kKernels[3], uyvy, stride));
}

// An odd line ends in half a pair. Only whole pairs are converted, so the last pixel of each
// output line keeps its 0x77 fill; at width 1 that is the whole line.
TEST(ConvertYUVToRGB, OddWidthLeavesLastPixelAlone) {
  for (const Variant& var : AllVariants()) {
    for (const Kernel& kernel : kKernels) {
      for (const size_t width : {size_t(1), size_t(3), size_t(17), size_t(35)}) {
        SCOPED_TRACE(::testing::Message() << var.name << " " << kernel.name << " width " << width);
        const size_t lines = 3, stride = width * 2, bpp = kernel.bytes_per_pixel;
        const Bytes in = RandomBytes(stride * lines, uint32_t(width));
        PlacedBuffer src(in.size(), 3), dst(width * bpp * lines, 5);
        src.Fill(in);
        std::memset(dst.data(), 0x77, dst.size());
        (var.kernels.*kernel.fn)(src.data(), dst.data(), src.end(), stride);
        EXPECT_TRUE(dst.Intact());
        const Bytes out = dst.Contents();
        for (size_t j = 0; j < lines; ++j) {
          const size_t last = (j + 1) * width * bpp - bpp;
          EXPECT_EQ(Bytes(out.begin() + last, out.begin() + last + bpp), Bytes(bpp, 0x77)) << j;
        }
      }
    }
  }
}

// Every even width from 2 to 160 pixels (not only multiples of 4 or of the
// vector width), a few lines, misaligned buffers, random samples (which reach
// the clamps at both ends).
TEST(ConvertYUVToRGB, FastMatchesReference) {
  const PixelKernels ref = Reference();
  for (const Variant& var : FastVariants()) {
    for (const Kernel& kernel : kKernels) {
      SCOPED_TRACE(::testing::Message() << var.name << " " << kernel.name);
      for (size_t width = 2; width <= 160; width += 2) {
        for (const size_t lines : {size_t(1), size_t(2), size_t(5)}) {
          SCOPED_TRACE(::testing::Message() << width << "x" << lines);
          const size_t stride = width * 2, in_n = stride * lines;
          const size_t out_n = width * lines * kernel.bytes_per_pixel;
          // An odd number of pairs (widths 2, 6, 10) gets random bytes, an even number smooth
          // ones.
          const Bytes in = (width / 2) % 2 ? RandomBytes(in_n, uint32_t(width * 7 + lines))
                                           : SmoothBytes(in_n, stride, uint32_t(width));
          const Bytes want = Convert(ref, kernel, in, stride);
          PlacedBuffer src(in_n, width % 16), dst(out_n, (width / 2) % 16);
          src.Fill(in);
          (var.kernels.*kernel.fn)(src.data(), dst.data(), src.end(), stride);
          ASSERT_EQ(dst.Contents(), want);
          ASSERT_TRUE(dst.Intact());
        }
      }
    }
  }
}

}  // namespace
}  // namespace pixel::testing
