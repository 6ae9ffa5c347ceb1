// The decoders of YUY2-coded streams on i686's run chains, by the vector
// loops of a CPU level (at AVX2 with LZCNT where the CPU has it).

#include "coding/coder_parts.h"
#include "coding/decode_groups.h"
#include "coding/i686/run_chains.h"
#include "coding/stream_decoder.h"

namespace coding::i686 {
namespace {

using platform::CpuLevel;

template <bool kLeft, CpuLevel kVectors, bool kLzcnt>
void Decode(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
            uint8_t* dst_end, uint8_t* scratch) {
  DecodeStream<PairOut<kLeft, kVectors>, RunChains<kVectors, kLzcnt>>(t, src, src_end, dst, dst_end,
                                                                      scratch);
}

template <CpuLevel kVectors, bool kLzcnt = false>
void Set(Coders& c) {
  c.decode_yuy2 = Decode<false, kVectors, kLzcnt>;
  c.decode_yuy2_left = Decode<true, kVectors, kLzcnt>;
}

}  // namespace

void SetYUY2Decoders(Coders& c, CpuLevel vectors) {
  switch (vectors) {
    case CpuLevel::kScalar: Set<CpuLevel::kScalar>(c); break;
    case CpuLevel::kSSE2: Set<CpuLevel::kSSE2>(c); break;
    case CpuLevel::kAVX2:
      platform::HasLZCNT() ? Set<CpuLevel::kAVX2, true>(c) : Set<CpuLevel::kAVX2>(c);
      break;
  }
}

}  // namespace coding::i686
