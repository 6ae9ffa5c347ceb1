// YUY2/UYVY to RGB24/RGB32 conversion (BT.601, studio range), written plainly.

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::scalar {
namespace {

uint8_t Clamp(int32_t x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); }

// y = Y - 16, u and v are twice the chroma minus 256 (a doubled or summed
// value); factors in units of 1/16384, rounded.
void StorePixel(uint8_t* out, int32_t y, int32_t u, int32_t v, int bytes_per_pixel) {
  out[0] = Clamp((19077 * y + 16525 * u + 8192) >> 14);
  out[1] = Clamp((19077 * y - 3209 * u - 6660 * v + 8192) >> 14);
  out[2] = Clamp((19077 * y + 13075 * v + 8192) >> 14);
  if (bytes_per_pixel == 4) out[3] = 0;
}

void ConvertFrame(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t src_stride,
                  bool luma_odd, int bytes_per_pixel) {
  if (src_stride == 0) return;
  const size_t lines = size_t(src_end - src) / src_stride;
  const size_t pairs = src_stride / 4;
  const size_t dst_line = src_stride / 2 * size_t(bytes_per_pixel);
  // The last source line (the bottom of the picture) becomes the first line of
  // the bottom-up bitmap.
  for (size_t j = 0; j < lines; ++j) {
    ConvertYUVPairsToRGB(src + (lines - 1 - j) * src_stride, dst + j * dst_line, pairs, 0, pairs,
                         luma_odd, bytes_per_pixel);
  }
}

}  // namespace

void ConvertYUVPairsToRGB(const uint8_t* src_line, uint8_t* dst_line, size_t pairs, size_t first,
                          size_t last, bool luma_odd, int bytes_per_pixel) {
  const int yo = luma_odd ? 1 : 0;
  const int co = 1 - yo;
  for (size_t k = first; k < last; ++k) {
    const uint8_t* p = src_line + 4 * k;
    // Chroma is sited on the first pixel; the second takes the mean with the
    // next pair, or the pair's own chroma at the end of the line.
    const uint8_t* next = k + 1 < pairs ? p + 4 : p;
    const int32_t u = p[co], v = p[co + 2];
    const int32_t un = next[co], vn = next[co + 2];
    uint8_t* q = dst_line + 2 * k * size_t(bytes_per_pixel);
    StorePixel(q, p[yo] - 16, 2 * u - 256, 2 * v - 256, bytes_per_pixel);
    StorePixel(q + bytes_per_pixel, p[yo + 2] - 16, u + un - 256, v + vn - 256, bytes_per_pixel);
  }
}

void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, false, 3);
}

void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, false, 4);
}

void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, true, 3);
}

void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ConvertFrame(src, dst, src_end, src_stride, true, 4);
}

}  // namespace pixel::scalar
