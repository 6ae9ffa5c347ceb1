// Gradient prediction stage and its inverse, 16 bytes per step.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernel_tails.h"
#include "pixel/pixel_kernels.h"

namespace pixel::sse2 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// Restore for strides of 16 to 16 * kVectors bytes, one line (stride bytes)
// per step, with the line above held in registers. Loading it back from
// memory would hit the stores of the steps just before, whose data a load
// that straddles them cannot take from the store queue; it then waits.
// The line's last vector runs past the line's end into the next one: those
// lanes are wrong, and the next line's own store overwrites them, so the next
// line's residuals are loaded before this line is stored. Returns the offset
// up to which the buffer is restored.
template <int kVectors>
size_t RestoreShortLines(uint8_t* buf, size_t n, size_t stride) {
  if (stride + 16 * kVectors > n) return stride;
  __m128i above[kVectors], line[kVectors];
  for (int j = 0; j < kVectors; ++j) above[j] = Load(buf + 16 * j);
  for (int j = 0; j < kVectors; ++j) line[j] = Load(buf + stride + 16 * j);
  size_t i = stride;
  for (;; i += stride) {
    for (int j = 0; j < kVectors; ++j) above[j] = _mm_add_epi8(line[j], above[j]);
    if (i + stride + 16 * kVectors > n) break;
    for (int j = 0; j < kVectors; ++j) line[j] = Load(buf + i + stride + 16 * j);
    for (int j = 0; j < kVectors; ++j) Store(buf + i + 16 * j, above[j]);
  }
  // The last whole line: its bytes only, nothing past it.
  uint8_t last[16 * kVectors];
  for (int j = 0; j < kVectors; ++j) Store(last + 16 * j, above[j]);
  for (size_t k = 0; k < stride; ++k) buf[i + k] = last[k];
  return i + stride;
}

}  // namespace

void PredictGradient(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t stride) {
  const size_t n = size_t(src_end - src);
  if (n <= stride + 16) return scalar::PredictGradient(src, dst, src_end, stride);
  // Vectors from the end backwards, each read whole before it is written, so
  // in place no byte is overwritten before the bytes a stride above read it.
  // The reference then does the first stride bytes and the odd rest.
  const size_t head = stride + (n - stride) % 16;
  for (size_t i = n - 16;; i -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - stride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(x, above));
    if (i == head) break;
  }
  scalar::PredictGradient(src, dst, src + head, stride);
}

size_t RestoreShortStride(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  switch ((stride + 15) / 16) {
    case 1: return RestoreShortLines<1>(buf, n, stride);
    case 2: return RestoreShortLines<2>(buf, n, stride);
    case 3: return RestoreShortLines<3>(buf, n, stride);
    case 4: return RestoreShortLines<4>(buf, n, stride);
    case 5: return RestoreShortLines<5>(buf, n, stride);
    case 6: return RestoreShortLines<6>(buf, n, stride);
    case 7: return RestoreShortLines<7>(buf, n, stride);
    case 8: return RestoreShortLines<8>(buf, n, stride);
  }
  return stride;
}

void RestoreGradient(uint8_t* buf, uint8_t* end, size_t stride) {
  const size_t n = size_t(end - buf);
  // A vector may only add bytes that are already restored: the byte above
  // each of its bytes must lie before it, so the stride must cover a vector.
  if (stride < 16 || n <= stride + 16) return scalar::RestoreGradient(buf, end, stride);
  if (stride <= kShortStride) {
    // The rest, less than two lines, continues from the restored part.
    const size_t done = RestoreShortStride(buf, end, stride);
    return scalar::RestoreGradient(buf + done - stride, end, stride);
  }
  const size_t head = stride + (n - stride) % 16;
  scalar::RestoreGradient(buf, buf + head, stride);
  for (size_t i = head; i < n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i - stride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_add_epi8(x, above));
  }
}

}  // namespace pixel::sse2
