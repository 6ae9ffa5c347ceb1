/*
 * Converts between a stream's vprp bytes and the field order and pixel aspect they state, and
 * gives the small checks and views of a stream's header that go with them. The record holds the
 * aspect of the whole frame, so PropertiesRecord multiplies the pixel aspect by width over height
 * and ReadProperties divides it out again.
 */
#include "tools/orvx/avi_stream.h"

#include <cstring>
#include <numeric>

namespace avi {

std::vector<uint8_t> PropertiesRecord(const VideoProperties& p, uint32_t width, uint32_t height) {
  const bool aspect = p.aspect_num && p.aspect_den;
  if (!p.fields && !aspect) return {};
  uint32_t x = 0, y = 0;
  if (aspect) {
    // The frame's aspect ratio, reduced to fit the two 16-bit halves.
    uint64_t n = uint64_t(width) * p.aspect_num, d = uint64_t(height) * p.aspect_den;
    // For 720x576 with pixel aspect 16:15, 11520:8640 reduces to 4:3, stored as 0x00040003.
    const uint64_t common = std::gcd(n, d);
    n /= common;
    d /= common;
    // Halving both keeps the ratio nearly unchanged, and rounding up keeps either side from
    // reaching 0, which would read back as unknown.
    while (n > 0xFFFF || d > 0xFFFF) {
      n = (n + 1) / 2;
      d = (d + 1) / 2;
    }
    x = uint32_t(n);
    y = uint32_t(d);
  }
  const uint32_t fields = p.fields == 't' || p.fields == 'b' ? 2 : 1;
  std::vector<uint8_t> b(36 + 32 * fields, 0);
  PutLe32(&b[20], x << 16 | y);
  PutLe32(&b[24], width);
  PutLe32(&b[28], height);
  PutLe32(&b[32], fields);
  for (uint32_t f = 0; f < fields; ++f) {
    uint8_t* d = &b[36 + 32 * f];
    const uint32_t lines = fields == 2 ? height / 2 : height;
    PutLe32(d + 0, lines);
    PutLe32(d + 4, width);
    PutLe32(d + 8, lines);
    PutLe32(d + 12, width);
    // The first line of the field shown first (f == 0): 0 for the top field.
    const bool top = fields == 1 || (f == 0) == (p.fields == 't');
    PutLe32(d + 28, top ? 0 : 1);
  }
  return b;
}

VideoProperties ReadProperties(const std::vector<uint8_t>& vprp, uint32_t width, uint32_t height) {
  VideoProperties p;
  if (vprp.size() < 36) return p;
  const uint32_t ratio = Le32(&vprp[20]), fields = Le32(&vprp[32]);
  const uint64_t x = ratio >> 16, y = ratio & 0xFFFF;
  if (x && y && width && height) {
    // The pixel aspect: the frame's times height over width.
    uint64_t n = x * height, d = y * width;
    const uint64_t common = std::gcd(n, d);
    n /= common;
    d /= common;
    if (n <= 0xFFFFFFFFu && d <= 0xFFFFFFFFu) {
      p.aspect_num = uint32_t(n);
      p.aspect_den = uint32_t(d);
    }
  }
  if (fields == 1) {
    p.fields = 'p';
  } else if (fields == 2 && vprp.size() >= 36 + 64) {
    // The first line of the first field record, at byte 64; the size check covers both records.
    p.fields = Le32(&vprp[36 + 28]) == 0 ? 't' : 'b';
  }
  return p;
}

bool FrameRateInRange(uint32_t rate, uint32_t scale) {
  return rate != 0 && scale != 0 && double(rate) / double(scale) <= kMaxFrameRate;
}

BITMAPINFOHEADER StreamInfo::Header() const {
  BITMAPINFOHEADER h{};
  if (format.size() >= sizeof(h)) std::memcpy(&h, format.data(), sizeof(h));
  return h;
}

}  // namespace avi
