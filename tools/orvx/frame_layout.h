#pragma once
// How uncompressed frames sit in AVI chunks and how the codec wants them.
// AVI stores DIB rows padded to 4 bytes, RGB bottom-up unless biHeight is
// negative; the codec takes packed rows, YUY2 and UYVY top-down and RGB
// bottom-up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vfw.h"

namespace orvx {

enum class PixelKind { kYUY2, kUYVY, kRGB24, kRGB32 };

struct Layout {
  PixelKind kind = PixelKind::kYUY2;
  int width = 0;
  int height = 0;         // rows, positive
  bool top_down = false;  // an RGB frame stored top row first (negative biHeight)
  size_t row_bytes = 0;   // packed row
  size_t stored_row = 0;  // row in the chunk

  size_t packed_bytes() const { return row_bytes * size_t(height); }
  size_t stored_bytes() const { return stored_row * size_t(height); }
};

const char* KindName(PixelKind kind);  // "yuy2", "uyvy", "rgb24", "rgb32"
int BitsPerPixel(PixelKind kind);

// The layout of a kind at a size as this tool writes it (RGB bottom-up).
Layout LayoutOf(PixelKind kind, int width, int height);

// The layout of an uncompressed stream's frames; false with *error for a
// compressed stream or a format the codec does not take (palettes, 16-bit RGB,
// odd YUY2 widths, ...).
bool UncompressedLayout(const BITMAPINFOHEADER& h, Layout* layout, std::string* error);

// The same for a stream's whole format record: BI_BITFIELDS with the
// masks of plain 32-bit RGB (red 00ff0000, green 0000ff00, blue 000000ff,
// after the header or in a larger one) is RGB32; other masks are refused by
// name.
bool UncompressedLayout(const std::vector<uint8_t>& format, Layout* layout, std::string* error);

// The 40-byte header of packed frames of `layout` as the codec takes them.
BITMAPINFOHEADER CodecHeader(const Layout& layout);

// A chunk of stored_bytes() to a packed frame in the codec's row order.
void PackFrame(const Layout& layout, const uint8_t* stored, uint8_t* packed);

// A packed frame to a chunk of stored_bytes() (padding bytes zero); the
// layout must be one that LayoutOf gives.
void StoreFrame(const Layout& layout, const uint8_t* packed, uint8_t* stored);

// B G R A pixels to B G R.
void DropAlpha(const uint8_t* bgra, size_t pixels, uint8_t* bgr);

}  // namespace orvx
