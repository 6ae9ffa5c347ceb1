#include <cstring>

#include "coding/bitstream.h"
#include "coding/stream_decoder.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__i386__) || defined(ORVX_NARROW_CODERS)
#include "coding/narrow_forms.h"
#include "coding/wide_forms.h"
#include "platform/cpu.h"
#elif defined(__x86_64__)
#include "coding/wide_forms.h"
#include "platform/cpu.h"
#endif

namespace coding {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// SSE2 is part of x86-64; i686 takes the vector loop when the CPU has SSE2.
// The plain loop is built everywhere as well, as scalar::Decode*, to check
// the vector loop against.
constexpr bool kVectorLoops = true;
#else
constexpr bool kVectorLoops = false;
#endif

// Pixel pairs Y0 U Y1 V, symbols with tables 1 2 1 3. kVector: runs of pairs
// go through the SSE2 loop (x86-64 only).
template <bool kLeft, bool kVector>
struct PairOut {
  static constexpr size_t kBytes = 4;
  static constexpr int kSymbols = 4;
  static constexpr int kTable[4] = {0, 1, 0, 2};
  static constexpr DecodeLayout kLayout = DecodeLayout::kYUY2;
  struct State {
    uint8_t y1, u, v;
  };
  static State Start(const uint8_t w[4], uint8_t* first) {
    for (int i = 0; i < 4; ++i) first[i] = w[i];
    return State{w[2], w[1], w[3]};
  }
  static void Put(State& st, const unsigned s[4], uint8_t* out) {
    if constexpr (kLeft) {
      const uint8_t y0 = uint8_t(s[0] + st.y1);
      st.u = uint8_t(s[1] + st.u);
      st.y1 = uint8_t(s[2] + y0);
      st.v = uint8_t(s[3] + st.v);
      StoreLE32(out,
                uint32_t(y0) | uint32_t(st.u) << 8 | uint32_t(st.y1) << 16 | uint32_t(st.v) << 24);
    } else {
      StoreLE32(out, s[0] | s[1] << 8 | s[2] << 16 | s[3] << 24);
    }
  }
  static void PutMany(State& st, const uint8_t* sym, size_t groups, uint8_t* out) {
    if constexpr (!kLeft) {
      std::memcpy(out, sym, groups * 4);
      return;
    }
    // Two pairs per 64-bit word: the prefix sums of the word's own luma
    // (bytes 0 2 4 6) and chroma (U at 1 5, V at 3 7), then the running
    // totals, kept broadcast to every byte of their lanes, added on top. Byte
    // sums carry into the byte above, which the lane masks clear.
    size_t g = 0;
#if defined(__i386__) || defined(ORVX_NARROW_CODERS)
    // i686: the vector loops of x86-64 as separate files, by CPU level.
    if constexpr (kVector) {
      const platform::CpuLevel level = platform::ActiveCpuLevel();
      if (groups >= 4 && level != platform::CpuLevel::kScalar) {
        uint8_t s[3] = {st.y1, st.u, st.v};
        g = level == platform::CpuLevel::kAVX2 ? avx2::PutYUY2Left(s, sym, groups, out)
                                               : sse2::PutYUY2Left(s, sym, groups, out);
        st = State{s[0], s[1], s[2]};
      }
    }
#elif defined(__x86_64__)
    // Four pairs per vector the same way: luma prefix sums over steps of 2,
    // 4, 8 bytes, chroma over 4 and 8; the running totals of the vector's
    // last pair are added off the chain of totals. With AVX2 one shuffle
    // forms those totals.
    if constexpr (kVector) {
      if (groups >= 4 && platform::ActiveCpuLevel() == platform::CpuLevel::kAVX2) {
        uint8_t s[3] = {st.y1, st.u, st.v};
        g = avx2::PutYUY2Left(s, sym, groups, out);
        st = State{s[0], s[1], s[2]};
      }
      const __m128i luma = _mm_set1_epi16(0x00FF), chroma = _mm_set1_epi16(int16_t(0xFF00)),
                    low = _mm_set1_epi32(0xFF);
      __m128i carry = _mm_set1_epi32(
          int(uint32_t(st.y1) * 0x00010001u | uint32_t(st.u) << 8 | uint32_t(st.v) << 24));
      for (; g + 4 <= groups; g += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sym + 4 * g));
        __m128i a = _mm_and_si128(t, luma);
        a = _mm_add_epi8(a, _mm_slli_si128(a, 2));
        a = _mm_add_epi8(a, _mm_slli_si128(a, 4));
        a = _mm_add_epi8(a, _mm_slli_si128(a, 8));
        __m128i b = _mm_and_si128(t, chroma);
        b = _mm_add_epi8(b, _mm_slli_si128(b, 4));
        b = _mm_add_epi8(b, _mm_slli_si128(b, 8));
        const __m128i sums = _mm_or_si128(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), _mm_add_epi8(sums, carry));
        const __m128i last = _mm_shuffle_epi32(sums, 0xFF);
        const __m128i y1 = _mm_and_si128(_mm_srli_epi32(last, 16), low);
        carry = _mm_add_epi8(carry, _mm_or_si128(_mm_or_si128(y1, _mm_slli_epi32(y1, 16)),
                                                 _mm_and_si128(last, chroma)));
      }
      const uint32_t c = uint32_t(_mm_cvtsi128_si32(carry));
      st = State{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 24)};
    }
#endif
    constexpr uint64_t kY = 0x00FF00FF00FF00FFull, kC = 0xFF00FF00FF00FF00ull;
    uint64_t y = uint64_t(st.y1) * 0x0001000100010001ull;
    uint64_t c = (uint64_t(st.u) << 8 | uint64_t(st.v) << 24) * 0x0000000100000001ull;
    for (; g + 2 <= groups; g += 2) {
      const uint64_t t = LoadLE64(sym + 4 * g);
      uint64_t a = t & kY;
      a = (a + (a << 16)) & kY;
      a = (a + (a << 32)) & kY;
      uint64_t b = t & kC;
      b = (b + (b << 32)) & kC;
      const uint64_t word = ((a + y) & kY) | ((b + c) & kC);
      std::memcpy(out + 4 * g, &word, 8);
      y = (y + ((a >> 48) & 0xFF) * 0x0001000100010001ull) & kY;
      c = (c + ((b >> 32) & 0xFF00FF00) * 0x0000000100000001ull) & kC;
    }
    st = State{uint8_t(y), uint8_t(c >> 8), uint8_t(c >> 24)};
    for (; g < groups; ++g) {
      const unsigned s[4] = {sym[4 * g], sym[4 * g + 1], sym[4 * g + 2], sym[4 * g + 3]};
      Put(st, s, out + 4 * g);
    }
  }
};

}  // namespace

void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                uint8_t* dst_end) {
  DecodeStream<PairOut<false, kVectorLoops>>(t, src, src_end, dst, dst_end);
}

void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  DecodeStream<PairOut<true, kVectorLoops>>(t, src, src_end, dst, dst_end);
}

namespace scalar {

void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                uint8_t* dst_end) {
  DecodeStream<PairOut<false, false>>(t, src, src_end, dst, dst_end);
}

void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  DecodeStream<PairOut<true, false>>(t, src, src_end, dst, dst_end);
}

}  // namespace scalar
}  // namespace coding
