/*
 * Checks that a cap can lower the active CPU level but not lift it above the detected one.
 */
#include <gtest/gtest.h>

#include "platform/cpu.h"

namespace {

TEST(CpuLevel, CapOnlyLowersTheLevel) {
  const platform::CpuLevel detected = platform::DetectCpuLevel();
  platform::SetCpuLevelCap(platform::CpuLevel::kScalar);
  EXPECT_EQ(platform::ActiveCpuLevel(), platform::CpuLevel::kScalar);
  // kAVX2 restricts nothing here, so the detected level returns.
  platform::SetCpuLevelCap(platform::CpuLevel::kAVX2);
  EXPECT_EQ(platform::ActiveCpuLevel(), detected);
#if defined(__x86_64__)
  EXPECT_GE(int(detected), int(platform::CpuLevel::kSSE2));  // every x86-64 has SSE2
#endif
}

}  // namespace
