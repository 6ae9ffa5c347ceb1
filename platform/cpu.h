#pragma once
// Which vector instruction sets the running CPU and OS support.

namespace platform {

enum class CpuLevel { kScalar = 0, kSSE2 = 1, kAVX2 = 2 };

// The best level this CPU can run, found once with CPUID (and XGETBV for
// AVX2: the OS must save the YMM registers). Thread-safe.
CpuLevel DetectCpuLevel();

// DetectCpuLevel() lowered to the cap set by SetCpuLevelCap (never raised).
CpuLevel ActiveCpuLevel();

// Lowers the level that ActiveCpuLevel() reports; for tests, benchmarks and
// the orvx tool. A cap above the CPU's level has no effect.
void SetCpuLevelCap(CpuLevel cap);

// Whether the CPU has BMI2 (SHLX, SHRX), which CPUID reports apart from the
// levels; forms that use it are taken at the AVX2 level when it is there.
bool HasBMI2();

// Whether the CPU has LZCNT (counted leading zeros; older CPUs run its code
// as BSR, which gives another result), reported apart from the levels too.
bool HasLZCNT();

const char* CpuLevelName(CpuLevel level);

}  // namespace platform
