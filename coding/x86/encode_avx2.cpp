// The encoders on the 64-bit coding loop (coding/stream_encoder.h) built for
// AVX2 and BMI2: the writer's shifts by a register take SHLX/SHRX, from any
// register and without a copy to CL, and the left residuals go through the
// vector loop.

#include "coding/coder_parts.h"
#include "coding/encode_groups.h"
#include "coding/stream_encoder.h"

namespace coding::avx2 {
namespace {

template <class Group>
uint8_t* Encode(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<Group>(t, src, src_end, dst, dst_end, scratch);
}

template <class Group>
uint8_t* EncodeFormed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst, uint8_t* dst_end,
                      uint8_t* scratch) {
  Group group;
  group.f = &f;
  return EncodeStream(t, f.src, f.src + f.size, dst, dst_end, scratch, group);
}

}  // namespace

void SetEncoders(Coders& c) {
  c.encode_yuy2 = Encode<PairGroup<0, 1, 2, 3, false>>;
  c.encode_yuy2_left = Encode<PairGroup<0, 1, 2, 3, true, true>>;
  c.encode_uyvy = Encode<PairGroup<1, 0, 3, 2, false>>;
  c.encode_uyvy_left = Encode<PairGroup<1, 0, 3, 2, true, true>>;
  c.encode_yuy2_formed = EncodeFormed<FormedPairGroup<0, 1, 2, 3>>;
  c.encode_uyvy_formed = EncodeFormed<FormedPairGroup<1, 0, 3, 2>>;
  c.encode_rgb24 = Encode<PixelGroup<3, false, false, true>>;
  c.encode_rgb24_decorr = Encode<PixelGroup<3, false, true, true>>;
  c.encode_rgb32 = Encode<PixelGroup<4, true, false, true>>;
  c.encode_rgb32_decorr = Encode<PixelGroup<4, true, true, true>>;
}

}  // namespace coding::avx2
