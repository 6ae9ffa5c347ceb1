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

void Predict(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride,
             bool luma_odd) {
  const size_t n = size_t(src_end - src);
  const size_t median_start = stride + 8 < n ? stride + 8 : n;
  // Chroma at odd offsets for YUY2, at even ones for UYVY; the mask is for a
  // vector that starts at an even offset.
  const __m128i even_chroma = luma_odd ? _mm_set1_epi16(0x00FF) : _mm_set1_epi16(int16_t(0xFF00));

  size_t i = n < 4 ? n : 4;
  scalar::PredictMedianBytes(src, dst, 0, i, stride, luma_odd);
  for (; i + 16 <= median_start; i += 16) {
    const __m128i x = Load(src + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_sub_epi8(x, Left(src + i, even_chroma)));
  }
  scalar::PredictMedianBytes(src, dst, i, median_start, stride, luma_odd);

  i = median_start;
  const __m128i chroma = (i & 1) ? _mm_xor_si128(even_chroma, _mm_set1_epi8(-1)) : even_chroma;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* p = src + i;
    const __m128i x = Load(p);
    const __m128i left = Left(p, chroma);
    const __m128i above = Load(p - stride);
    const __m128i gradient = _mm_sub_epi8(_mm_add_epi8(left, above), Left(p - stride, chroma));
    const __m128i lo = _mm_min_epu8(left, above), hi = _mm_max_epu8(left, above);
    const __m128i median = _mm_max_epu8(lo, _mm_min_epu8(hi, gradient));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(x, median));
  }
  scalar::PredictMedianBytes(src, dst, i, n, stride, luma_odd);
}

}  // namespace

void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  Predict(src, dst, src_end, stride, false);
}

void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  Predict(src, dst, src_end, stride, true);
}

}  // namespace pixel::sse2
