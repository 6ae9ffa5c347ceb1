#pragma once
// The decisions orvx compress makes from the footage before it codes: the
// field decision (--fields) and a stream's own tables (--tune), from a first
// pass that counts the symbols the codec would code.

#include <cstdint>
#include <string>
#include <vector>

namespace orvx {

enum class FieldChoice {
  kAuto,  // measure both strides on the first frames, keep the smaller
  kOn,    // always two fields
  kOff,   // always progressive
};

struct TuneOptions {
  FieldChoice fields = FieldChoice::kAuto;
  bool tune = false;     // fit the tables to the footage
  long tune_frames = 0;  // frames the tables are fitted on; 0: all
};

// Frames the automatic field decision measures.
inline constexpr long kFieldProbeFrames = 8;

// For compressing the first video stream of `in` (RGB32 as RGB24 unless
// `rgba`) with the settings in force: decides the field processing and, with
// options.tune, fits the tables to the frames. *record receives the codec's
// proposal with that decision in its interlace byte (which the compressor
// and every decoder follow) and the fitted tables in place of the built-in
// set; it is left empty when the proposal stands as it is. *summary tells
// what was decided, in one line.
bool PlanStream(const std::string& in, bool rgba, const TuneOptions& options,
                std::vector<uint8_t>* record, std::string* summary, std::string* error);

}  // namespace orvx
