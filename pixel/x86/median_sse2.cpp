// Median prediction of packed 4:2:2 frames, 16 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bytes of a from the lanes where mask is clear, of b where it is set.
__m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_andnot_si128(mask, a), _mm_and_si128(mask, b));
}

// The previous sample of each byte's channel: 2 bytes back for luma, 4 for
// chroma; chroma_mask marks the chroma bytes of a vector.
__m128i Left(const uint8_t* p, __m128i chroma_mask) {
  return Select(chroma_mask, Load(p - 2), Load(p - 4));
}

// Residuals of the bytes at offsets [from, to) of the frame of n bytes at
// src into out[0, to - from), as PredictMedianYUY2 forms them.
void PredictRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                  bool luma_odd, uint8_t* out) {
  const size_t median_start = stride + 8 < n ? stride + 8 : n;
  // Chroma at odd offsets for YUY2, at even ones for UYVY; the mask is for a
  // vector that starts at an even offset.
  const __m128i even_chroma = luma_odd ? _mm_set1_epi16(0x00FF) : _mm_set1_epi16(int16_t(0xFF00));
  const auto chroma_at = [&](size_t i) {
    return (i & 1) ? _mm_xor_si128(even_chroma, _mm_set1_epi8(-1)) : even_chroma;
  };
  size_t i = from;
  const size_t raw_end = to < 4 ? to : 4;
  if (i < raw_end) {
    scalar::PredictMedianBytes(src, i, raw_end, stride, luma_odd, out + (i - from));
    i = raw_end;
  }
  const size_t left_end = to < median_start ? to : median_start;
  if (i < left_end) {
    const __m128i chroma = chroma_at(i);
    for (; i + 16 <= left_end; i += 16) {
      const __m128i x = Load(src + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from)),
                       _mm_sub_epi8(x, Left(src + i, chroma)));
    }
    scalar::PredictMedianBytes(src, i, left_end, stride, luma_odd, out + (i - from));
    i = left_end;
  }
  if (i < to) {
    const __m128i chroma = chroma_at(i);
    for (; i + 16 <= to; i += 16) {
      const uint8_t* p = src + i;
      const __m128i x = Load(p);
      const __m128i left = Left(p, chroma);
      const __m128i above = Load(p - stride);
      const __m128i gradient = _mm_sub_epi8(_mm_add_epi8(left, above), Left(p - stride, chroma));
      const __m128i lo = _mm_min_epu8(left, above), hi = _mm_max_epu8(left, above);
      const __m128i median = _mm_max_epu8(lo, _mm_min_epu8(hi, gradient));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from)), _mm_sub_epi8(x, median));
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

}  // namespace pixel::sse2
