#include "pipeline/decode_output.h"

using format::FormatClass;

namespace pipeline {

namespace {

// Every class is named, so that a class added to FormatClass without an
// order here is a warning of the build rather than a YUY2 picture.
SampleOrder OrderOf(FormatClass c) {
  switch (c) {
    case FormatClass::kUYVY: return SampleOrder::kUYVY;
    case FormatClass::kRGB24:
    case FormatClass::kCodedRGB24: return SampleOrder::kBGR;
    case FormatClass::kRGB32:
    case FormatClass::kCodedRGB32: return SampleOrder::kBGRA;
    case FormatClass::kOther:  // never begun: CanDecompress refuses it
    case FormatClass::kYUY2:
    case FormatClass::kCodedYUY2: return SampleOrder::kYUY2;
  }
  return SampleOrder::kYUY2;
}

bool IsRGBOrder(SampleOrder o) { return o == SampleOrder::kBGR || o == SampleOrder::kBGRA; }

int BytesOf(SampleOrder o) { return o == SampleOrder::kBGRA ? 4 : o == SampleOrder::kBGR ? 3 : 2; }

}  // namespace

DecodeOutput DecodeOutputFor(FormatClass in, FormatClass out) {
  DecodeOutput o;
  o.coded = format::IsCoded(in);
  o.source = OrderOf(in);
  o.output = OrderOf(out);
  o.to_rgb = !IsRGBOrder(o.source) && IsRGBOrder(o.output);
  o.rows_reversed = o.to_rgb;
  o.output_bytes = BytesOf(o.output);
  return o;
}

}  // namespace pipeline
