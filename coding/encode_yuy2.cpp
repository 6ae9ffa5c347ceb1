// The reference encoders of YUY2 and UYVY frames (the 64-bit coding loop).

#include "coding/bitstream.h"
#include "coding/encode_groups.h"
#include "coding/stream_encoder.h"

namespace coding {
namespace {

using YUY2 = PairGroup<0, 1, 2, 3, false>;
using YUY2Left = PairGroup<0, 1, 2, 3, true>;
using UYVY = PairGroup<1, 0, 3, 2, false>;
using UYVYLeft = PairGroup<1, 0, 3, 2, true>;

}  // namespace

// Nothing is predicted here: the bytes of src are coded as they stand, so any prediction must
// already have been applied to them.
uint8_t* EncodeYUY2(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<YUY2>(t, src, src_end, dst, dst_end, scratch);
}

// After the pair 10 20 12 30, a pair starting 15 18 gives Y0 = 15 - 12 = 3 and U = 18 - 20 = 254
// modulo 256.
uint8_t* EncodeYUY2Left(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<YUY2Left>(t, src, src_end, dst, dst_end, scratch);
}

// Samples are picked at offsets 1 0 3 2, so word 0 and the symbols match those of a YUY2 frame
// with the same samples.
uint8_t* EncodeUYVY(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<UYVY>(t, src, src_end, dst, dst_end, scratch);
}

uint8_t* EncodeUYVYLeft(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<UYVYLeft>(t, src, src_end, dst, dst_end, scratch);
}

uint8_t* EncodeYUY2Formed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch) {
  FormedPairGroup<0, 1, 2, 3> group;
  // The group keeps only a pointer, and Residuals calls the form through it for each block, so f
  // must stay valid throughout the call.
  group.f = &f;
  return EncodeStream(t, f.src, f.src + f.size, dst, dst_end, scratch, group);
}

uint8_t* EncodeUYVYFormed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch) {
  FormedPairGroup<1, 0, 3, 2> group;
  group.f = &f;
  return EncodeStream(t, f.src, f.src + f.size, dst, dst_end, scratch, group);
}

// Word 0 takes 4 bytes and the codes round up to whole 32-bit words: 10 symbols of 31 bits are 310
// bits, hence 10 words and 44 bytes.
size_t WorstCaseStreamBytes(size_t symbols, int max_len) {
  return 4 + 4 * ((symbols * size_t(max_len) + 31) / 32);
}

}  // namespace coding
