#pragma once
// A stream's own code tables, fitted to the symbols its frames give: shared
// by orvx compress (--tables, --tune: frames read from the input file) and
// the GStreamer encoder (frames it holds before its first output).

#include <cstdint>
#include <string>
#include <vector>

#include "coding/table_tuning.h"
#include "pipeline/residual_counts.h"
#include "platform/vfw.h"

namespace orvx {

enum class TableChoice {
  kAuto,     // fitted tables when the probe shows they save kAutoTableGain
  kFitted,   // always tables fitted to the footage
  kBuiltin,  // the codec's proposal: its built-in set
};

// Frames probed for the automatic table choice, spread over the range.
inline constexpr long kTableProbeFrames = 8;

// The least share of the bits with the built-in tables that tables fitted to
// the probe must save for the automatic choice to store fitted tables: below
// it the record is kept as the codec proposes it.
inline constexpr double kAutoTableGain = 0.02;

// Frames as the codec takes them (packed rows), read again from the first
// one for each pass.
class FrameSequence {
 public:
  virtual ~FrameSequence() = default;
  // From the first frame again: all of them (probe 0), or `probe` frames
  // spread over them.
  virtual bool Rewind(long probe, std::string* error) = 0;
  // The next frame in *frame, or nullptr after the last one. False when the
  // pass must stop (*error says why).
  virtual bool Next(const uint8_t** frame, std::string* error) = 0;
};

// Counts the symbols of up to `limit` frames (0: all) under `plan`, the
// first ones or (`probe`) a probe spread over them; *frames receives how
// many were counted.
bool CountFrames(FrameSequence* source, const pipeline::CodingPlan& plan, long limit,
                 coding::SymbolCounts* counts, long* frames, std::string* error,
                 bool probe = false);

// Bits of the counted symbols with the record's tables, or with tables fitted
// to them.
uint64_t PricedBits(const pipeline::CodingPlan& plan, const coding::SymbolCounts& counts,
                    const BITMAPINFOHEADER* record, bool fitted);

// The tables for a stream of `header` (the codec's input) whose record the
// codec proposes as `proposal` (with the field decision in its interlace
// byte), over the frames of `source`, fitted on the first `tune_frames` (0:
// all). kAuto fits only when a probe finds it worth it; fitted tables under
// which one of the counted frames would not fit the room the codec gives a
// frame are flattened, and failing that the built-in ones stay. *record
// receives the record with the fitted tables, the proposal when fitted ones
// were asked for and would not fit, or is left empty; *summary
// (appended to) tells what was chosen. The settings in force are the
// codec's. `name` goes before the errors of the codec's (those of `source`
// are its own).
bool ChooseTables(FrameSequence* source, const BITMAPINFOHEADER& header,
                  const std::vector<uint8_t>& proposal, TableChoice choice, long tune_frames,
                  std::vector<uint8_t>* record, std::string* summary, std::string* error,
                  const std::string& name = {});

}  // namespace orvx
