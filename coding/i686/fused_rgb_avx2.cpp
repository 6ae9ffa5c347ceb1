// The fused RGB encoders with 32-byte vectors on i686's coding loop with its
// step for CPUs with BMI2; built for AVX2 and BMI2.

#include "coding/coder_parts.h"
#include "coding/fused_rgb_group.h"
#include "coding/i686/encode_loop.h"

namespace coding::i686 {

uint8_t* EncodeRGBFusedAVX2(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                            const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                            uint8_t* dst_end, uint8_t* scratch) {
  return EncodeRGBFusedWith<Vec256, EncodeLoop<true>>(coder, t, src, src_end, gradient_stride, dst,
                                                      dst_end, scratch);
}

}  // namespace coding::i686
