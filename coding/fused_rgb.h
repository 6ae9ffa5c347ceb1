#pragma once
// The RGB encoders of bitstream.h with the vertical stage of gradient
// prediction folded in, so that a frame is read once and no residual frame is
// written. A vector pass forms each block's symbols (vertical and left
// residuals, and for the decorrelating coders G, B - G, R - G) in a small
// buffer that the coding loop then reads; the coding loop is the encoders'.
// The coder table (coding/coders.h) names the form of each CPU level, or
// none (the caller then runs pixel::PredictGradient and the encoder of
// bitstream.h).

#include <cstddef>
#include <cstdint>

#include "coding/code_tables.h"

namespace coding {

// The encoder of bitstream.h whose stream is written.
enum class RGBCoder { kRGB24, kRGB24Decorr, kRGB32, kRGB32Decorr };

// Writes the stream that the encoder `coder` (EncodeRGB24, EncodeRGB24Decorr,
// EncodeRGB32, EncodeRGB32Decorr) writes for the frame [src, src_end) after
// the vertical stage of gradient prediction with `gradient_stride`
// (pixel::PredictGradient: each byte less the byte a stride before it, the
// first stride bytes as they are), or for the frame as it is when
// gradient_stride is 0. Input, room, scratch area and result as for that
// encoder; src is only read.
using FusedRGBEncoder = uint8_t* (*)(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                                     const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                                     uint8_t* dst_end, uint8_t* scratch);

// The forms with the encoders' 64-bit coding loop (coding/stream_encoder.h);
// the i686 forms are declared in coding/coder_parts.h.
namespace sse2 {
uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end, uint8_t* scratch);
}  // namespace sse2

// Needs AVX2 and BMI2 (the coding loop shifts with SHLX/SHRX).
namespace avx2 {
uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end, uint8_t* scratch);
}  // namespace avx2

}  // namespace coding
