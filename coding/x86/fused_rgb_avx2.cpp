// The fused RGB encoders with 32-byte vectors on the 64-bit coding loop;
// built for AVX2 and BMI2.

#include "coding/fused_rgb.h"
#include "coding/fused_rgb_group.h"
#include "coding/stream_encoder.h"

namespace coding::avx2 {

uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end, uint8_t* scratch) {
  return EncodeRGBFusedWith<Vec256, StreamLoop>(coder, t, src, src_end, gradient_stride, dst,
                                                dst_end, scratch);
}

}  // namespace coding::avx2
