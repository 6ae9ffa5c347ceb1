#pragma once
// The decisions orvx compress makes from the footage before it codes: the
// field decision (--fields) and a stream's own tables (--tables, --tune),
// from a first pass that counts the symbols the codec would code.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/frame_input.h"
#include "tools/orvx/table_fit.h"

namespace orvx {

enum class FieldChoice {
  kAuto,  // measure both strides on the first frames, keep the smaller
  kOn,    // always two fields
  kOff,   // always progressive
};

struct TuneOptions {
  FieldChoice fields = FieldChoice::kAuto;
  TableChoice tables = TableChoice::kAuto;
  long tune_frames = 0;  // frames the tables are fitted on; 0: all
  // The run's range: what the pass looks at.
  uint64_t start = 0;
  int64_t frames = -1;
};

// Frames the automatic field decision measures, spread over the range (flat
// frames passed over), as many as the automatic table choice.
inline constexpr long kFieldProbeFrames = kTableProbeFrames;

// For compressing the first video stream of `in` (an AVI file, or y4m or
// raw frames of `raw` in a file that can be read twice; RGB32 as RGB24 unless
// `rgba`) over the range of `options`, with the settings in force: decides the field processing and, with
// options.tables, fits the tables to the frames. *record receives the codec's
// proposal with that decision in its interlace byte (which the compressor
// and every decoder follow) and, when options.tables asks for them or the
// probe of kAuto finds them worth it, the fitted tables in place of the built-in
// set; it is left empty when the proposal stands as it is. *summary tells
// what was decided, in one line.
bool PlanStream(const std::string& in, const RawFormat& raw, bool rgba,
                const TuneOptions& options, std::vector<uint8_t>* record, std::string* summary,
                std::string* error);

// The same for an AVI file.
inline bool PlanStream(const std::string& in, bool rgba, const TuneOptions& options,
                       std::vector<uint8_t>* record, std::string* summary, std::string* error) {
  return PlanStream(in, RawFormat{}, rgba, options, record, summary, error);
}

}  // namespace orvx
