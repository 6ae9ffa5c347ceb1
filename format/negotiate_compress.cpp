// Which formats the compressor takes, the record it proposes, and the room a
// compressed frame needs.
#include <algorithm>
#include <cstring>

#include "coding/code_tables.h"
#include "config/log.h"
#include "format/stream_format.h"

using namespace config;

namespace format {

namespace {

using coding::DefaultSet;
using coding::DefaultTableSet;
using coding::DefaultTableSetLength;
using coding::NoisyTableSet;
using coding::NoisyTableSetLength;

constexpr DefaultSet kAllSets[] = {DefaultSet::kYUY2Left,   DefaultSet::kYUY2Gradient,
                                   DefaultSet::kYUY2Median, DefaultSet::kRGBLeftPlain,
                                   DefaultSet::kRGBLeft,    DefaultSet::kRGBGradient};

DefaultSet YUY2SetFor(Method method) {
  switch (method) {
    case Method::kLeft: return DefaultSet::kYUY2Left;
    case Method::kGradient: return DefaultSet::kYUY2Gradient;
    default: return DefaultSet::kYUY2Median;
  }
}

DefaultSet RGBSetFor(Method method) {
  switch (method) {
    case Method::kRGBLeftPlain: return DefaultSet::kRGBLeftPlain;
    case Method::kRGBLeft: return DefaultSet::kRGBLeft;
    default: return DefaultSet::kRGBGradient;
  }
}

// Input the compressor can take at all: its class, a bottom-up frame of a size
// the codec can carry, and for RGB32 the RGBA switch.
bool AcceptableInput(const BITMAPINFOHEADER* in, FormatClass c, const Settings& s) {
  if (!IsUncompressed(c)) return false;
  if (in->biHeight < 0 || !FrameSizeValid(in)) return false;
  return c != FormatClass::kRGB32 || s.enable_rgba;
}

struct LongestCodes {
  int table[3];
};

LongestCodes LongestCodesOf(TableSource src) {
  coding::EncodeTables t;
  coding::BuildEncodeTables(src, t);
  LongestCodes l{};
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) l.table[k] = std::max(l.table[k], int(t.table[k].lengths[s]));
  }
  return l;
}

// The longest code of each channel over every built-in table source (the
// six default sets, the six noisy-source sets and both classic records): a
// stream record may carry any of them, whatever its kind.
LongestCodes LongestBuiltInCodes() {
  LongestCodes l{{0, 0, 0}};
  auto widen = [&l](TableSource src) {
    const LongestCodes t = LongestCodesOf(src);
    for (int k = 0; k < 3; ++k) l.table[k] = std::max(l.table[k], t.table[k]);
  };
  for (DefaultSet set : kAllSets) {
    widen({DefaultTableSet(set), 0});
    widen({NoisyTableSet(set), 0});
  }
  widen({nullptr, -1});
  widen({nullptr, -2});
  return l;
}

// Whether a stream record's tables are one of the noisy-source sets, as the
// proposal under general/noisy_source gives them.
bool CarriesNoisySet(const BITMAPINFOHEADER* out) {
  if (!IsCoded(ClassifyFormat(out))) return false;
  if (out->biSize < kTableAreaOffset || !TableSourceValid(out)) return false;
  const uint8_t* tables = reinterpret_cast<const uint8_t*>(out) + kTableAreaOffset;
  const size_t area = out->biSize - kTableAreaOffset;
  for (DefaultSet set : kAllSets) {
    const size_t length = NoisyTableSetLength(set);
    if (area > length && std::memcmp(tables, NoisyTableSet(set), length + 1) == 0) return true;
  }
  return false;
}

// The longest codes a frame coded for `out` can have, never below those of
// the built-in tables: also those of its record's own tables when it is a
// stream record with valid ones; without a record (the host asks before it
// has one) those of any record, codes of up to 31 bits, so that the room a
// later Begin takes is never more than the host was told.
LongestCodes LongestCodesFor(const BITMAPINFOHEADER* out) {
  if (!out) return {{coding::kMaxCodeLength, coding::kMaxCodeLength, coding::kMaxCodeLength}};
  LongestCodes l = LongestBuiltInCodes();
  if (IsCoded(ClassifyFormat(out)) && TableSourceValid(out)) {
    const LongestCodes own = LongestCodesOf(TableStart(out));
    for (int k = 0; k < 3; ++k) l.table[k] = std::max(l.table[k], own.table[k]);
  }
  return l;
}

// The largest compressed frame of `pixels` pixels of input class c that
// tables with the longest codes `l` can give: every sample coded with the
// longest code of its channel (YUY2-coded per pixel pair Y0 U Y1 V; RGB per
// pixel B G R, and A with table 3 for RGB32; RGB24 may be coded either way),
// then each stream's raw first word and its padding to a whole word counted
// for each of up to 32 strips, and the strip trailer. Saturates as a DWORD.
uint32_t LargestFrameBytes(FormatClass c, uint64_t pixels, const LongestCodes& l) {
  const uint64_t yuy2_bits = (2 * l.table[0] + l.table[1] + l.table[2] + 1) / 2;
  const uint64_t rgb_bits = l.table[0] + l.table[1] + l.table[2];
  uint64_t bits = yuy2_bits;
  if (c == FormatClass::kRGB24) bits = std::max(bits, rgb_bits);
  if (c == FormatClass::kRGB32) bits = rgb_bits + l.table[2];
  constexpr uint64_t kStrips = 32;
  constexpr uint64_t kPerStream = 4 + 4;
  constexpr uint64_t kTrailer = kStrips * 8 + 16;
  const uint64_t bytes =
      uint64_t(FrameBytesSaturated(pixels, bits)) + kStrips * kPerStream + kTrailer;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

}  // namespace

bool CanCompress(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, const Settings& s) {
  const FormatClass ci = ClassifyFormat(in);
  if (!out) return AcceptableInput(in, ci, s);
  const FormatClass co = ClassifyFormat(out);
  if (IsCoded(co) && (!MethodValidFor(MethodOf(out), IsCodedRGB(co)) || !TableSourceValid(out))) {
    return false;
  }
  bool pair_ok = false;
  switch (ci) {
    case FormatClass::kYUY2:
    case FormatClass::kUYVY: pair_ok = co == FormatClass::kCodedYUY2; break;
    case FormatClass::kRGB24:
      pair_ok = co == FormatClass::kCodedYUY2 || co == FormatClass::kCodedRGB24 ||
                co == FormatClass::kYUY2;
      // Conversion to YUY2 works on whole pixel pairs.
      if (co != FormatClass::kCodedRGB24 && (in->biWidth & 1)) pair_ok = false;
      break;
    case FormatClass::kRGB32: pair_ok = co == FormatClass::kCodedRGB32; break;
    default: break;
  }
  return pair_ok && AcceptableInput(in, ci, s);
}

LRESULT CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, const Settings& s) {
  char din[kDescribeFormatSize], dout[kDescribeFormatSize];
  LogPrintf("CompressQuery: input = %s, output = %s\n", DescribeFormat(din, in),
            DescribeFormat(dout, out));
  return CanCompress(in, out, s) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, const Settings& s) {
  const FormatClass c = ClassifyFormat(in);
  if (!AcceptableInput(in, c, s)) return ICERR_BADFORMAT;
  bool yuv = IsPackedYUV(c);
  Method method = Method::kLeft;
  DefaultSet set = DefaultSet::kYUY2Median;
  if (!yuv) {
    const Method rgb_method = Method(s.rgbmethod);
    if (rgb_method != Method::kConvertToYUY2) {
      method = rgb_method;
      set = RGBSetFor(rgb_method);
    } else if (c == FormatClass::kRGB24) {
      if (in->biWidth & 1) return ICERR_BADFORMAT;  // converted in pixel pairs
      yuv = true;
    } else {
      // RGB32 is never converted to YUY2: propose the RGB gradient record.
      method = Method::kRGBGradient;
      set = DefaultSet::kRGBGradient;
    }
  }
  if (yuv) {
    method = Method(s.yuy2method);
    set = YUY2SetFor(method);
  }
  // Noisy sources get the noisy-source set that stands beside the method's
  // default set; the record has the same form either way.
  const uint8_t* const tables = s.noisy_source ? NoisyTableSet(set) : DefaultTableSet(set);
  const size_t length = s.noisy_source ? NoisyTableSetLength(set) : DefaultTableSetLength(set);
  const DWORD size = DWORD(kTableAreaOffset + ((length + 4) & ~size_t(3)));
  if (!out) return size;

  const int depth = c == FormatClass::kRGB32 ? 32 : yuv ? 16 : 24;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  std::memset(bytes, 0, size);
  out->biSize = size;
  out->biWidth = in->biWidth;
  out->biHeight = in->biHeight;
  out->biPlanes = in->biPlanes;
  out->biBitCount = WORD(depth > 24 ? depth : 24);
  out->biCompression = kFourCCOrvx;
  out->biSizeImage = in->biSizeImage;
  bytes[kMethodByteOffset] = MethodByte(method);
  bytes[kDepthByteOffset] = uint8_t(depth);
  bytes[kInterlaceByteOffset] = InterlaceByteFor(in->biHeight, s.field_threshold);
  std::memcpy(bytes + kTableAreaOffset, tables, length);
  return ICERR_OK;
}

LRESULT CompressGetSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                        const Settings& s) {
  if (!in) return 0;
  const FormatClass c = ClassifyFormat(in);
  const bool rgb = IsRGB(c);
  const uint64_t pixels = FramePixels(in);
  if (s.full_size_buffer) {
    const uint32_t least = FrameBytesSaturated(pixels, rgb ? 51 : 43);
    return LRESULT(std::max(least, LargestFrameBytes(c, pixels, LongestCodesFor(out))));
  }
  const uint32_t room = FrameBytesSaturated(pixels, 8 * (rgb ? 5 : 3));
  // The noisy-source sets are for frames that code near their raw size: the
  // room then holds the largest frame the set can give, so that no frame of
  // noise fails for want of room.
  if (out && CarriesNoisySet(out)) {
    return LRESULT(std::max(room, LargestFrameBytes(c, pixels, LongestCodesOf(TableStart(out)))));
  }
  return LRESULT(room);
}

}  // namespace format
