#include "coding/bitstream.h"
#include "coding/stream_decoder.h"

namespace coding {
namespace {

// One output pixel B G R [A] from the symbols of one coded pixel: B G R with
// tables 1 2 3, or G, B - G, R - G with tables 2 1 3; then A with table 3 for
// RGB32-coded streams. kCodedAlpha: the stream codes alpha (RGB32-coded);
// kOutAlpha: the output has an alpha byte (0 when the stream has none).
template <bool kCodedAlpha, bool kOutAlpha, bool kDecorr>
struct PixelOut {
  static constexpr size_t kBytes = kOutAlpha ? 4 : 3;
  static constexpr int kSymbols = kCodedAlpha ? 4 : 3;
  static constexpr int kTable[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 2};
  static constexpr DecodeLayout kLayout = kCodedAlpha ? (kDecorr ? DecodeLayout::kRGB32Decorr : DecodeLayout::kRGB32)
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
    unsigned b = st.b, g = st.g, r = st.r, a = st.a;
    for (size_t i = 0; i + 1 < groups; ++i) {
      Step(sym + i * kSymbols, b, g, r, a);
      StoreLE32(out + i * kBytes, (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (a & 0xFF) << 24);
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

}  // namespace

void DecodeRGB24(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  DecodeStream<PixelOut<false, false, false>>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                       uint8_t* dst_end) {
  DecodeStream<PixelOut<false, false, true>>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                        uint8_t* dst_end) {
  DecodeStream<PixelOut<false, true, false>>(t, src, src_end, dst, dst_end);
}

void DecodeRGB24ToRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                              uint8_t* dst_end) {
  DecodeStream<PixelOut<false, true, true>>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  DecodeStream<PixelOut<true, true, false>>(t, src, src_end, dst, dst_end);
}

void DecodeRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                       uint8_t* dst_end) {
  DecodeStream<PixelOut<true, true, true>>(t, src, src_end, dst, dst_end);
}

}  // namespace coding
