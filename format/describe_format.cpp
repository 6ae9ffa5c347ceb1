#include <cstdio>

#include "format/stream_format.h"

namespace format {

namespace {

bool IsAsciiAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

char* DescribeFormat(char* buf, const BITMAPINFOHEADER* h) {
  if (!h) {
    snprintf(buf, kDescribeFormatSize, "(null)");
    return buf;
  }
  const DWORD fcc = h->biCompression;
  const uint8_t c[4] = {uint8_t(fcc), uint8_t(fcc >> 8), uint8_t(fcc >> 16), uint8_t(fcc >> 24)};
  int n;
  if (IsAsciiAlnum(c[0]) && IsAsciiAlnum(c[1]) && IsAsciiAlnum(c[2]) && IsAsciiAlnum(c[3])) {
    n = snprintf(buf, kDescribeFormatSize, "%c%c%c%c", c[0], c[1], c[2], c[3]);
  } else {
    n = snprintf(buf, kDescribeFormatSize, "%x", unsigned(fcc));
  }
  n += snprintf(buf + n, kDescribeFormatSize - n, ", %d bits", RealBitDepth(h));
  // The method byte exists only in a record without legacy method bits and longer than 40 bytes.
  // The longest text, "ORVX" with a five-digit depth and a three-digit method, takes 28 characters
  // and so fits the 32-byte buffer.
  if (fcc == kFourCCOrvx && (h->biBitCount & 7) == 0 && h->biSize > kMethodByteOffset &&
      n < kDescribeFormatSize) {
    snprintf(buf + n, kDescribeFormatSize - n, ", method %d",
             reinterpret_cast<const uint8_t*>(h)[kMethodByteOffset]);
  }
  return buf;
}

}  // namespace format
