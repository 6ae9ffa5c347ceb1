// Exchange of the two fields of a frame, 16 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

// Swaps neighbouring lines in place: SwapFields steps through the buffer two lines at a time, and
// SwapLines exchanges each pair in 16-byte, then 8-byte, then single-byte steps.
void SwapLines(uint8_t* a, uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Both vectors are loaded before either store, or one line's bytes would be lost.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), x);
  }
  // At most 15 bytes remain, so one 8-byte step is enough: n = 29 splits into 16 + 8 + 5.
  if (i + 8 <= n) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b + i), x);
    i += 8;
  }
  for (; i < n; ++i) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes) {
  // With zero-length lines the loop below would never advance or end.
  if (line_bytes == 0) return;
  // Whole pairs only, as the reference.
  for (uint8_t* line = buf; size_t(end - line) / 2 >= line_bytes; line += 2 * line_bytes) {
    SwapLines(line, line + line_bytes, line_bytes);
  }
}

}  // namespace pixel::sse2
