#include "tools/orvx/tune.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"
#include "config/settings.h"
#include "format/stream_format.h"
#include "pipeline/residual_counts.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/frame_input.h"
#include "tools/orvx/input_files.h"
#include "tools/orvx/frame_layout.h"
#include "tools/orvx/output_file.h"

using namespace config;
using namespace format;
using namespace pipeline;

namespace orvx {
namespace {

// A frame that is one colour (black between takes, a test card's flat
// field): every byte equal to the one a pixel group (4 bytes, 3 for RGB24)
// before it, give or take 2. It tells nothing about the footage.
bool FlatFrame(const uint8_t* frame, size_t bytes, PixelKind kind) {
  const size_t period = kind == PixelKind::kRGB24 ? 3 : 4;
  for (size_t i = period; i < bytes; ++i) {
    if (std::abs(int(frame[i]) - int(frame[i - period])) > 2) return false;
  }
  return true;
}

// The frames of a file (AVI, or y4m or raw frames in a file) as the codec
// takes them, packed: those of the run's range [start, start + frames),
// one after another, or a probe of a few spread over the range that passes
// over flat frames. Dropped (empty) frames are skipped.
class FrameSource : public FrameSequence {
 public:
  bool Open(const std::string& path, const RawFormat& raw, bool rgba, uint64_t start,
            int64_t frames, std::string* error) {
    path_ = path;
    raw_ = raw;
    streamed_ = StreamedInput(path, raw);
    if (streamed_) {
      input_ = std::make_unique<FrameInput>();
      if (!input_->Open(path, raw, error)) {
        *error = path + ": " + *error;
        return false;
      }
      src_ = input_->layout();
      total_ = input_->expected_frames();
      interlace_ = input_->interlace();
    } else {
      if (!OpenUncompressedAvi(path, &reader_, &src_, error)) return false;
      total_ = reader_.frames().size();
    }
    // Frames are taken where they lie from an AVI file and from a y4m or
    // raw file whose frames all take the same bytes; else in order.
    random_ = !streamed_ || total_ > 0;
    begin_ = start;
    end_ = random_ ? total_ : UINT64_MAX;
    if (frames >= 0 && start + uint64_t(frames) < end_) end_ = start + uint64_t(frames);
    drop_alpha_ = src_.kind == PixelKind::kRGB32 && !rgba;
    coded_ = LayoutOf(drop_alpha_ ? PixelKind::kRGB24 : src_.kind, src_.width, src_.height);
    packed_.resize(src_.packed_bytes());
    converted_.resize(drop_alpha_ ? coded_.packed_bytes() : 0);
    return true;
  }

  BITMAPINFOHEADER header() const { return CodecHeader(coded_); }
  // The y4m header's field order ('p', 't', 'b'), or 0.
  char interlace() const { return interlace_; }

  // From the first frame of the range again: all of them (probe 0), or
  // `probe` frames spread over it.
  bool Rewind(long probe, std::string* error) override {
    probe_ = random_ && end_ > begin_ && uint64_t(probe) < end_ - begin_ ? uint64_t(probe) : 0;
    probed_ = 0;
    next_ = begin_;
    if (random_) return true;
    // In order: the file read anew up to the range.
    input_ = std::make_unique<FrameInput>();
    if (!input_->Open(path_, raw_, error)) {
      *error = path_ + ": " + *error;
      return false;
    }
    for (uint64_t i = 0; i < begin_; ++i) {
      if (!input_->Next(&packed_, error)) {
        next_ = end_ = 0;
        break;
      }
    }
    error->clear();
    return true;
  }

  // The next frame in *frame, or nullptr after the last one or at the first
  // frame that cannot be read (a capture cut short, damage): the pass decides
  // from the frames before it, and the run that follows meets the damage and
  // reports it. False when a stop was asked for.
  bool Next(const uint8_t** frame, std::string* error) override {
    *frame = nullptr;
    if (probe_) {
      // Frame k of the probe: from the middle of the k-th of `probe_` equal
      // parts of the range on, the first frame that is not flat in the
      // part.
      const uint64_t n = end_ - begin_;
      while (probed_ < probe_) {
        const uint64_t k = probed_++;
        const uint64_t from = begin_ + (2 * k + 1) * n / (2 * probe_);
        const uint64_t to = std::min(begin_ + (k + 1) * n / probe_, from + kFlatTries);
        for (uint64_t i = from; i < std::max(to, from + 1); ++i) {
          bool flat = false;
          if (!Read(i, frame, &flat, error)) return false;
          if (*frame && !flat) return true;
          *frame = nullptr;
        }
      }
      return true;
    }
    while (next_ < end_) {
      bool flat = false;
      if (!Read(next_++, frame, &flat, error)) return false;
      if (*frame) return true;
      if (!random_ || failed_) {
        next_ = end_;
        failed_ = false;
        return true;
      }
    }
    return true;
  }

 private:
  static constexpr uint64_t kFlatTries = 16;

  // Frame i (the next one when read in order) in *frame; nullptr for a
  // dropped frame, and at the end or damage (failed_ set then).
  bool Read(uint64_t i, const uint8_t** frame, bool* flat, std::string* error) {
    *frame = nullptr;
    failed_ = false;
    // A first Ctrl-C stops a pass over a long file at a frame, as it
    // stops the run itself.
    if (StopSignal()) {
      *error = path_ + ": interrupted";
      return false;
    }
    std::string what;
    if (streamed_) {
      if (!(random_ ? input_->FrameAt(i, &packed_, &what) : input_->Next(&packed_, &what))) {
        failed_ = true;
        return true;
      }
    } else {
      if (!reader_.ReadFrame(size_t(i), &chunk_, &what) ||
          (!chunk_.empty() && chunk_.size() < src_.stored_bytes())) {
        failed_ = true;
        next_ = end_;
        return true;
      }
      if (chunk_.empty()) return true;
      PackFrame(src_, chunk_.data(), packed_.data());
    }
    if (drop_alpha_) {
      DropAlpha(packed_.data(), size_t(src_.width) * size_t(src_.height), converted_.data());
      *frame = converted_.data();
    } else {
      *frame = packed_.data();
    }
    *flat = FlatFrame(*frame, coded_.packed_bytes(), coded_.kind);
    return true;
  }

  std::string path_;
  RawFormat raw_;
  bool streamed_ = false, random_ = false, drop_alpha_ = false, failed_ = false;
  avi::Reader reader_;
  std::unique_ptr<FrameInput> input_;
  Layout src_, coded_;
  char interlace_ = 0;
  uint64_t total_ = 0, begin_ = 0, end_ = 0, next_ = 0, probe_ = 0, probed_ = 0;
  std::vector<uint8_t> chunk_, packed_, converted_;
};

// The record the codec proposes for `in` with the settings in force.
bool ProposedRecord(const BITMAPINFOHEADER& in, std::vector<uint8_t>* record, std::string* error) {
  DriverOpen driver;
  if (!driver.Open(kModeCompress, error)) return false;
  BITMAPINFOHEADER header = in;
  const LPARAM p1 = reinterpret_cast<LPARAM>(&header);
  const LRESULT size = driver.Send(ICM_COMPRESS_GET_FORMAT, p1, 0);
  if (size < LRESULT(kTableAreaOffset) || size > LRESULT(kMaxRecordBytes)) {
    *error = "the codec proposes no compressed format (" + IcErrorText(size) + ")";
    return false;
  }
  std::vector<uint64_t> aligned((size_t(size) + 7) / 8);
  const LRESULT r =
      driver.Send(ICM_COMPRESS_GET_FORMAT, p1, reinterpret_cast<LPARAM>(aligned.data()));
  if (r != ICERR_OK) {
    *error = "the codec proposes no compressed format (" + IcErrorText(r) + ")";
    return false;
  }
  record->resize(size_t(size));
  std::memcpy(record->data(), aligned.data(), record->size());
  return true;
}

const BITMAPINFOHEADER* AsHeader(const std::vector<uint8_t>& record,
                                 std::vector<uint64_t>* aligned) {
  aligned->assign((record.size() + 7) / 8, 0);
  std::memcpy(aligned->data(), record.data(), record.size());
  return reinterpret_cast<const BITMAPINFOHEADER*>(aligned->data());
}

bool VerticalPrediction(FormatClass out_class, Method method) {
  return out_class == FormatClass::kCodedYUY2
             ? method == Method::kGradient || method == Method::kMedian
             : method == Method::kRGBGradient;
}

std::string Megabytes(uint64_t bits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f MB", double(bits) / 8e6);
  return text;
}

}  // namespace

bool PlanStream(const std::string& in, const RawFormat& raw, bool rgba,
                const TuneOptions& given, std::vector<uint8_t>* record, std::string* summary,
                std::string* error) {
  record->clear();
  summary->clear();
  FrameSource source;
  if (!source.Open(in, raw, rgba, given.start, given.frames, error)) return false;
  // A y4m header that states the field order decides auto, as it does when
  // the stream is read once.
  TuneOptions options = given;
  if (options.fields == FieldChoice::kAuto && source.interlace()) {
    options.fields = source.interlace() == 'p' ? FieldChoice::kOff : FieldChoice::kOn;
  }
  const BITMAPINFOHEADER header = source.header();
  std::string what;
  std::vector<uint8_t> proposal;
  if (!ProposedRecord(header, &proposal, &what)) {
    *error = in + ": " + what;
    return false;
  }
  std::vector<uint64_t> aligned;
  const BITMAPINFOHEADER* proposed = AsHeader(proposal, &aligned);
  const Settings settings = ReadSettings();
  CodingPlan plan;
  if (proposal.size() <= kInterlaceByteOffset ||
      !PlanCompression(&header, proposed, settings, false, &plan)) {
    *error = in + ": the codec refuses its own proposed format";
    return false;
  }

  // Field processing changes nothing but the stride of the vertical
  // predictors; for the other methods auto keeps the proposal's byte (the
  // threshold rule).
  uint8_t& interlace = proposal[kInterlaceByteOffset];
  const uint8_t proposed_interlace = interlace;
  if (options.fields == FieldChoice::kOn) interlace = kInterlaceFields;
  if (options.fields == FieldChoice::kOff) interlace = kInterlaceProgressive;
  if (options.fields == FieldChoice::kAuto && VerticalPrediction(plan.out_class, plan.method)) {
    coding::SymbolCounts rows, fields;
    long frames = 0;
    plan.two_fields = false;
    if (!CountFrames(&source, plan, kFieldProbeFrames, &rows, &frames, error, true)) return false;
    plan.two_fields = true;
    if (!CountFrames(&source, plan, kFieldProbeFrames, &fields, &frames, error, true)) {
      return false;
    }
    // Unless the built-in tables are asked for, the strides are priced
    // with tables fitted to each, as the stream will most likely have them.
    const bool fitted = options.tables != TableChoice::kBuiltin;
    const uint64_t row_bits = PricedBits(plan, rows, proposed, fitted);
    const uint64_t field_bits = PricedBits(plan, fields, proposed, fitted);
    interlace = field_bits < row_bits ? kInterlaceFields : kInterlaceProgressive;
    *summary = " (" + std::to_string(frames) + (frames == 1 ? " frame: " : " frames: ") +
               Megabytes(row_bits) + " with the row stride, " + Megabytes(field_bits) +
               " with the field stride)";
  } else if (options.fields == FieldChoice::kAuto) {
    *summary = " (threshold rule)";
  }
  plan.two_fields = interlace == kInterlaceFields;
  *summary = std::string("fields: ") + (plan.two_fields ? "two fields" : "progressive") + *summary;
  if (!ChooseTables(&source, header, proposal, options.tables, options.tune_frames, record,
                    summary, error, in + ": ")) {
    return false;
  }
  if (record->empty() && interlace != proposed_interlace) *record = proposal;
  return true;
}

}  // namespace orvx
