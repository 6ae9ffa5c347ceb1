// Which outputs the decompressor can produce for an input, and the output it
// proposes.
#include <cstring>

#include "config/log.h"
#include "format/stream_format.h"

bool IsDecodableInput(const BITMAPINFOHEADER* in) {
  const int c = ClassifyFormat(in);
  if (c == kClassOther || c == kClassRGB24 || c == kClassRGB32) return false;
  if (c < 0 && (!MethodValidFor(MethodOf(in), c != kClassCodedYUY2) || !TableSourceValid(in))) {
    return false;
  }
  return FrameSizeValid(in);
}

bool CanDecompress(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, const Settings& s) {
  if (!in) return false;
  if (!out) return IsDecodableInput(in);
  if (s.ignore_topdown && out->biHeight < 0 && out->biHeight != INT32_MIN) {
    out->biHeight = -out->biHeight;
  }
  // A request turned bottom-up matches a top-down stream by its line count:
  // the codec's own proposal for such a stream must stay acceptable.
  const int64_t height = s.ignore_topdown ? AbsHeight(in->biHeight) : in->biHeight;
  if (out->biWidth != in->biWidth || out->biHeight != height) return false;
  if (!IsDecodableInput(in)) return false;
  const int co = ClassifyFormat(out);
  switch (ClassifyFormat(in)) {
    case kClassCodedYUY2: return co == kClassYUY2 || co == kClassRGB24 || co == kClassRGB32;
    case kClassCodedRGB24: return co == kClassRGB24 || co == kClassRGB32;
    case kClassCodedRGB32: return co == kClassRGB32;
    case kClassYUY2:
    case kClassUYVY: return co == kClassRGB24 || co == kClassRGB32;
    default: return false;
  }
}

LRESULT DecompressQuery(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, const Settings& s) {
  char din[kDescribeFormatSize], dout[kDescribeFormatSize];
  LogPrintf("DecompressQuery: input = %s, output = %s\n", DescribeFormat(din, in),
            DescribeFormat(dout, out));
  return CanDecompress(in, out, s) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT DecompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, const Settings& s) {
  if (!out) return sizeof(BITMAPINFOHEADER);
  if (!IsDecodableInput(in)) return ICERR_BADFORMAT;
  std::memcpy(out, in, sizeof(BITMAPINFOHEADER));
  out->biSize = sizeof(BITMAPINFOHEADER);
  out->biPlanes = 1;
  const int c = ClassifyFormat(in);
  int bytes_per_pixel = 3;
  out->biBitCount = 24;
  out->biCompression = BI_RGB;
  if (c == kClassCodedRGB32) {
    out->biBitCount = 32;
    bytes_per_pixel = 4;
  } else if (c == kClassCodedYUY2 && !s.rgboutput) {
    out->biBitCount = 16;
    out->biCompression = kFourCCYUY2;
    bytes_per_pixel = 2;
  }
  // IsDecodableInput bounded the size, so the product fits; |height|, as the
  // frame holds that many rows whichever way up it is.
  out->biSizeImage = FrameBytesSaturated(FramePixels(in), 8 * bytes_per_pixel);
  return ICERR_OK;
}
