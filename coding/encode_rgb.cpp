#include "coding/bitstream.h"
#include "coding/stream_encoder.h"

namespace coding {
namespace {

// One pixel B G R [A], every channel left-predicted from the pixel before.
// Without decorrelation: the B G R residuals with tables 1 2 3; with it: G,
// then B and R less the G residual, with tables 2 1 3. Alpha, when coded,
// follows with table 3 and is never decorrelated.
template <size_t kPixel, bool kAlpha, bool kDecorr>
struct PixelGroup {
  static constexpr size_t kBytes = kPixel;
  static constexpr int kSymbols = kAlpha ? 4 : 3;
  static constexpr int kTable[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 2};
  static constexpr bool kLeft = true;
  // The symbols as bytes of the residuals, which decorrelation (on i686,
  // narrow_encoder.h) first makes B-G G R-G [A].
  static constexpr bool kByteSymbols = true;
  static constexpr bool kDecorrelate = kDecorr;
  static constexpr int kSymbolAt[4] = {kDecorr ? 1 : 0, kDecorr ? 0 : 1, 2, 3};
  static void Residuals(const uint8_t* cur, size_t n, uint8_t* out) {
    LeftResiduals<int(kPixel), int(kPixel), ~uint64_t(0)>(cur, n, out);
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

uint8_t* EncodeRGB24(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<PixelGroup<3, false, false>>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeRGB24Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<PixelGroup<3, false, true>>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeRGB32(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<PixelGroup<4, true, false>>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeRGB32Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<PixelGroup<4, true, true>>(t, src, src_end, dst, dst_end);
}

}  // namespace coding
