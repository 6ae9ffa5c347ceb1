// One uncompressed frame in, one compressed key frame out.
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

uint8_t* Allocate(size_t size) { return new (std::nothrow) uint8_t[size]; }

// The scratch copy keeps the source's position modulo 8 (or starts 4 bytes
// in, which the buffers' 4 spare bytes allow).
uint8_t* GradientArea(uint8_t* buffer, const uint8_t* src) {
  return ((uintptr_t(buffer) ^ uintptr_t(src)) & 7) == 0 ? buffer : buffer + 4;
}

// The plain RGB gradient pass writes the frame's residuals to a buffer first.
bool NeedsRGBScratch(FormatClass out_class, Method method) {
  return method == Method::kRGBGradient && IsCodedRGB(out_class);
}

size_t RGBScratchBytes(FormatClass out_class, size_t pixels) {
  return (out_class == FormatClass::kCodedRGB24 ? 3 : 4) * pixels + 4;
}

// The compressor codes two fields exactly when the output record tells the
// decoder to expect them: the record's interlace byte decides, and only a
// record without one falls back to the height against the threshold. A
// threshold changed between the proposal and the begin thus cannot make the
// frames disagree with their record.
bool FieldsFor(const BITMAPINFOHEADER* out, int threshold) {
  return FieldProcessingFor(out, /*ignore_iflag=*/false, threshold);
}

void FormMedianYUY2(const ResidualForm& f, size_t from, size_t to, uint8_t* out) {
  PredictMedianRange(f.src, f.size, from, to, f.stride, false, out);
}

void FormMedianUYVY(const ResidualForm& f, size_t from, size_t to, uint8_t* out) {
  PredictMedianRange(f.src, f.size, from, to, f.stride, true, out);
}

// Codes the YUY2 or UYVY frame at src (size bytes) into a YUY2-coded stream.
uint8_t* EncodeYUVFrame(const Coders& c, const EncodeTables& t, bool uyvy, Method method,
                        const uint8_t* src, size_t size, size_t stride, ScratchAreas scratch,
                        uint8_t* dst, uint8_t* dst_end) {
  switch (method) {
    case Method::kGradient: {
      // Formed a block at a time where the coders have a form for it, as
      // median residuals are: no frame of vertical differences is written.
      const ResidualFormer form = uyvy ? c.form_gradient_uyvy : c.form_gradient_yuy2;
      if (form != nullptr) {
        const ResidualForm f = {form, src, size, stride};
        return (uyvy ? c.encode_uyvy_formed : c.encode_yuy2_formed)(t, f, dst, dst_end,
                                                                    scratch.coder);
      }
      uint8_t* area = GradientArea(scratch.yuy2, src);
      PredictGradient(src, area, src + size, stride);
      return (uyvy ? c.encode_uyvy_left : c.encode_yuy2_left)(t, area, area + size, dst, dst_end,
                                                              scratch.coder);
    }
    case Method::kMedian: {
      // Predicted a block at a time as the coding reaches it, so that the
      // residuals stay in the cache and no residual frame is written.
      const ResidualForm f = {uyvy ? FormMedianUYVY : FormMedianYUY2, src, size, stride};
      return (uyvy ? c.encode_uyvy_formed : c.encode_yuy2_formed)(t, f, dst, dst_end,
                                                                  scratch.coder);
    }
    default:
      return (uyvy ? c.encode_uyvy_left : c.encode_yuy2_left)(t, src, src + size, dst, dst_end,
                                                              scratch.coder);
  }
}

uint8_t* EncodeRGBFrame(const Coders& c, const EncodeTables& t, bool rgb32, Method method,
                        const uint8_t* src, size_t size, size_t stride, ScratchAreas scratch,
                        uint8_t* dst, uint8_t* dst_end) {
  const bool decorrelate = Decorrelates(method);
  // One pass over the frame where the CPU has a fused form: the gradient's
  // vertical stage is formed block by block as the pixels are coded.
  if (c.encode_rgb_fused) {
    const RGBCoder coder = rgb32 ? (decorrelate ? RGBCoder::kRGB32Decorr : RGBCoder::kRGB32)
                                 : (decorrelate ? RGBCoder::kRGB24Decorr : RGBCoder::kRGB24);
    return c.encode_rgb_fused(coder, t, src, src + size,
                              method == Method::kRGBGradient ? stride : 0, dst, dst_end,
                              scratch.coder);
  }
  if (method == Method::kRGBGradient) {
    uint8_t* area = GradientArea(scratch.rgb, src);
    PredictGradient(src, area, src + size, stride);
    src = area;
  }
  if (rgb32) {
    return (decorrelate ? c.encode_rgb32_decorr : c.encode_rgb32)(t, src, src + size, dst, dst_end,
                                                                  scratch.coder);
  }
  return (decorrelate ? c.encode_rgb24_decorr : c.encode_rgb24)(t, src, src + size, dst, dst_end,
                                                                scratch.coder);
}

}  // namespace

LRESULT CompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                      const Settings& s) {
  char din[kDescribeFormatSize], dout[kDescribeFormatSize];
  LogPrintf("CompressBegin: input = %s, output = %s\n", DescribeFormat(din, in),
            DescribeFormat(dout, out));
  if (!in || !out || !CanCompress(in, out, s)) return ICERR_BADFORMAT;
  CompressEnd(inst);

  const FormatClass in_class = ClassifyFormat(in);
  const FormatClass out_class = ClassifyFormat(out);
  const Method method = MethodOf(out);
  if (IsCoded(out_class) && !EnsureEncodeTables(inst, out)) return ICERR_BADFORMAT;

  const bool fields = FieldsFor(out, s.field_threshold);
  LogPrintf("CompressBegin: field threshold = %d lines, field processing %s\n", s.field_threshold,
            fields ? "enabled" : "disabled");

  const size_t pixels = size_t(in->biWidth) * size_t(in->biHeight);
  bool ok = true;
  if (out_class == FormatClass::kCodedYUY2 &&
      (method == Method::kGradient || in_class == FormatClass::kRGB24)) {
    ok = ok && (inst->yuy2_buffer = Allocate(2 * pixels + 4)) != nullptr;
  }
  // The coders of this compression; a fused RGB encoder among them needs no
  // frame-sized buffer.
  inst->compress_coders = &CodersFor(platform::ActiveCpuLevel());
  if (NeedsRGBScratch(out_class, method) && !inst->compress_coders->encode_rgb_fused) {
    ok = ok && (inst->rgb_buffer = Allocate(RGBScratchBytes(out_class, pixels))) != nullptr;
  }
  if (!ok) {
    CompressEnd(inst);
    return ICERR_MEMORY;
  }

  InitChromaClampTable();
  BuildCpuList(inst);
  inst->multi_mode = false;
  inst->compress_num = 0;
  inst->spin_wait = s.spin_wait;
  if (inst->cpu_count > 1) {
    inst->multi_mode = s.multi_mode;
    if (inst->multi_mode) inst->compress_num = s.compress_num;
  }
  if (!AllocateScratch(inst->encode_scratch, kEncoderScratchBytes,
                       inst->multi_mode ? kMaxStrips : 1)) {
    CompressEnd(inst);
    return ICERR_MEMORY;
  }
  // Never write more than the host was told to reserve for a frame.
  inst->output_room = size_t(CompressGetSize(in, out, s));
  BegunFormats& f = inst->compress_formats;
  f.in_class = in_class;
  f.out_class = out_class;
  f.method = method;
  f.width = in->biWidth;
  f.height = in->biHeight;
  f.out_bits = out->biBitCount;
  f.fields = fields;
  KeepHeader(f.in, in);
  KeepHeader(f.out, out);
  inst->compress_begun = true;
  return ICERR_OK;
}

LRESULT Compress(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size) {
  if (!icc || icc_size < sizeof(ICCOMPRESS)) return ICERR_BADFORMAT;
  // The begin decides the mode, so an implicit one comes first.
  const LRESULT prepared = PrepareCompress(inst, icc);
  if (prepared != ICERR_OK) return prepared;
  return inst->multi_mode ? CompressStrips(inst, icc, icc_size) : CompressFrame(inst, icc);
}

LRESULT PrepareCompress(CodecInstance* inst, ICCOMPRESS* icc) {
  const BITMAPINFOHEADER* in = icc->lpbiInput;
  const BITMAPINFOHEADER* out = icc->lpbiOutput;
  if (!in || !out || !icc->lpInput || !icc->lpOutput) return ICERR_BADFORMAT;
  if (!inst->compress_begun || !SameHeader(inst->compress_formats.in, in) ||
      !SameHeader(inst->compress_formats.out, out)) {
    const LRESULT begun = CompressBegin(inst, in, out, ReadSettings());
    if (begun != ICERR_OK) return begun;
  }
  return ICERR_OK;
}

uint8_t* EncodeRows(const CodecInstance* inst, const uint8_t* src, int32_t rows,
                    ScratchAreas scratch, uint8_t* dst, uint8_t* dst_end) {
  const BegunFormats& f = inst->compress_formats;
  const size_t w = size_t(f.width);
  const bool fields = f.fields;
  if (f.out_class == FormatClass::kCodedYUY2) {
    const size_t row = 2 * w;
    const size_t stride = fields ? 2 * row : row;
    bool uyvy = f.in_class == FormatClass::kUYVY;
    if (f.in_class == FormatClass::kRGB24) {
      ConvertRGB24ToYUY2(src, scratch.yuy2, f.width, rows);
      src = scratch.yuy2;
      uyvy = false;
    }
    return EncodeYUVFrame(*inst->compress_coders, inst->encode_tables, uyvy, f.method, src,
                          row * size_t(rows), stride, scratch, dst, dst_end);
  }
  const size_t row = w * size_t(f.in_class == FormatClass::kRGB32 ? 4 : 3);
  const size_t stride = fields ? 2 * row : row;
  return EncodeRGBFrame(*inst->compress_coders, inst->encode_tables,
                        f.out_class == FormatClass::kCodedRGB32, f.method, src, row * size_t(rows),
                        stride, scratch, dst, dst_end);
}

LRESULT CompressFrame(CodecInstance* inst, ICCOMPRESS* icc) {
  const LRESULT prepared = PrepareCompress(inst, icc);
  if (prepared != ICERR_OK) return prepared;
  BITMAPINFOHEADER* out = icc->lpbiOutput;
  if (icc->lpckid) *icc->lpckid = kFourCCOrvx;
  if (icc->lpdwFlags) *icc->lpdwFlags = AVIIF_KEYFRAME;

  const BegunFormats& f = inst->compress_formats;
  const uint8_t* src = static_cast<const uint8_t*>(icc->lpInput);
  uint8_t* dst = static_cast<uint8_t*>(icc->lpOutput);

  if (!IsCoded(f.out_class)) {
    if (f.out_class != FormatClass::kYUY2) return ICERR_BADFORMAT;
    ConvertRGB24ToYUY2(src, dst, f.width, f.height);
    out->biSizeImage = DWORD(int64_t(out->biHeight) * out->biWidth * f.out_bits / 8);
    return ICERR_OK;
  }
  const ScratchAreas scratch = {inst->yuy2_buffer, inst->rgb_buffer, inst->encode_scratch.Area(0)};
  uint8_t* const room_end = dst + inst->output_room;
  uint8_t* end = EncodeRows(inst, src, f.height, scratch, dst, room_end);
  if (!end) return ICERR_MEMORY;  // the code does not fit the announced frame size
  // A stream whose last words happen to read as a strip trailer (a run of
  // all-zero codes does) would be taken for a strip frame. One word of all
  // ones after the stream makes its last word an index offset beyond the
  // frame, which no trailer has; decoders read only the bits they need.
  if (HasStripTrailer(dst, size_t(end - dst))) {
    if (room_end - end < 4) return ICERR_MEMORY;
    std::memset(end, 0xFF, 4);
    end += 4;
  }
  out->biSizeImage = DWORD(end - dst);
  return ICERR_OK;
}

}  // namespace pipeline
