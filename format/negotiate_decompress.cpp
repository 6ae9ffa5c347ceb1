// Which outputs the decompressor can produce for an input, and the output it
// proposes.
#include <cstring>

#include "config/log.h"
#include "format/stream_format.h"

using namespace config;

namespace format {

bool IsDecodableInput(const BITMAPINFOHEADER* in) {
  const FormatClass c = ClassifyFormat(in);
  if (!IsCoded(c) && !IsPackedYUV(c)) return false;
  if (IsCoded(c) && (!MethodValidFor(MethodOf(in), IsCodedRGB(c)) || !TableSourceValid(in))) {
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
  const FormatClass co = ClassifyFormat(out);
  switch (ClassifyFormat(in)) {
    case FormatClass::kCodedYUY2: return co == FormatClass::kYUY2 || IsRGB(co);
    case FormatClass::kCodedRGB24: return IsRGB(co);
    case FormatClass::kCodedRGB32: return co == FormatClass::kRGB32;
    case FormatClass::kYUY2:
    case FormatClass::kUYVY: return IsRGB(co);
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
  const FormatClass c = ClassifyFormat(in);
  int bytes_per_pixel = 3;
  out->biBitCount = 24;
  out->biCompression = BI_RGB;
  if (c == FormatClass::kCodedRGB32) {
    out->biBitCount = 32;
    bytes_per_pixel = 4;
  } else if (c == FormatClass::kCodedYUY2 && !s.rgboutput) {
    out->biBitCount = 16;
    out->biCompression = kFourCCYUY2;
    bytes_per_pixel = 2;
  }
  // IsDecodableInput bounded the size, so the product fits; |height|, as the
  // frame holds that many rows whichever way up it is.
  out->biSizeImage = FrameBytesSaturated(FramePixels(in), 8 * bytes_per_pixel);
  return ICERR_OK;
}

}  // namespace format
