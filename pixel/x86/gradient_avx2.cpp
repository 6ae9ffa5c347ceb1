// Gradient prediction stage and its inverse, 32 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/pixel_kernels.h"

namespace pixel::avx2 {

void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  if (n <= stride + 32) return scalar::PredictGradient(src, dst, src_end, stride);
  // As the 16-byte form: from the end backwards, each vector read before it
  // is written, the first stride bytes and the odd rest by the reference.
  const size_t head = stride + (n - stride) % 32;
  for (size_t i = n - 32;; i -= 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i - stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_sub_epi8(x, above));
    if (i == head) break;
  }
  scalar::PredictGradient(src, dst, src + head, stride);
}

void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // The stride must cover the vector (see the 16-byte form); strides of 16 to
  // 31 bytes take 16-byte steps.
  const size_t width = stride >= 32 ? 32 : 16;
  if (stride < 16 || n <= stride + width) return scalar::RestoreGradient(buf, end, stride);
  const size_t head = stride + (n - stride) % width;
  scalar::RestoreGradient(buf, buf + head, stride);
  if (width == 16) {
    for (size_t i = head; i < n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
      const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i - stride));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_add_epi8(x, above));
    }
    return;
  }
  for (size_t i = head; i < n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i - stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), _mm256_add_epi8(x, above));
  }
}

}  // namespace pixel::avx2
