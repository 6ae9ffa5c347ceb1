#include "coding/bitstream.h"
#include "coding/stream_encoder.h"

namespace coding {
namespace {

// Pixel pairs; symbols Y0 U Y1 V with tables 1 2 1 3. Y0 Y1 U V are the
// offsets of the four samples in the input layout. Left prediction: a luma
// sample from the luma two bytes back, a chroma sample from four bytes back.
template <int Y0, int U, int Y1, int V, bool kLeftPredict>
struct PairGroup {
  static constexpr size_t kBytes = 4;
  static constexpr int kSymbols = 4;
  static constexpr int kTable[4] = {0, 1, 0, 2};
  static constexpr bool kLeft = kLeftPredict;
  static constexpr bool kByteSymbols = true;
  static constexpr int kSymbolAt[4] = {Y0, U, Y1, V};
  static constexpr uint64_t kLumaMask = Y0 == 0 ? 0x00FF00FF00FF00FFull : 0xFF00FF00FF00FF00ull;
  static void Residuals(const uint8_t* cur, size_t n, uint8_t* out) {
    LeftResiduals<2, 4, kLumaMask>(cur, n, out);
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

using YUY2 = PairGroup<0, 1, 2, 3, false>;
using YUY2Left = PairGroup<0, 1, 2, 3, true>;
using UYVY = PairGroup<1, 0, 3, 2, false>;
using UYVYLeft = PairGroup<1, 0, 3, 2, true>;

}  // namespace

uint8_t* EncodeYUY2(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  return EncodeStream<YUY2>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeYUY2Left(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<YUY2Left>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeUYVY(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  return EncodeStream<UYVY>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeUYVYLeft(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<UYVYLeft>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeYUY2Formed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end) {
  FormedPairGroup<0, 1, 2, 3> group;
  group.f = &f;
  return EncodeStream(t, f.src, f.src + f.size, dst, dst_end, group);
}

uint8_t* EncodeUYVYFormed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end) {
  FormedPairGroup<1, 0, 3, 2> group;
  group.f = &f;
  return EncodeStream(t, f.src, f.src + f.size, dst, dst_end, group);
}

size_t WorstCaseStreamBytes(size_t symbols, int max_len) {
  return 4 + 4 * ((symbols * size_t(max_len) + 31) / 32);
}

}  // namespace coding
