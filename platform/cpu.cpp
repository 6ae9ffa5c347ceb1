/*
 * Reads CPUID to grade the processor, keeping each answer in a function-local static so the probe
 * runs once. ActiveCpuLevel() combines that fixed level with an atomic cap that may change at run
 * time; the BMI2 and LZCNT answers ignore the cap.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cpuid.h>

namespace platform {
namespace {

CpuLevel Probe() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return CpuLevel::kScalar;
  if (!(d & bit_SSE2)) return CpuLevel::kScalar;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  const bool avx = (c & bit_AVX) != 0;
  // Must come before XGETBV, which faults as an undefined instruction when OSXSAVE is clear.
  if (!osxsave || !avx) return CpuLevel::kSSE2;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  if ((lo & 0x6) != 0x6) return CpuLevel::kSSE2;  // XMM and YMM state saved by the OS
  // __cpuid_count does not check the leaf number, so leaf 7 is confirmed to exist first.
  if (__get_cpuid_max(0, nullptr) < 7) return CpuLevel::kSSE2;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) ? CpuLevel::kAVX2 : CpuLevel::kSSE2;
}

std::atomic<int> g_cap{static_cast<int>(CpuLevel::kAVX2)};

}  // namespace

CpuLevel DetectCpuLevel() {
  static const CpuLevel level = Probe();
  return level;
}

CpuLevel ActiveCpuLevel() {
  const int detected = static_cast<int>(DetectCpuLevel());
  const int cap = g_cap.load(std::memory_order_relaxed);
  // Relies on the enumerators rising with capability: detected 2 with cap 1 gives 1, kSSE2.
  return static_cast<CpuLevel>(detected < cap ? detected : cap);
}

void SetCpuLevelCap(CpuLevel cap) { g_cap.store(static_cast<int>(cap), std::memory_order_relaxed); }

bool HasBMI2() {
  static const bool bmi2 = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI2) != 0;
  }();
  return bmi2;
}

bool HasLZCNT() {
  static const bool lzcnt = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 if this extended leaf is unsupported, giving false.
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT) != 0;
  }();
  return lzcnt;
}

const char* CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::kScalar: return "scalar";
    case CpuLevel::kSSE2: return "sse2";
    case CpuLevel::kAVX2: return "avx2";
  }
  return "?";
}

}  // namespace platform
