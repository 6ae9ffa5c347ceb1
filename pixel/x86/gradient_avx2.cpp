// Gradient prediction stage and its inverse, 32 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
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
  // The stride must cover the vector (see the 16-byte form); short strides
  // take the SSE2 form that keeps the line above in registers.
  if (stride < 16 || n <= stride + 32) return scalar::RestoreGradient(buf, end, stride);
  if (stride <= sse2::kShortStride) {
    const size_t done = sse2::RestoreShortStride(buf, end, stride);
    return scalar::RestoreGradient(buf + done - stride, end, stride);
  }
  const size_t head = stride + (n - stride) % 32;
  scalar::RestoreGradient(buf, buf + head, stride);
  for (size_t i = head; i < n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i - stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), _mm256_add_epi8(x, above));
  }
}

}  // namespace pixel::avx2
