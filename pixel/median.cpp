// Median prediction of packed 4:2:2 frames and its inverse, written plainly.

#include <algorithm>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::scalar {
namespace {

// The first pixel pair is raw; the rest of the first line and the first four
// pixels of the next are left-predicted (their above-left would lie before the
// frame or in the raw pair).
size_t MedianStart(size_t stride) { return stride + 8; }

uint8_t Median(uint8_t a, uint8_t b, uint8_t c) {
  return std::min(std::max(a, b), std::max(std::min(a, b), c));
}

// Distance to the previous sample of the same channel.
size_t ChannelDistance(size_t i, bool luma_odd) { return ((i & 1) != 0) == luma_odd ? 2 : 4; }

}  // namespace

void PredictMedianBytes(const uint8_t* src, size_t from, size_t to, size_t stride, bool luma_odd,
                        uint8_t* out) {
  for (size_t i = from; i < to; ++i) {
    const uint8_t x = src[i];
    uint8_t r = x;
    if (i >= 4) {
      const size_t d = ChannelDistance(i, luma_odd);
      const uint8_t left = src[i - d];
      if (i < MedianStart(stride)) {
        r = uint8_t(x - left);
      } else {
        const uint8_t above = src[i - stride];
        const uint8_t above_left = src[i - stride - d];
        const uint8_t gradient = uint8_t(left + above - above_left);
        r = uint8_t(x - Median(left, above, gradient));
      }
    }
    out[i - from] = r;
  }
}

void RestoreMedianBytes(uint8_t* buf, size_t from, size_t to, size_t stride) {
  for (size_t i = std::max<size_t>(from, 4); i < to; ++i) {
    const size_t d = ChannelDistance(i, false);
    const uint8_t left = buf[i - d];
    if (i < MedianStart(stride)) {
      buf[i] = uint8_t(buf[i] + left);
      continue;
    }
    const uint8_t above = buf[i - stride];
    const uint8_t above_left = buf[i - stride - d];
    const uint8_t gradient = uint8_t(left + above - above_left);
    buf[i] = uint8_t(buf[i] + Median(left, above, gradient));
  }
}

void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  PredictMedianBytes(src, 0, size_t(src_end - src), stride, false, dst);
}

void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  PredictMedianBytes(src, 0, size_t(src_end - src), stride, true, dst);
}

void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out) {
  (void)n;
  PredictMedianBytes(src, from, to, stride, luma_odd, out);
}

void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  RestoreMedianBytes(buf, 0, size_t(end - buf), stride);
}

void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride) {
  RestoreMedianBytes(buf, from, size_t(end - buf), stride);
}

}  // namespace pixel::scalar
