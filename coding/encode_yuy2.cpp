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
  static void Symbols(const uint8_t* prev, const uint8_t* cur, uint8_t s[4]) {
    if constexpr (kLeft) {
      s[0] = uint8_t(cur[Y0] - prev[Y1]);
      s[1] = uint8_t(cur[U] - prev[U]);
      s[2] = uint8_t(cur[Y1] - cur[Y0]);
      s[3] = uint8_t(cur[V] - prev[V]);
    } else {
      s[0] = cur[Y0];
      s[1] = cur[U];
      s[2] = cur[Y1];
      s[3] = cur[V];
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
