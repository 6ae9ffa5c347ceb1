#pragma once
// What the commands that read an AVI file and write one share: the plan of
// the chunks a run reads and the part of each it writes, the other streams
// held back until the video covers their time, damaged chunks skipped, the
// end of the output, and the lines that tell what reading the file found.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"
#include "tools/orvx/output_file.h"

namespace orvx {

std::string FrameError(const std::string& path, uint64_t index, const std::string& what);

// The message of a chunk that could not be read.
std::string ChunkError(const std::string& path, const avi::ChunkEntry& c, int64_t frame,
                       const std::string& what);

// The chunk of an uncompressed frame must hold the whole frame; a longer one
// (some writers pad) is read for its first stored_bytes().
bool CheckStoredSize(const Layout& layout, size_t size, std::string* what);

// Audio whose chunks may be cut between any two sample frames: PCM and
// float samples, plain or in an extensible format record.
bool CuttableAudio(const avi::StreamInfo& s);

// The chunks a run reads, in file order, and the part of each it writes.
struct RunPlan {
  std::vector<avi::ChunkEntry> order;
  std::vector<int64_t> numbers;  // the video frame's number, or -1 for another stream
  std::vector<uint32_t> skip;    // bytes of the chunk's start that are not written
  std::vector<uint32_t> keep;    // bytes written from there on
  std::vector<uint32_t> counts;  // chunks written per stream
  // Of another stream's chunk with timing: the units (samples, or chunks when
  // the stream has no sample size) written, [from, to), on the input's time
  // line; to == 0 for a chunk without timing.
  std::vector<uint64_t> from, to;
  // Per stream: whether it has timing, and is PCM cut to the sample.
  std::vector<bool> timed, cuttable;

  // The first unit of stream `s` that plays at or after the end of the
  // run's first `frames` frames.
  uint64_t UnitAfter(size_t s, uint64_t frames) const {
    using Wide = unsigned __int128;
    const Wide n = Wide(video_first + frames) * video_scale * rates[s],
               d = Wide(video_rate) * scales[s];
    const Wide u = (n + d - 1) / d;
    return u > Wide(UINT64_MAX) ? UINT64_MAX : uint64_t(u);
  }
  uint64_t video_first = 0;  // the first frame's place on the input's time line
  uint32_t video_rate = 25, video_scale = 1;
  std::vector<uint32_t> rates, scales, sample_sizes;
  // Per stream: its largest intact chunk (the most a damaged one is taken to
  // hold).
  std::vector<uint32_t> largest;

  struct Part {
    uint32_t skip, keep;
  };
};

// The run's chunks: video frames `start` to `start + frames` and, with
// `others`, the other streams' chunks. Without a frame range every other
// chunk is copied whole. With one, each other stream keeps what plays from
// the time of frame `start` to the time after the last frame taken, by the
// rate, scale and start of the stream headers (so audio stays in step even
// where a capture interleaves it ahead of the video): PCM audio is cut to
// the sample frame, other streams keep the chunks that begin in that time.
// The headers of those streams in *streams get their new start and length.
// A stream without timing in its header is left empty, with a line on
// stderr.
RunPlan PlanRun(const avi::Reader& reader, uint64_t start, uint64_t frames, bool ranged,
                bool others, std::vector<avi::StreamInfo>* streams, const std::string& in);

// Whether a stopped or failed run keeps what it wrote: as asked, or by
// default for an input read to salvage it (a capture cut short, damaged
// chunks skipped).
// A salvage kept by default never replaces a file that exists: that takes
// --keep-partial.
bool KeepPartial(const RunOptions& options, const avi::Reader* reader, Stats* stats,
                 const OutputFile& file);

// A frame range must begin at a frame of the input: a --start at or past the
// end would give a file without frames, which is not what was asked for.
bool StartInRange(const std::string& in, const RunOptions& options, uint64_t frames,
                  std::string* error);

// The codec's settings that change what decoding gives, named while they
// are in force (they come from the user's settings file, which a run never
// writes, and would otherwise change the output with no notice). True when
// one was named.
bool TellDecodeSettings();

// A run that read every chunk of an input cut short has still lost what
// the cut took: it ends as a failure whose output is kept (by default).
bool Salvaged(const avi::Reader& reader, const std::string& in, Stats* stats, std::string* error);

// The coding kind of a stream format record, read from an aligned copy.
format::CodingKind RecordKind(const std::vector<uint8_t>& format);

// The hash of the picture a compressed frame decodes to, from the packed
// frame the codec was given: the frame itself, or for UYVY input, which
// decodes to YUY2, its samples in YUY2 order.
uint64_t InputPictureHash(PixelKind kind, const uint8_t* frame, size_t bytes);

avi::StreamInfo UncompressedStream(const avi::StreamInfo& timing, const Layout& layout);

// Writes `part.keep` bytes from `part.skip` on of another stream's chunk.
bool WritePart(const RunPlan::Part& part, const avi::ChunkEntry& c,
               const std::vector<uint8_t>& chunk, const std::string& out, avi::Writer* writer,
               std::string* error);

// Writes the part of another stream's chunk `k` that the plan keeps.
bool WritePlannedPart(const RunPlan& plan, size_t k, const avi::ChunkEntry& c,
                      const std::vector<uint8_t>& chunk, const std::string& out,
                      avi::Writer* writer, std::string* error);

// The other streams' chunks, held back until the video written so far
// covers their time, so that a run that stops early (a signal, damage with
// --on-damage=stop, a failure) keeps no more of them than of the video: PCM
// audio to the sample, other timed streams the chunks that begin before the
// end of the last frame. A stream without timing, and whatever is held past
// kMaxHeld bytes (a file that does not interleave), is written at once.
class OtherStreams {
 public:
  OtherStreams(const RunPlan& plan, const std::string& out, avi::Writer* writer)
      : plan_(plan), out_(out), writer_(writer) {}

  // Chunk k (another stream's, read as `data`) after `frames` frames.
  bool Add(size_t k, const std::vector<uint8_t>& data, uint64_t frames, std::string* error) {
    const avi::ChunkEntry& c = plan_.order[k];
    if (plan_.to[k] == 0 || Covered(k, frames)) {
      return Flush(frames, error) && WritePlannedPart(plan_, k, c, data, out_, writer_, error);
    }
    held_.push_back({k, data});
    held_bytes_ += data.size();
    while (held_bytes_ > kMaxHeld && !held_.empty()) {
      if (!Write(held_.front(), UINT64_MAX, error)) return false;
    }
    return true;
  }
  // Writes the held chunks the first `frames` frames cover.
  bool Flush(uint64_t frames, std::string* error) {
    while (!held_.empty() && Covered(held_.front().k, frames)) {
      if (!Write(held_.front(), UINT64_MAX, error)) return false;
    }
    return true;
  }
  // The end of the run: every held chunk when it read all its chunks, else
  // what plays before the end of its first `frames` frames.
  bool Finish(bool complete, uint64_t frames, std::string* error) {
    while (!held_.empty()) {
      const size_t s = plan_.order[held_.front().k].stream;
      if (!Write(held_.front(), complete ? UINT64_MAX : plan_.UnitAfter(s, frames), error))
        return false;
    }
    return true;
  }

 private:
  static constexpr uint64_t kMaxHeld = 64 << 20;
  struct Held {
    size_t k;
    std::vector<uint8_t> data;
  };

  bool Covered(size_t k, uint64_t frames) const {
    return plan_.to[k] <= plan_.UnitAfter(plan_.order[k].stream, frames);
  }
  // Writes the front chunk, of it the units before `end`.
  bool Write(const Held& h, uint64_t end, std::string* error) {
    const avi::ChunkEntry& c = plan_.order[h.k];
    const uint64_t from = plan_.from[h.k], to = plan_.to[h.k];
    bool ok = true;
    if (end >= to) {
      ok = WritePlannedPart(plan_, h.k, c, h.data, out_, writer_, error);
    } else if (from < end) {
      const uint32_t z = plan_.sample_sizes[c.stream];
      if (plan_.cuttable[c.stream] && z && c.size % z == 0) {
        RunPlan::Part part{plan_.skip[h.k], uint32_t((end - from) * z)};
        ok = WritePart(part, c, h.data, out_, writer_, error);
      } else {
        ok = WritePlannedPart(plan_, h.k, c, h.data, out_, writer_, error);
      }
    }
    held_bytes_ -= h.data.size();
    held_.pop_front();
    return ok;
  }

  const RunPlan& plan_;
  const std::string& out_;
  avi::Writer* writer_;
  std::deque<Held> held_;
  uint64_t held_bytes_ = 0;
};

// What a run skipped of a damaged input, for the warning of each and the
// summary at the end.
class DamageLog {
 public:
  DamageLog(const std::string& in, RunOptions::OnDamage policy) : in_(in), policy_(policy) {}

  // A chunk that could not be read, or a frame that could not be decoded:
  // false when the run stops there.
  bool Take(const avi::ChunkEntry& c, int64_t frame, const std::string& what) {
    if (policy_ == RunOptions::OnDamage::kStop) return false;
    std::fprintf(stderr, "orvx: %s (skipped)\n", ChunkError(in_, c, frame, what).c_str());
    if (frame >= 0) {
      if (frame_count_ < 10) frames_ += (frames_.empty() ? "" : ", ") + std::to_string(frame);
      ++frame_count_;
    } else {
      ++other_count_;
    }
    return true;
  }
  bool any() const { return frame_count_ || other_count_; }
  // "in.avi: damaged input: frames 3, 40 written as dropped frames; 1 chunk
  // of other streams skipped (PCM audio as silence)".
  std::string Summary() const {
    std::string text = in_ + ": damaged input:";
    if (frame_count_) {
      const bool one = frame_count_ == 1;
      text += std::string(one ? " frame " : " frames ") + frames_ +
              (frame_count_ > 10 ? ", ..." : "") + " written as " +
              (policy_ == RunOptions::OnDamage::kRepeat ? "the picture before"
               : one                                    ? "a dropped frame"
                                                        : "dropped frames");
    }
    if (frame_count_ && other_count_) text += ";";
    if (other_count_) {
      text += ' ';
      text += std::to_string(other_count_);
      text += other_count_ > 1 ? " chunks" : " chunk";
      text += " of other streams skipped (PCM audio as silence)";
    }
    return text;
  }

 private:
  const std::string& in_;
  RunOptions::OnDamage policy_;
  std::string frames_;
  uint64_t frame_count_ = 0, other_count_ = 0;
};

// Silence in place of a damaged PCM chunk, the length the index gives it
// (when that is no more than the stream's largest intact chunk; a longer
// one is left out). Other streams' damaged chunks are left out.
bool WriteSilence(const RunPlan& plan, size_t k, const avi::Reader& reader, OtherStreams* others,
                  uint64_t frames, std::string* error);

// The end of a run that wrote into `file` (through `writer`, or y4m when it
// is null): on success, or when a stopped or failed run keeps what it wrote,
// the file is completed and put in place; otherwise only the temporary file
// goes.
bool FinishOutput(const std::string& out, bool ok, bool keep, avi::Writer* writer, OutputFile* file,
                  Stats* stats, std::string* error);

}  // namespace orvx
