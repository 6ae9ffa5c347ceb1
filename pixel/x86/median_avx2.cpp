// Median prediction of packed 4:2:2 frames, 32 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::avx2 {
namespace {

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Bytes of a from the lanes where mask is clear, of b where it is set.
__m256i Select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(a, b, mask); }

// The previous sample of each byte's channel: 2 bytes back for luma, 4 for
// chroma; chroma_mask marks the chroma bytes of a vector.
__m256i Left(const uint8_t* p, __m256i chroma_mask) {
  return Select(chroma_mask, Load(p - 2), Load(p - 4));
}

// Residuals of the bytes at offsets [from, to) of the frame of n bytes at
// src into out[0, to - from), as PredictMedianYUY2 forms them.
void PredictRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                  bool luma_odd, uint8_t* out) {
  const size_t median_start = stride + 8 < n ? stride + 8 : n;
  // Chroma at odd offsets for YUY2, at even ones for UYVY; the mask is for a
  // vector that starts at an even offset.
  const __m256i even_chroma =
      luma_odd ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi16(int16_t(0xFF00));
  const auto chroma_at = [&](size_t i) {
    return (i & 1) ? _mm256_xor_si256(even_chroma, _mm256_set1_epi8(-1)) : even_chroma;
  };
  size_t i = from;
  const size_t raw_end = to < 4 ? to : 4;
  if (i < raw_end) {
    scalar::PredictMedianBytes(src, i, raw_end, stride, luma_odd, out + (i - from));
    i = raw_end;
  }
  const size_t left_end = to < median_start ? to : median_start;
  if (i < left_end) {
    const __m256i chroma = chroma_at(i);
    for (; i + 32 <= left_end; i += 32) {
      const __m256i x = Load(src + i);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i - from)),
                          _mm256_sub_epi8(x, Left(src + i, chroma)));
    }
    scalar::PredictMedianBytes(src, i, left_end, stride, luma_odd, out + (i - from));
    i = left_end;
  }
  if (i < to) {
    const __m256i chroma = chroma_at(i);
    for (; i + 32 <= to; i += 32) {
      const uint8_t* p = src + i;
      const __m256i x = Load(p);
      const __m256i left = Left(p, chroma);
      const __m256i above = Load(p - stride);
      const __m256i gradient =
          _mm256_sub_epi8(_mm256_add_epi8(left, above), Left(p - stride, chroma));
      const __m256i lo = _mm256_min_epu8(left, above), hi = _mm256_max_epu8(left, above);
      const __m256i median = _mm256_max_epu8(lo, _mm256_min_epu8(hi, gradient));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i - from)), _mm256_sub_epi8(x, median));
    }
    scalar::PredictMedianBytes(src, i, to, stride, luma_odd, out + (i - from));
  }
}

}  // namespace

void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  PredictRange(src, n, 0, n, stride, false, dst);
}

void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  PredictRange(src, n, 0, n, stride, true, dst);
}

void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out) {
  PredictRange(src, n, from, to, stride, luma_odd, out);
}

}  // namespace pixel::avx2
