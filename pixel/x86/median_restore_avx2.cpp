// Median restore of YUY2 residuals as eight chains side by side: the eighths
// of every stride span, in the 32-bit lanes of one AVX2 register (the eighths
// 0 to 3 in the low 128-bit lane, 4 to 7 in the high one, so that every
// shuffle stays within a lane). The scheme is the SSE2 form's with four
// quarters: eighths 1 to 7 start from the chain state one stride above their
// true start, and one whose true start differs is redone from its kept
// residuals until a block ends in the state its first run gave.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/pixel_kernels.h"

namespace pixel::avx2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Blocks of 16 bytes at lo and hi in the low and high lane.
__m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

void Transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
  const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t1);
  r1 = _mm256_unpackhi_epi64(t0, t1);
  r2 = _mm256_unpacklo_epi64(t2, t3);
  r3 = _mm256_unpackhi_epi64(t2, t3);
}

__m256i Median(__m256i l, __m256i a, __m256i g) {
  return _mm256_max_epu8(_mm256_min_epu8(l, a), _mm256_min_epu8(_mm256_max_epu8(l, a), g));
}

// One pair of each chain: a chain's state is its last Y in byte 0 and its
// last U and V in bytes 1 and 3; step A restores Y0, U and V, step B Y1 in
// byte 2 from Y0 shifted there. Returns the pair words.
__m256i Pair(__m256i* state, __m256i residual, __m256i above, __m256i delta) {
  const __m256i luma2 = _mm256_set1_epi32(0x00FF0000), chroma = _mm256_set1_epi32(int(0xFF00FF00u));
  const __m256i x =
      _mm256_add_epi8(Median(*state, above, _mm256_add_epi8(*state, delta)), residual);
  const __m256i l = _mm256_slli_epi32(x, 16);
  const __m256i y = _mm256_add_epi8(Median(l, above, _mm256_add_epi8(l, delta)), residual);
  const __m256i y1 = _mm256_and_si256(y, luma2);
  *state = _mm256_or_si256(_mm256_and_si256(x, chroma), _mm256_srli_epi32(y1, 16));
  return _mm256_or_si256(_mm256_andnot_si256(luma2, x), y1);
}

// The blocks of four pairs at p[0..7], on the chains of `state`.
void Block8(__m256i* state, uint8_t* const p[8], size_t stride) {
  const __m256i chroma = _mm256_set1_epi16(int16_t(0xFF00));
  __m256i r[4], a[4], d[4];
  for (int k = 0; k < 4; ++k) {
    uint8_t* const lo = p[k];
    uint8_t* const hi = p[k + 4];
    r[k] = Load2(lo, hi);
    a[k] = Load2(lo - stride, hi - stride);
    const __m256i above_left =
        _mm256_or_si256(_mm256_andnot_si256(chroma, Load2(lo - stride - 2, hi - stride - 2)),
                        _mm256_and_si256(chroma, Load2(lo - stride - 4, hi - stride - 4)));
    d[k] = _mm256_sub_epi8(a[k], above_left);
  }
  Transpose(r[0], r[1], r[2], r[3]);
  Transpose(a[0], a[1], a[2], a[3]);
  Transpose(d[0], d[1], d[2], d[3]);
  __m256i w[4];
  for (int k = 0; k < 4; ++k) w[k] = Pair(state, r[k], a[k], d[k]);
  Transpose(w[0], w[1], w[2], w[3]);
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[k]), _mm256_castsi256_si128(w[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[k + 4]), _mm256_extracti128_si256(w[k], 1));
  }
}

// The chain state after the pair that ends at p, as Pair keeps it.
uint32_t StateBefore(const uint8_t* p) { return p[-2] | p[-3] << 8 | uint32_t(p[-1]) << 24; }

// Room for the residuals of seven eighths of a stride.
constexpr size_t kMaxKept = 14336;

}  // namespace

namespace {

// The spans from the third on by eighths (see RestoreMedianYUY2). Out of line
// with the kept residuals, so that they never share the stack with the
// frame of the SSE2 form that restores the first spans.
[[gnu::noinline]] void RestoreSpansByEighths(uint8_t* buf, uint8_t* end, size_t stride,
                                             size_t eighth) {
  const size_t n = size_t(end - buf);
  alignas(32) uint8_t kept[kMaxKept];
  size_t i = 2 * stride;
  for (; i + stride <= n; i += stride) {
    uint8_t* p[8];
    uint32_t guess[8];
    for (int k = 0; k < 8; ++k) {
      p[k] = buf + i + k * eighth;
      guess[k] = StateBefore(p[k] - (k == 0 ? 0 : stride));
    }
    for (size_t b = 0; b < 7 * eighth; ++b) kept[b] = p[1][b];
    __m256i state = _mm256_set_epi32(int(guess[7]), int(guess[6]), int(guess[5]), int(guess[4]),
                                     int(guess[3]), int(guess[2]), int(guess[1]), int(guess[0]));
    for (size_t b = 0; b < eighth; b += 16) {
      uint8_t* const q[8] = {p[0] + b, p[1] + b, p[2] + b, p[3] + b,
                             p[4] + b, p[5] + b, p[6] + b, p[7] + b};
      Block8(&state, q, stride);
    }
    for (int k = 1; k < 8; ++k) {
      if (StateBefore(p[k]) != guess[k])
        sse2::RedoMedianBlocks(p[k], kept + (k - 1) * eighth, eighth, stride);
    }
    if (8 * eighth < stride) sse2::RestoreMedianFrom(buf, i + 8 * eighth, buf + i + stride, stride);
  }
  sse2::RestoreMedianFrom(buf, i, end, stride);
}

}  // namespace

void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // Eighths of whole blocks; the blocks left over at the end of a span (a
  // stride not a multiple of 128) follow the last eighth on one chain.
  const size_t eighth = stride / 128 * 16;
  if (stride % 16 != 0 || eighth == 0 || 7 * eighth > kMaxKept || n < 3 * stride) {
    return sse2::RestoreMedianYUY2(buf, end, stride);
  }
  // The first two spans by one chain (the first lines are left-predicted).
  sse2::RestoreMedianYUY2(buf, buf + 2 * stride, stride);
  RestoreSpansByEighths(buf, end, stride, eighth);
}

}  // namespace pixel::avx2
