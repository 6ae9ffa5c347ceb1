#pragma once
// Pixel kernels: gradient and median prediction with their inverses, the field
// swap, and the colour conversions between RGB and packed 4:2:2 YUV.
//
// Every kernel works on packed frames (lines follow each other with no padding),
// keeps no state, validates nothing and returns nothing. Sample arithmetic is on
// single bytes modulo 256 unless a kernel says otherwise. A kernel reads and
// writes only inside the ranges its contract names; callers guarantee the sizes.
//
// Each kernel exists as a plain reference (scalar::) and, where the CPU allows,
// as faster variants (sse2::, avx2::) that produce the same bytes. The free
// functions at the bottom call the variant chosen for the running CPU.

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace pixel {

struct PixelKernels {
  void (*predict_gradient)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
  void (*restore_gradient)(uint8_t* buf, uint8_t* end, size_t stride);
  void (*predict_median_yuy2)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                              size_t stride);
  void (*predict_median_uyvy)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                              size_t stride);
  void (*restore_median_yuy2)(uint8_t* buf, uint8_t* end, size_t stride);
  void (*swap_fields)(uint8_t* buf, uint8_t* end, size_t line_bytes);
  void (*convert_rgb24_to_yuy2)(const uint8_t* src, uint8_t* dst, int width, int height);
  void (*convert_yuy2_to_rgb24)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                                size_t src_stride);
  void (*convert_yuy2_to_rgb32)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                                size_t src_stride);
  void (*convert_uyvy_to_rgb24)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                                size_t src_stride);
  void (*convert_uyvy_to_rgb32)(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                                size_t src_stride);
  void (*predict_median_range)(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                               bool luma_odd, uint8_t* out);
  void (*restore_median_yuy2_rows)(uint8_t* buf, size_t from, uint8_t* end, size_t stride);
};

// The kernels for platform::ActiveCpuLevel(), looked up on every call so that a
// level cap set later takes effect. The table itself is built once.
const PixelKernels& ActiveKernels();

// The kernels of one level (a level above the CPU's is lowered to it), for
// tests, benchmarks and the orvx tool.
PixelKernels KernelsFor(platform::CpuLevel level);

// Gradient prediction, vertical stage. Over the N = src_end - src bytes:
// dst[i] = src[i] - src[i - stride] for i >= stride, every byte taken from the
// input as it was before the call; the first stride bytes (all of them when
// N <= stride) are copied. dst either equals src or is a separate buffer of N
// bytes. Together with left prediction of the coders this is the predictor
// left + above - above-left. Any stride >= 1.
void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);

// Inverse of PredictGradient with the same stride, in place on [buf, end):
// buf[i] += buf[i - stride] in ascending order of i >= stride.
void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride);

// Median prediction of a packed 4:2:2 frame [src, src_end) into N separate
// bytes at dst (no overlap). For the byte x at offset i, with L the previous
// sample of its channel (2 bytes back for luma, 4 for chroma, crossing line
// ends), A the byte stride back and AL the byte stride + (2 or 4) back:
//   offsets 0..3            x                   (the first pixel pair, raw)
//   offsets 4..stride+7     x - L
//   offsets stride+8 on     x - median(L, A, L + A - AL)
// with L, A, AL always source bytes and the gradient taken modulo 256. The
// stride is the line length or twice it (fields); frames hold whole pairs.
// YUY2 pairs are Y0 U Y1 V (luma at even offsets), UYVY pairs U Y0 V Y1 (luma
// at odd offsets); the residuals keep the source's byte order.
void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);

// The residuals PredictMedianYUY2 (luma_odd false) or PredictMedianUYVY
// (true) forms for the bytes at offsets [from, to) of the frame of n bytes at
// src, into out[0, to - from): a frame predicted in pieces, so that each
// piece can be coded while it is in the cache.
void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out);

// Inverse of PredictMedianYUY2, in place on the YUY2-ordered residuals [buf, end).
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride);

// RestoreMedianYUY2 of the frame [buf, end) continued from offset `from` (a
// pair boundary): the bytes before it are restored already, those from it on
// are residuals. A frame restored in pieces of lines, each while it is in the
// cache. Fastest when from is a multiple of the stride of at least twice it.
void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride);

// Exchanges lines 0 and 1, 2 and 3, ... of the frame [buf, end) in place,
// counting pairs from buf. Only whole pairs of lines are exchanged: a last
// line without a partner, and any bytes after the last whole line, stay as
// they are.
void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes);

// Fills the table that ChromaClampTable() returns. Idempotent and safe to call
// from several threads; the conversions build the table themselves on first use,
// so calling this once at begin only moves that cost out of the first frame.
void InitChromaClampTable();

// The chroma clamp table, pointing at entry 0 of 896 entries that run from -320
// to 575: table[n] = clamp(n, 0, 255) for -320 <= n <= 575.
const uint8_t* ChromaClampTable();

// Converts a bottom-up RGB24 frame (B G R pixels, lines of width * 3 bytes) into
// a top-down YUY2 frame (lines of width * 2 bytes) with BT.601 studio-range
// fixed-point arithmetic; chroma is the average over each pixel pair. Reads
// height * width * 3 bytes at src, writes height * width * 2 bytes at dst;
// a width or height of 0 or less writes nothing. The width should be even:
// with an odd width the last pixel of each line is left out (its two
// destination bytes are not written).
void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height);

// Converts a top-down packed 4:2:2 frame into a bottom-up RGB frame with BT.601
// studio-range fixed-point arithmetic. The source is [src, src_end), lines of
// src_stride = width * 2 bytes, width even and at least 2 (an odd width leaves
// out the last pixel of each line, whose bytes are not written); the last source line
// becomes the first destination line. Chroma is sited on the first pixel of a
// pair and interpolated for the second from the next pair (the last pair of a
// line uses its own). Writes the lines at dst packed at width * 3 bytes (B G R)
// or width * 4 bytes (B G R 0).
void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);

// The variants, each with the contract of the free function of its name.
namespace scalar {
void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride);
void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out);
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride);
void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride);
void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes);
void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height);
void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
}  // namespace scalar

namespace sse2 {
// For the median restores that run several chains side by side: restores the
// n bytes (a multiple of 16, whole pairs) at p again from their residuals at
// res, on the chain that ends before p, block by block, and stops after the
// first block that ends in the chain state p held there before.
void RedoMedianBlocks(uint8_t* p, const uint8_t* res, size_t n, size_t stride);
// RestoreMedianYUY2 for the bytes from offset `from` (whole pairs, at least
// stride + 8) to end, all bytes before them restored already.
void RestoreMedianFrom(uint8_t* buf, size_t from, uint8_t* end, size_t stride);
void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride);
void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out);
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride);
void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride);
void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes);
void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height);
void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
}  // namespace sse2

// Only where 32-byte vectors pay: the field swap (bound by memory) keeps its
// SSE2 form at the AVX2 level.
namespace avx2 {
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride);
void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride);
void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride);
void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride);
void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out);
void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height);
void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride);
}  // namespace avx2

}  // namespace pixel
