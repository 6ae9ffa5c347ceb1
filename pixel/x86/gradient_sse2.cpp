// Gradient prediction stage and its inverse, 16 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {

void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  if (n <= stride + 16) return scalar::PredictGradient(src, dst, src_end, stride);
  // Vectors from the end backwards, each read whole before it is written, so
  // in place no byte is overwritten before the bytes a stride above read it.
  // The reference then does the first stride bytes and the odd rest.
  const size_t head = stride + (n - stride) % 16;
  for (size_t i = n - 16;; i -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - stride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(x, above));
    if (i == head) break;
  }
  scalar::PredictGradient(src, dst, src + head, stride);
}

void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // A vector may only add bytes that are already restored: the byte above
  // each of its bytes must lie before it, so the stride must cover a vector.
  if (stride < 16 || n <= stride + 16) return scalar::RestoreGradient(buf, end, stride);
  const size_t head = stride + (n - stride) % 16;
  scalar::RestoreGradient(buf, buf + head, stride);
  for (size_t i = head; i < n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i - stride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_add_epi8(x, above));
  }
}

}  // namespace pixel::sse2
