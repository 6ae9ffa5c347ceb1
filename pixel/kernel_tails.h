#pragma once
// Pieces of the kernels that other variants call: the parts of the references
// that the vector variants use for the bytes their whole vectors do not cover
// (defined in the plain files, so that no function built with vector flags is
// shared with plain code), and SSE2 parts that the AVX2 variants reuse.

#include <cstddef>
#include <cstdint>

namespace pixel::scalar {

// Median-prediction residuals of the bytes at offsets [from, to) of the frame
// at src (offsets counted from the frame start, as in PredictMedianYUY2), into
// out[0, to - from). luma_odd selects UYVY byte order.
void PredictMedianBytes(const uint8_t* src, size_t from, size_t to, size_t stride, bool luma_odd,
                        uint8_t* out);

// Median restore of the YUY2 residuals at offsets [from, to), in ascending
// order; every byte before from must already be restored.
void RestoreMedianBytes(uint8_t* buf, size_t from, size_t to, size_t stride);

// Converts pixel pairs [first, last) of one RGB24 line into YUY2.
void ConvertRGB24PairsToYUY2(const uint8_t* src_line, uint8_t* dst_line, size_t first, size_t last);

// Converts pixel pairs [first, last) of one 4:2:2 line of `pairs` pairs into
// RGB with bytes_per_pixel 3 or 4; luma_odd selects UYVY byte order.
void ConvertYUVPairsToRGB(const uint8_t* src_line, uint8_t* dst_line, size_t pairs, size_t first,
                          size_t last, bool luma_odd, int bytes_per_pixel);

}  // namespace pixel::scalar

namespace pixel::sse2 {

// RestoreGradient for strides of 16 to kShortStride bytes, with the line above
// kept in registers instead of reloaded from the stores just made. Restores
// whole lines from offset stride on and returns the offset up to which the
// buffer is restored (less than two lines before the end); the caller
// finishes from there.
constexpr size_t kShortStride = 128;
size_t RestoreShortStride(uint8_t* buf, uint8_t* end, size_t stride);

}  // namespace pixel::sse2
