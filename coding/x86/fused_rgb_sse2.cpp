// The fused RGB encoders with 16-byte vectors.

#include "coding/fused_rgb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "coding/fused_rgb_group.h"

namespace coding::sse2 {
namespace {

// The 16-byte counterpart of the AVX2 operations. Loads and stores are the unaligned forms, so
// pointers need no 16-byte alignment.
struct Vec128 {
  using T = __m128i;
  static constexpr size_t kWidth = 16;
  static T Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static T Sub(T a, T b) { return _mm_sub_epi8(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  static T DecorrelateRGB32(T v) {
    // With green alone kept, the shifts within each 32-bit lane place it at bytes 0 and 2 and
    // leave zeros at 1 and 3, so the subtraction changes neither green nor the fourth byte.
    const T g = _mm_and_si128(v, _mm_set1_epi32(0xFF00));
    return _mm_sub_epi8(v, _mm_or_si128(_mm_srli_epi32(g, 8), _mm_slli_epi32(g, 8)));
  }
};

}  // namespace

uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end) {
  return EncodeRGBFusedWith<Vec128>(coder, t, src, src_end, gradient_stride, dst, dst_end);
}

}  // namespace coding::sse2
#endif
