// The symbols the encoders code, counted instead of written.
#include "coding/table_tuning.h"

namespace coding {
namespace {

// Pixel pairs: Y0 U Y1 V at the given input offsets, tables 1 2 1 3; with
// left prediction a luma sample less the luma two bytes back, a chroma sample
// less the chroma four bytes back.
template <int Y0, int U, int Y1, int V, bool kLeft>
void CountPairs(const uint8_t* src, const uint8_t* src_end, SymbolCounts& c) {
  for (const uint8_t* p = src + 4; p + 4 <= src_end; p += 4) {
    if constexpr (kLeft) {
      ++c.count[0][uint8_t(p[Y0] - p[Y0 - 2])];
      ++c.count[1][uint8_t(p[U] - p[U - 4])];
      ++c.count[0][uint8_t(p[Y1] - p[Y1 - 2])];
      ++c.count[2][uint8_t(p[V] - p[V - 4])];
    } else {
      ++c.count[0][p[Y0]];
      ++c.count[1][p[U]];
      ++c.count[0][p[Y1]];
      ++c.count[2][p[V]];
    }
  }
}

// Pixels B G R [A], each channel less the pixel before. Without decorrelation
// B G R go to tables 1 2 3; with it G to table 2, B - G and R - G (of the
// residuals) to tables 1 and 3. Alpha goes to table 3.
template <int kPixel, bool kDecorr>
void CountPixels(const uint8_t* src, const uint8_t* src_end, SymbolCounts& c) {
  for (const uint8_t* p = src + kPixel; p + kPixel <= src_end; p += kPixel) {
    const uint8_t b = uint8_t(p[0] - p[0 - kPixel]);
    const uint8_t g = uint8_t(p[1] - p[1 - kPixel]);
    const uint8_t r = uint8_t(p[2] - p[2 - kPixel]);
    if constexpr (kDecorr) {
      ++c.count[1][g];
      ++c.count[0][uint8_t(b - g)];
      ++c.count[2][uint8_t(r - g)];
    } else {
      ++c.count[0][b];
      ++c.count[1][g];
      ++c.count[2][r];
    }
    if constexpr (kPixel == 4) ++c.count[2][uint8_t(p[3] - p[3 - kPixel])];
  }
}

}  // namespace

void CountSymbols(EncoderKind kind, const uint8_t* src, const uint8_t* src_end,
                  SymbolCounts& counts) {
  switch (kind) {
    case EncoderKind::kYUY2: return CountPairs<0, 1, 2, 3, false>(src, src_end, counts);
    case EncoderKind::kYUY2Left: return CountPairs<0, 1, 2, 3, true>(src, src_end, counts);
    case EncoderKind::kUYVY: return CountPairs<1, 0, 3, 2, false>(src, src_end, counts);
    case EncoderKind::kUYVYLeft: return CountPairs<1, 0, 3, 2, true>(src, src_end, counts);
    case EncoderKind::kRGB24: return CountPixels<3, false>(src, src_end, counts);
    case EncoderKind::kRGB24Decorr: return CountPixels<3, true>(src, src_end, counts);
    case EncoderKind::kRGB32: return CountPixels<4, false>(src, src_end, counts);
    case EncoderKind::kRGB32Decorr: return CountPixels<4, true>(src, src_end, counts);
  }
}

}  // namespace coding
