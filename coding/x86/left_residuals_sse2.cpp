// The encoders' left-prediction residuals, 16 bytes per step, and their
// decorrelation for RGB.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "coding/bitstream.h"
#include "coding/x86/sse2_loops.h"

namespace coding::sse2 {

size_t LeftResiduals(const uint8_t* cur, size_t n, uint8_t* out, int near, int far,
                     uint64_t near_mask) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i mask = _mm_set1_epi64x(int64_t(near_mask));
  size_t i = 0;
  if (near == far) {
    for (; i + 16 <= n; i += 16) {
      const __m128i d = _mm_sub_epi8(load(cur + i), load(cur + i - near));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
    }
    return i;
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i pred = _mm_or_si128(_mm_and_si128(load(cur + i - near), mask),
                                      _mm_andnot_si128(mask, load(cur + i - far)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(load(cur + i), pred));
  }
  return i;
}

size_t DecorrelateResiduals(uint8_t* r, size_t n, int pixel) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  size_t i = 0;
  if (pixel == 4) {
    const __m128i green = _mm_set1_epi32(0xFF00);
    for (; i + 16 <= n; i += 16) {
      const __m128i v = load(r + i);
      const __m128i g = _mm_and_si128(v, green);
      store(r + i, _mm_sub_epi8(v, _mm_or_si128(_mm_srli_epi32(g, 8), _mm_slli_epi32(g, 8))));
    }
    return i;
  }
  // RGB24: three vectors a step (16 pixels), which start at the first,
  // second and third byte of a pixel. In the vector starting at phase q, lane
  // t holds a B when (q + t) % 3 == 0, which takes its G from the byte after,
  // and an R when (q + t) % 3 == 2, which takes it from the byte before; the
  // neighbours come from the step's own vectors by byte shifts (loads that
  // overlap the stores before them would wait for those).
  const __m128i b0 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
  const __m128i b1 = _mm_srli_si128(b0, 1), b2 = _mm_srli_si128(b0, 2);
  // The R lanes of phase q are the B lanes of phase q + 1.
  const __m128i r0 = b1, r1 = b2, r2 = b0;
  for (; i + 48 <= n; i += 48) {
    const __m128i v0 = load(r + i), v1 = load(r + i + 16), v2 = load(r + i + 32);
    const __m128i after0 = _mm_or_si128(_mm_srli_si128(v0, 1), _mm_slli_si128(v1, 15));
    const __m128i before2 = _mm_or_si128(_mm_slli_si128(v2, 1), _mm_srli_si128(v1, 15));
    const auto g = [](__m128i after, __m128i b, __m128i before, __m128i rm) {
      return _mm_or_si128(_mm_and_si128(after, b), _mm_and_si128(before, rm));
    };
    store(r + i, _mm_sub_epi8(v0, g(after0, b0, _mm_slli_si128(v0, 1), r0)));
    store(r + i + 16, _mm_sub_epi8(v1, g(_mm_srli_si128(v1, 1), b1, _mm_slli_si128(v1, 1), r1)));
    store(r + i + 32, _mm_sub_epi8(v2, g(_mm_srli_si128(v2, 1), b2, before2, r2)));
  }
  return i;
}

namespace {

// out[i - from] for i in [from, to) (from >= 4, whole pixel pairs): the left
// residual d(i) - d(i - k) of the vertical differences d(j) = x[j] - x[j - s]
// (x[j] for j < s), k = 2 for the luma bytes (marked in luma_mask by position
// modulo 8) and 4 for chroma. Whole vectors where both d(i) and d(i - k) have
// a line above or neither has, the rest byte by byte.
void FormGradientPairs(const uint8_t* x, size_t s, size_t from, size_t to, uint8_t* out,
                       uint64_t luma_mask) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  const __m128i mask = _mm_set1_epi64x(int64_t(luma_mask));
  const auto left = [&](const uint8_t* p) {
    return _mm_or_si128(_mm_and_si128(mask, load(p - 2)), _mm_andnot_si128(mask, load(p - 4)));
  };
  const auto d = [&](size_t j) { return uint8_t(j >= s ? x[j] - x[j - s] : x[j]); };
  const auto one = [&](size_t i) {
    const size_t k = (luma_mask >> (8 * (i % 8))) & 1 ? 2 : 4;
    out[i - from] = uint8_t(d(i) - d(i - k));
  };
  // Below the stride no byte has a line above; from s + 4 on every byte and
  // its left neighbour have one; in between, byte by byte.
  const size_t top_end = s < to ? (s > from ? s : from) : to;
  size_t i = from;
  for (; i + 16 <= top_end; i += 16)
    store(out + (i - from), _mm_sub_epi8(load(x + i), left(x + i)));
  for (; i < top_end; ++i) one(i);
  const size_t rest = s + 4 < to ? s + 4 : to;
  for (; i < rest; ++i) one(i);
  for (; i + 16 <= to; i += 16) {
    const __m128i up = _mm_sub_epi8(load(x + i), load(x + i - s));
    store(out + (i - from), _mm_sub_epi8(up, _mm_sub_epi8(left(x + i), left(x + i - s))));
  }
  for (; i < to; ++i) one(i);
}

}  // namespace

void FormGradientYUY2(const ResidualForm& f, size_t from, size_t to, uint8_t* out) {
  FormGradientPairs(f.src, f.stride, from, to, out, 0x00FF00FF00FF00FFull);
}

void FormGradientUYVY(const ResidualForm& f, size_t from, size_t to, uint8_t* out) {
  FormGradientPairs(f.src, f.stride, from, to, out, 0xFF00FF00FF00FF00ull);
}

}  // namespace coding::sse2
