#include "coding/bitstream.h"
#include "coding/stream_encoder.h"

namespace coding {
namespace {

// Pixel pairs; symbols Y0 U Y1 V with tables 1 2 1 3. Y0 Y1 U V are the
// offsets of the four samples in the input layout.
template <int Y0, int U, int Y1, int V, bool kLeft>
struct PairGroup {
  static constexpr size_t kBytes = 4;
  static constexpr int kSymbols = 4;
  static constexpr int kTable[4] = {0, 1, 0, 2};
  static uint32_t Word0(const uint8_t* p) {
    return uint32_t(p[Y0]) | uint32_t(p[U]) << 8 | uint32_t(p[Y1]) << 16 | uint32_t(p[V]) << 24;
  }
  static uint32_t Load(const uint8_t* p) { return LoadLE32(p); }
  static uint32_t LoadFirst(const uint8_t* p) { return LoadLE32(p); }
  static void Symbols(uint32_t prev, uint32_t cur, unsigned s[4]) {
    const unsigned y0 = (cur >> 8 * Y0) & 0xFF, u = (cur >> 8 * U) & 0xFF;
    const unsigned y1 = (cur >> 8 * Y1) & 0xFF, v = (cur >> 8 * V) & 0xFF;
    if constexpr (kLeft) {
      s[0] = (y0 - (prev >> 8 * Y1)) & 0xFF;
      s[1] = (u - (prev >> 8 * U)) & 0xFF;
      s[2] = (y1 - y0) & 0xFF;
      s[3] = (v - (prev >> 8 * V)) & 0xFF;
    } else {
      s[0] = y0;
      s[1] = u;
      s[2] = y1;
      s[3] = v;
    }
  }
};

using YUY2 = PairGroup<0, 1, 2, 3, false>;
using YUY2Left = PairGroup<0, 1, 2, 3, true>;
using UYVY = PairGroup<1, 0, 3, 2, false>;
using UYVYLeft = PairGroup<1, 0, 3, 2, true>;

}  // namespace

uint8_t* EncodeYUY2(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<YUY2>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeYUY2Left(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                        uint8_t* dst_end) {
  return EncodeStream<YUY2Left>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeUYVY(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  return EncodeStream<UYVY>(t, src, src_end, dst, dst_end);
}

uint8_t* EncodeUYVYLeft(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                        uint8_t* dst_end) {
  return EncodeStream<UYVYLeft>(t, src, src_end, dst, dst_end);
}

size_t WorstCaseStreamBytes(size_t symbols, int max_len) {
  return 4 + 4 * ((symbols * size_t(max_len) + 31) / 32);
}

}  // namespace coding
