// Median restore of YUY2 residuals as 8 or 16 chains side by side: the
// eighths (or sixteenths) of every stride span, eight to a register in its
// 32-bit lanes (chains 0 to 3 of a register in the low 128-bit lane, 4 to 7
// in the high one, so that every shuffle stays within a lane). Each chain
// after the first starts from a guess, the chain state one stride above its
// true start; once a span is done, the chains whose guess was wrong are run
// again from their true starts, all of them side by side, until each has
// fallen into step with its first run. A chain that never does (a picture
// of stripes) changes the start of the next one, which is then redone on
// its own.
//
// The vector unit takes two cycles for a byte minimum, maximum or addition
// here, and the chain of a pair is eight of them: with one register of
// chains the restore waits on that chain; two registers, interleaved, keep
// the unit busy.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/kernel_tails.h"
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

// One pair of each chain. A chain's state is its last Y in byte 0 and its
// last U and V in bytes 1 and 3 (byte 2 means nothing). Step A restores Y0,
// U and V of the pair; step B restores Y1 in byte 0 from Y0 there, with a
// zero gradient term and residual in the other bytes, which leaves them as
// they are (median(L, A, L) = L). Returns the pair words Y0 U Y1 V.
__m256i Pair(__m256i* state, __m256i residual, __m256i above, __m256i delta) {
  // Byte 2 of each lane to byte 0, zeros elsewhere.
  const __m256i to_low = _mm256_setr_epi8(2, -128, -128, -128, 6, -128, -128, -128, 10, -128, -128,
                                          -128, 14, -128, -128, -128, 2, -128, -128, -128, 6, -128,
                                          -128, -128, 10, -128, -128, -128, 14, -128, -128, -128);
  const __m256i x =
      _mm256_add_epi8(Median(*state, above, _mm256_add_epi8(*state, delta)), residual);
  // Step B's inputs are formed off the chain.
  const __m256i above_b = _mm256_srli_epi32(above, 16);
  const __m256i delta_b = _mm256_shuffle_epi8(delta, to_low);
  const __m256i residual_b = _mm256_shuffle_epi8(residual, to_low);
  const __m256i y = _mm256_add_epi8(Median(x, above_b, _mm256_add_epi8(x, delta_b)), residual_b);
  *state = y;
  return _mm256_blendv_epi8(x, _mm256_slli_epi32(y, 16), _mm256_set1_epi32(0x00FF0000));
}

// The blocks of four pairs at p[0..7] + b, from the residuals at res[0..7] +
// b (p itself or a copy), on the chains of `state`; returns the last pair
// word of each chain.
__m256i Block8(__m256i* state, uint8_t* const p[8], const uint8_t* const res[8], size_t b,
               size_t stride) {
  const __m256i chroma = _mm256_set1_epi16(int16_t(0xFF00));
  __m256i r[4], a[4], d[4];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* const lo = p[k] + b;
    const uint8_t* const hi = p[k + 4] + b;
    r[k] = Load2(res[k] + b, res[k + 4] + b);
    a[k] = Load2(lo - stride, hi - stride);
    const __m256i above_left = _mm256_blendv_epi8(Load2(lo - stride - 2, hi - stride - 2),
                                                  Load2(lo - stride - 4, hi - stride - 4), chroma);
    d[k] = _mm256_sub_epi8(a[k], above_left);
  }
  Transpose(r[0], r[1], r[2], r[3]);
  Transpose(a[0], a[1], a[2], a[3]);
  Transpose(d[0], d[1], d[2], d[3]);
  __m256i w[4];
  for (int k = 0; k < 4; ++k) w[k] = Pair(state, r[k], a[k], d[k]);
  const __m256i last = w[3];
  Transpose(w[0], w[1], w[2], w[3]);
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[k] + b), _mm256_castsi256_si128(w[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[k + 4] + b), _mm256_extracti128_si256(w[k], 1));
  }
  return last;
}

// The chain state after the pair that ends at p, as Pair keeps it.
uint32_t StateBefore(const uint8_t* p) { return p[-2] | p[-3] << 8 | uint32_t(p[-1]) << 24; }

uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

__m256i States(const uint32_t s[8]) {
  return _mm256_setr_epi32(int(s[0]), int(s[1]), int(s[2]), int(s[3]), int(s[4]), int(s[5]),
                           int(s[6]), int(s[7]));
}

// Room for the residuals of one stride span.
constexpr size_t kMaxKept = 16384;

// One span of kGroups * 8 chains of `part` bytes each, from p[0] on; the
// bytes of the span after the chains' parts are left to the caller. kept
// holds the span's residuals on return.
template <int kGroups>
void RestoreSpan(uint8_t* span, size_t part, size_t stride, uint8_t* kept) {
  constexpr int kChains = 8 * kGroups;
  uint8_t* p[kChains];
  const uint8_t* res[kChains];
  uint32_t guess[kChains];
  for (int k = 0; k < kChains; ++k) {
    p[k] = span + size_t(k) * part;
    res[k] = kept + size_t(k) * part;
    guess[k] = StateBefore(p[k] - (k == 0 ? 0 : stride));
  }
  std::memcpy(kept, span, size_t(kChains) * part);
  __m256i state[kGroups];
  for (int g = 0; g < kGroups; ++g) state[g] = States(guess + 8 * g);
  for (size_t b = 0; b < part; b += 16) {
    for (int g = 0; g < kGroups; ++g) Block8(&state[g], p + 8 * g, p + 8 * g, b, stride);
  }

  // The true start of each chain is now the end of the one before it (the
  // first chain's guess is its true start).
  uint32_t start[kChains];
  unsigned pending[kGroups] = {};
  for (int k = 0; k < kChains; ++k) {
    start[k] = StateBefore(p[k]);
    if (start[k] != guess[k]) pending[k / 8] |= 1u << (k % 8);
  }
  // Every chain of a group with a wrong guess runs again from its true start
  // (a right guess runs again to the same bytes) until each wrong one ends a
  // block in the state its first run had there: from there on both runs
  // agree. Both runs' last pair words are compared without their Y0.
  const __m256i state_bytes = _mm256_set1_epi32(int(0xFFFFFF00u));
  for (int g = 0; g < kGroups; ++g) {
    if (pending[g]) state[g] = States(start + 8 * g);
  }
  for (size_t b = 0; b < part; b += 16) {
    bool any = false;
    for (int g = 0; g < kGroups; ++g) {
      if (!pending[g]) continue;
      uint32_t had[8];
      for (int k = 0; k < 8; ++k) had[k] = Word(p[8 * g + k] + b + 12);
      const __m256i last = Block8(&state[g], p + 8 * g, res + 8 * g, b, stride);
      const __m256i same = _mm256_cmpeq_epi32(_mm256_and_si256(last, state_bytes),
                                              _mm256_and_si256(States(had), state_bytes));
      pending[g] &= ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
      any = any || pending[g];
    }
    if (!any) break;
  }
  // A chain still pending at its end ended in another state than its first
  // run, so the next chain started wrong: such chains are redone one by one.
  for (int k = 1; k < kChains; ++k) {
    if (StateBefore(p[k]) != start[k]) sse2::RedoMedianBlocks(p[k], res[k], part, stride);
  }
}

// The spans from offset i on (see RestoreMedianYUY2), what is left after
// the last whole one by one chain. Out of line with the kept residuals, so
// that they take the stack only here.
template <int kGroups>
[[gnu::noinline]] void RestoreSpans(uint8_t* buf, size_t i, uint8_t* end, size_t stride,
                                    size_t part) {
  const size_t n = size_t(end - buf);
  alignas(32) uint8_t kept[kMaxKept];
  const size_t chains_end = 8 * kGroups * part;
  for (; i + stride <= n; i += stride) {
    RestoreSpan<kGroups>(buf + i, part, stride, kept);
    if (chains_end < stride) sse2::RestoreMedianFrom(buf, i + chains_end, buf + i + stride, stride);
  }
  // A last span shorter than the stride (a frame that does not end on a
  // span) in shorter parts, as long as they hold a few blocks.
  const size_t last_part = (n - i) / (8 * kGroups * 16) * 16;
  if (last_part >= 64) {
    RestoreSpan<kGroups>(buf + i, last_part, stride, kept);
    i += 8 * kGroups * last_part;
  }
  sse2::RestoreMedianFrom(buf, i, end, stride);
}

// Parts of whole blocks; the blocks left over at the end of a span (a stride
// not a multiple of 128 or 256) follow the last part on one chain. Sixteen
// chains only on long spans: the shorter a part, the larger the share of its
// first blocks that is run twice.
void RestoreSpansFrom(uint8_t* buf, size_t i, uint8_t* end, size_t stride) {
  if (stride >= 6144) return RestoreSpans<2>(buf, i, end, stride, stride / 256 * 16);
  RestoreSpans<1>(buf, i, end, stride, stride / 128 * 16);
}

bool SpansFit(size_t stride) { return stride % 16 == 0 && stride >= 128 && stride <= kMaxKept; }

}  // namespace

void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  if (!SpansFit(stride) || n < 3 * stride) return sse2::RestoreMedianYUY2(buf, end, stride);
  // The first line and the first pixels of the next are left-predicted; the
  // spans from there on have a restored line above them.
  scalar::RestoreMedianBytes(buf, 0, stride + 8, stride);
  RestoreSpansFrom(buf, stride + 8, end, stride);
}

void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride) {
  if (from == 0) return RestoreMedianYUY2(buf, end, stride);
  const size_t n = size_t(end - buf);
  if (!SpansFit(stride)) return sse2::RestoreMedianYUY2Rows(buf, from, end, stride);
  const size_t start = stride + 8;
  if (from < start) {
    scalar::RestoreMedianBytes(buf, from, n < start ? n : start, stride);
    from = start;
  }
  if (from < n) RestoreSpansFrom(buf, from, end, stride);
}

}  // namespace pixel::avx2
