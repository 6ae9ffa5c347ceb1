#include "tools/orvx/table_fit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coding/code_tables.h"
#include "config/settings.h"
#include "format/stream_format.h"
#include "tools/orvx/codec_host.h"

using namespace config;
using namespace format;
using namespace pipeline;

namespace orvx {
namespace {

const BITMAPINFOHEADER* AsHeader(const std::vector<uint8_t>& record,
                                 std::vector<uint64_t>* aligned) {
  aligned->assign((record.size() + 7) / 8, 0);
  std::memcpy(aligned->data(), record.data(), record.size());
  return reinterpret_cast<const BITMAPINFOHEADER*>(aligned->data());
}

// The stream's own tables for the counts of `plan`'s frames.
void FittedLengths(const CodingPlan& plan, const coding::SymbolCounts& counts,
                   uint8_t lengths[3][256]) {
  if (plan.out_class == FormatClass::kCodedYUY2) {
    coding::BuildYUY2StreamLengths(counts, lengths);
  } else {
    coding::BuildStreamLengths(counts, lengths);
  }
}

// The bytes of the largest whole-frame stream among the first `limit` frames
// (0: all) coded with `lengths`.
bool LargestStream(FrameSequence* source, const CodingPlan& plan, long limit,
                   const uint8_t lengths[3][256], uint64_t* largest, std::string* error) {
  *largest = 0;
  std::vector<uint8_t> scratch(CountScratchBytes(plan));
  if (!source->Rewind(0, error)) return false;
  for (long frames = 0; limit == 0 || frames < limit; ++frames) {
    const uint8_t* frame = nullptr;
    if (!source->Next(&frame, error)) return false;
    if (!frame) break;
    coding::SymbolCounts counts{};
    CountFrameSymbols(plan, frame, scratch.data(), counts);
    uint64_t bits = 0;
    for (int t = 0; t < 3; ++t) bits += coding::CodedBits(counts.count[t], lengths[t]);
    *largest = std::max(*largest, 4 + 4 * ((bits + 31) / 32));
  }
  return true;
}

// The bytes the codec lets a frame of `in` take (ICM_COMPRESS_GET_SIZE).
bool FrameRoom(const BITMAPINFOHEADER& in, const std::vector<uint8_t>& record, uint64_t* room,
               std::string* error) {
  DriverOpen driver;
  if (!driver.Open(kModeCompress, error)) return false;
  BITMAPINFOHEADER header = in;
  std::vector<uint64_t> aligned;
  const BITMAPINFOHEADER* out = AsHeader(record, &aligned);
  const LRESULT r = driver.Send(ICM_COMPRESS_GET_SIZE, reinterpret_cast<LPARAM>(&header),
                                reinterpret_cast<LPARAM>(out));
  if (r <= 0) {
    *error = "the codec gives no compressed frame size (" + IcErrorText(r) + ")";
    return false;
  }
  *room = uint64_t(r);
  return true;
}

}  // namespace

bool CountFrames(FrameSequence* source, const CodingPlan& plan, long limit,
                 coding::SymbolCounts* counts, long* frames, std::string* error, bool probe) {
  *counts = coding::SymbolCounts{};
  *frames = 0;
  std::vector<uint8_t> scratch(CountScratchBytes(plan));
  if (!source->Rewind(probe ? limit : 0, error)) return false;
  while (limit == 0 || *frames < limit) {
    const uint8_t* frame = nullptr;
    if (!source->Next(&frame, error)) return false;
    if (!frame) break;
    CountFrameSymbols(plan, frame, scratch.data(), *counts);
    ++*frames;
  }
  return true;
}

uint64_t PricedBits(const CodingPlan& plan, const coding::SymbolCounts& counts,
                    const BITMAPINFOHEADER* record, bool fitted) {
  uint8_t lengths[3][256];
  if (fitted) {
    FittedLengths(plan, counts, lengths);
  } else {
    coding::EncodeTables tables;
    coding::BuildEncodeTables(TableStart(record), tables);
    for (int t = 0; t < 3; ++t) std::memcpy(lengths[t], tables.table[t].lengths, 256);
  }
  uint64_t bits = 0;
  for (int t = 0; t < 3; ++t) bits += coding::CodedBits(counts.count[t], lengths[t]);
  return bits;
}

bool ChooseTables(FrameSequence* source, const BITMAPINFOHEADER& header,
                  const std::vector<uint8_t>& proposal, TableChoice choice, long tune_frames,
                  std::vector<uint8_t>* record, std::string* summary, std::string* error,
                  const std::string& name) {
  record->clear();
  if (choice == TableChoice::kBuiltin) return true;
  std::vector<uint64_t> aligned;
  const BITMAPINFOHEADER* proposed = AsHeader(proposal, &aligned);
  CodingPlan plan;
  if (proposal.size() <= kInterlaceByteOffset ||
      !PlanCompression(&header, proposed, ReadSettings(),
                       proposal[kInterlaceByteOffset] == kInterlaceFields, &plan)) {
    *error = name + "the codec refuses its own proposed format";
    return false;
  }
  bool fit = choice == TableChoice::kFitted;
  if (choice == TableChoice::kAuto) {
    // A probe of the first frames: tables fitted to them against the
    // built-in set on the same frames. Fitted tables also cost record bytes
    // and make a frame unlike the probe dearer, so they are stored only for
    // a clear gain.
    coding::SymbolCounts probe;
    long frames = 0;
    if (!CountFrames(source, plan, kTableProbeFrames, &probe, &frames, error, true)) return false;
    const uint64_t builtin_bits = PricedBits(plan, probe, proposed, false);
    const uint64_t fitted_bits = PricedBits(plan, probe, proposed, true);
    fit = frames > 0 && double(fitted_bits) <= double(builtin_bits) * (1.0 - kAutoTableGain);
    char said[112];
    std::snprintf(said, sizeof(said), "; %s (probe of %ld %s: fitted ones %.1f %% smaller)",
                  fit ? "tables fitted" : "built-in tables kept", frames,
                  frames == 1 ? "frame" : "frames",
                  builtin_bits ? 100.0 * (1.0 - double(fitted_bits) / double(builtin_bits)) : 0.0);
    *summary += said;
  }
  if (!fit) return true;

  coding::SymbolCounts counts;
  long frames = 0;
  if (!CountFrames(source, plan, tune_frames, &counts, &frames, error)) return false;
  uint8_t lengths[3][256];
  FittedLengths(plan, counts, lengths);
  // Fitted codes make what the counted frames hardly have expensive: a frame
  // unlike the rest (a flash, noise) might no longer fit the room the codec
  // gives a frame, where the built-in tables would. Each counted frame is
  // priced; if one does not fit, the counts are flattened (every symbol
  // weighs at least 1/4096 of its table), and failing that the built-in
  // tables stay.
  uint64_t room = 0, largest = 0;
  std::string what;
  if (!FrameRoom(header, proposal, &room, &what)) {
    *error = name + what;
    return false;
  }
  if (!LargestStream(source, plan, tune_frames, lengths, &largest, error)) return false;
  const char* how = "fitted";
  if (largest > room) {
    coding::SymbolCounts flat = counts;
    for (auto& table : flat.count) {
      uint64_t total = 0;
      for (uint64_t n : table) total += n;
      for (uint64_t& n : table) n += total >> 12;
    }
    FittedLengths(plan, flat, lengths);
    if (!LargestStream(source, plan, tune_frames, lengths, &largest, error)) return false;
    how = "flattened";
  }
  if (largest > room) {
    *record = proposal;
    *summary += "; built-in tables kept (fitted ones would not let every frame fit)";
    return true;
  }
  record->resize(kMaxRecordBytes);
  record->resize(WriteRecordWithTables(proposed, lengths, record->data()));
  *summary += std::string("; tables ") + how + " on " + std::to_string(frames) +
              (frames == 1 ? " frame" : " frames") + " (record " + std::to_string(record->size()) +
              " bytes)";
  return true;
}

}  // namespace orvx
