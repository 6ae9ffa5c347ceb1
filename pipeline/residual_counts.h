#pragma once
// The symbols a compression codes, counted per table: the statistics from
// which a host fits a stream's own tables and measures a field decision
// before it compresses.

#include <cstddef>
#include <cstdint>

#include "coding/table_tuning.h"
#include "config/settings.h"
#include "format/format_class.h"
#include "platform/vfw.h"

namespace pipeline {

// What the whole-frame path does with every frame of a compression: the
// classes and method Begin reads from the pair of formats, and whether the
// vertical predictors step two rows (field processing) or one.
struct CodingPlan {
  format::FormatClass in_class;   // uncompressed: YUY2, UYVY, RGB24 or RGB32
  format::FormatClass out_class;  // coded: YUY2, RGB24 or RGB32
  format::Method method;
  int32_t width, height;
  bool two_fields;
};

// The plan for compressing `in` into the record `out` (CanCompress must
// accept the pair under `settings`, and `out` must be a compressed format),
// with the given field decision. False for anything else.
bool PlanCompression(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                     const config::Settings& settings, bool two_fields, CodingPlan* plan);

// Bytes of scratch CountFrameSymbols needs for a frame of this plan.
size_t CountScratchBytes(const CodingPlan& plan);

// Adds to `counts` the symbols that the whole-frame path codes for the frame
// at `frame` (packed rows, the input class's layout): conversion, prediction
// and encoder as the plan's method asks. `scratch` holds CountScratchBytes.
void CountFrameSymbols(const CodingPlan& plan, const uint8_t* frame, uint8_t* scratch,
                       coding::SymbolCounts& counts);

}  // namespace pipeline
