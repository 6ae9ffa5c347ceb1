// The encoders' left-prediction residuals, 16 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "coding/narrow_forms.h"

namespace coding::sse2 {

size_t LeftResiduals(const uint8_t* cur, size_t n, uint8_t* out, int near, int far,
                     uint64_t near_mask) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i mask = _mm_set1_epi64x(int64_t(near_mask));
  size_t i = 0;
  if (near == far) {
    for (; i + 16 <= n; i += 16) {
      const __m128i d = _mm_sub_epi8(load(cur + i), load(cur + i - near));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
    }
    return i;
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i pred = _mm_or_si128(_mm_and_si128(load(cur + i - near), mask),
                                      _mm_andnot_si128(mask, load(cur + i - far)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(load(cur + i), pred));
  }
  return i;
}

}  // namespace coding::sse2
