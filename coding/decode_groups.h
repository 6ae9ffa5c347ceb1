#pragma once
// The output groups of the eight decoders (the Group of DecodeStream in
// coding/stream_decoder.h): which tables a group's symbols use and how they
// become output bytes. kVectors names the vector loops that PutMany hands
// runs of groups to (coding/x86/): kScalar none, kSSE2 the SSE2 loops, kAVX2
// the AVX2 loops first and the SSE2 loops for the rest. The coder table
// (coding/coders.h) instantiates each group at the levels the CPU may run.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/code_tables.h"
#include "coding/x86/avx2_loops.h"
#include "coding/x86/sse2_loops.h"
#include "platform/cpu.h"

namespace coding {

// Pixel pairs Y0 U Y1 V, symbols with tables 1 2 1 3; with kLeft the symbols
// are left residuals.
template <bool kLeft, platform::CpuLevel kVectors>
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
    size_t g = 0;
    if constexpr (kVectors != platform::CpuLevel::kScalar) {
      // Four pairs per vector: luma prefix sums over steps of 2, 4, 8 bytes,
      // chroma over 4 and 8, the running totals of the vector's last pair
      // added off the chain of totals (with AVX2 one shuffle forms them).
      if (groups >= 4) {
        uint8_t s[3] = {st.y1, st.u, st.v};
        g = kVectors == platform::CpuLevel::kAVX2 ? avx2::PutYUY2Left(s, sym, groups, out)
                                                  : sse2::PutYUY2Left(s, sym, groups, out);
        st = State{s[0], s[1], s[2]};
      }
    }
    // Two pairs per 64-bit word: the prefix sums of the word's own luma
    // (bytes 0 2 4 6) and chroma (U at 1 5, V at 3 7), then the running
    // totals, kept broadcast to every byte of their lanes, added on top. Byte
    // sums carry into the byte above, which the lane masks clear.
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

// One output pixel B G R [A] from the symbols of one coded pixel: B G R with
// tables 1 2 3, or G, B - G, R - G with tables 2 1 3; then A with table 3 for
// RGB32-coded streams. kCodedAlpha: the stream codes alpha (RGB32-coded);
// kOutAlpha: the output has an alpha byte (0 when the stream has none).
template <bool kCodedAlpha, bool kOutAlpha, bool kDecorr, platform::CpuLevel kVectors>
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
  // Put for a run of pixels: the vector loops take what they can, then each
  // pixel is written as one word (for 3-byte pixels the word's top byte is
  // overwritten by the next pixel; the last one is written bytewise so that
  // nothing lands after it).
  static void PutMany(State& st, const uint8_t* sym, size_t groups, uint8_t* out) {
    if (groups == 0) return;
    auto take = [&](auto put) {
      uint8_t s[4] = {st.b, st.g, st.r, st.a};
      const size_t done = put(kSymbols, kDecorr, kOutAlpha, s, sym, groups, out);
      st = State{s[0], s[1], s[2], s[3]};
      sym += done * kSymbols;
      out += done * kBytes;
      groups -= done;
    };
    if constexpr (kVectors == platform::CpuLevel::kAVX2) {
      if (groups >= 8) take(avx2::PutPixels);
    }
    if constexpr (kVectors != platform::CpuLevel::kScalar) {
      if (groups >= 6) take(sse2::PutPixels);
    }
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

}  // namespace coding
