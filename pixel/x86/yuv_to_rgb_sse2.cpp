// YUY2/UYVY to RGB24/RGB32 conversion, 8 pixels per step.
//
// A step loads 4 pixel pairs, splits luma and chroma into 16-bit lanes, and
// forms each of B, G and R as 32-bit sums with multiply-adds of (y, u) or
// (y, v) lane pairs, four pixels at a time (even and odd pixels apart). Packing
// with signed then unsigned saturation clamps to 0..255.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// B, G, R, 0 of four pixels from their (y, u, v) terms: lanes of ys hold y in
// the low 16 bits of each 32-bit lane, uv holds (u, v) per 32-bit lane.
struct Channels {
  __m128i b, g, r;
};

Channels PixelSums(__m128i ys, __m128i uv) {
  const __m128i rounding = _mm_set1_epi32(8192);
  const __m128i yv = _mm_or_si128(ys, _mm_and_si128(uv, _mm_set1_epi32(int32_t(0xFFFF0000))));
  const __m128i yu = _mm_or_si128(ys, _mm_slli_epi32(uv, 16));
  Channels c;
  c.b = _mm_madd_epi16(yu, _mm_set1_epi32(16525 << 16 | 19077));
  c.g = _mm_add_epi32(_mm_madd_epi16(yu, _mm_set1_epi32(int32_t(uint32_t(-3209) << 16 | 19077))),
                      _mm_madd_epi16(uv, _mm_set1_epi32(int32_t(uint32_t(-6660) << 16))));
  c.r = _mm_madd_epi16(yv, _mm_set1_epi32(13075 << 16 | 19077));
  c.b = _mm_srai_epi32(_mm_add_epi32(c.b, rounding), 14);
  c.g = _mm_srai_epi32(_mm_add_epi32(c.g, rounding), 14);
  c.r = _mm_srai_epi32(_mm_add_epi32(c.r, rounding), 14);
  return c;
}

// Pixels 0..7 of a step as B G R 0 words, in two vectors of four pixels.
struct Pixels {
  __m128i lo, hi;
};

// x holds 4 pairs; next_chroma the (U, V) of the pair after each of them, in
// 16-bit lanes U V per 32-bit lane.
Pixels ConvertStep(__m128i x, __m128i next_chroma, bool luma_odd) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i luma = luma_odd ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, low_bytes);
  const __m128i chroma = luma_odd ? _mm_and_si128(x, low_bytes) : _mm_srli_epi16(x, 8);
  const __m128i y = _mm_sub_epi16(luma, _mm_set1_epi16(16));
  const __m128i offset = _mm_set1_epi16(256);
  // Even pixels take twice their pair's chroma, odd ones the sum with the next.
  const __m128i uv_even = _mm_sub_epi16(_mm_add_epi16(chroma, chroma), offset);
  const __m128i uv_odd = _mm_sub_epi16(_mm_add_epi16(chroma, next_chroma), offset);
  const Channels e = PixelSums(_mm_and_si128(y, _mm_set1_epi32(0xFFFF)), uv_even);
  const Channels o = PixelSums(_mm_srli_epi32(y, 16), uv_odd);

  // Bytes B0 B2 B4 B6 B1 B3 B5 B7 | G0 .. G7 and R0 .. R7 in the same order.
  const __m128i bg = _mm_packus_epi16(_mm_packs_epi32(e.b, o.b), _mm_packs_epi32(e.g, o.g));
  const __m128i rr = _mm_packs_epi32(e.r, o.r);
  const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(rr, rr), _mm_setzero_si128());
  const __m128i bg_pairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
  const __m128i even = _mm_unpacklo_epi16(bg_pairs, r0);  // pixels 0 2 4 6
  const __m128i odd = _mm_unpackhi_epi16(bg_pairs, r0);   // pixels 1 3 5 7
  return {_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd)};
}

// Four B G R 0 words into 12 bytes B G R, in the low bytes.
__m128i Pack24(__m128i p) {
  const __m128i t = _mm_or_si128(_mm_and_si128(p, _mm_set_epi32(0, -1, 0, -1)),
                                 _mm_slli_epi64(_mm_srli_epi64(p, 32), 24));
  return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
}

void Store(uint8_t* out, const Pixels& px, int bytes_per_pixel) {
  if (bytes_per_pixel == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), px.hi);
    return;
  }
  const __m128i lo = Pack24(px.lo), hi = Pack24(px.hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(hi, 4));
}

__m128i ChromaOf(__m128i x, bool luma_odd) {
  return luma_odd ? _mm_and_si128(x, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(x, 8);
}

void ConvertLine(const uint8_t* src, uint8_t* dst, size_t line_bytes, bool luma_odd,
                 int bytes_per_pixel) {
  const size_t pairs = line_bytes / 4;
  if (pairs < 4) {
    scalar::ConvertYUVPairsToRGB(src, dst, pairs, 0, pairs, luma_odd, bytes_per_pixel);
    return;
  }
  const size_t out_per_pair = 2 * size_t(bytes_per_pixel);
  // Steps whose pairs all have a next pair on the line load it directly.
  size_t k = 0;
  for (; k + 5 <= pairs; k += 4) {
    const __m128i x = Load(src + 4 * k);
    Store(dst + k * out_per_pair,
          ConvertStep(x, ChromaOf(Load(src + 4 * k + 4), luma_odd), luma_odd), bytes_per_pixel);
  }
  // The last four pairs of the line (overlapping steps already done, with the
  // same result): the last pair is followed by its own chroma.
  k = pairs - 4;
  const __m128i x = Load(src + 4 * k);
  const __m128i next = _mm_shuffle_epi32(ChromaOf(x, luma_odd), _MM_SHUFFLE(3, 3, 2, 1));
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

}  // namespace pixel::sse2
