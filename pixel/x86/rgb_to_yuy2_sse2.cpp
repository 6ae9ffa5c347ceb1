// RGB24 to YUY2 conversion, 8 pixels per step, with the same integer
// arithmetic as the reference.
//
// 33039 and 38155 do not fit a signed 16-bit multiplier, so the products are
// split: 33039 G = 65536 G - 32497 G, where the 65536 G term adds G exactly
// after the shift by 16, and 38155 s = 32768 s + 5387 s.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

// 12 bytes of 4 pixels B G R, in the low bytes, into four words B G R 0.
__m128i Unpack24(__m128i q) {
  const __m128i u = _mm_unpacklo_epi64(q, _mm_srli_si128(q, 6));  // pixels 0 1 | 2 3
  const __m128i first = _mm_and_si128(u, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
  const __m128i second =
      _mm_and_si128(_mm_slli_epi64(u, 8), _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0));
  return _mm_or_si128(first, second);
}

// Y of four pixels in 32-bit lanes, and the pair results: chroma U V of
// the pairs in lanes (U0, V0, U1, V1).
struct Group {
  __m128i luma, chroma;
};

Group ConvertGroup(__m128i px) {
  const __m128i br = _mm_and_si128(px, _mm_set1_epi32(0x00FF00FF));  // 16-bit B, R
  const __m128i g = _mm_srli_epi16(px, 8);                           // 16-bit G, 0
  const __m128i sum =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32(16829 << 16 | 6416)),
                                  _mm_madd_epi16(g, _mm_set1_epi32(-32497 & 0xFFFF))),
                    _mm_set1_epi32(1081344));
  const __m128i luma = _mm_add_epi32(_mm_srai_epi32(sum, 16), g);

  // Pair sums in lanes 0 and 2 (lanes 1 and 3 are not used).
  const __m128i luma_pair =
      _mm_sub_epi32(_mm_add_epi32(luma, _mm_srli_epi64(luma, 32)), _mm_set1_epi32(32));
  const __m128i br_pair = _mm_add_epi32(br, _mm_srli_epi64(br, 32));
  const __m128i scaled =
      _mm_add_epi32(_mm_slli_epi32(luma_pair, 15), _mm_madd_epi16(luma_pair, _mm_set1_epi32(5387)));
  const __m128i bu = _mm_srai_epi32(
      _mm_sub_epi32(_mm_slli_epi32(_mm_and_si128(br_pair, _mm_set1_epi32(0xFFFF)), 15), scaled),
      10);
  const __m128i rv =
      _mm_srai_epi32(_mm_sub_epi32(_mm_slli_epi32(_mm_srli_epi32(br_pair, 16), 15), scaled), 10);
  const __m128i centre = _mm_set1_epi32(8421376);
  const __m128i u =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bu, _mm_set1_epi32(507)), centre), 16);
  const __m128i v =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rv, _mm_set1_epi32(642)), centre), 16);
  const __m128i chroma =
      _mm_or_si128(_mm_and_si128(u, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(v, 32));
  return {luma, chroma};
}

void ConvertLine(const uint8_t* src, uint8_t* dst, size_t pairs) {
  size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    const uint8_t* s = src + 6 * k;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const Group a = ConvertGroup(Unpack24(lo));
    const Group b =
        ConvertGroup(Unpack24(_mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4))));
    // Saturating packs clamp chroma to 0..255 as the clamp table does.
    const __m128i luma = _mm_packs_epi32(a.luma, b.luma);
    const __m128i chroma = _mm_packs_epi32(a.chroma, b.chroma);
    const __m128i out =
        _mm_unpacklo_epi8(_mm_packus_epi16(luma, luma), _mm_packus_epi16(chroma, chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), out);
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

}  // namespace pixel::sse2
