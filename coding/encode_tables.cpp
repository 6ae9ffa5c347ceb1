#include <cassert>
#include <cstring>

#include "coding/builtin_tables.h"
#include "coding/code_tables.h"

namespace coding {

TableSource AssignCodes(TableSource src, uint8_t lengths[256], uint32_t codes[256]) {
  if (src.classic != 0) {
    assert(src.classic == -1 || src.classic == -2 || src.classic == -3);
    const ClassicTable classic = GetClassicTable(src.classic == -3 ? 1 : 0);
    ReadTableString(classic.lengths, lengths);
    for (int s = 0; s < 256; ++s) codes[s] = uint32_t(classic.codes[s]) << (32 - lengths[s]);
    return TableSource{nullptr, src.classic == -2 ? -2 : -3};
  }

  const uint8_t* next = ReadTableString(src.strings, lengths);
  // Longest codes first, from the all-zero code up; within one length the
  // codes are consecutive in symbol order. A complete set ends exactly at 2^32.
  int count[kMaxCodeLength + 1] = {};
  for (int s = 0; s < 256; ++s) ++count[lengths[s]];
  uint64_t start[kMaxCodeLength + 1] = {};
  uint64_t value = 0;
  for (int len = kMaxCodeLength; len >= 1; --len) {
    start[len] = value;
    value += uint64_t(count[len]) << (32 - len);
  }
  for (int s = 0; s < 256; ++s) {
    const int len = lengths[s];
    if (len == 0) {
      codes[s] = 0;  // refused by CheckTableStrings; given no code
      continue;
    }
    codes[s] = uint32_t(start[len]);
    start[len] += uint64_t(1) << (32 - len);
  }
  return TableSource{next, 0};
}

TableSource BuildEncodeTables(TableSource src, EncodeTables& out) {
  for (EncodeTable& t : out.table) src = AssignCodes(src, t.lengths, t.codes);
  return src;
}

}  // namespace coding
