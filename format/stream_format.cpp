/*
 * Interprets bitmap headers: which kind of format one describes, and which method, depth, tables
 * and field mode a compressed record states. ClassifyFormat rests on RealBitDepth, and the size
 * and validity checks build on these readers. ClassifyFormat and BytesPerPixel accept a null
 * header; the other functions given a header dereference it at once.
 */
#include "format/stream_format.h"

#include "coding/code_tables.h"

namespace {

bool IsOrvx(const BITMAPINFOHEADER* h) { return h->biCompression == kFourCCOrvx; }

// Plain depths 16, 24 and 32 are multiples of 8, so anything in the low three bits marks a legacy
// record.
bool HasMethodBits(const BITMAPINFOHEADER* h) { return (h->biBitCount & 7) != 0; }

// The caller must first check that biSize exceeds `offset`.
uint8_t ByteAt(const BITMAPINFOHEADER* h, DWORD offset) {
  return reinterpret_cast<const uint8_t*>(h)[offset];
}

}  // namespace

// 19 (16 + 3) gives the YUY2 gradient method, 27 (24 + 3) the RGB one.
int LegacyMethod(uint16_t bit_count) {
  switch (bit_count & 7) {
    case 1: return kMethodLeft;
    case 2: return kMethodRGBLeft;
    case 3: return bit_count < 24 ? kMethodGradient : kMethodRGBGradient;
    case 4: return kMethodMedian;
    default: return kMethodNotStated;
  }
}

int MethodOf(const BITMAPINFOHEADER* h) {
  if (!IsOrvx(h)) return kMethodNotStated;
  // Must come before the method byte is read: in a legacy record byte 40 already belongs to the
  // tables.
  if (HasMethodBits(h)) return LegacyMethod(h->biBitCount);
  if (h->biSize > kMethodByteOffset) return ByteAt(h, kMethodByteOffset);
  return kMethodNotStated;
}

int RealBitDepth(const BITMAPINFOHEADER* h) {
  if (IsOrvx(h) && !HasMethodBits(h) && h->biSize > kDepthByteOffset) {
    // The byte outranks biBitCount because a YUY2-coded record from CompressGetFormat has
    // biBitCount 24 and only this byte says 16.
    const int8_t depth = int8_t(ByteAt(h, kDepthByteOffset));
    if (depth != 0) return depth;
  }
  return h->biBitCount;
}

TableSource TableStart(const BITMAPINFOHEADER* h) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(h);
  // The returned pointer is not checked against biSize here; TableSourceValid does that.
  if (h->biSize == 40 && !HasMethodBits(h)) return {nullptr, h->biBitCount < 24 ? -1 : -2};
  if (HasMethodBits(h)) return {base + 40, 0};
  return {base + kTableAreaOffset, 0};
}

bool FieldProcessingFor(const BITMAPINFOHEADER* h, bool ignore_iflag, int threshold) {
  const bool by_threshold = AbsHeight(h->biHeight) > threshold;
  if (ignore_iflag || !IsOrvx(h) || HasMethodBits(h) || h->biSize <= kInterlaceByteOffset) {
    return by_threshold;
  }
  switch (ByteAt(h, kInterlaceByteOffset) >> 4) {
    case 1: return true;
    case 2: return false;
    default: return by_threshold;
  }
}

// FieldProcessingFor reads this back from the high nibble, so the stream carries the compressor's
// choice and the decompressor's own threshold need not match.
uint8_t InterlaceByteFor(int32_t height, int threshold) {
  return AbsHeight(height) > threshold ? kInterlaceFields : kInterlaceProgressive;
}

int ClassifyFormat(const BITMAPINFOHEADER* h) {
  if (!h) return kClassOther;
  const DWORD fcc = h->biCompression;
  if (fcc == kFourCCYUY2 || fcc == kFourCCVYUY) return kClassYUY2;
  if (fcc == kFourCCUYVY) return kClassUYVY;
  const int depth = RealBitDepth(h);
  if (fcc == BI_RGB || fcc == kFourCCDib) {
    if (depth == 24) return kClassRGB24;
    if (depth == 32) return kClassRGB32;
    return kClassOther;
  }
  if (fcc == kFourCCOrvx) {
    // Masking drops legacy method bits, so 19 classifies as 16. A negative depth byte matches no
    // case.
    switch (depth & ~7) {
      case 16: return kClassCodedYUY2;
      case 24: return kClassCodedRGB24;
      case 32: return kClassCodedRGB32;
      default: return kClassOther;
    }
  }
  return kClassOther;
}

int BytesPerPixel(const BITMAPINFOHEADER* h) {
  switch (ClassifyFormat(h)) {
    case kClassYUY2:
    case kClassUYVY:
    case kClassCodedYUY2: return 2;
    case kClassRGB24:
    case kClassCodedRGB24: return 3;
    case kClassRGB32:
    case kClassCodedRGB32: return 4;
    default: return 0;
  }
}

bool MethodValidFor(int method, bool rgb) {
  if (method == kMethodNotStated || method == 0) return true;
  return rgb ? (method == kMethodRGBLeft || method == kMethodRGBGradient)
             : (method == kMethodGradient || method == kMethodMedian);
}

bool TableSourceValid(const BITMAPINFOHEADER* h) {
  const TableSource src = TableStart(h);
  // Classic sources have no string pointer, so they must leave before the comparison with the
  // record's end.
  if (src.classic != 0) return true;
  const uint8_t* end = RecordEnd(h);
  return src.strings < end && coding::CheckTableStrings(src.strings, end);
}

uint64_t FramePixels(const BITMAPINFOHEADER* h) {
  if (h->biWidth <= 0 || h->biHeight == 0) return 0;
  return uint64_t(h->biWidth) * uint64_t(AbsHeight(h->biHeight));
}

uint32_t FrameBytesSaturated(uint64_t pixels, uint64_t bits_per_pixel) {
  constexpr uint64_t kDword = 0xFFFFFFFF;
  // pixels < 2^62 and bits_per_pixel small: compare by division first so the
  // product is only formed when it fits.
  if (bits_per_pixel != 0 && pixels > (kDword * 8) / bits_per_pixel) return uint32_t(kDword);
  // Adding 7 rounds up to whole bytes: 3 pixels at 51 bits are 153 bits, hence 20 bytes.
  const uint64_t bytes = (bits_per_pixel * pixels + 7) / 8;
  return bytes > kDword ? uint32_t(kDword) : uint32_t(bytes);
}

bool FrameSizeValid(const BITMAPINFOHEADER* h) {
  const uint64_t pixels = FramePixels(h);
  if (pixels == 0) return false;
  // The largest size the codec computes is the output room at the most bits
  // per pixel; everything smaller then fits as well.
  if (pixels > (uint64_t(0xFFFFFFFF) * 8) / kMaxFrameBitsPerPixel) return false;
  const int c = ClassifyFormat(h);
  // Two neighbouring pixels share their chroma samples in these formats, so an odd width would
  // leave half a pair.
  const bool pairs = c == kClassYUY2 || c == kClassUYVY || c == kClassCodedYUY2;
  return !pairs || (h->biWidth & 1) == 0;
}
