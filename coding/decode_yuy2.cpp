#include <cstring>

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
  static void PutMany(State& st, const uint8_t* sym, size_t groups, uint8_t* out) {
    if constexpr (!kLeft) {
      std::memcpy(out, sym, groups * 4);
      return;
    }
    // Two pairs per 64-bit word: the prefix sums of the word's own luma
    // (bytes 0 2 4 6) and chroma (U at 1 5, V at 3 7), then the running
    // totals, kept broadcast to every byte of their lanes, added on top. Byte
    // sums carry into the byte above, which the lane masks clear.
    constexpr uint64_t kY = 0x00FF00FF00FF00FFull, kC = 0xFF00FF00FF00FF00ull;
    uint64_t y = uint64_t(st.y1) * 0x0001000100010001ull;
    uint64_t c = (uint64_t(st.u) << 8 | uint64_t(st.v) << 24) * 0x0000000100000001ull;
    size_t g = 0;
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

}  // namespace

void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  DecodeStream<PairOut<false>>(t, src, src_end, dst, dst_end);
}

void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end) {
  DecodeStream<PairOut<true>>(t, src, src_end, dst, dst_end);
}

}  // namespace coding
