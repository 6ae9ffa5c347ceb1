// The fused RGB encoders with 32-byte vectors; built for AVX2 and BMI2.

#include "coding/fused_rgb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "coding/fused_rgb_group.h"

namespace coding::avx2 {
namespace {

// Supplies the 32-byte operations for the shared encoder template. Its unnamed namespace gives the
// resulting template instance internal linkage, so the AVX2 code stays in this translation unit.
struct Vec256 {
  using T = __m256i;
  static constexpr size_t kWidth = 32;
  static T Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static T Sub(T a, T b) { return _mm256_sub_epi8(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  // Subtracts each pixel's green (byte 1) from its bytes 0 and 2, modulo 256: bytes 10, 30, 25, 7
  // become 236, 30, 251, 7. The input must start on a pixel boundary.
  static T DecorrelateRGB32(T v) {
    const T g = _mm256_and_si256(v, _mm256_set1_epi32(0xFF00));
    return _mm256_sub_epi8(v, _mm256_or_si256(_mm256_srli_epi32(g, 8), _mm256_slli_epi32(g, 8)));
  }
};

}  // namespace

uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end) {
  return EncodeRGBFusedWith<Vec256>(coder, t, src, src_end, gradient_stride, dst, dst_end);
}

}  // namespace coding::avx2
#endif
