// The decoders' output of decoded runs with byte shuffles: the prefix sums of
// left prediction within a vector, the running sums of the last pixel
// broadcast by one shuffle and added on top.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "coding/x86/avx2_loops.h"

namespace coding::avx2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// A shuffle control: byte i of the result is byte pick(i) of the source, or 0
// where pick gives a negative value.
template <class Pick>
__m128i Control(Pick pick) {
  alignas(16) int8_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = int8_t(pick(i) < 0 ? -128 : pick(i));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// kPixels pixels of kStride bytes per step, written as kOut bytes each.
template <int kStride, bool kDecorr, int kOut>
size_t Pixels(uint8_t st[4], const uint8_t* sym, size_t groups, uint8_t* out) {
  constexpr int kPixels = kStride == 3 && kOut == 3 ? 5 : 4;
  constexpr int kUsed = kPixels * kStride;
  // Decorrelation adds each pixel's first symbol (G) to its second and third.
  const __m128i add_g = Control([](int i) {
    return i < kUsed && i % kStride != 0 && i % kStride < 3 ? i - i % kStride : -1;
  });
  // The stream's channel order out as B G R [A], in pixels of kOut bytes.
  const __m128i order = Control([](int i) {
    const int p = i / kOut, c = i % kOut;
    if (p >= kPixels || c >= kStride) return -1;
    return p * kStride + (kDecorr && c < 2 ? 1 - c : c);
  });
  // The step's last pixel in every pixel position.
  const __m128i last = Control([](int i) { return (kPixels - 1) * kStride + i % kStride; });
  const uint8_t c0 = kDecorr ? st[1] : st[0], c1 = kDecorr ? st[0] : st[1];
  const uint8_t start[4] = {c0, c1, st[2], st[3]};
  alignas(16) uint8_t c[16];
  for (int i = 0; i < 16; ++i) c[i] = start[i % kStride];
  __m128i carry = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  size_t i = 0;
  // The load reads 16 bytes, the store writes 16: at least 3 pixels stay.
  for (; i + kPixels + 3 <= groups; i += kPixels) {
    __m128i v = Load(sym + i * kStride);
    if constexpr (kDecorr) v = _mm_add_epi8(v, _mm_shuffle_epi8(v, add_g));
    v = _mm_add_epi8(v, _mm_slli_si128(v, kStride));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * kStride));
    if constexpr (kPixels > 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * kStride));
    v = _mm_add_epi8(v, carry);
    Store(out + i * kOut, _mm_shuffle_epi8(v, order));
    carry = _mm_shuffle_epi8(v, last);
  }
  alignas(16) uint8_t y[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(y), carry);
  st[0] = kDecorr ? y[1] : y[0];
  st[1] = kDecorr ? y[0] : y[1];
  st[2] = y[2];
  if constexpr (kStride == 4) st[3] = y[3];
  return i;
}

}  // namespace

size_t PutYUY2Left(uint8_t state[3], const uint8_t* sym, size_t groups, uint8_t* out) {
  // Luma over steps of 2 bytes (luma alone), then every byte over steps of 4
  // and 8, which keep each byte to its own channel (Y at 0 and 2 of each
  // pair, U at 1, V at 3).
  const __m128i luma = _mm_set1_epi16(0x00FF);
  const __m128i last = Control([](int i) { return i % 2 == 0 ? 14 : 12 + i % 4; });
  __m128i carry = _mm_set1_epi32(
      int(uint32_t(state[0]) * 0x00010001u | uint32_t(state[1]) << 8 | uint32_t(state[2]) << 24));
  size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    __m128i v = Load(sym + 4 * g);
    v = _mm_add_epi8(v, _mm_slli_si128(_mm_and_si128(v, luma), 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    Store(out + 4 * g, v);
    carry = _mm_shuffle_epi8(v, last);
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
    return decorr ? Pixels<4, true, 4>(state, sym, groups, out)
                  : Pixels<4, false, 4>(state, sym, groups, out);
  }
  if (out_alpha) {
    return decorr ? Pixels<3, true, 4>(state, sym, groups, out)
                  : Pixels<3, false, 4>(state, sym, groups, out);
  }
  return decorr ? Pixels<3, true, 3>(state, sym, groups, out)
                : Pixels<3, false, 3>(state, sym, groups, out);
}

size_t SwapWordBytes(const uint8_t* src, size_t words, uint8_t* dst) {
  const __m256i swap = _mm256_broadcastsi128_si256(Control([](int i) { return i ^ 3; }));
  size_t w = 0;
  for (; w + 8 <= words; w += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * w), _mm256_shuffle_epi8(x, swap));
  }
  return w;
}

}  // namespace coding::avx2
