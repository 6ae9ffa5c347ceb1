#include "coding/bitstream.h"
#include "coding/stream_decoder.h"

namespace coding {
namespace {

// Pixel pairs Y0 U Y1 V, symbols with tables 1 2 1 3.
template <bool kLeft>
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
      StoreLE32(out, uint32_t(y0) | uint32_t(st.u) << 8 | uint32_t(st.y1) << 16 | uint32_t(st.v) << 24);
    } else {
      StoreLE32(out, s[0] | s[1] << 8 | s[2] << 16 | s[3] << 24);
    }
  }
};

}  // namespace

void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  DecodeStream<PairOut<false>>(t, src, src_end, dst, dst_end);
}

void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  DecodeStream<PairOut<true>>(t, src, src_end, dst, dst_end);
}

}  // namespace coding
