// The chief header compiles on its own.
#include "pixel/pixel_kernels.h"

#include <gtest/gtest.h>

TEST(PixelKernelsHeader, EveryLevelHasEveryKernel) {
  // The casts rely on the levels being numbered without gaps from 0 to kAVX2. Levels above the
  // running CPU's are fine here, since the pointers are only tested for null, never called.
  for (int level = 0; level <= int(platform::CpuLevel::kAVX2); ++level) {
    const pixel::PixelKernels k = pixel::KernelsFor(platform::CpuLevel(level));
    SCOPED_TRACE(level);
    EXPECT_TRUE(k.predict_gradient && k.restore_gradient && k.predict_median_yuy2 &&
                k.predict_median_uyvy && k.restore_median_yuy2 && k.swap_fields &&
                k.convert_rgb24_to_yuy2 && k.convert_yuy2_to_rgb24 && k.convert_yuy2_to_rgb32 &&
                k.convert_uyvy_to_rgb24 && k.convert_uyvy_to_rgb32);
  }
}
