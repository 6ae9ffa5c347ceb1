#pragma once
// How a decompression's samples reach its output frame, decided once by
// DecompressBegin from the pair of classes it accepted. The frame and strip
// paths read only this to pick the decoder, the conversion after it and the
// order in which strips fill the frame; a new output format is described here.

#include <cstdint>

#include "format/format_class.h"

namespace pipeline {

// The byte order of the pixels (or pixel pairs) of a picture or a stream.
enum class SampleOrder : uint8_t { kYUY2, kUYVY, kBGR, kBGRA };

struct DecodeOutput {
  bool coded = false;  // a stream to decode; else an uncompressed picture to convert
  SampleOrder source = SampleOrder::kYUY2;  // the stream's samples, or the picture's
  SampleOrder output = SampleOrder::kYUY2;  // the output frame's
  // 4:2:2 samples converted to RGB after decoding (through the YUY2 scratch
  // frame) or straight from the picture. Their rows come top first into a
  // bottom-up frame, so the conversion writes them reversed and the first
  // strip of the stream ends up at the end of the output.
  bool to_rgb = false;
  bool rows_reversed = false;
  int output_bytes = 0;  // per pixel
};

// The description of decoding `in` into `out`, a pair CanDecompress accepts.
DecodeOutput DecodeOutputFor(format::FormatClass in, format::FormatClass out);

}  // namespace pipeline
