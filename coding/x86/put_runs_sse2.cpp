// The decoders' output of decoded runs, 16 bytes per step: the prefix sums of
// left prediction within a vector, the running sums added on top; and the
// byte swap of the i686 decoders' round copy.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/x86/sse2_loops.h"

namespace coding::sse2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 0xFF at the bytes i < 4 * kStride of the vector with i % kStride == pos.
template <int kStride>
__m128i Lanes(int pos) {
  alignas(16) uint8_t m[16] = {};
  for (int i = pos; i < 4 * kStride; i += kStride) m[i] = 0xFF;
  return Load(m);
}

// A pixel of 3 bytes in each of the first four of a vector.
__m128i Repeat3(uint32_t x) {
  alignas(16) uint8_t m[16] = {};
  for (int i = 0; i < 12; ++i) m[i] = uint8_t(x >> (8 * (i % 3)));
  return Load(m);
}

// Stream channel order G B R -> B G R within each pixel of kStride bytes.
template <int kStride>
__m128i SwapFirstTwo(__m128i v, __m128i first, __m128i second) {
  const __m128i keep = _mm_andnot_si128(_mm_or_si128(first, second), _mm_set1_epi8(-1));
  return _mm_or_si128(_mm_and_si128(v, keep),
                      _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 1), second),
                                   _mm_and_si128(_mm_srli_si128(v, 1), first)));
}

template <int kStride, bool kDecorr, bool kOutAlpha>
size_t Pixels(uint8_t st[4], const uint8_t* sym, size_t groups, uint8_t* out) {
  const __m128i first = Lanes<kStride>(0), second = Lanes<kStride>(1), third = Lanes<kStride>(2),
                first3 = _mm_cvtsi32_si128(0xFFFFFF);
  // The running sums in the stream's channel order.
  const uint8_t c0 = kDecorr ? st[1] : st[0], c1 = kDecorr ? st[0] : st[1];
  const uint32_t x = uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(st[2]) << 16 |
                     uint32_t(kStride == 4 ? st[3] : 0) << 24;
  __m128i carry = kStride == 4 ? _mm_set1_epi32(int(x)) : Repeat3(x);
  size_t i = 0;
  for (; i + 6 <= groups; i += 4) {
    __m128i v = Load(sym + i * kStride);
    if constexpr (kDecorr) {
      v = _mm_add_epi8(v, _mm_and_si128(_mm_slli_si128(v, 1), second));
      v = _mm_add_epi8(v, _mm_and_si128(_mm_slli_si128(v, 2), third));
    }
    v = _mm_add_epi8(v, _mm_slli_si128(v, kStride));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * kStride));
    __m128i o = _mm_add_epi8(v, carry);
    if constexpr (kDecorr) o = SwapFirstTwo<kStride>(o, first, second);
    if constexpr (kStride == 3 && kOutAlpha) {
      // Four 3-byte pixels out as 4-byte pixels with alpha 0.
      alignas(16) uint8_t b[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(b), o);
      uint8_t w[16] = {};
      for (int p = 0; p < 4; ++p) std::memcpy(w + 4 * p, b + 3 * p, 3);
      std::memcpy(out + 4 * i, w, 16);
    } else {
      Store(out + i * (kOutAlpha ? 4 : kStride), o);
    }
    // The vector's last pixel in every pixel, off the chain of carries.
    __m128i last;
    if constexpr (kStride == 4) {
      last = _mm_shuffle_epi32(v, 0xFF);
    } else {
      last = _mm_and_si128(_mm_srli_si128(v, 9), first3);
      last = _mm_or_si128(last, _mm_slli_si128(last, 3));
      last = _mm_or_si128(last, _mm_slli_si128(last, 6));
    }
    carry = _mm_add_epi8(carry, last);
  }
  const uint32_t y = uint32_t(_mm_cvtsi128_si32(carry));
  const uint8_t y0 = uint8_t(y), y1 = uint8_t(y >> 8);
  st[0] = kDecorr ? y1 : y0;
  st[1] = kDecorr ? y0 : y1;
  st[2] = uint8_t(y >> 16);
  if constexpr (kStride == 4) st[3] = uint8_t(y >> 24);
  return i;
}

}  // namespace

size_t PutYUY2Left(uint8_t state[3], const uint8_t* sym, size_t groups, uint8_t* out) {
  // Luma prefix sums over steps of 2, 4, 8 bytes, chroma over 4 and 8; the
  // running totals of the vector's last pair are added off the chain.
  const __m128i luma = _mm_set1_epi16(0x00FF), chroma = _mm_set1_epi16(int16_t(0xFF00)),
                low = _mm_set1_epi32(0xFF);
  __m128i carry = _mm_set1_epi32(
      int(uint32_t(state[0]) * 0x00010001u | uint32_t(state[1]) << 8 | uint32_t(state[2]) << 24));
  size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const __m128i t = Load(sym + 4 * g);
    __m128i a = _mm_and_si128(t, luma);
    a = _mm_add_epi8(a, _mm_slli_si128(a, 2));
    a = _mm_add_epi8(a, _mm_slli_si128(a, 4));
    a = _mm_add_epi8(a, _mm_slli_si128(a, 8));
    __m128i b = _mm_and_si128(t, chroma);
    b = _mm_add_epi8(b, _mm_slli_si128(b, 4));
    b = _mm_add_epi8(b, _mm_slli_si128(b, 8));
    const __m128i sums = _mm_or_si128(a, b);
    Store(out + 4 * g, _mm_add_epi8(sums, carry));
    const __m128i last = _mm_shuffle_epi32(sums, 0xFF);
    const __m128i y1 = _mm_and_si128(_mm_srli_epi32(last, 16), low);
    carry = _mm_add_epi8(
        carry, _mm_or_si128(_mm_or_si128(y1, _mm_slli_epi32(y1, 16)), _mm_and_si128(last, chroma)));
  }
  const uint32_t c = uint32_t(_mm_cvtsi128_si32(carry));
  state[0] = uint8_t(c);
  state[1] = uint8_t(c >> 8);
  state[2] = uint8_t(c >> 24);
  return g;
}

size_t PutPixels(int symbols, bool decorr, bool out_alpha, uint8_t state[4], const uint8_t* sym,
                 size_t groups, uint8_t* out) {
  if (symbols == 4) {
    return decorr ? Pixels<4, true, true>(state, sym, groups, out)
                  : Pixels<4, false, true>(state, sym, groups, out);
  }
  if (out_alpha) {
    return decorr ? Pixels<3, true, true>(state, sym, groups, out)
                  : Pixels<3, false, true>(state, sym, groups, out);
  }
  return decorr ? Pixels<3, true, false>(state, sym, groups, out)
                : Pixels<3, false, false>(state, sym, groups, out);
}

size_t SwapWordBytes(const uint8_t* src, size_t words, uint8_t* dst) {
  size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    const __m128i x = Load(src + 4 * w);
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    Store(dst + 4 * w, _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, 0xB1), 0xB1));
  }
  return w;
}

}  // namespace coding::sse2
