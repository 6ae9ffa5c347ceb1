// Choice of the kernel variants by CPU level, and the free functions that call
// the active ones.

#include "pixel/pixel_kernels.h"

namespace pixel {
namespace {

using platform::CpuLevel;

// Entries are matched to the members of PixelKernels by position alone, and several members share
// a signature. Swapping the YUY2 and UYVY median predictors, for example, would still compile and
// quietly call the wrong one. A new kernel must take the same place in the struct and in all three
// tables.
constexpr PixelKernels kScalar = {
    scalar::PredictGradient,       scalar::RestoreGradient,    scalar::PredictMedianYUY2,
    scalar::PredictMedianUYVY,     scalar::RestoreMedianYUY2,  scalar::SwapFields,
    scalar::ConvertRGB24ToYUY2,    scalar::ConvertYUY2ToRGB24, scalar::ConvertYUY2ToRGB32,
    scalar::ConvertUYVYToRGB24,    scalar::ConvertUYVYToRGB32, scalar::PredictMedianRange,
    scalar::RestoreMedianYUY2Rows,
};

constexpr PixelKernels kSSE2 = {
    sse2::PredictGradient,       sse2::RestoreGradient,    sse2::PredictMedianYUY2,
    sse2::PredictMedianUYVY,     sse2::RestoreMedianYUY2,  sse2::SwapFields,
    sse2::ConvertRGB24ToYUY2,    sse2::ConvertYUY2ToRGB24, sse2::ConvertYUY2ToRGB32,
    sse2::ConvertUYVYToRGB24,    sse2::ConvertUYVYToRGB32, sse2::PredictMedianRange,
    sse2::RestoreMedianYUY2Rows,
};

// The field swap is bound by memory: wider vectors do not help it, so AVX2
// keeps the SSE2 form.
constexpr PixelKernels kAVX2 = {
    avx2::PredictGradient,       avx2::RestoreGradient,    avx2::PredictMedianYUY2,
    avx2::PredictMedianUYVY,     avx2::RestoreMedianYUY2,  sse2::SwapFields,
    avx2::ConvertRGB24ToYUY2,    avx2::ConvertYUY2ToRGB24, avx2::ConvertYUY2ToRGB32,
    avx2::ConvertUYVYToRGB24,    avx2::ConvertUYVYToRGB32, avx2::PredictMedianRange,
    avx2::RestoreMedianYUY2Rows,
};

// The tables are constants with static storage, so the returned reference stays valid for the
// whole run.
const PixelKernels& TableFor(CpuLevel level) {
  switch (level) {
    case CpuLevel::kScalar: return kScalar;
    case CpuLevel::kSSE2: return kSSE2;
    case CpuLevel::kAVX2: return kAVX2;
  }
  // Reached only by a value that matches none of the cases; the plain kernels need no vector
  // support.
  return kScalar;
}

// Takes the smaller of the two levels by integer value, so CpuLevel must number its levels from
// least to most capable. Asking for kAVX2 where kSSE2 is detected gives kSSE2; asking for kScalar
// stays kScalar.
CpuLevel Lowered(CpuLevel level) {
  const CpuLevel cpu = platform::DetectCpuLevel();
  return int(level) < int(cpu) ? level : cpu;
}

}  // namespace

// The level is used as returned, without passing through Lowered.
const PixelKernels& ActiveKernels() { return TableFor(platform::ActiveCpuLevel()); }

// Returns a copy of the pointers, so a caller's set stays fixed when the active level changes
// later, unlike the free functions below.
PixelKernels KernelsFor(CpuLevel level) { return TableFor(Lowered(level)); }

void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  ActiveKernels().predict_gradient(src, dst, src_end, stride);
}
void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride) {
  ActiveKernels().restore_gradient(buf, end, stride);
}
void PredictMedianYUY2(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  ActiveKernels().predict_median_yuy2(src, dst, src_end, stride);
}
void PredictMedianUYVY(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  ActiveKernels().predict_median_uyvy(src, dst, src_end, stride);
}
// The offsets from and to count from the frame start, but out starts at the piece: from 4096 to
// 8192 fills out[0] to out[4095].
void PredictMedianRange(const uint8_t* src, size_t n, size_t from, size_t to, size_t stride,
                        bool luma_odd, uint8_t* out) {
  ActiveKernels().predict_median_range(src, n, from, to, stride, luma_odd, out);
}
void RestoreMedianYUY2(uint8_t* buf, uint8_t* end, size_t stride) {
  ActiveKernels().restore_median_yuy2(buf, end, stride);
}
// Pieces must be restored in ascending order, because each byte adds a prediction made from
// restored bytes to its left and above.
void RestoreMedianYUY2Rows(uint8_t* buf, size_t from, uint8_t* end, size_t stride) {
  ActiveKernels().restore_median_yuy2_rows(buf, from, end, stride);
}
void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes) {
  ActiveKernels().swap_fields(buf, end, line_bytes);
}
void ConvertRGB24ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height) {
  ActiveKernels().convert_rgb24_to_yuy2(src, dst, width, height);
}
// A src_stride of 1440 means 720 pixels, so each destination line takes 2160 bytes here and 2880
// in the RGB32 form.
void ConvertYUY2ToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ActiveKernels().convert_yuy2_to_rgb24(src, dst, src_end, src_stride);
}
void ConvertYUY2ToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ActiveKernels().convert_yuy2_to_rgb32(src, dst, src_end, src_stride);
}
void ConvertUYVYToRGB24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ActiveKernels().convert_uyvy_to_rgb24(src, dst, src_end, src_stride);
}
void ConvertUYVYToRGB32(const uint8_t* src, uint8_t* dst, const uint8_t* src_end,
                        size_t src_stride) {
  ActiveKernels().convert_uyvy_to_rgb32(src, dst, src_end, src_stride);
}

}  // namespace pixel
