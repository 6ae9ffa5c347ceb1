// Choice of the fused RGB encoder by CPU level.

#include "coding/fused_rgb.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace coding {
namespace {

#if defined(__x86_64__)
// The AVX2 form's coding loop also takes BMI2, which CPUID reports apart.
bool HasBMI2() {
  static const bool bmi2 = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI2) != 0;
  }();
  return bmi2;
}
#endif

FusedRGBEncoder EncoderOf(platform::CpuLevel level) {
#if defined(__x86_64__)
  if (level == platform::CpuLevel::kAVX2 && HasBMI2()) return avx2::EncodeRGBFused;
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
