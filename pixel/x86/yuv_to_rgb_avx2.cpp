// YUY2/UYVY to RGB24/RGB32 conversion, 16 pixels per step: the 8-pixel SSE2
// step run in both 128-bit lanes, pairs 0-3 in the low lane and 4-7 in the high.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::avx2 {
namespace {

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

struct Channels {
  __m256i b, g, r;
};

// B, G, R of four pixels per lane from their (y, u, v) terms: y in the low
// 16 bits of each 32-bit lane of ys, (u, v) per 32-bit lane of uv.
Channels PixelSums(__m256i ys, __m256i uv) {
  const __m256i rounding = _mm256_set1_epi32(8192);
  const __m256i yv =
      _mm256_or_si256(ys, _mm256_and_si256(uv, _mm256_set1_epi32(int32_t(0xFFFF0000))));
  const __m256i yu = _mm256_or_si256(ys, _mm256_slli_epi32(uv, 16));
  Channels c;
  c.b = _mm256_madd_epi16(yu, _mm256_set1_epi32(16525 << 16 | 19077));
  c.g = _mm256_add_epi32(
      _mm256_madd_epi16(yu, _mm256_set1_epi32(int32_t(uint32_t(-3209) << 16 | 19077))),
      _mm256_madd_epi16(uv, _mm256_set1_epi32(int32_t(uint32_t(-6660) << 16))));
  c.r = _mm256_madd_epi16(yv, _mm256_set1_epi32(13075 << 16 | 19077));
  c.b = _mm256_srai_epi32(_mm256_add_epi32(c.b, rounding), 14);
  c.g = _mm256_srai_epi32(_mm256_add_epi32(c.g, rounding), 14);
  c.r = _mm256_srai_epi32(_mm256_add_epi32(c.r, rounding), 14);
  return c;
}

// B G R 0 words: lo holds pixels 0-3 and 8-11, hi pixels 4-7 and 12-15.
struct Pixels {
  __m256i lo, hi;
};

Pixels ConvertStep(__m256i x, __m256i next_chroma, bool luma_odd) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  const __m256i luma = luma_odd ? _mm256_srli_epi16(x, 8) : _mm256_and_si256(x, low_bytes);
  const __m256i chroma = luma_odd ? _mm256_and_si256(x, low_bytes) : _mm256_srli_epi16(x, 8);
  const __m256i y = _mm256_sub_epi16(luma, _mm256_set1_epi16(16));
  const __m256i offset = _mm256_set1_epi16(256);
  const __m256i uv_even = _mm256_sub_epi16(_mm256_add_epi16(chroma, chroma), offset);
  const __m256i uv_odd = _mm256_sub_epi16(_mm256_add_epi16(chroma, next_chroma), offset);
  const Channels e = PixelSums(_mm256_and_si256(y, _mm256_set1_epi32(0xFFFF)), uv_even);
  const Channels o = PixelSums(_mm256_srli_epi32(y, 16), uv_odd);

  const __m256i bg =
      _mm256_packus_epi16(_mm256_packs_epi32(e.b, o.b), _mm256_packs_epi32(e.g, o.g));
  const __m256i rr = _mm256_packs_epi32(e.r, o.r);
  const __m256i r0 = _mm256_unpacklo_epi8(_mm256_packus_epi16(rr, rr), _mm256_setzero_si256());
  const __m256i bg_pairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
  const __m256i even = _mm256_unpacklo_epi16(bg_pairs, r0);
  const __m256i odd = _mm256_unpackhi_epi16(bg_pairs, r0);
  return {_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd)};
}

// Four B G R 0 words per lane into 12 bytes B G R, in the low bytes of the lane.
__m256i Pack24(__m256i p) {
  const __m256i t = _mm256_or_si256(_mm256_and_si256(p, _mm256_set1_epi64x(0xFFFFFFFF)),
                                    _mm256_slli_epi64(_mm256_srli_epi64(p, 32), 24));
  return _mm256_or_si256(_mm256_and_si256(t, _mm256_set_epi64x(0, -1, 0, -1)),
                         _mm256_slli_si256(_mm256_srli_si256(t, 8), 6));
}

void Store(uint8_t* out, const Pixels& px, int bytes_per_pixel) {
  if (bytes_per_pixel == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(px.lo, px.hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(px.lo, px.hi, 0x31));
    return;
  }
  // Per lane: 16 bytes, then 8 more; 24 bytes of output per lane.
  const __m256i lo = Pack24(px.lo), hi = Pack24(px.hi);
  const __m256i head = _mm256_or_si256(lo, _mm256_slli_si256(hi, 12));
  const __m256i tail = _mm256_srli_si256(hi, 4);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
}

__m256i ChromaOf(__m256i x, bool luma_odd) {
  return luma_odd ? _mm256_and_si256(x, _mm256_set1_epi16(0x00FF)) : _mm256_srli_epi16(x, 8);
}

void ConvertLine(const uint8_t* src, uint8_t* dst, size_t line_bytes, bool luma_odd,
                 int bytes_per_pixel) {
  const size_t pairs = line_bytes / 4;
  if (pairs < 8) {
    scalar::ConvertYUVPairsToRGB(src, dst, pairs, 0, pairs, luma_odd, bytes_per_pixel);
    return;
  }
  const size_t out_per_pair = 2 * size_t(bytes_per_pixel);
  // Steps whose pairs all have a next pair on the line load it directly.
  size_t k = 0;
  for (; k + 9 <= pairs; k += 8) {
    const __m256i x = Load(src + 4 * k);
    Store(dst + k * out_per_pair,
          ConvertStep(x, ChromaOf(Load(src + 4 * k + 4), luma_odd), luma_odd), bytes_per_pixel);
  }
  // The last eight pairs (overlapping steps already done, with the same
  // result): the last pair is followed by its own chroma.
  k = pairs - 8;
  const __m256i x = Load(src + 4 * k);
  const __m256i next =
      _mm256_permutevar8x32_epi32(ChromaOf(x, luma_odd), _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  Store(dst + k * out_per_pair, ConvertStep(x, next, luma_odd), bytes_per_pixel);
}

void ConvertFrame(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t src_stride,
                  bool luma_odd, int bytes_per_pixel) {
  if (src_stride == 0) return;
  const size_t lines = size_t(src_end - src) / src_stride;
  const size_t dst_line = src_stride / 2 * size_t(bytes_per_pixel);
  for (size_t j = 0; j < lines; ++j) {
    ConvertLine(src + (lines - 1 - j) * src_stride, dst + j * dst_line, src_stride, luma_odd,
                bytes_per_pixel);
  }
}

}  // namespace

void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, false, 3);
}

void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, false, 4);
}

void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, true, 3);
}

void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, true, 4);
}

}  // namespace pixel::avx2
