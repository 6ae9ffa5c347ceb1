// A current record that carries tables of its own instead of a built-in set.
#include <cstring>

#include "coding/table_tuning.h"
#include "format/stream_format.h"

namespace format {

size_t WriteRecordWithTables(const BITMAPINFOHEADER* base, const uint8_t lengths[3][256],
                             uint8_t* out) {
  uint8_t* tables = out + kTableAreaOffset;
  size_t length = 0;
  for (int t = 0; t < 3; ++t) length += coding::WriteTableString(lengths[t], tables + length);
  // The table area ends with 1 to 4 zero bytes, to a multiple of 4.
  const size_t area = (length + 4) & ~size_t(3);
  std::memset(tables + length, 0, area - length);
  std::memcpy(out, base, kTableAreaOffset);
  const size_t size = kTableAreaOffset + area;
  reinterpret_cast<BITMAPINFOHEADER*>(out)->biSize = DWORD(size);
  return size;
}

}  // namespace format
