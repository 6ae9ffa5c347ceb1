// RGB24 to YUY2 conversion, 16 pixels per step: the 8-pixel SSE2 step run in
// both 128-bit lanes (pixels 0-7 in the low lane, 8-15 in the high one), with
// the same integer arithmetic as the reference.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::avx2 {
namespace {

__m256i Lanes(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// 12 bytes of 4 pixels B G R per lane, in the low bytes, into words B G R 0.
__m256i Unpack24(__m256i q) {
  const __m256i u = _mm256_unpacklo_epi64(q, _mm256_srli_si256(q, 6));
  const __m256i first = _mm256_and_si256(u, _mm256_set1_epi64x(0x00FFFFFF));
  const __m256i second =
      _mm256_and_si256(_mm256_slli_epi64(u, 8), _mm256_set1_epi64x(0x00FFFFFF00000000));
  return _mm256_or_si256(first, second);
}

struct Group {
  __m256i luma, chroma;
};

// As the SSE2 step: 33039 G = 65536 G - 32497 G and 38155 s = 32768 s + 5387 s
// keep the multipliers in signed 16 bits.
Group ConvertGroup(__m256i px) {
  const __m256i br = _mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF));
  const __m256i g = _mm256_srli_epi16(px, 8);
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(16829 << 16 | 6416)),
                       _mm256_madd_epi16(g, _mm256_set1_epi32(-32497 & 0xFFFF))),
      _mm256_set1_epi32(1081344));
  const __m256i luma = _mm256_add_epi32(_mm256_srai_epi32(sum, 16), g);

  const __m256i luma_pair =
      _mm256_sub_epi32(_mm256_add_epi32(luma, _mm256_srli_epi64(luma, 32)), _mm256_set1_epi32(32));
  const __m256i br_pair = _mm256_add_epi32(br, _mm256_srli_epi64(br, 32));
  const __m256i scaled = _mm256_add_epi32(_mm256_slli_epi32(luma_pair, 15),
                                          _mm256_madd_epi16(luma_pair, _mm256_set1_epi32(5387)));
  const __m256i bu = _mm256_srai_epi32(
      _mm256_sub_epi32(_mm256_slli_epi32(_mm256_and_si256(br_pair, _mm256_set1_epi32(0xFFFF)), 15),
                       scaled),
      10);
  const __m256i rv = _mm256_srai_epi32(
      _mm256_sub_epi32(_mm256_slli_epi32(_mm256_srli_epi32(br_pair, 16), 15), scaled), 10);
  const __m256i centre = _mm256_set1_epi32(8421376);
  const __m256i u = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(bu, _mm256_set1_epi32(507)), centre), 16);
  const __m256i v = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(rv, _mm256_set1_epi32(642)), centre), 16);
  const __m256i chroma = _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi64x(0xFFFFFFFF)),
                                         _mm256_slli_epi64(v, 32));
  return {luma, chroma};
}

void ConvertLine(const uint8_t* src, uint8_t* dst, size_t pairs) {
  size_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    const uint8_t* s = src + 6 * k;
    // 48 bytes: bytes 0-15 and 16-23 (pixels 0-7) in the low lanes, 24-39 and
    // 40-47 (pixels 8-15) in the high lanes.
    const __m256i lo = Lanes(Load16(s), Load16(s + 24));
    const __m256i hi = Lanes(Load8(s + 16), Load8(s + 40));
    const Group a = ConvertGroup(Unpack24(lo));
    const Group b = ConvertGroup(
        Unpack24(_mm256_or_si256(_mm256_srli_si256(lo, 12), _mm256_slli_si256(hi, 4))));
    const __m256i luma = _mm256_packs_epi32(a.luma, b.luma);
    const __m256i chroma = _mm256_packs_epi32(a.chroma, b.chroma);
    const __m256i out =
        _mm256_unpacklo_epi8(_mm256_packus_epi16(luma, luma), _mm256_packus_epi16(chroma, chroma));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), out);
  }
  scalar::ConvertRGB24PairsToYUY2(src, dst, k, pairs);
}

}  // namespace

void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t src_line = size_t(width) * 3, dst_line = size_t(width) * 2;
  for (int j = 0; j < height; ++j) {
    ConvertLine(src + size_t(height - 1 - j) * src_line, dst + size_t(j) * dst_line,
                size_t(width) / 2);
  }
}

}  // namespace pixel::avx2
