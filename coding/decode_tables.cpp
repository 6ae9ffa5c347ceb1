#include <cstring>

#include "coding/code_tables.h"

namespace coding {

bool BuildBitScanTable(const uint8_t lengths[256], const uint32_t codes[256], BitScanDecodeTable& out) {
  // s[j]: the most code bits after a leading one at bit j, -1 when no code has
  // its leading one there.
  int s[32];
  for (int& v : s) v = -1;
  int zero_symbol = 0;
  for (int x = 0; x < 256; ++x) {
    const uint32_t c = codes[x];
    if (c == 0) {
      zero_symbol = x;
      continue;
    }
    const int t = 31 - __builtin_clz(c);
    const int r = lengths[x] + t - 32;
    if (r > s[t]) s[t] = r;
  }

  std::memset(out.area, zero_symbol, sizeof(out.area));
  out.area[0] = 31;
  out.area[1] = uint8_t(zero_symbol);
  size_t used = 2;
  bool fits = true;
  for (int j = 0; j < 32; ++j) {
    out.slot[j] = 0;
    if (s[j] < 0) continue;
    const size_t size = 1 + (size_t(1) << s[j]);
    if (used + size > sizeof(out.area)) {
      fits = false;
      s[j] = -1;
      continue;
    }
    out.slot[j] = uint32_t(used);
    out.area[used] = uint8_t(j - s[j]);
    used += size;
  }
  out.used = uint16_t(used);

  for (int x = 0; x < 256; ++x) {
    const uint32_t c = codes[x];
    if (c == 0) continue;
    const int j = 31 - __builtin_clz(c);
    const int r = lengths[x] + j - 32;
    if (s[j] < 0 || r < 0) continue;
    uint8_t* entries = out.area + out.slot[j] + 1;
    const int shift = j - s[j];
    const uint32_t first = (c - (uint32_t(1) << j)) >> shift;
    const uint32_t span = uint32_t(1) << (s[j] - r);
    for (uint32_t k = 0; k < span; ++k) entries[first + k] = uint8_t(x);
  }
  return fits;
}

TableSource BuildDecodeTable(TableSource src, DecodeTable& out) {
  uint32_t codes[256];
  const TableSource next = AssignCodes(src, out.lengths, codes);
  BuildBitScanTable(out.lengths, codes, out.scan);

  std::memset(out.fast, 0, sizeof(out.fast));
  for (int x = 0; x < 256; ++x) {
    const int len = out.lengths[x];
    if (len == 0 || len > kDecodeFastBits) continue;
    const uint32_t first = codes[x] >> (32 - kDecodeFastBits);
    const uint32_t span = uint32_t(1) << (kDecodeFastBits - len);
    for (uint32_t k = 0; k < span; ++k) out.fast[first + k] = uint16_t(x | len << 8);
  }
  return next;
}

TableSource BuildDecodeTables(TableSource src, DecodeTables& out) {
  for (DecodeTable& t : out.table) src = BuildDecodeTable(src, t);
  return src;
}

}  // namespace coding
