/*
 * Turns stream headers into a Layout and moves frames between the padded, possibly reversed rows
 * of AVI chunks and the packed rows of the codec. UncompressedLayout checks a header or a whole
 * format record and ends in LayoutOf, which derives the byte counts. PackFrame and StoreFrame take
 * their offsets from those counts and check no bounds, so both buffers must already have the sizes
 * the layout gives. Nothing here keeps state between calls.
 */
#include "tools/orvx/frame_layout.h"

#include <cstdio>
#include <cstring>

namespace orvx {

const char* KindName(PixelKind kind) {
  switch (kind) {
    case PixelKind::kYUY2: return "yuy2";
    case PixelKind::kUYVY: return "uyvy";
    case PixelKind::kRGB24: return "rgb24";
    case PixelKind::kRGB32: return "rgb32";
  }
  return "?";
}

int BitsPerPixel(PixelKind kind) {
  switch (kind) {
    case PixelKind::kYUY2:
    case PixelKind::kUYVY: return 16;
    case PixelKind::kRGB24: return 24;
    case PixelKind::kRGB32: return 32;
  }
  return 0;
}

Layout LayoutOf(PixelKind kind, int width, int height) {
  Layout l;
  l.kind = kind;
  l.width = width;
  l.height = height;
  l.row_bytes = size_t(width) * size_t(BitsPerPixel(kind) / 8);
  const bool rgb = kind == PixelKind::kRGB24 || kind == PixelKind::kRGB32;
  // DIB rows are rounded up to a multiple of 4: RGB24 of width 5 has 15 bytes in a row and is
  // stored in 16. RGB32 rows are multiples of 4 already.
  l.stored_row = rgb ? (l.row_bytes + 3) & ~size_t(3) : l.row_bytes;
  return l;
}

bool UncompressedLayout(const BITMAPINFOHEADER& h, Layout* layout, std::string* error) {
  PixelKind kind;
  if (h.biCompression == BI_RGB && h.biBitCount == 24) {
    kind = PixelKind::kRGB24;
  } else if (h.biCompression == BI_RGB && h.biBitCount == 32) {
    kind = PixelKind::kRGB32;
  } else if (h.biCompression == kFourCCYUY2 || h.biCompression == MakeFourCC('Y', 'U', 'Y', 'V')) {
    kind = PixelKind::kYUY2;
  } else if (h.biCompression == kFourCCUYVY) {
    kind = PixelKind::kUYVY;
  } else {
    const uint32_t c = h.biCompression;
    // BI_RGB is zero and would come out as four question marks, so it is named here; other codes
    // are spelled lowest byte first.
    std::string name = c == BI_RGB ? "RGB" : "";
    for (int i = 0; i < 4 && c != BI_RGB; ++i) {
      const char ch = char(c >> (8 * i));
      name += (ch >= 32 && ch < 127) ? ch : '?';
    }
    *error = "unsupported input format " + name + " " + std::to_string(h.biBitCount) + "-bit";
    return false;
  }
  const bool yuv = kind == PixelKind::kYUY2 || kind == PixelKind::kUYVY;
  if (yuv && h.biBitCount != 16) {
    *error = "YUY2/UYVY stream with " + std::to_string(h.biBitCount) + " bits per pixel";
    return false;
  }
  // Widened before the sign is turned, as the most negative 32-bit height has no positive
  // counterpart in 32 bits.
  const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (h.biWidth <= 0 || rows == 0 || h.biWidth > 32768 || rows > 32768) {
    *error = "bad frame size " + std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight);
    return false;
  }
  // Two neighbouring pixels share one 4-byte group, so an odd width would end in half a group.
  if (yuv && (h.biWidth & 1)) {
    *error = "YUY2/UYVY frames need an even width";
    return false;
  }
  if (yuv && h.biHeight < 0) {
    *error = "YUY2/UYVY stream with a negative height";
    return false;
  }
  *layout = LayoutOf(kind, h.biWidth, int(rows));
  // LayoutOf leaves this false; only RGB can set it, as a negative YUV height was refused above.
  layout->top_down = !yuv && h.biHeight < 0;
  return true;
}

bool UncompressedLayout(const std::vector<uint8_t>& format, Layout* layout, std::string* error) {
  BITMAPINFOHEADER h{};
  // A record too short for a header leaves h all zero, which reads as RGB with 0 bits and is
  // refused by the other overload.
  if (format.size() >= sizeof(h)) std::memcpy(&h, format.data(), sizeof(h));
  if (h.biCompression == BI_BITFIELDS) {
    // The masks follow a 40-byte header, or are its fields 40 to 51 in a
    // larger one.
    auto mask = [&](size_t k) {
      // The masks lie at bytes 40, 44 and 48. One that runs past the record counts as zero, so a
      // cut record fails the comparison below.
      const size_t at = 40 + 4 * k;
      return at + 4 <= format.size() ? uint32_t(format[at]) | uint32_t(format[at + 1]) << 8 |
                                           uint32_t(format[at + 2]) << 16 |
                                           uint32_t(format[at + 3]) << 24
                                     : 0u;
    };
    const uint32_t r = mask(0), g = mask(1), b = mask(2);
    if (h.biBitCount == 32 && r == 0x00FF0000u && g == 0x0000FF00u && b == 0x000000FFu) {
      // These masks describe the byte order of plain 32-bit RGB, so the header overload can take
      // it as RGB32.
      h.biCompression = BI_RGB;
    } else {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "unsupported input format: %d-bit BI_BITFIELDS with masks red %08x green "
                    "%08x blue %08x (32-bit with 00ff0000 0000ff00 000000ff is taken)",
                    int(h.biBitCount), r, g, b);
      *error = text;
      return false;
    }
  }
  return UncompressedLayout(h, layout, error);
}

BITMAPINFOHEADER CodecHeader(const Layout& layout) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = layout.width;
  // The height is positive even for a top_down layout, because PackFrame has already turned the
  // rows bottom-up.
  h.biHeight = layout.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(BitsPerPixel(layout.kind));
  h.biCompression = layout.kind == PixelKind::kYUY2   ? kFourCCYUY2
                    : layout.kind == PixelKind::kUYVY ? kFourCCUYVY
                                                      : BI_RGB;
  h.biSizeImage = DWORD(layout.packed_bytes());
  return h;
}

void PackFrame(const Layout& layout, const uint8_t* stored, uint8_t* packed) {
  // Rows without padding and in the right order are one block; otherwise each row is copied by
  // itself.
  if (!layout.top_down && layout.stored_row == layout.row_bytes) {
    std::memcpy(packed, stored, layout.packed_bytes());
    return;
  }
  for (int y = 0; y < layout.height; ++y) {
    // With a height of 3 and top_down set, packed row 0 comes from stored row 2 and packed row 2
    // from stored row 0.
    const int from = layout.top_down ? layout.height - 1 - y : y;
    std::memcpy(packed + size_t(y) * layout.row_bytes, stored + size_t(from) * layout.stored_row,
                layout.row_bytes);
  }
}

void StoreFrame(const Layout& layout, const uint8_t* packed, uint8_t* stored) {
  if (layout.stored_row == layout.row_bytes) {
    std::memcpy(stored, packed, layout.packed_bytes());
    return;
  }
  for (int y = 0; y < layout.height; ++y) {
    uint8_t* row = stored + size_t(y) * layout.stored_row;
    std::memcpy(row, packed + size_t(y) * layout.row_bytes, layout.row_bytes);
    // Without this the padding would carry whatever the buffer held before into the file.
    std::memset(row + layout.row_bytes, 0, layout.stored_row - layout.row_bytes);
  }
}

// Reads 4 * pixels bytes and writes 3 * pixels. The write position never passes the read position,
// so both pointers may be the same buffer.
void DropAlpha(const uint8_t* bgra, size_t pixels, uint8_t* bgr) {
  for (size_t i = 0; i < pixels; ++i) {
    bgr[3 * i + 0] = bgra[4 * i + 0];
    bgr[3 * i + 1] = bgra[4 * i + 1];
    bgr[3 * i + 2] = bgra[4 * i + 2];
  }
}

}  // namespace orvx
