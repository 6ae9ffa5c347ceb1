// The encoders of RGB frames on i686's coding loop.

#include "coding/coder_parts.h"
#include "coding/encode_groups.h"
#include "coding/i686/encode_loop.h"

namespace coding::i686 {
namespace {

template <size_t kPixel, bool kDecorr, bool kSSE2, bool kBMI2>
uint8_t* EncodeRGB(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                   uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PixelGroup<kPixel, kPixel == 4, kDecorr, kSSE2>, kBMI2>(t, src, src_end, dst,
                                                                              dst_end, scratch);
}

template <bool kSSE2, bool kBMI2>
void Set(Coders& c) {
  c.encode_rgb24 = EncodeRGB<3, false, kSSE2, kBMI2>;
  c.encode_rgb24_decorr = EncodeRGB<3, true, kSSE2, kBMI2>;
  c.encode_rgb32 = EncodeRGB<4, false, kSSE2, kBMI2>;
  c.encode_rgb32_decorr = EncodeRGB<4, true, kSSE2, kBMI2>;
}

}  // namespace

// The step for CPUs with BMI2 decorrelates with the SSE2 loop, which those
// CPUs have.
void SetRGBEncoders(Coders& c, bool sse2, bool bmi2) {
  if (bmi2) {
    Set<true, true>(c);
  } else if (sse2) {
    Set<true, false>(c);
  } else {
    Set<false, false>(c);
  }
}

}  // namespace coding::i686
