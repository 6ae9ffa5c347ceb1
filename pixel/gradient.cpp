// Vertical stage of gradient prediction and its inverse, written plainly: the
// definition the vector variants are checked against.

#include "pixel/pixel_kernels.h"

namespace pixel::scalar {

void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  // Descending, so that in place every src[i - stride] is read before it is
  // overwritten.
  for (size_t i = n; i-- > stride;) dst[i] = uint8_t(src[i] - src[i - stride]);
  if (dst != src) {
    const size_t head = n < stride ? n : stride;
    for (size_t i = 0; i < head; ++i) dst[i] = src[i];
  }
}

void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  for (size_t i = stride; i < n; ++i) buf[i] = uint8_t(buf[i] + buf[i - stride]);
}

}  // namespace pixel::scalar
