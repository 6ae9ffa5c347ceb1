#pragma once
// The sample group of the fused RGB encoders (fused_rgb.h) over a vector type,
// for the SSE2 and AVX2 files, and the vector types of the flags a file is
// built with. Like stream_encoder.h, everything here has internal linkage, so
// each file keeps the copies built with its own flags.
//
// V provides, for its vector type V::T of V::kWidth bytes:
//   T Load(const uint8_t*), void Store(uint8_t*, T)   unaligned
//   T Sub(T, T)                                        bytewise modulo 256
//   T And(T, T), T Or(T, T)
//   T DecorrelateRGB32(T)   per 32-bit lane B G R A -> B-G G R-G A
// Loop is the coding loop: coding::StreamLoop (coding/stream_encoder.h) or
// i686's EncodeLoop (coding/i686/encode_loop.h).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/bitstream.h"
#include "coding/fused_rgb.h"

namespace coding {
namespace {

#if defined(__SSE2__)
struct Vec128 {
  using T = __m128i;
  static constexpr size_t kWidth = 16;
  static T Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static T Sub(T a, T b) { return _mm_sub_epi8(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  static T DecorrelateRGB32(T v) {
    const T g = _mm_and_si128(v, _mm_set1_epi32(0xFF00));
    return _mm_sub_epi8(v, _mm_or_si128(_mm_srli_epi32(g, 8), _mm_slli_epi32(g, 8)));
  }
};
#endif

#if defined(__AVX2__)
struct Vec256 {
  using T = __m256i;
  static constexpr size_t kWidth = 32;
  static T Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static T Sub(T a, T b) { return _mm256_sub_epi8(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T DecorrelateRGB32(T v) {
    const T g = _mm256_and_si256(v, _mm256_set1_epi32(0xFF00));
    return _mm256_sub_epi8(v, _mm256_or_si256(_mm256_srli_epi32(g, 8), _mm256_slli_epi32(g, 8)));
  }
};
#endif

// Byte t is 0xFF where t % 3 == 0 (kFirstOf3) or t % 3 == 2 (kLastOf3): loaded
// from offset q, the lanes of the B (or R) bytes of a vector whose first byte
// is at position q modulo 3 within its pixel.
template <size_t kWidth>
struct PhaseMasks {
  uint8_t first[kWidth + 2];
  uint8_t last[kWidth + 2];
  constexpr PhaseMasks() : first(), last() {
    for (size_t t = 0; t < kWidth + 2; ++t) {
      first[t] = t % 3 == 0 ? 0xFF : 0;
      last[t] = t % 3 == 2 ? 0xFF : 0;
    }
  }
};

// Pixels B G R [A], symbols as PixelGroup of encode_rgb.cpp: the left
// residual of each channel, of the vertical differences when stride > 0, and
// with decorrelation G, B - G, R - G (tables 2 1 3; alpha never decorrelated).
template <size_t kPixel, bool kDecorr, class V>
struct FusedRGBGroup {
  static constexpr size_t kBytes = kPixel;
  static constexpr int kSymbols = kPixel == 4 ? 4 : 3;
  static constexpr int kTable[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 2};
  static constexpr bool kLeft = true;
  // Residuals B-G G R-G [A] when decorrelated: the symbols are their bytes.
  static constexpr bool kByteSymbols = true;
  static constexpr int kSymbolAt[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 3};
  static constexpr size_t kW = V::kWidth;
  // RGB24 residuals go through a buffer of this many bytes (whole pixels) on
  // their way to the decorrelated symbols.
  static constexpr size_t kChunk = 1536;

  const uint8_t* frame;  // the first byte coded (offset 0)
  size_t stride;         // of the vertical stage, 0 when there is none
  uint8_t* chunk;        // kW + kChunk + kW bytes, 64-byte aligned (RGB24 decorrelated)

  static uint32_t Word0(const uint8_t* p) {
    if constexpr (kPixel == 4) return LoadLE32(p);
    return uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24;
  }

  // The symbols of one pixel from its bytes of out (as Residuals leaves them:
  // B-G G R-G [A] when decorrelated).
  static void Symbols(const uint8_t* p, unsigned s[kSymbols]) {
    if constexpr (kDecorr) {
      s[0] = p[1];
      s[1] = p[0];
    } else {
      s[0] = p[0];
      s[1] = p[1];
    }
    s[2] = p[2];
    if constexpr (kPixel == 4) s[3] = p[3];
  }

  // Residuals of the n bytes at cur (whole pixels after the first) into out.
  void Residuals(const uint8_t* cur, size_t n, uint8_t* out) const {
    const size_t from = size_t(cur - frame);
    if constexpr (kDecorr && kPixel == 3) {
      // The vector pass reads a byte on either side of the residuals (into
      // lanes it masks off).
      uint8_t* const buf = chunk;
      std::memset(buf, 0, kW);
      for (size_t done = 0; done < n; done += kChunk) {
        const size_t part = n - done < kChunk ? n - done : kChunk;
        std::memset(buf + kW + part, 0, kW);
        LeftOfVertical(from + done, from + done + part, buf + kW);
        DecorrelateRGB24(buf + kW, part, out + done);
      }
    } else {
      LeftOfVertical(from, from + n, out);
    }
  }

  // d(i) = frame[i] - frame[i - stride] (frame[i] for i < stride, or when
  // stride is 0); out[i - from] = d(i) - d(i - kPixel) for i in [from, to),
  // from >= kPixel. RGB32 decorrelates on the way.
  void LeftOfVertical(size_t from, size_t to, uint8_t* out) const {
    constexpr size_t k = kPixel;
    const uint8_t* x = frame;
    const size_t s = stride;
    // Offsets before the stride have no line above, from stride + k on the
    // byte and its left neighbour both have one, in between only the byte.
    // Every bound is a multiple of the pixel size.
    const size_t plain_end = s == 0 ? to : Clamp(s, from, to);
    size_t i = Run(
        out, from, from, plain_end,
        [&](size_t j) { return V::Sub(V::Load(x + j), V::Load(x + j - k)); },
        [&](size_t j) { return uint8_t(x[j] - x[j - k]); });
    if (i == to) return;
    i = Run(
        out, from, i, Clamp(s + k, i, to),
        [&](size_t j) {
          return V::Sub(V::Sub(V::Load(x + j), V::Load(x + j - s)), V::Load(x + j - k));
        },
        [&](size_t j) { return uint8_t(x[j] - x[j - s] - x[j - k]); });
    Run(
        out, from, i, to,
        [&](size_t j) {
          const typename V::T up = V::Sub(V::Load(x + j), V::Load(x + j - s));
          return V::Sub(up, V::Sub(V::Load(x + j - k), V::Load(x + j - k - s)));
        },
        [&](size_t j) { return uint8_t(x[j] - x[j - s] - x[j - k] + x[j - k - s]); });
  }

  static size_t Clamp(size_t v, size_t lo, size_t hi) { return v < lo ? lo : v > hi ? hi : v; }

  // out[i - base] for i in [from, to): whole vectors of residuals from
  // vec(i), then the rest byte by byte from byte(i); RGB32 decorrelates both.
  // Returns to.
  template <class Vec, class Byte>
  static size_t Run(uint8_t* out, size_t base, size_t from, size_t to, Vec vec, Byte byte) {
    size_t i = from;
    for (; i + kW <= to; i += kW) {
      typename V::T r = vec(i);
      if constexpr (kDecorr && kPixel == 4) r = V::DecorrelateRGB32(r);
      V::Store(out + (i - base), r);
    }
    const size_t rest = i;
    for (; i < to; ++i) out[i - base] = byte(i);
    if constexpr (kDecorr && kPixel == 4) {
      for (uint8_t* p = out + (rest - base); p != out + (to - base); p += 4) {
        p[0] = uint8_t(p[0] - p[1]);
        p[2] = uint8_t(p[2] - p[1]);
      }
    }
    return to;
  }

  // B G R residuals at r (n bytes, whole pixels; r[-kW, n + kW) readable)
  // into B-G G R-G at out. Each lane takes its G from the byte after it (B) or
  // before it (R); vectors start at any byte of a pixel, so the masks follow
  // the phase.
  static void DecorrelateRGB24(const uint8_t* r, size_t n, uint8_t* out) {
    static constexpr PhaseMasks<kW> kMasks;
    size_t j = 0;
    size_t q = 0;  // j % 3
    for (; j + kW <= n; j += kW) {
      const typename V::T b = V::And(V::Load(r + j + 1), V::Load(kMasks.first + q));
      const typename V::T g = V::And(V::Load(r + j - 1), V::Load(kMasks.last + q));
      V::Store(out + j, V::Sub(V::Load(r + j), V::Or(b, g)));
      q += kW % 3;
      if (q >= 3) q -= 3;
    }
    for (; j < n; ++j) {
      const size_t phase = j % 3;
      const uint8_t g = phase == 0 ? r[j + 1] : phase == 2 ? r[j - 1] : 0;
      out[j] = uint8_t(r[j] - g);
    }
  }
};

// The stream of one of the four RGB encoders, fused with the gradient stage.
template <class V, class Loop>
uint8_t* EncodeRGBFusedWith(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                            const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                            uint8_t* dst_end, uint8_t* scratch) {
  // The group's chunk follows the coding loop's part of the area.
  static_assert(2 * V::kWidth + FusedRGBGroup<3, true, V>::kChunk <=
                kEncoderScratchBytes - kEncodeLoopScratchBytes);
  uint8_t* const chunk = scratch + kEncodeLoopScratchBytes;
  switch (coder) {
    case RGBCoder::kRGB24:
      return Loop::Encode(t, src, src_end, dst, dst_end, scratch,
                          FusedRGBGroup<3, false, V>{src, gradient_stride, chunk});
    case RGBCoder::kRGB24Decorr:
      return Loop::Encode(t, src, src_end, dst, dst_end, scratch,
                          FusedRGBGroup<3, true, V>{src, gradient_stride, chunk});
    case RGBCoder::kRGB32:
      return Loop::Encode(t, src, src_end, dst, dst_end, scratch,
                          FusedRGBGroup<4, false, V>{src, gradient_stride, chunk});
    case RGBCoder::kRGB32Decorr:
      return Loop::Encode(t, src, src_end, dst, dst_end, scratch,
                          FusedRGBGroup<4, true, V>{src, gradient_stride, chunk});
  }
  return nullptr;
}

}  // namespace
}  // namespace coding
