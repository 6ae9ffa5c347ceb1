// Choice of the fused RGB encoder by CPU level.

#include "coding/fused_rgb.h"

namespace coding {
namespace {

FusedRGBEncoder EncoderOf(platform::CpuLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  // The AVX2 form's coding loop also takes BMI2.
  if (level == platform::CpuLevel::kAVX2 && platform::HasBMI2()) return avx2::EncodeRGBFused;
  if (level != platform::CpuLevel::kScalar) return sse2::EncodeRGBFused;
#endif
  (void)level;
  return nullptr;
}

}  // namespace

FusedRGBEncoder ActiveFusedRGBEncoder() { return EncoderOf(platform::ActiveCpuLevel()); }

FusedRGBEncoder FusedRGBEncoderFor(platform::CpuLevel level) {
  const platform::CpuLevel cpu = platform::DetectCpuLevel();
  return EncoderOf(int(level) < int(cpu) ? level : cpu);
}

}  // namespace coding
