// The decoders of YUY2-coded streams on the 64-bit run chains: the reference
// (plain output) and the forms with the vector output loops (at AVX2 with
// LZCNT where the CPU has it).

#include "coding/bitstream.h"
#include "coding/coder_parts.h"
#include "coding/decode_groups.h"
#include "coding/stream_decoder.h"

namespace coding {
namespace {

using platform::CpuLevel;

template <bool kLeft, CpuLevel kVectors, bool kLzcnt = false>
void Decode(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
            uint8_t* dst_end, uint8_t* scratch) {
  DecodeStream<PairOut<kLeft, kVectors>, RunChainsOf<kLzcnt>>(t, src, src_end, dst, dst_end,
                                                              scratch);
}

}  // namespace

void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                uint8_t* dst_end, uint8_t* scratch) {
  Decode<false, CpuLevel::kScalar>(t, src, src_end, dst, dst_end, scratch);
}

void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch) {
  Decode<true, CpuLevel::kScalar>(t, src, src_end, dst, dst_end, scratch);
}

// The median residuals are copied out as they are: no vector loop helps.
void SetYUY2Decoders(Coders& c, CpuLevel vectors) {
  c.decode_yuy2 = DecodeYUY2;
  switch (vectors) {
    case CpuLevel::kScalar: c.decode_yuy2_left = DecodeYUY2Left; break;
    case CpuLevel::kSSE2: c.decode_yuy2_left = Decode<true, CpuLevel::kSSE2>; break;
    case CpuLevel::kAVX2:
      if (platform::HasLZCNT()) {
        c.decode_yuy2 = Decode<false, CpuLevel::kScalar, true>;
        c.decode_yuy2_left = Decode<true, CpuLevel::kAVX2, true>;
      } else {
        c.decode_yuy2_left = Decode<true, CpuLevel::kAVX2>;
      }
      break;
  }
}

}  // namespace coding
