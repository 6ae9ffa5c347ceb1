// The fused RGB encoders with 16-byte vectors on the 64-bit coding loop.

#include "coding/fused_rgb.h"
#include "coding/fused_rgb_group.h"
#include "coding/stream_encoder.h"

namespace coding::sse2 {

uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end, uint8_t* scratch) {
  return EncodeRGBFusedWith<Vec128, StreamLoop>(coder, t, src, src_end, gradient_stride, dst,
                                                dst_end, scratch);
}

}  // namespace coding::sse2
