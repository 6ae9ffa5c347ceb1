// The coder tables: the reference coders, overwritten by CPU level for the
// 64-bit loops (x86-64) and for i686's loops, and the choice of this target's.

#include "coding/coder_parts.h"
#include "coding/coders.h"
#include "coding/x86/sse2_loops.h"

namespace coding {
namespace {

using platform::CpuLevel;

constexpr Coders kReference = {
    "reference",       EncodeYUY2,        EncodeYUY2Left,     EncodeUYVY,
    EncodeUYVYLeft,    EncodeYUY2Formed,  EncodeUYVYFormed,   nullptr,
    nullptr,           EncodeRGB24,       EncodeRGB24Decorr,  EncodeRGB32,
    EncodeRGB32Decorr, nullptr,           DecodeYUY2,         DecodeYUY2Left,
    DecodeRGB24,       DecodeRGB24Decorr, DecodeRGB24ToRGB32, DecodeRGB24ToRGB32Decorr,
    DecodeRGB32,       DecodeRGB32Decorr,
};

// The 64-bit loops: the decoders' output loops by level, the fused RGB
// encoders from SSE2 on; at AVX2 with BMI2 the encoders built for it and the
// fused form that needs it. Below that the encoders are the reference ones.
Coders SixtyFourBit(CpuLevel level, const char* name) {
  Coders c = kReference;
  c.name = name;
  SetYUY2Decoders(c, level);
  SetRGBDecoders(c, level);
  if (level == CpuLevel::kAVX2 && platform::HasBMI2()) {
    avx2::SetEncoders(c);
    c.encode_rgb_fused = avx2::EncodeRGBFused;
  } else if (level != CpuLevel::kScalar) {
    c.encode_rgb_fused = sse2::EncodeRGBFused;
  }
  if (level != CpuLevel::kScalar) {
    c.form_gradient_yuy2 = sse2::FormGradientYUY2;
    c.form_gradient_uyvy = sse2::FormGradientUYVY;
  }
  return c;
}

// i686's loops at every level: from SSE2 on with the vector loops and the
// fused RGB encoders; at AVX2 with BMI2 the encoders' step for it.
Coders I686(CpuLevel level, const char* name) {
  Coders c = kReference;
  c.name = name;
  const bool sse2 = level != CpuLevel::kScalar;
  const bool bmi2 = level == CpuLevel::kAVX2 && platform::HasBMI2();
  i686::SetYUY2Decoders(c, level);
  i686::SetRGBDecoders(c, level);
  i686::SetYUY2Encoders(c, sse2, bmi2);
  i686::SetRGBEncoders(c, sse2, bmi2);
  if (bmi2) {
    c.encode_rgb_fused = i686::EncodeRGBFusedAVX2;
  } else if (sse2) {
    c.encode_rgb_fused = i686::EncodeRGBFusedSSE2;
  }
  if (sse2) {
    c.form_gradient_yuy2 = sse2::FormGradientYUY2;
    c.form_gradient_uyvy = sse2::FormGradientUYVY;
  }
  return c;
}

struct Tables {
  // The 64-bit loops without vectors are the reference.
  Coders sixty_four[3] = {kReference, SixtyFourBit(CpuLevel::kSSE2, "64-bit sse2"),
                          SixtyFourBit(CpuLevel::kAVX2, "64-bit avx2")};
  Coders i686[3] = {I686(CpuLevel::kScalar, "i686"), I686(CpuLevel::kSSE2, "i686 sse2"),
                    I686(CpuLevel::kAVX2, "i686 avx2")};
  // The reference, then every table of a level the CPU runs.
  const Coders* all[7] = {};
  int count = 0;

  Tables() {
    all[count++] = &sixty_four[0];
    const int top = int(platform::DetectCpuLevel());
    for (int l = 1; l <= top; ++l) all[count++] = &sixty_four[l];
    for (int l = 0; l <= top; ++l) all[count++] = &i686[l];
  }
};

const Tables& Built() {
  static const Tables tables;
  return tables;
}

}  // namespace

const Coders& ReferenceCoders() { return Built().sixty_four[0]; }

const Coders& CodersFor(CpuLevel level) {
  const CpuLevel cpu = platform::DetectCpuLevel();
  const int l = int(level) < int(cpu) ? int(level) : int(cpu);
#if defined(__i386__)
  return Built().i686[l];
#else
  return Built().sixty_four[l];
#endif
}

std::span<const Coders* const> AllCoders() {
  const Tables& t = Built();
  return {t.all, size_t(t.count)};
}

}  // namespace coding
