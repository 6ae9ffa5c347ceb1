#pragma once
// The RGB encoders of bitstream.h with the vertical stage of gradient
// prediction folded in, so that a frame is read once and no residual frame is
// written. A vector pass forms each block's symbols (vertical and left
// residuals, and for the decorrelating coders G, B - G, R - G) in a small
// buffer that the coding loop then reads; the coding loop is the encoders'.

#include <cstddef>
#include <cstdint>

#include "coding/code_tables.h"
#include "platform/cpu.h"

namespace coding {

// The encoder of bitstream.h whose stream is written.
enum class RGBCoder { kRGB24, kRGB24Decorr, kRGB32, kRGB32Decorr };

// Writes the stream that the encoder `coder` (EncodeRGB24, EncodeRGB24Decorr,
// EncodeRGB32, EncodeRGB32Decorr) writes for the frame [src, src_end) after
// the vertical stage of gradient prediction with `gradient_stride`
// (pixel::PredictGradient: each byte less the byte a stride before it, the
// first stride bytes as they are), or for the frame as it is when
// gradient_stride is 0. Input, room and result as for that encoder; src is
// only read.
using FusedRGBEncoder = uint8_t* (*)(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                                     const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                                     uint8_t* dst_end);

namespace sse2 {
uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end);
}  // namespace sse2

// Needs AVX2 and BMI2 (the coding loop shifts with SHLX/SHRX).
namespace avx2 {
uint8_t* EncodeRGBFused(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                        const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                        uint8_t* dst_end);
}  // namespace avx2

// The fused encoder for platform::ActiveCpuLevel(), looked up on each call, or
// nullptr where there is none (x86 builds have them from SSE2 on); the caller then
// runs pixel::PredictGradient and the encoder of bitstream.h.
FusedRGBEncoder ActiveFusedRGBEncoder();

// The fused encoder of one level (lowered to what the CPU runs), or nullptr;
// for tests and benchmarks.
FusedRGBEncoder FusedRGBEncoderFor(platform::CpuLevel level);

}  // namespace coding
