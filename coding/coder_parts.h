#pragma once
// The coders of each source file of coding/, as the coder table
// (coder_select.cpp) gathers them: each Set function writes the entries its
// file instantiates into a table.

#include "coding/coders.h"
#include "platform/cpu.h"

namespace coding {

// The decoders of RunChains (coding/stream_decoder.h) with the output loops
// of `vectors` (coding/decode_groups.h): decode_yuy2.cpp, decode_rgb.cpp.
void SetYUY2Decoders(Coders& c, platform::CpuLevel vectors);
void SetRGBDecoders(Coders& c, platform::CpuLevel vectors);

// The encoders of the 64-bit coding loop (coding/stream_encoder.h) built for
// AVX2 and BMI2, with vector left residuals: coding/x86/encode_avx2.cpp.
namespace avx2 {
void SetEncoders(Coders& c);
}  // namespace avx2

namespace i686 {

// The decoders of i686's run chains (coding/i686/run_chains.h) with the
// output loops and round copies of `vectors`: coding/i686/decode_*.cpp.
void SetYUY2Decoders(Coders& c, platform::CpuLevel vectors);
void SetRGBDecoders(Coders& c, platform::CpuLevel vectors);

// The encoders of i686's loop (coding/i686/encode_loop.h): with `sse2` the
// left residuals through the SSE2 loop, with `bmi2` the common step for CPUs
// with BMI2 (which have SSE2): coding/i686/encode_*.cpp.
void SetYUY2Encoders(Coders& c, bool sse2, bool bmi2);
void SetRGBEncoders(Coders& c, bool sse2, bool bmi2);

// The fused RGB encoders (coding/fused_rgb.h) on i686's loop with 16- and
// 32-byte vectors: coding/i686/fused_rgb_*.cpp. The AVX2 form takes the step
// for CPUs with BMI2, and needs BMI2.
uint8_t* EncodeRGBFusedSSE2(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                            const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                            uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeRGBFusedAVX2(RGBCoder coder, const EncodeTables& t, const uint8_t* src,
                            const uint8_t* src_end, size_t gradient_stride, uint8_t* dst,
                            uint8_t* dst_end, uint8_t* scratch);

}  // namespace i686
}  // namespace coding
