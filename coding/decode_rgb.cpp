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

#if defined(__x86_64__)
// SSE2 is part of x86-64, so these need no CPU check; i686 builds keep the
// plain loop, which every build also offers as scalar::Decode* to check the
// vector loop against.
constexpr bool kVectorLoops = true;

// 0xFF at the bytes i < 4 * kStride of the vector with i % kStride == pos.
template <int kStride>
__m128i Lanes(int pos) {
  alignas(16) uint8_t m[16] = {};
  for (int i = pos; i < 4 * kStride; i += kStride) m[i] = 0xFF;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Four pixels of kStride symbols each at a time (every pixel of the stream
// order G, B - G, R - G first has G added to its second and third symbol), as
// prefix sums per channel within the vector, plus the running sums `carry`
// kept in every pixel of the vector. Returns the pixels done, leaving at
// least 6 so that the 16-byte loads and stores stay inside the run.
// emit(i, v): pixels i..i+3 in v, in the stream's channel order.
template <int kStride, bool kDecorr, class Emit>
[[gnu::always_inline]] inline size_t PrefixBlocks(__m128i& carry, const uint8_t* sym, size_t groups,
                                                  Emit emit) {
  const __m128i second = Lanes<kStride>(1), third = Lanes<kStride>(2),
                first3 = _mm_cvtsi32_si128(0xFFFFFF);
  size_t i = 0;
  for (; i + 6 <= groups; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sym + i * kStride));
    if constexpr (kDecorr) {
      v = _mm_add_epi8(v, _mm_and_si128(_mm_slli_si128(v, 1), second));
      v = _mm_add_epi8(v, _mm_and_si128(_mm_slli_si128(v, 2), third));
    }
    v = _mm_add_epi8(v, _mm_slli_si128(v, kStride));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * kStride));
    emit(i, _mm_add_epi8(v, carry));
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
  return i;
}

// A pixel of 3 bytes in each of the first four of a vector.
inline __m128i Repeat3(uint32_t x) {
  const uint64_t lo = uint64_t(x) | uint64_t(x) << 24 | uint64_t(x) << 48;
  const uint64_t hi = uint64_t(x) >> 16 | uint64_t(x) << 8;
  return _mm_set_epi64x(int64_t(hi), int64_t(lo));
}

// Stream channel order G B R -> B G R within each pixel of kStride bytes.
template <int kStride>
inline __m128i SwapFirstTwo(__m128i v) {
  const __m128i first = Lanes<kStride>(0), second = Lanes<kStride>(1);
  const __m128i keep = _mm_andnot_si128(_mm_or_si128(first, second), _mm_set1_epi8(-1));
  return _mm_or_si128(_mm_and_si128(v, keep),
                      _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 1), second),
                                   _mm_and_si128(_mm_srli_si128(v, 1), first)));
}
#elif defined(__i386__)
// i686 takes the vector loop of narrow_forms.h when the CPU has SSE2.
constexpr bool kVectorLoops = true;
#else
constexpr bool kVectorLoops = false;
#endif

// One output pixel B G R [A] from the symbols of one coded pixel: B G R with
// tables 1 2 3, or G, B - G, R - G with tables 2 1 3; then A with table 3 for
// RGB32-coded streams. kCodedAlpha: the stream codes alpha (RGB32-coded);
// kOutAlpha: the output has an alpha byte (0 when the stream has none).
// kVector: runs of pixels go through the SSE2 loop (x86-64 only).
template <bool kCodedAlpha, bool kOutAlpha, bool kDecorr, bool kVector>
struct PixelOut {
  static constexpr size_t kBytes = kOutAlpha ? 4 : 3;
  static constexpr int kSymbols = kCodedAlpha ? 4 : 3;
  static constexpr int kTable[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 2};
  static constexpr DecodeLayout kLayout =
      kCodedAlpha ? (kDecorr ? DecodeLayout::kRGB32Decorr : DecodeLayout::kRGB32)
                  : (kDecorr ? DecodeLayout::kRGB24Decorr : DecodeLayout::kRGB24);
  struct State {
    uint8_t b, g, r, a;
  };
  static State Start(const uint8_t w[4], uint8_t* first) {
    // RGB24-coded streams carry 0 B G R in word 0.
    const State st = kCodedAlpha ? State{w[0], w[1], w[2], w[3]} : State{w[1], w[2], w[3], 0};
    Write(st, first);
    return st;
  }
  static void Put(State& st, const unsigned s[kSymbols], uint8_t* out) {
    if constexpr (kDecorr) {
      const uint8_t dg = uint8_t(s[0]);
      st.g = uint8_t(st.g + dg);
      st.b = uint8_t(st.b + s[1] + dg);
      st.r = uint8_t(st.r + s[2] + dg);
    } else {
      st.b = uint8_t(st.b + s[0]);
      st.g = uint8_t(st.g + s[1]);
      st.r = uint8_t(st.r + s[2]);
    }
    if constexpr (kCodedAlpha) st.a = uint8_t(st.a + s[3]);
    Write(st, out);
  }
  // Put for a run of pixels, each written as one word (for 3-byte pixels the
  // word's top byte is overwritten by the next pixel; the last one is written
  // bytewise so that nothing lands after it).
  static void PutMany(State& st, const uint8_t* sym, size_t groups, uint8_t* out) {
    if (groups == 0) return;
#if defined(__i386__) || defined(ORVX_NARROW_CODERS) || defined(__x86_64__)
    if constexpr (kVector) {
      // A vector loop of its own file, chosen by CPU level, takes what it can.
      auto take = [&](auto put) {
        uint8_t s[4] = {st.b, st.g, st.r, st.a};
        const size_t done = put(kSymbols, kDecorr, kOutAlpha, s, sym, groups, out);
        st = State{s[0], s[1], s[2], s[3]};
        sym += done * kSymbols;
        out += done * kBytes;
        groups -= done;
      };
      if (groups >= 8 && platform::ActiveCpuLevel() == platform::CpuLevel::kAVX2) {
        take(avx2::PutPixels);
      }
#if defined(__i386__) || defined(ORVX_NARROW_CODERS)
      // i686: the SSE2 loop is a separate file too.
      if (groups >= 6 && platform::ActiveCpuLevel() != platform::CpuLevel::kScalar) {
        take(sse2::PutPixels);
      }
#else
      const size_t done = PutVectors(st, sym, groups, out);
      sym += done * kSymbols;
      out += done * kBytes;
      groups -= done;
#endif
    }
#endif
    unsigned b = st.b, g = st.g, r = st.r, a = st.a;
    for (size_t i = 0; i + 1 < groups; ++i) {
      Step(sym + i * kSymbols, b, g, r, a);
      StoreLE32(out + i * kBytes,
                (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (a & 0xFF) << 24);
    }
    Step(sym + (groups - 1) * kSymbols, b, g, r, a);
    st = State{uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)};
    Write(st, out + (groups - 1) * kBytes);
  }
#if defined(__x86_64__)
  // PutMany for all but the last few pixels; returns how many it did.
  static size_t PutVectors(State& st, const uint8_t* sym, size_t groups, uint8_t* out) {
    // The running sums in the stream's channel order.
    const uint8_t c0 = kDecorr ? st.g : st.b, c1 = kDecorr ? st.b : st.g;
    const uint32_t x =
        uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(st.r) << 16 | uint32_t(st.a) << 24;
    __m128i carry = kSymbols == 4 ? _mm_set1_epi32(int(x)) : Repeat3(x & 0xFFFFFF);
    auto order = [](__m128i v) { return kDecorr ? SwapFirstTwo<kSymbols>(v) : v; };
    const size_t done =
        PrefixBlocks<kSymbols, kDecorr>(carry, sym, groups, [&](size_t i, __m128i v) {
          v = order(v);
          if constexpr (kSymbols == 3 && kOutAlpha) {
            // Four 3-byte pixels out as 4-byte pixels with alpha 0.
            const uint64_t lo = uint64_t(_mm_cvtsi128_si64(v)),
                           hi = uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(v, 8)));
            const uint64_t p01 = (lo & 0xFFFFFF) | (lo >> 24 & 0xFFFFFF) << 32;
            const uint64_t p23 = ((lo >> 48 | hi << 16) & 0xFFFFFF) | (hi >> 8 & 0xFFFFFF) << 32;
            std::memcpy(out + 4 * i, &p01, 8);
            std::memcpy(out + 4 * i + 8, &p23, 8);
          } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * kBytes), v);
          }
        });
    const uint32_t y = uint32_t(_mm_cvtsi128_si32(carry));
    const uint8_t y0 = uint8_t(y), y1 = uint8_t(y >> 8);
    st = State{kDecorr ? y1 : y0, kDecorr ? y0 : y1, uint8_t(y >> 16),
               kSymbols == 4 ? uint8_t(y >> 24) : st.a};
    return done;
  }
#endif
  static void Step(const uint8_t* s, unsigned& b, unsigned& g, unsigned& r, unsigned& a) {
    if constexpr (kDecorr) {
      const unsigned dg = s[0];
      g += dg;
      b += s[1] + dg;
      r += s[2] + dg;
    } else {
      b += s[0];
      g += s[1];
      r += s[2];
    }
    if constexpr (kCodedAlpha) a += s[3];
  }
  static void Write(const State& st, uint8_t* out) {
    out[0] = st.b;
    out[1] = st.g;
    out[2] = st.r;
    if constexpr (kOutAlpha) out[3] = st.a;
  }
};

template <bool kCodedAlpha, bool kOutAlpha, bool kDecorr, bool kVector>
void Decode(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
            uint8_t* dst_end) {
  DecodeStream<PixelOut<kCodedAlpha, kOutAlpha, kDecorr, kVector>>(t, src, src_end, dst, dst_end);
}

}  // namespace

void DecodeRGB24(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end) {
  Decode<false, false, false, kVectorLoops>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end) {
  Decode<false, false, true, kVectorLoops>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end) {
  Decode<false, true, false, kVectorLoops>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                              uint8_t* dst, uint8_t* dst_end) {
  Decode<false, true, true, kVectorLoops>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end) {
  Decode<true, true, false, kVectorLoops>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end) {
  Decode<true, true, true, kVectorLoops>(t, src, src_end, dst, dst_end);
}

namespace scalar {

void DecodeRGB24(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end) {
  Decode<false, false, false, false>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end) {
  Decode<false, false, true, false>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end) {
  Decode<false, true, false, false>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                              uint8_t* dst, uint8_t* dst_end) {
  Decode<false, true, true, false>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end) {
  Decode<true, true, false, false>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end) {
  Decode<true, true, true, false>(t, src, src_end, dst, dst_end);
}

}  // namespace scalar
}  // namespace coding
