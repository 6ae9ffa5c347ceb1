#pragma once
// The coder table: every encoder and decoder of bitstream.h in the form for
// one CPU level of one target. A table is filled with the reference coders
// (bitstream.h, plain loops: the definition) and overwritten by CPU level and
// target: the forms whose output loops or residuals use SSE2 or AVX2, and on
// i686 the forms built for its seven general registers (coding/i686/). Every
// entry writes the bytes of the reference coder it stands for.
//
// A user takes a table once (the codec at each Begin, for the instance) and
// calls through it; no coder asks for the CPU level itself.

#include <span>

#include "coding/bitstream.h"
#include "coding/fused_rgb.h"
#include "platform/cpu.h"

namespace coding {

struct Coders {
  const char* name;  // target and level, e.g. "x86-64 avx2"
  Encoder encode_yuy2;
  Encoder encode_yuy2_left;
  Encoder encode_uyvy;
  Encoder encode_uyvy_left;
  FormedEncoder encode_yuy2_formed;
  FormedEncoder encode_uyvy_formed;
  // The gradient forms for encode_yuy2_formed and encode_uyvy_formed
  // (bitstream.h), or null where there are none (pixel::PredictGradient,
  // then the left encoder).
  ResidualFormer form_gradient_yuy2;
  ResidualFormer form_gradient_uyvy;
  Encoder encode_rgb24;
  Encoder encode_rgb24_decorr;
  Encoder encode_rgb32;
  Encoder encode_rgb32_decorr;
  // The RGB encoders with the gradient's vertical stage folded in, or null
  // where there is none (pixel::PredictGradient, then the encoder).
  FusedRGBEncoder encode_rgb_fused;
  Decoder decode_yuy2;
  Decoder decode_yuy2_left;
  Decoder decode_rgb24;
  Decoder decode_rgb24_decorr;
  Decoder decode_rgb24_to_rgb32;
  Decoder decode_rgb24_to_rgb32_decorr;
  Decoder decode_rgb32;
  Decoder decode_rgb32_decorr;
};

// The reference coders alone (no fused encoder).
const Coders& ReferenceCoders();

// This target's table for a CPU level, lowered to what the CPU runs; for the
// codec (at platform::ActiveCpuLevel()), tests and benchmarks. Built once.
const Coders& CodersFor(platform::CpuLevel level);

// Every table this build holds that the CPU runs: the reference, each level
// of x86-64's forms and each of i686's (built on every x86 target, so that
// the tests check all of them wherever they run). For tests and benchmarks.
std::span<const Coders* const> AllCoders();

}  // namespace coding
