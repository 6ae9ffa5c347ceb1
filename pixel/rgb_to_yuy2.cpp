// RGB24 to YUY2 conversion (BT.601, studio range), written plainly, and the
// chroma clamp table it reads.

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel {
namespace {

constexpr int kClampBelow = 320;  // entries -320 .. -1
constexpr int kClampAbove = 320;  // entries 256 .. 575

struct ClampTable {
  uint8_t bytes[kClampBelow + 256 + kClampAbove];
};

ClampTable BuildClampTable() {
  ClampTable t{};
  for (int n = -kClampBelow; n < 256 + kClampAbove; ++n) {
    t.bytes[n + kClampBelow] = uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
  }
  return t;
}

const ClampTable& Table() {
  static const ClampTable table = BuildClampTable();
  return table;
}

}  // namespace

void InitChromaClampTable() { (void)Table(); }

const uint8_t* ChromaClampTable() { return Table().bytes + kClampBelow; }

namespace scalar {

void ConvertRGB24PairsToYUY2(const uint8_t* src_line, uint8_t* dst_line, size_t first,
                             size_t last) {
  const uint8_t* clamp = ChromaClampTable();
  for (size_t k = first; k < last; ++k) {
    const uint8_t* p = src_line + 6 * k;
    const int32_t b0 = p[0], g0 = p[1], r0 = p[2], b1 = p[3], g1 = p[4], r1 = p[5];
    // Weights 0.299, 0.587, 0.114 scaled by 219/255 in units of 1/65536; the
    // offset is 16.5: black level plus one half for rounding.
    const int32_t y0 = (16829 * r0 + 33039 * g0 + 6416 * b0 + 1081344) >> 16;
    const int32_t y1 = (16829 * r1 + 33039 * g1 + 6416 * b1 + 1081344) >> 16;
    // The pair's luma sum back at full range (255/219), in units of 1/32768.
    const int32_t luma = (y0 + y1 - 32) * 38155;
    // 32 times the pair's sum of B - Y (R - Y), scaled to 224/255 of the
    // colour-difference range around 128.5.
    const int32_t u = ((((b0 + b1) * 32768 - luma) >> 10) * 507 + 8421376) >> 16;
    const int32_t v = ((((r0 + r1) * 32768 - luma) >> 10) * 642 + 8421376) >> 16;
    uint8_t* q = dst_line + 4 * k;
    q[0] = uint8_t(y0);
    q[1] = clamp[u];
    q[2] = uint8_t(y1);
    q[3] = clamp[v];
  }
}

void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t src_line = size_t(width) * 3;
  const size_t dst_line = size_t(width) * 2;
  // Source lines run bottom-up, destination lines top-down.
  for (int j = 0; j < height; ++j) {
    ConvertRGB24PairsToYUY2(src + size_t(height - 1 - j) * src_line, dst + size_t(j) * dst_line, 0,
                            size_t(width) / 2);
  }
}

}  // namespace scalar
}  // namespace pixel
