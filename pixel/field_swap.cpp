// Exchange of the two fields of a frame, written plainly.

#include <utility>

#include "pixel/pixel_kernels.h"

namespace pixel::scalar {

void SwapFields(uint8_t* buf, uint8_t* end, size_t line_bytes) {
  if (line_bytes == 0) return;
  // Whole pairs only: a last line without a partner keeps its place.
  for (uint8_t* line = buf; size_t(end - line) / 2 >= line_bytes; line += 2 * line_bytes) {
    for (size_t i = 0; i < line_bytes; ++i) std::swap(line[i], line[line_bytes + i]);
  }
}

}  // namespace pixel::scalar
