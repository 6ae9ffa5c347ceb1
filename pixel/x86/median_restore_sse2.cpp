// Median restore of YUY2 residuals: a serial chain, run in the low lanes of an
// SSE2 register, where minimum, maximum and byte addition are single
// one-cycle instructions and need no masks or branches.
//
// One register holds the last Y, U and V in lanes 0, 1 and 2. Each pixel pair
// takes two steps: step A restores Y0, U and V together, step B restores Y1
// while the chroma lanes see a zero gradient term and a zero residual, which
// leaves them unchanged (median(L, A, L) = L). The Y chain, the longest, costs
// four dependent instructions per byte; the inputs of every step are gathered
// into the lane layout sixteen bytes at a time, off that chain, and the block
// is stored once restored (the line above, all it reads, lies before it).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The inputs of eight steps (four pairs) in the lane layout, 4 bytes a step.
struct Steps {
  __m128i residual, above, delta;  // delta = above - above-left
};

// Four pair words Y0 U Y1 V into the step layout: step A (Y0, U, V, 0) and
// step B (Y1, 0, 0, 0) of each pair side by side, pairs 0 and 1 in lo, 2 and 3
// in hi.
void Split(__m128i w, __m128i* lo, __m128i* hi) {
  const __m128i a = _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(0xFFFF)),
                                 _mm_and_si128(_mm_srli_epi32(w, 8), _mm_set1_epi32(0xFF0000)));
  const __m128i b = _mm_and_si128(_mm_srli_epi32(w, 16), _mm_set1_epi32(0xFF));
  *lo = _mm_unpacklo_epi32(a, b);
  *hi = _mm_unpackhi_epi32(a, b);
}

// One step on all lanes: x = r + median(l, a, l + (a - al)); the step's
// inputs are the low 4 bytes of s shifted down by kAt.
template <int kAt>
__m128i Step(__m128i l, const Steps& s) {
  const __m128i a = _mm_srli_si128(s.above, kAt);
  const __m128i g = _mm_add_epi8(l, _mm_srli_si128(s.delta, kAt));
  const __m128i lo = _mm_min_epu8(l, a), hi = _mm_max_epu8(l, a);
  const __m128i median = _mm_max_epu8(lo, _mm_min_epu8(hi, g));
  return _mm_add_epi8(median, _mm_srli_si128(s.residual, kAt));
}

// Restores one pair (steps at kAt and kAt + 4); returns its word Y0 U Y1 V.
template <int kAt>
uint32_t Pair(__m128i* last, const Steps& s) {
  const __m128i a = Step<kAt>(*last, s);
  *last = Step<kAt + 4>(a, s);
  const uint32_t ya = uint32_t(_mm_cvtsi128_si32(a)), yb = uint32_t(_mm_cvtsi128_si32(*last));
  return (ya & 0xFFFF) | (yb & 0xFF) << 16 | (ya & 0xFF0000) << 8;
}

}  // namespace

void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // A block needs the line above it restored before it starts, and whole
  // pairs per line for the lane layout.
  if (stride < 16 || stride % 4 != 0) return scalar::RestoreMedianYUY2(buf, end, stride);
  const size_t start = stride + 8;
  if (n <= start + 16) return scalar::RestoreMedianYUY2(buf, end, stride);
  scalar::RestoreMedianBytes(buf, 0, start, stride);

  __m128i last = _mm_cvtsi32_si128(buf[start - 2] | buf[start - 3] << 8 | buf[start - 1] << 16);
  const __m128i chroma = _mm_set1_epi16(int16_t(0xFF00));
  size_t i = start;
  for (; i + 16 <= n; i += 16) {
    uint8_t* p = buf + i;
    const __m128i above = Load(p - stride);
    const __m128i above_left = _mm_or_si128(_mm_andnot_si128(chroma, Load(p - stride - 2)),
                                            _mm_and_si128(chroma, Load(p - stride - 4)));
    Steps lo, hi;
    Split(Load(p), &lo.residual, &hi.residual);
    Split(above, &lo.above, &hi.above);
    Split(_mm_sub_epi8(above, above_left), &lo.delta, &hi.delta);
    const uint32_t w0 = Pair<0>(&last, lo), w1 = Pair<8>(&last, lo);
    const uint32_t w2 = Pair<0>(&last, hi), w3 = Pair<8>(&last, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set_epi32(int32_t(w3), int32_t(w2), int32_t(w1), int32_t(w0)));
  }
  scalar::RestoreMedianBytes(buf, i, n, stride);
}

}  // namespace pixel::sse2
