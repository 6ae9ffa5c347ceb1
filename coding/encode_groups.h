#pragma once
// The sample groups of the encoders (the Group of EncodeStream in
// coding/stream_encoder.h and of the i686 loop): how a group's symbols follow
// from the input and which tables they use. kSSE2: left residuals are formed
// with the SSE2 loop first (coding/x86/sse2_loops.h), which the i686 forms
// take at the SSE2 level and above.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/bitstream.h"
#include "coding/x86/sse2_loops.h"

namespace coding {
// Internal linkage: files built with vector flags include this header too,
// and each must keep the copies built with its own flags.
namespace {

// Left-prediction residuals of the n bytes at `cur` (which follow at least one
// group): out[i] = cur[i] - cur[i - d], d = kNear for the bytes marked in
// kNearMask (by position modulo 8 from a group start), kFar for the others.
// Eight bytes at a time, bytewise modulo 256 within a 64-bit word; with
// kSSE2 whole 16-byte blocks go through the SSE2 loop first (i686, where the
// 64-bit words take register pairs).
template <int kNear, int kFar, uint64_t kNearMask, bool kSSE2>
void LeftResiduals(const uint8_t* cur, size_t n, uint8_t* out) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  if constexpr (kSSE2) i = sse2::LeftResiduals(cur, n, out, kNear, kFar, kNearMask);
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = LoadLE64(cur + i);
    uint64_t pred = LoadLE64(cur + i - kNear);
    if constexpr (kNearMask != ~uint64_t(0))
      pred = (pred & kNearMask) | (LoadLE64(cur + i - kFar) & ~kNearMask);
    const uint64_t diff = ((x | kHigh) - (pred & ~kHigh)) ^ ((x ^ ~pred) & kHigh);
    std::memcpy(out + i, &diff, 8);
  }
  // The predictor is addressed from its own base: with an unsigned index,
  // cur[i - d] for i < d would form a pointer far past the buffer.
  const uint8_t* near_pred = cur - kNear;
  const uint8_t* far_pred = cur - kFar;
  for (; i < n; ++i) {
    const bool near = (kNearMask >> (8 * (i % 8))) & 1;
    out[i] = uint8_t(cur[i] - (near ? near_pred : far_pred)[i]);
  }
}

// Pixel pairs; symbols Y0 U Y1 V with tables 1 2 1 3. Y0 Y1 U V are the
// offsets of the four samples in the input layout. Left prediction: a luma
// sample from the luma two bytes back, a chroma sample from four bytes back.
template <int Y0, int U, int Y1, int V, bool kLeftPredict, bool kSSE2 = false>
struct PairGroup {
  static constexpr size_t kBytes = 4;
  static constexpr int kSymbols = 4;
  static constexpr int kTable[4] = {0, 1, 0, 2};
  static constexpr bool kLeft = kLeftPredict;
  static constexpr bool kByteSymbols = true;
  static constexpr int kSymbolAt[4] = {Y0, U, Y1, V};
  static constexpr uint64_t kLumaMask = Y0 == 0 ? 0x00FF00FF00FF00FFull : 0xFF00FF00FF00FF00ull;
  static void Residuals(const uint8_t* cur, size_t n, uint8_t* out) {
    LeftResiduals<2, 4, kLumaMask, kSSE2>(cur, n, out);
  }
  static uint32_t Word0(const uint8_t* p) {
    return uint32_t(p[Y0]) | uint32_t(p[U]) << 8 | uint32_t(p[Y1]) << 16 | uint32_t(p[V]) << 24;
  }
  static void Symbols(const uint8_t* p, unsigned s[4]) {
    s[0] = p[Y0];
    s[1] = p[U];
    s[2] = p[Y1];
    s[3] = p[V];
  }
};

// Pixel pairs whose residuals a ResidualForm makes from the frame, a block at
// a time; word 0 is the frame's first pair, equal to its first residuals.
template <int Y0, int U, int Y1, int V>
struct FormedPairGroup : PairGroup<Y0, U, Y1, V, true> {
  const ResidualForm* f;
  void Residuals(const uint8_t* cur, size_t n, uint8_t* out) const {
    const size_t from = size_t(cur - f->src);
    f->form(*f, from, from + n, out);
  }
};

// One pixel B G R [A], every channel left-predicted from the pixel before.
// Without decorrelation: the B G R residuals with tables 1 2 3; with it: G,
// then B and R less the G residual, with tables 2 1 3. Alpha, when coded,
// follows with table 3 and is never decorrelated.
template <size_t kPixel, bool kAlpha, bool kDecorr, bool kSSE2 = false>
struct PixelGroup {
  static constexpr size_t kBytes = kPixel;
  static constexpr int kSymbols = kAlpha ? 4 : 3;
  static constexpr int kTable[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 2};
  static constexpr bool kLeft = true;
  // The symbols as bytes of the residuals, which decorrelation (in the i686
  // loop's step for CPUs with BMI2) first makes B-G G R-G [A].
  static constexpr bool kByteSymbols = true;
  static constexpr bool kDecorrelate = kDecorr;
  static constexpr int kSymbolAt[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 3};
  static void Residuals(const uint8_t* cur, size_t n, uint8_t* out) {
    LeftResiduals<int(kPixel), int(kPixel), ~uint64_t(0), kSSE2>(cur, n, out);
  }
  static uint32_t Word0(const uint8_t* p) {
    if constexpr (kPixel == 4) return LoadLE32(p);
    return uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24;
  }
  static void Symbols(const uint8_t* p, unsigned s[kSymbols]) {
    const unsigned b = p[0], g = p[1], r = p[2];
    if constexpr (kDecorr) {
      s[0] = g;
      s[1] = (b - g) & 0xFF;
      s[2] = (r - g) & 0xFF;
    } else {
      s[0] = b;
      s[1] = g;
      s[2] = r;
    }
    if constexpr (kAlpha) s[3] = p[3];
  }
};

}  // namespace
}  // namespace coding
