// One compressed frame (or a plain YUY2/UYVY frame) in, pixels out.
#include <cstring>
#include <new>

#include "coding/bitstream.h"
#include "coding/coders.h"
#include "config/log.h"
#include "format/stream_format.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/strip_container.h"
#include "pipeline/strip_schedule.h"
#include "pixel/pixel_kernels.h"

using namespace coding;
using namespace pixel;

using namespace config;
using namespace format;

namespace pipeline {

namespace {

// Decodes the stream; a method with a vertical predictor leaves residuals.
void DecodeYUY2Samples(const CodecInstance* inst, Method method, const uint8_t* src,
                       const uint8_t* src_end, uint8_t* dst, size_t size, uint8_t* scratch) {
  const DecodeTables& t = inst->decode_tables;
  const Coders& c = *inst->decompress_coders;
  const Decoder decode = method == Method::kMedian ? c.decode_yuy2 : c.decode_yuy2_left;
  decode(t, src, src_end, dst, dst + size, scratch);
}

// Undoes the vertical prediction of the bytes [from, to) of the decoded frame
// at buf, those before from restored already (from a multiple of the row).
void RestoreYUY2Rows(Method method, uint8_t* buf, size_t from, size_t to, size_t stride) {
  switch (method) {
    case Method::kGradient:
      // Each byte takes the one a stride back, so the piece starts there.
      if (from == 0) {
        RestoreGradient(buf, buf + to, stride);
      } else {
        RestoreGradient(buf + from - stride, buf + to, stride);
      }
      break;
    case Method::kMedian: RestoreMedianYUY2Rows(buf, from, buf + to, stride); break;
    default: break;
  }
}

// Rows restored and converted to RGB a piece at a time, so that the
// conversion reads what the restore just wrote from the cache rather than
// from a frame-sized buffer. A multiple of two lines, so that with fields
// every piece starts at a whole stride.
constexpr size_t kRowsPerPiece = 16;

// An RGB-coded stream straight into the output: RGB32 streams into RGB32,
// RGB24 streams into either depth.
void DecodeRGBFrame(const CodecInstance* inst, const DecodeOutput& o, Method method,
                    const uint8_t* src, const uint8_t* src_end, uint8_t* dst, size_t size,
                    size_t stride, uint8_t* scratch) {
  const DecodeTables& t = inst->decode_tables;
  const Coders& c = *inst->decompress_coders;
  const bool decorrelated = Decorrelates(method);
  uint8_t* end = dst + size;
  Decoder decode;
  if (o.source == SampleOrder::kBGRA) {
    decode = decorrelated ? c.decode_rgb32_decorr : c.decode_rgb32;
  } else if (o.output == SampleOrder::kBGRA) {
    decode = decorrelated ? c.decode_rgb24_to_rgb32_decorr : c.decode_rgb24_to_rgb32;
  } else {
    decode = decorrelated ? c.decode_rgb24_decorr : c.decode_rgb24;
  }
  decode(t, src, src_end, dst, end, scratch);
  if (method == Method::kGradient || method == Method::kRGBGradient) {
    RestoreGradient(dst, end, stride);
  }
}

// A plain YUY2 or UYVY frame carries strips only when it is longer than its
// pixels: a frame of exactly its pixels whose last bytes happen to read as a
// trailer (a black frame of zeros does) is a whole frame. A trailer counts
// only when the strips it names fit the frame: a whole-frame stream whose
// tail happens to pass the trailer test (a run of all-zero codes, as
// compressors without the pad word after such a stream wrote) is decoded as
// the whole frame it is. The frame's formats are the begun ones.
bool IsStripFrame(const CodecInstance* inst, const ICDECOMPRESS* icd) {
  const BegunFormats& f = inst->decompress_formats;
  const BITMAPINFOHEADER* in = icd->lpbiInput;
  if (!f.output.coded) {
    const uint64_t pixels = 2 * uint64_t(f.width) * uint64_t(f.height);
    if (in->biSizeImage <= pixels) return false;
  }
  const uint8_t* frame = static_cast<const uint8_t*>(icd->lpInput);
  return HasStripTrailer(frame, in->biSizeImage) &&
         StripTrailerFits(frame, in->biSizeImage, f.height);
}

}  // namespace

LRESULT DecompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out,
                        const Settings& s) {
  char din[kDescribeFormatSize], dout[kDescribeFormatSize];
  LogPrintf("DecompressBegin: input = %s, output = %s\n", DescribeFormat(din, in),
            DescribeFormat(dout, out));
  DecompressEnd(inst);
  // A begin needs both formats: the output decides the kernels and sizes.
  if (!in || !out || !CanDecompress(in, out, s)) return ICERR_BADFORMAT;

  inst->ignore_topdown = s.ignore_topdown;
  LogPrintf("DecompressBegin: Top-Down output requests are %s.\n",
            inst->ignore_topdown ? "converted to bottum-up" : "processed normal");
  const FormatClass in_class = ClassifyFormat(in);
  const FormatClass out_class = ClassifyFormat(out);
  const DecodeOutput output = DecodeOutputFor(in_class, out_class);
  if (output.coded && !EnsureDecodeTables(inst, in)) return ICERR_BADFORMAT;

  const bool fields = FieldProcessingFor(in, s.ignore_iflag, s.field_threshold);
  LogPrintf("DecompressBegin: field threshold = %d lines, field processing %s\n", s.field_threshold,
            fields ? "enabled" : "disabled");

  const int32_t height = int32_t(AbsHeight(in->biHeight));
  if (output.coded && output.to_rgb) {
    inst->decode_buffer = new (std::nothrow) uint8_t[2 * size_t(in->biWidth) * size_t(height)];
    if (!inst->decode_buffer) return ICERR_MEMORY;
  }
  if (output.coded && !AllocateScratch(inst->decode_scratch, kDecoderScratchBytes, kMaxStrips)) {
    DecompressEnd(inst);
    return ICERR_MEMORY;
  }
  InitChromaClampTable();
  inst->decompress_coders = &CodersFor(platform::ActiveCpuLevel());
  inst->decomp_swap_fields = s.decomp_swap_fields;
  inst->spin_wait = s.spin_wait;
  BuildCpuList(inst);
  BegunFormats& f = inst->decompress_formats;
  f.in_class = in_class;
  f.out_class = out_class;
  f.method = MethodOf(in);
  f.output = output;
  f.width = in->biWidth;
  f.height = height;
  f.out_bits = out->biBitCount;
  f.fields = fields;
  KeepHeader(f.in, in);
  KeepHeader(f.out, out);
  inst->decompress_begun = true;
  return ICERR_OK;
}

LRESULT Decompress(CodecInstance* inst, ICDECOMPRESS* icd, size_t icd_size) {
  if (!icd || icd_size < sizeof(ICDECOMPRESS)) return ICERR_BADFORMAT;
  // The begin, implicit or not, tells whether the frame can carry strips.
  const LRESULT prepared = PrepareDecompress(inst, icd);
  if (prepared != ICERR_OK) return prepared;
  // Both paths call PrepareDecompress again, so each can also be entered directly.
  return IsStripFrame(inst, icd) ? DecompressStrips(inst, icd, icd_size)
                                 : DecompressFrame(inst, icd);
}

LRESULT PrepareDecompress(CodecInstance* inst, ICDECOMPRESS* icd) {
  BITMAPINFOHEADER* out = icd->lpbiOutput;
  if (!icd->lpbiInput || !out || !icd->lpInput || !icd->lpOutput) return ICERR_BADFORMAT;
  // Changes the host's header in place, -480 becoming 480, ahead of the comparison below so that
  // the flipped height is the one compared. INT32_MIN is left alone because its negation does not
  // fit in 32 bits.
  if (inst->ignore_topdown && out->biHeight < 0 && out->biHeight != INT32_MIN) {
    out->biHeight = -out->biHeight;
  }
  if (!inst->decompress_begun || !SameHeader(inst->decompress_formats.in, icd->lpbiInput) ||
      !SameHeader(inst->decompress_formats.out, out)) {
    const LRESULT begun = DecompressBegin(inst, icd->lpbiInput, out, ReadSettings());
    if (begun != ICERR_OK) return begun;
  }
  // Computed in 64 bits because the bit count outgrows 32 bits long before the byte count does: 32
  // * 8192 * 16384 is already 2^32. Rows are packed without padding, so 640x480 at 24 bits gives
  // 921600.
  out->biSizeImage = DWORD(int64_t(out->biBitCount) * AbsHeight(out->biHeight) * out->biWidth / 8);
  return ICERR_OK;
}

void DecodeRows(const CodecInstance* inst, const uint8_t* src, const uint8_t* src_end, int32_t rows,
                uint8_t* coder_scratch, uint8_t* yuv_scratch, uint8_t* dst) {
  const BegunFormats& f = inst->decompress_formats;
  const DecodeOutput& o = f.output;
  const size_t w = size_t(f.width), h = size_t(rows);
  const size_t out_row = size_t(o.output_bytes) * w;
  if (o.source == SampleOrder::kYUY2) {
    const size_t row = 2 * w;
    const size_t stride = f.fields ? 2 * row : row;
    uint8_t* target = o.to_rgb ? yuv_scratch : dst;
    DecodeYUY2Samples(inst, f.method, src, src_end, target, row * h, coder_scratch);
    if (!o.to_rgb) {
      RestoreYUY2Rows(f.method, target, 0, row * h, stride);
    } else {
      // The YUY2 rows come top first into a bottom-up frame: the rows
      // [r, r_end) of the stream are the output's lines from h - r_end on.
      const auto convert = o.output == SampleOrder::kBGRA ? ConvertYUY2ToRGB32 : ConvertYUY2ToRGB24;
      for (size_t r = 0; r < h; r += kRowsPerPiece) {
        const size_t r_end = r + kRowsPerPiece < h ? r + kRowsPerPiece : h;
        RestoreYUY2Rows(f.method, target, r * row, r_end * row, stride);
        convert(target + r * row, dst + (h - r_end) * out_row, target + r_end * row, row);
      }
    }
  } else {
    const size_t stride = f.fields ? 2 * out_row : out_row;
    DecodeRGBFrame(inst, o, f.method, src, src_end, dst, out_row * h, stride, coder_scratch);
  }
  if (inst->decomp_swap_fields && f.fields) {
    SwapFields(dst, dst + out_row * h, out_row);
  }
}

void ConvertPlainRows(const CodecInstance* inst, const uint8_t* src, int32_t rows, uint8_t* dst) {
  const BegunFormats& f = inst->decompress_formats;
  const size_t stride = 2 * size_t(f.width);
  const uint8_t* end = src + stride * size_t(rows);
  const bool rgb32 = f.output.output == SampleOrder::kBGRA;
  if (f.output.source == SampleOrder::kYUY2) {
    (rgb32 ? ConvertYUY2ToRGB32 : ConvertYUY2ToRGB24)(src, dst, end, stride);
  } else {
    (rgb32 ? ConvertUYVYToRGB32 : ConvertUYVYToRGB24)(src, dst, end, stride);
  }
}

LRESULT DecompressFrame(CodecInstance* inst, ICDECOMPRESS* icd) {
  const LRESULT prepared = PrepareDecompress(inst, icd);
  if (prepared != ICERR_OK) return prepared;
  const BITMAPINFOHEADER* in = icd->lpbiInput;
  const BegunFormats& f = inst->decompress_formats;
  const size_t w = size_t(f.width), h = size_t(f.height);
  const uint8_t* src = static_cast<const uint8_t*>(icd->lpInput);
  uint8_t* dst = static_cast<uint8_t*>(icd->lpOutput);

  if (!f.output.coded) {
    // A plain frame must be whole; a size of 0 is taken as a whole frame, as
    // hosts often leave it unset for uncompressed formats.
    if (in->biSizeImage != 0 && in->biSizeImage < 2 * w * h) return ICERR_BADFORMAT;
    ConvertPlainRows(inst, src, f.height, dst);
    return ICERR_OK;
  }
  // The stream's length is the one the host hands over with the frame.
  if (in->biSizeImage == 0) return ICERR_BADFORMAT;
  DecodeRows(inst, src, src + in->biSizeImage, f.height, inst->decode_scratch.Area(0),
             inst->decode_buffer, dst);
  return ICERR_OK;
}

}  // namespace pipeline
