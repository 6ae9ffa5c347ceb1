#pragma once
// The symbols a compression codes, counted per table: the statistics from
// which a host fits a stream's own tables and measures a field decision
// before it compresses.

#include <cstddef>
#include <cstdint>

#include "coding/table_tuning.h"
#include "config/settings.h"
#include "platform/vfw.h"

// What the whole-frame path does with every frame of a compression: the
// classes and method Begin reads from the pair of formats, and whether the
// vertical predictors step two rows (field processing) or one.
struct CodingPlan {
  int in_class;   // kClassYUY2, kClassUYVY, kClassRGB24 or kClassRGB32
  int out_class;  // kClassCodedYUY2, kClassCodedRGB24 or kClassCodedRGB32
  int method;
  int32_t width, height;
  bool two_fields;
};

// The plan for compressing `in` into the record `out` (CanCompress must
// accept the pair under `settings`, and `out` must be a compressed format),
// with the given field decision. False for anything else.
bool PlanCompression(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                     const Settings& settings, bool two_fields, CodingPlan* plan);

// Bytes of scratch CountFrameSymbols needs for a frame of this plan.
size_t CountScratchBytes(const CodingPlan& plan);

// Adds to `counts` the symbols that the whole-frame path codes for the frame
// at `frame` (packed rows, the input class's layout): conversion, prediction
// and encoder as the plan's method asks. `scratch` holds CountScratchBytes.
void CountFrameSymbols(const CodingPlan& plan, const uint8_t* frame, uint8_t* scratch,
                       coding::SymbolCounts& counts);
