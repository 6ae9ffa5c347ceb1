// The frame path's decision table, counting the symbols instead of coding
// them.
#include "pipeline/residual_counts.h"

#include "format/stream_format.h"
#include "pixel/pixel_kernels.h"

using coding::EncoderKind;

using namespace config;
using namespace format;

namespace pipeline {

// Writes *plan only once every check has passed, so a refused pair leaves the caller's plan as it
// was.
bool PlanCompression(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                     const Settings& settings, bool two_fields, CodingPlan* plan) {
  if (!in || !out || !CanCompress(in, out, settings)) return false;
  const FormatClass out_class = ClassifyFormat(out);
  // An output class that is not coded has no symbols to count, so it is refused even if
  // CanCompress accepts the pair.
  if (!IsCoded(out_class)) return false;
  *plan = CodingPlan{ClassifyFormat(in), out_class,    MethodOf(out),
                     in->biWidth,        in->biHeight, two_fields};
  return true;
}

namespace {

// Row size of the samples that get predicted, not always of the input: at width 640, RGB24 input
// gives 1280 bytes for a YUY2-coded output but 1920 for an RGB one.
size_t RowBytes(const CodingPlan& p) {
  const size_t w = size_t(p.width);
  if (p.out_class == FormatClass::kCodedYUY2) return 2 * w;
  return w * (p.in_class == FormatClass::kRGB32 ? 4 : 3);
}

}  // namespace

// A 640x480 frame coded as YUY2 needs 2 * 1280 * 480 + 8 = 1228808 bytes.
size_t CountScratchBytes(const CodingPlan& plan) {
  // One predicted copy, and for RGB24 input to a YUY2-coded stream the
  // converted frame before it.
  return 2 * RowBytes(plan) * size_t(plan.height) + 8;
}

void CountFrameSymbols(const CodingPlan& plan, const uint8_t* frame, uint8_t* scratch,
                       coding::SymbolCounts& counts) {
  const size_t row = RowBytes(plan);
  const size_t size = row * size_t(plan.height);
  // With two fields the row above in the same field lies two rows back.
  const size_t stride = plan.two_fields ? 2 * row : row;
  const uint8_t* src = frame;
  uint8_t* predicted = scratch;
  if (plan.out_class == FormatClass::kCodedYUY2) {
    bool uyvy = plan.in_class == FormatClass::kUYVY;
    // The converted frame fills the first half of scratch, so the prediction must go to the
    // second. The converted samples are in YUY2 order, which clears uyvy.
    if (plan.in_class == FormatClass::kRGB24) {
      pixel::ConvertRGB24ToYUY2(frame, scratch, plan.width, plan.height);
      src = scratch;
      predicted = scratch + size;
      uyvy = false;
    }
    switch (plan.method) {
      case Method::kGradient:
        // One gradient kernel serves both byte orders; only the encoder kind tells them apart.
        pixel::PredictGradient(src, predicted, src + size, stride);
        return CountSymbols(uyvy ? EncoderKind::kUYVYLeft : EncoderKind::kYUY2Left, predicted,
                            predicted + size, counts);
      case Method::kMedian:
        (uyvy ? pixel::PredictMedianUYVY : pixel::PredictMedianYUY2)(src, predicted, src + size,
                                                                     stride);
        return CountSymbols(uyvy ? EncoderKind::kUYVY : EncoderKind::kYUY2, predicted,
                            predicted + size, counts);
      default:
        // No prediction pass runs here: the samples themselves are counted.
        return CountSymbols(uyvy ? EncoderKind::kUYVYLeft : EncoderKind::kYUY2Left, src, src + size,
                            counts);
    }
  }
  if (plan.method == Method::kRGBGradient) {
    // Predicts into scratch, leaving the caller's frame unchanged, then redirects src so that the
    // count below reads the residuals.
    pixel::PredictGradient(src, predicted, src + size, stride);
    src = predicted;
  }
  const bool decorrelate = Decorrelates(plan.method);
  const bool rgb32 = plan.out_class == FormatClass::kCodedRGB32;
  const EncoderKind kind = rgb32 ? (decorrelate ? EncoderKind::kRGB32Decorr : EncoderKind::kRGB32)
                                 : (decorrelate ? EncoderKind::kRGB24Decorr : EncoderKind::kRGB24);
  CountSymbols(kind, src, src + size, counts);
}

}  // namespace pipeline
