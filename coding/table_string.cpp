#include "coding/code_tables.h"

namespace coding {

const uint8_t* ReadTableString(const uint8_t* src, uint8_t lengths[256]) {
  int produced = 0;
  while (produced < 256) {
    const uint8_t value = *src & 0x1F;
    int count = *src++ >> 5;
    if (count == 0) count = *src++;
    const int stored = count < 256 - produced ? count : 256 - produced;
    for (int i = 0; i < stored; ++i) lengths[produced + i] = value;
    produced += count;
  }
  return src;
}

namespace {

// Checks one TableString at `p` (bounded by `end`); on success returns the
// position after it, else nullptr.
const uint8_t* CheckOne(const uint8_t* p, const uint8_t* end) {
  int produced = 0;
  uint64_t kraft = 0;  // sum of 2^(31 - length): complete when 2^31
  while (produced < 256) {
    if (p >= end) return nullptr;
    const int value = *p & 0x1F;
    int count = *p++ >> 5;
    if (count == 0) {
      if (p >= end) return nullptr;
      count = *p++;
      if (count == 0) continue;
    }
    if (value == 0 || produced + count > 256) return nullptr;
    produced += count;
    kraft += uint64_t(count) << (31 - value);
  }
  return kraft == (uint64_t(1) << 31) ? p : nullptr;
}

}  // namespace

bool CheckTableStrings(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
  for (int channel = 0; channel < 3 && p != nullptr; ++channel) p = CheckOne(p, end);
  return p != nullptr;
}

}  // namespace coding
