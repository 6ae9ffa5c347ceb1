#pragma once
// Pieces of the reference kernels that the vector variants call for the bytes
// their whole vectors do not cover. Defined in the plain (non-vector) files, so
// that no function built with vector flags is shared with plain code.

#include <cstddef>
#include <cstdint>

namespace pixel::scalar {

// Median-prediction residuals of the bytes at offsets [from, to) of the frame
// at src (offsets counted from the frame start, as in PredictMedianYUY2), into
// dst + from. luma_odd selects UYVY byte order.
void PredictMedianBytes(const uint8_t* src, uint8_t* dst, size_t from, size_t to, size_t stride,
                        bool luma_odd);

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
