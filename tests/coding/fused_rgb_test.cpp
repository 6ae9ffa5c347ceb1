#include "coding/fused_rgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coding/bitstream.h"
#include "coding/coders.h"
#include "pixel/pixel_kernels.h"

namespace coding {
namespace {

using Bytes = std::vector<uint8_t>;

// A photograph-like frame: smooth gradients with noise and a few hard edges,
// so that nearly all groups take the merged step and some the long one.
Bytes NaturalFrame(size_t bytes, size_t row, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2.5);
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const double x = double(i % row), y = double(i / row);
    const double edge = (i % row) % 53 < 2 ? 80 : 0;
    b[i] = uint8_t(
        int(128 + 50 * std::sin(x / 29.0 + y / 17.0 + double(i % 3)) + edge + noise(rng)) & 0xFF);
  }
  return b;
}

Bytes RandomFrame(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(bytes);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// The encoders' scratch area, of exactly the promised size.
uint8_t* Scratch() {
  static ScratchArea area(kEncoderScratchBytes);
  return area.get();
}

// The reference: the plain vertical stage, then the encoder of bitstream.h.
uint8_t* ReferenceEncode(Encoder enc, const EncodeTables& t, const uint8_t* src, const uint8_t* end,
                         size_t stride, uint8_t* dst, uint8_t* dst_end) {
  if (stride == 0) return enc(t, src, end, dst, dst_end, Scratch());
  Bytes vertical(size_t(end - src));
  pixel::scalar::PredictGradient(src, vertical.data(), end, stride);
  return enc(t, vertical.data(), vertical.data() + vertical.size(), dst, dst_end, Scratch());
}

// Every fused form of the coder tables this CPU runs (64-bit and i686 coding
// loops, 16- and 32-byte vectors) writes, for every coder, table set and
// frame shape, the reference's stream byte for byte, with the same room rule.
TEST(FusedRGBEncoders, SameStreamsAsTheReference) {
  const struct {
    RGBCoder coder;
    Encoder reference;
    size_t pixel;
    const char* name;
  } kCoders[] = {{RGBCoder::kRGB24, EncodeRGB24, 3, "rgb24"},
                 {RGBCoder::kRGB24Decorr, EncodeRGB24Decorr, 3, "rgb24_decorr"},
                 {RGBCoder::kRGB32, EncodeRGB32, 4, "rgb32"},
                 {RGBCoder::kRGB32Decorr, EncodeRGB32Decorr, 4, "rgb32_decorr"}};
  // Widths around the vector widths and the block of pixels coded at once
  // (1024), odd heights, and the strides the codec uses: none (left), the
  // line (rows) and two lines (fields); a strip is a frame of its own here.
  const struct {
    int w, h;
  } kShapes[] = {{1, 1},  {2, 1},  {1, 5},  {3, 2},    {5, 3},    {11, 7},   {16, 4},
                 {21, 9}, {33, 5}, {64, 3}, {100, 13}, {333, 11}, {1030, 3}, {720, 6}};
  const DefaultSet kSets[] = {DefaultSet::kRGBLeftPlain, DefaultSet::kRGBLeft,
                              DefaultSet::kRGBGradient};
  bool ran = false;
  for (const Coders* coders : AllCoders()) {
    const FusedRGBEncoder fused = coders->encode_rgb_fused;
    if (fused == nullptr) continue;
    ran = true;
    for (const auto& c : kCoders) {
      for (DefaultSet set : kSets) {
        EncodeTables t;
        BuildEncodeTables(TableSource{DefaultTableSet(set), 0}, t);
        for (const auto& s : kShapes) {
          const size_t row = size_t(s.w) * c.pixel, bytes = row * size_t(s.h);
          for (size_t stride : {size_t(0), row, 2 * row}) {
            for (int data = 0; data < 2; ++data) {
              SCOPED_TRACE(std::string(coders->name) + " " + c.name + " set " +
                           std::to_string(int(set)) + " " + std::to_string(s.w) + "x" +
                           std::to_string(s.h) + " stride " + std::to_string(stride) +
                           (data ? " random" : " natural"));
              const Bytes frame = data ? RandomFrame(bytes, uint32_t(bytes))
                                       : NaturalFrame(bytes, row, uint32_t(bytes + stride));
              // Exactly sized heap blocks, so that a read or write outside
              // them fails under ASan.
              std::unique_ptr<uint8_t[]> src(new uint8_t[bytes]);
              std::copy(frame.begin(), frame.end(), src.get());
              const size_t room = WorstCaseStreamBytes(bytes / c.pixel * 4, 31);
              Bytes want(room), got(room);
              uint8_t* want_end = ReferenceEncode(c.reference, t, src.get(), src.get() + bytes,
                                                  stride, want.data(), want.data() + room);
              ASSERT_NE(want_end, nullptr);
              const size_t size = size_t(want_end - want.data());
              std::unique_ptr<uint8_t[]> dst(new uint8_t[size]);
              uint8_t* end = fused(c.coder, t, src.get(), src.get() + bytes, stride, dst.get(),
                                   dst.get() + size, Scratch());
              ASSERT_EQ(end, dst.get() + size);
              ASSERT_EQ(Bytes(dst.get(), end), Bytes(want.data(), want_end));
              // One word less room than the stream needs: both refuse.
              if (size >= 8) {
                std::unique_ptr<uint8_t[]> small(new uint8_t[size - 4]);
                EXPECT_EQ(ReferenceEncode(c.reference, t, src.get(), src.get() + bytes, stride,
                                          want.data(), want.data() + size - 4),
                          nullptr);
                EXPECT_EQ(fused(c.coder, t, src.get(), src.get() + bytes, stride, small.get(),
                                small.get() + size - 4, Scratch()),
                          nullptr);
              }
            }
          }
        }
      }
    }
  }
  if (!ran) GTEST_SKIP() << "no fused form on this CPU or target";
}

}  // namespace
}  // namespace coding
