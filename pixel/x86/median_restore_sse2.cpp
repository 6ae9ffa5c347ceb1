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
#include <cstring>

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

// The inputs of a block of four pairs: its residuals at `res`, the line above
// it at p - stride.
inline void Gather(const uint8_t* p, const uint8_t* res, size_t stride, Steps* lo, Steps* hi) {
  const __m128i chroma = _mm_set1_epi16(int16_t(0xFF00));
  const __m128i above = Load(p - stride);
  const __m128i above_left = _mm_or_si128(_mm_andnot_si128(chroma, Load(p - stride - 2)),
                                          _mm_and_si128(chroma, Load(p - stride - 4)));
  Split(Load(res), &lo->residual, &hi->residual);
  Split(above, &lo->above, &hi->above);
  Split(_mm_sub_epi8(above, above_left), &lo->delta, &hi->delta);
}

// Restores the block of four pairs at p from the residuals at res (p itself,
// or a copy) on the chain `last`.
inline void Block(__m128i* last, uint8_t* p, const uint8_t* res, size_t stride) {
  Steps lo, hi;
  Gather(p, res, stride, &lo, &hi);
  const uint32_t w0 = Pair<0>(last, lo), w1 = Pair<8>(last, lo);
  const uint32_t w2 = Pair<0>(last, hi), w3 = Pair<8>(last, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_set_epi32(int32_t(w3), int32_t(w2), int32_t(w1), int32_t(w0)));
}

// Four chains side by side, one per 32-bit lane, each lane a pair Y0 U Y1 V.
// A chain's state is its last Y in byte 0 and its last U and V in bytes 1
// and 3 (byte 2 means nothing). Step A restores Y0, U and V of the next
// pair; step B restores Y1 in byte 0 from Y0 there, with a zero gradient
// term and residual in the other bytes, which leaves them as they are.
inline void Transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i Median(__m128i l, __m128i a, __m128i g) {
  return _mm_max_epu8(_mm_min_epu8(l, a), _mm_min_epu8(_mm_max_epu8(l, a), g));
}

// Restores one pair of each chain; returns the four pair words. The chain
// runs through eight instructions a pair; step B's inputs are formed off it.
inline __m128i QuadPair(__m128i* state, __m128i residual, __m128i above, __m128i delta) {
  const __m128i low = _mm_set1_epi32(0xFF), luma2 = _mm_set1_epi32(0x00FF0000);
  const __m128i x = _mm_add_epi8(Median(*state, above, _mm_add_epi8(*state, delta)), residual);
  const __m128i above_b = _mm_srli_epi32(above, 16);
  const __m128i delta_b = _mm_and_si128(_mm_srli_epi32(delta, 16), low);
  const __m128i residual_b = _mm_and_si128(_mm_srli_epi32(residual, 16), low);
  const __m128i y = _mm_add_epi8(Median(x, above_b, _mm_add_epi8(x, delta_b)), residual_b);
  *state = y;
  return _mm_or_si128(_mm_andnot_si128(luma2, x), _mm_and_si128(luma2, _mm_slli_epi32(y, 16)));
}

// The blocks of four pairs at p[0..3] + b, from the residuals at res[0..3] +
// b (p itself or a copy), on the chains of `state`; returns the last pair
// word of each chain.
inline __m128i QuadBlock(__m128i* state, uint8_t* const p[4], const uint8_t* const res[4], size_t b,
                         size_t stride) {
  const __m128i chroma = _mm_set1_epi16(int16_t(0xFF00));
  __m128i r[4], a[4], d[4];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* const q = p[k] + b;
    r[k] = Load(res[k] + b);
    a[k] = Load(q - stride);
    const __m128i above_left = _mm_or_si128(_mm_andnot_si128(chroma, Load(q - stride - 2)),
                                            _mm_and_si128(chroma, Load(q - stride - 4)));
    d[k] = _mm_sub_epi8(a[k], above_left);
  }
  Transpose(r[0], r[1], r[2], r[3]);
  Transpose(a[0], a[1], a[2], a[3]);
  Transpose(d[0], d[1], d[2], d[3]);
  __m128i w[4];
  for (int k = 0; k < 4; ++k) w[k] = QuadPair(state, r[k], a[k], d[k]);
  const __m128i last = w[3];
  Transpose(w[0], w[1], w[2], w[3]);
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[k] + b), w[k]);
  return last;
}

// The chain state after the pair that ends at p: its Y1, U and V, for Block
// (bytes 0 1 2) and for QuadBlock (bytes 0 1 3).
inline uint32_t StateBefore(const uint8_t* p) { return p[-2] | p[-3] << 8 | p[-1] << 16; }
inline uint32_t QuadStateBefore(const uint8_t* p) {
  return p[-2] | p[-3] << 8 | uint32_t(p[-1]) << 24;
}

inline uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline __m128i QuadStates(const uint32_t s[4]) {
  return _mm_setr_epi32(int(s[0]), int(s[1]), int(s[2]), int(s[3]));
}

// Room for the residuals of one stride span.
constexpr size_t kMaxKept = 16384;

// One span of kGroups * 4 chains of `part` bytes each from `span` on (the
// bytes after the chains' parts are left to the caller), as the AVX2 form
// does it with eight chains a register: every chain after the first starts
// from the state one stride above its true start; the chains whose guess
// was wrong run again, side by side, from their true starts until each
// ends a block in the state its first run had there; a chain that never
// does makes the next one start wrong, which is then redone on its own.
template <int kGroups>
void RestoreSpan(uint8_t* span, size_t part, size_t stride, uint8_t* kept) {
  constexpr int kChains = 4 * kGroups;
  uint8_t* p[kChains];
  const uint8_t* res[kChains];
  uint32_t guess[kChains];
  for (int k = 0; k < kChains; ++k) {
    p[k] = span + size_t(k) * part;
    res[k] = kept + size_t(k) * part;
    guess[k] = QuadStateBefore(p[k] - (k == 0 ? 0 : stride));
  }
  std::memcpy(kept, span, size_t(kChains) * part);
  __m128i state[kGroups];
  for (int g = 0; g < kGroups; ++g) state[g] = QuadStates(guess + 4 * g);
  for (size_t b = 0; b < part; b += 16) {
    for (int g = 0; g < kGroups; ++g) QuadBlock(&state[g], p + 4 * g, p + 4 * g, b, stride);
  }
  uint32_t start[kChains];
  unsigned pending[kGroups] = {};
  for (int k = 0; k < kChains; ++k) {
    start[k] = QuadStateBefore(p[k]);
    if (start[k] != guess[k]) pending[k / 4] |= 1u << (k % 4);
  }
  const __m128i state_bytes = _mm_set1_epi32(int(0xFFFFFF00u));
  for (int g = 0; g < kGroups; ++g) {
    if (pending[g]) state[g] = QuadStates(start + 4 * g);
  }
  for (size_t b = 0; b < part; b += 16) {
    bool any = false;
    for (int g = 0; g < kGroups; ++g) {
      if (!pending[g]) continue;
      uint32_t had[4];
      for (int k = 0; k < 4; ++k) had[k] = Word(p[4 * g + k] + b + 12);
      const __m128i last = QuadBlock(&state[g], p + 4 * g, res + 4 * g, b, stride);
      const __m128i same = _mm_cmpeq_epi32(_mm_and_si128(last, state_bytes),
                                           _mm_and_si128(QuadStates(had), state_bytes));
      pending[g] &= ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(same)));
      any = any || pending[g];
    }
    if (!any) break;
  }
  for (int k = 1; k < kChains; ++k) {
    if (QuadStateBefore(p[k]) != start[k]) RedoMedianBlocks(p[k], res[k], part, stride);
  }
}

// Whole spans from offset i on, as long as whole spans are left, by chains
// side by side; the blocks after the chains' parts (a stride not a multiple
// of their blocks) follow on one chain. Returns the offset up to which the
// frame is restored. Out of line with the kept residuals, so that they take
// the stack only here.
template <int kGroups>
[[gnu::noinline]] size_t RestoreSpans(uint8_t* buf, size_t i, size_t n, size_t stride,
                                      size_t part) {
  alignas(16) uint8_t kept[kMaxKept];
  const size_t chains_end = 4 * kGroups * part;
  for (; i + stride <= n; i += stride) {
    RestoreSpan<kGroups>(buf + i, part, stride, kept);
    if (chains_end < stride) RestoreMedianFrom(buf, i + chains_end, buf + i + stride, stride);
  }
  // A last span shorter than the stride (a frame that does not end on a
  // span) in shorter parts, as long as they hold a few blocks.
  const size_t last_part = (n - i) / (4 * kGroups * 16) * 16;
  if (last_part >= 64) {
    RestoreSpan<kGroups>(buf + i, last_part, stride, kept);
    i += 4 * kGroups * last_part;
  }
  return i;
}

}  // namespace

void RestoreMedianFrom(uint8_t* buf, size_t from, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  __m128i last = _mm_cvtsi32_si128(int(StateBefore(buf + from)));
  size_t i = from;
  for (; i + 16 <= n; i += 16) Block(&last, buf + i, buf + i, stride);
  scalar::RestoreMedianBytes(buf, i, n, stride);
}

void RedoMedianBlocks(uint8_t* p, const uint8_t* res, size_t n, size_t stride) {
  __m128i last = _mm_cvtsi32_si128(int(StateBefore(p)));
  for (size_t b = 0; b < n; b += 16) {
    const uint32_t had = StateBefore(p + b + 16);
    Block(&last, p + b, res + b, stride);
    if (StateBefore(p + b + 16) == had) break;
  }
}

namespace {

// The restore from offset i (a pair boundary of at least stride + 8, where
// every byte has a restored line above it) to n: whole spans by chains side
// by side, then what is left by one chain. Long spans take eight chains in
// two registers, on i686 too: its registers spill, but the two chains still
// hide each other's latency.
void RestoreAfter(uint8_t* buf, size_t i, size_t n, size_t stride) {
  __m128i last = _mm_cvtsi32_si128(int(StateBefore(buf + i)));
  if (stride % 16 == 0 && stride >= 64 && stride <= kMaxKept) {
    if (stride >= 1024) {
      i = RestoreSpans<2>(buf, i, n, stride, stride / 128 * 16);
    } else {
      i = RestoreSpans<1>(buf, i, n, stride, stride / 64 * 16);
    }
    last = _mm_cvtsi32_si128(int(StateBefore(buf + i)));
  }
  for (; i + 16 <= n; i += 16) Block(&last, buf + i, buf + i, stride);
  scalar::RestoreMedianBytes(buf, i, n, stride);
}

}  // namespace

// Every byte depends on the byte one stride back and, through its left
// neighbour, on the whole chain before it; the parts of a stride span depend
// on each other only through that chain. So the parts run as chains side by
// side (RestoreSpan), the first lines and what is left after the last whole
// span on one chain.
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // A block needs the line above it restored before it starts, and whole
  // pairs per line for the lane layout.
  if (stride < 16 || stride % 4 != 0) return scalar::RestoreMedianYUY2(buf, end, stride);
  const size_t start = stride + 8;
  if (n <= start + 16) return scalar::RestoreMedianYUY2(buf, end, stride);
  scalar::RestoreMedianBytes(buf, 0, start, stride);
  RestoreAfter(buf, start, n, stride);
}

void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride) {
  if (from == 0) return RestoreMedianYUY2(buf, end, stride);
  const size_t n = size_t(end - buf);
  if (stride < 16 || stride % 4 != 0) return scalar::RestoreMedianBytes(buf, from, n, stride);
  // The first line and pixels of the second are left-predicted.
  const size_t start = stride + 8;
  if (from < start) {
    scalar::RestoreMedianBytes(buf, from, n < start ? n : start, stride);
    from = start;
  }
  if (from < n) RestoreAfter(buf, from, n, stride);
}

}  // namespace pixel::sse2
