#include "tools/orvx/commands.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "config/settings.h"
#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/chunk_prefetch.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/fixity.h"
#include "tools/orvx/output_file.h"
#include "tools/orvx/private_settings.h"

using namespace format;

namespace orvx {
namespace {

using Clock = std::chrono::steady_clock;

std::string FrameError(const std::string& path, uint64_t index, const std::string& what) {
  return path + ": frame " + std::to_string(index) + ": " + what;
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The chunk of an uncompressed frame must hold the whole frame; a longer one
// (some writers pad) is read for its first stored_bytes().
bool CheckStoredSize(const Layout& layout, size_t size, std::string* what) {
  // A longer chunk passes; only a shorter one is an error, because the later copy reads
  // stored_bytes() from it.
  if (size >= layout.stored_bytes()) return true;
  *what = "damaged (" + std::to_string(size) + " bytes, a frame has " +
          std::to_string(layout.stored_bytes()) + ")";
  return false;
}

// Frames of up to this many pixels are always taken; larger ones only when
// the file holds a frame chunk big enough for them (4096x4096 RGB32 is 64 MB).
constexpr uint64_t kPixelsAlwaysTaken = 4096u * 4096u;

// A record too short to hold the field reads as 0, so a stream header without a start time counts
// as starting at 0.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b.size() < at + 4 ? 0
                           : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                 uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Writes without a length check: the caller makes sure that b holds at least at + 4 bytes.
void PutLe32At(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// Audio whose chunks may be cut between any two sample frames: PCM and
// float samples, plain or in an extensible format record.
bool CuttableAudio(const avi::StreamInfo& s) {
  if (s.type != avi::kAuds || s.sample_size == 0 || s.format.size() < 16) return false;
  // The format tag is the first little-endian word: 1 is PCM, 3 is float. The extensible tag
  // 0xFFFE keeps the real one in the first two bytes of its subformat, at offset 24.
  const unsigned tag = s.format[0] | s.format[1] << 8;
  if (tag == 0xFFFE && s.format.size() >= 26) {
    const unsigned sub = s.format[24] | s.format[25] << 8;
    return sub == 1 || sub == 3;
  }
  return tag == 1 || tag == 3;
}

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
                bool others, std::vector<avi::StreamInfo>* streams, const std::string& in) {
  using Wide = unsigned __int128;
  const size_t count = reader.streams().size();
  const int video = reader.video_stream();
  const avi::StreamInfo& v = reader.stream();
  // The kept time, in seconds: [begin, end) = [begin_num, end_num) / den.
  const uint64_t first = uint64_t(Le32At(v.header, 28)) + start;
  const Wide begin_num = Wide(first) * v.scale, end_num = Wide(first + frames) * v.scale;
  const Wide den = v.rate;
  // Per stream: the kept units (samples, or chunks when the stream has no
  // sample size) [from, to), where the next chunk begins, and what was kept.
  struct Cut {
    bool timed = false, cuttable = false;
    uint64_t from = 0, to = 0, at = 0, first = 0, units = 0;
    bool any = false;
  };
  std::vector<Cut> cuts(count);
  RunPlan plan;
  plan.video_first = first;
  plan.video_rate = v.rate;
  plan.video_scale = v.scale;
  plan.timed.assign(count, false);
  plan.cuttable.assign(count, false);
  plan.rates.assign(count, 1);
  plan.scales.assign(count, 1);
  plan.sample_sizes.assign(count, 0);
  for (size_t i = 0; others && i < count; ++i) {
    const avi::StreamInfo& s = reader.streams()[i];
    if (int(i) == video) continue;
    Cut& c = cuts[i];
    c.timed = s.header.size() >= 32 && s.rate != 0 && s.scale != 0;
    if (!c.timed) {
      if (ranged) {
        std::fprintf(stderr, "orvx: %s: stream %zu has no timing to cut it by; it is left empty\n",
                     in.c_str(), i);
      }
      continue;
    }
    plan.timed[i] = true;
    plan.rates[i] = s.rate;
    plan.scales[i] = s.scale;
    plan.sample_sizes[i] = s.sample_size;
    // The first unit that plays at or after a time: ceil(time * rate / scale).
    auto unit_at = [&](Wide num) {
      const Wide n = num * s.rate, d = den * s.scale;
      const Wide u = (n + d - 1) / d;
      return u > Wide(UINT64_MAX) ? UINT64_MAX : uint64_t(u);
    };
    c.from = unit_at(begin_num);
    c.to = unit_at(end_num);
    c.at = Le32At(s.header, 28);
    c.cuttable = CuttableAudio(s);
    plan.cuttable[i] = c.cuttable;
  }

  plan.counts.assign(count, 0);
  uint64_t index = 0;
  for (const avi::ChunkEntry& e : reader.chunks()) {
    if (e.stream >= count) continue;
    uint32_t skip = 0, keep = e.size;
    int64_t number = -1;
    uint64_t from = 0, to = 0;
    if (e.stream == video) {
      const uint64_t i = index++;
      if (i < start || i - start >= frames) continue;
      number = int64_t(i);
    } else {
      if (!others) continue;
      Cut& c = cuts[e.stream];
      if (c.timed) {
        const uint64_t z = reader.streams()[e.stream].sample_size;
        const uint64_t units = z ? e.size / z : 1;
        from = c.at;
        to = c.at + units;
        c.at += units;
      }
      if (ranged) {
        if (!c.timed) continue;
        const uint64_t z = reader.streams()[e.stream].sample_size;
        const uint64_t at = from;
        if (c.cuttable && e.size % z == 0) {
          from = std::max(from, c.from);
          to = std::min(to, c.to);
          if (from >= to) continue;
          skip = uint32_t((from - at) * z);
          keep = uint32_t((to - from) * z);
        } else if (at < c.from || at >= c.to) {
          continue;
        }
        if (!c.any) c.first = from;
        c.any = true;
        c.units += to - from;
      }
    }
    plan.order.push_back(e);
    plan.numbers.push_back(number);
    plan.skip.push_back(skip);
    plan.keep.push_back(keep);
    plan.from.push_back(from);
    plan.to.push_back(to);
    plan.counts[e.stream]++;
  }
  // A cut that begins inside a run of dropped frames begins with the
  // picture they repeat: the last picture before it takes the first frame's
  // place.
  if (start > 0) {
    const auto first_frame =
        std::find_if(plan.numbers.begin(), plan.numbers.end(), [](int64_t n) { return n >= 0; });
    avi::ChunkEntry* e = first_frame == plan.numbers.end()
                             ? nullptr
                             : &plan.order[size_t(first_frame - plan.numbers.begin())];
    for (uint64_t i = start; e && e->size == 0 && !e->damaged && i-- > 0;) {
      const avi::FrameEntry& f = reader.frames()[size_t(i)];
      if (f.size && !f.damaged) {
        e->offset = f.offset;
        e->size = f.size;
        e->keyframe = f.keyframe;
      }
    }
  }
  // The cut begins at its first frame.
  std::vector<uint8_t>& video_header = (*streams)[streams->size() == 1 ? 0 : size_t(video)].header;
  if (ranged && video_header.size() >= 32) PutLe32At(&video_header, 28, 0);
  for (size_t i = 0; ranged && others && i < count; ++i) {
    const Cut& c = cuts[i];
    std::vector<uint8_t>& h = (*streams)[i].header;
    if (int(i) == video || h.empty()) continue;
    if (h.size() < 36) h.resize(36, 0);
    PutLe32At(&h, 28, c.any ? uint32_t(std::min<uint64_t>(c.first - c.from, UINT32_MAX)) : 0);
    PutLe32At(&h, 32, uint32_t(std::min<uint64_t>(c.units, UINT32_MAX)));
  }
  return plan;
}

// Whether a stopped or failed run keeps what it wrote: as asked, or by
// default for an input read to salvage it (a capture cut short, damaged
// chunks skipped).
// A salvage kept by default never replaces a file that exists: that takes
// --keep-partial.
bool KeepPartial(const RunOptions& options, const avi::Reader* reader, Stats* stats,
                 const OutputFile& file) {
  if (options.keep_partial_given) return options.keep_partial;
  if (options.keep_partial) return true;
  const bool salvage = stats->salvaged || (reader && reader->cut_short());
  if (salvage && file.replaces()) {
    stats->not_replaced = true;
    return false;
  }
  return salvage;
}

// A frame range must begin at a frame of the input: a --start at or past the
// end would give a file without frames, which is not what was asked for.
bool StartInRange(const std::string& in, const RunOptions& options, uint64_t frames,
                  std::string* error) {
  // Start 0 is accepted even for an input without frames. Streamed input is checked only after it
  // has ended, when its frame count is known.
  if (options.start == 0 || options.start < frames) return true;
  *error = in + ": --start " + std::to_string(options.start) + " is past the end (" +
           std::to_string(frames) + " frames, numbered from 0)";
  return false;
}

// The message of a chunk that could not be read.
std::string ChunkError(const std::string& path, const avi::ChunkEntry& c, int64_t frame,
                       const std::string& what) {
  // A negative frame is the plan's mark for a chunk of another stream, so the message names the
  // stream instead.
  return frame >= 0 ? FrameError(path, uint64_t(frame), what)
                    : path + ": stream " + std::to_string(c.stream) + ": " + what;
}

// What reading the file found that changes what the run takes from it: an
// index replaced by a walk of the movi list, chunks the end of the file cuts
// short (left out), chunks the index names but the file does not hold there.
void TellReading(const avi::Reader& reader, const std::string& path) {
  for (const std::string& note : reader.notes()) {
    std::fprintf(stderr, "orvx: %s: %s\n", path.c_str(), note.c_str());
  }
  if (reader.cut_chunks()) {
    std::fprintf(stderr,
                 "orvx: %s: the file was cut short inside its last %s; %zu frames are read\n",
                 path.c_str(), reader.cut_frames() ? "frame" : "chunk", reader.frames().size());
  } else if (reader.cut_short()) {
    std::fprintf(stderr, "orvx: %s: the file was cut short; %zu frames are read\n", path.c_str(),
                 reader.frames().size());
  }
}

// The codec's settings that change what decoding gives, named while they
// are in force (they come from the user's settings file, which a run never
// writes, and would otherwise change the output with no notice). True when
// one was named.
bool TellDecodeSettings() {
  const config::Settings s = config::ReadSettings();
  const struct {
    bool on;
    const char* text;
  } in_force[] = {
      {s.decomp_swap_fields,
       "[debug] decomp_swap_fields=1: the two fields of every frame "
       "are swapped"},
      {s.ignore_iflag, "[general] ignore_iflag=1: the stream's field flag is ignored"},
      {s.ignore_topdown, "[debug] ignore_topdown=1: top-down output is written bottom-up"},
  };
  bool named = false;
  for (const auto& setting : in_force) {
    if (setting.on) std::fprintf(stderr, "orvx: note: the codec's settings: %s\n", setting.text);
    named = named || setting.on;
  }
  return named;
}

// A run that read every chunk of an input cut short has still lost what
// the cut took: it ends as a failure whose output is kept (by default).
bool Salvaged(const avi::Reader& reader, const std::string& in, Stats* stats, std::string* error) {
  if (!reader.cut_short()) return false;
  *error = in + ": the file was cut short" +
           (reader.cut_frames() ? std::string(" inside its last frame, which is left out") : "");
  stats->salvaged = true;
  return true;
}

// The coding kind of a stream format record, read from an aligned copy.
CodingKind RecordKind(const std::vector<uint8_t>& format) {
  std::vector<uint64_t> record((format.size() + 7) / 8);
  std::memcpy(record.data(), format.data(), format.size());
  return CodingKindOf(reinterpret_cast<const BITMAPINFOHEADER*>(record.data()));
}

// The hash of the picture a compressed frame decodes to, from the packed
// frame the codec was given: the frame itself, or for UYVY input, which
// decodes to YUY2, its samples in YUY2 order.
uint64_t InputPictureHash(PixelKind kind, const uint8_t* frame, size_t bytes) {
  if (kind != PixelKind::kUYVY) return Fnv1a64(frame, bytes);
  uint64_t h = kFnvBasis;
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    const uint8_t yuy2[4] = {frame[i + 1], frame[i], frame[i + 3], frame[i + 2]};
    h = Fnv1a64(yuy2, 4, h);
  }
  return h;
}

avi::StreamInfo UncompressedStream(const avi::StreamInfo& timing, const Layout& layout) {
  avi::StreamInfo s;
  s.rate = timing.rate;
  s.scale = timing.scale;
  s.header = timing.header;
  s.name = timing.name;
  s.properties = timing.properties;
  BITMAPINFOHEADER h = CodecHeader(layout);
  h.biSizeImage = DWORD(layout.stored_bytes());
  s.handler = h.biCompression == BI_RGB ? kFourCCDib : h.biCompression;
  s.format.resize(sizeof(h));
  std::memcpy(s.format.data(), &h, sizeof(h));
  return s;
}

// A progress line on a terminal: frames, speed, time left, bytes written.
// It fits the terminal's width as it is at each update (the least telling
// parts go first when it is narrow) and is rewritten in place, the rest of
// the line cleared, so a shorter line leaves nothing of a longer one.
class Progress {
 public:
  Progress(bool quiet, uint64_t total) : on_(!quiet && isatty(2)), total_(total) {}
  ~Progress() { Done(); }
  void Update(uint64_t frames, uint64_t bytes, bool last = false, const char* verb = "written") {
    frames_ = frames;
    bytes_ = bytes;
    verb_ = verb;
    if (!on_) return;
    const double t = done_ ? elapsed_ : Since(start_);
    if (t - last_ < 0.25 && !last) return;
    last_ = t;
    const double fps = t > 0 ? double(frames) / t : 0;
    char part[4][64] = {};
    std::snprintf(part[0], sizeof(part[0]), "frame %llu", (unsigned long long)frames);
    if (total_) {
      std::snprintf(part[1], sizeof(part[1]), "/%llu (%d%%)", (unsigned long long)total_,
                    int(100.0 * double(frames) / double(total_)));
    }
    std::snprintf(part[2], sizeof(part[2]), ", %.1f fps", fps);
    if (total_ && fps > 0 && frames < total_) {
      const int left = int(double(total_ - frames) / fps);
      std::snprintf(part[3], sizeof(part[3]), ", ETA %d:%02d", left / 60, left % 60);
    }
    char mb[64];
    std::snprintf(mb, sizeof(mb), ", %.1f MB %s", double(bytes) / 1e6, verb_);
    // The parts in order of what they tell; the line takes as many as fit.
    const std::string order[] = {part[0], part[1], part[2], part[3], mb};
    const size_t width = Columns() - 1;
    std::string line;
    for (const std::string& p : order) {
      if (line.size() + p.size() <= width) line += p;
    }
    if (line.size() > width) line.resize(width);
    std::fputs(("\r" + line + "\x1b[K").c_str(), stderr);
    shown_ = true;
  }
  // Shows the final counts and ends the line.
  void Done() {
    if (!done_) elapsed_ = Since(start_);
    done_ = true;
    if (shown_) {
      Update(frames_, bytes_, true, verb_);
      std::fputs("\n", stderr);
    }
    shown_ = false;
  }
  // The seconds from the start to Done, over which the line gives its rate.
  double elapsed() const { return done_ ? elapsed_ : Since(start_); }

 private:
  static size_t Columns() {
    winsize w{};
    return ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20 ? w.ws_col : 80;
  }

  bool on_;
  uint64_t total_;
  Clock::time_point start_ = Clock::now();
  double last_ = -1, elapsed_ = 0;
  bool shown_ = false, done_ = false;
  uint64_t frames_ = 0, bytes_ = 0;
  const char* verb_ = "written";
};

// Writes `part.keep` bytes from `part.skip` on of another stream's chunk.
bool WritePart(const RunPlan::Part& part, const avi::ChunkEntry& c,
               const std::vector<uint8_t>& chunk, const std::string& out, avi::Writer* writer,
               std::string* error) {
  const size_t skip = std::min<size_t>(part.skip, chunk.size());
  const size_t keep = std::min<size_t>(part.keep, chunk.size() - skip);
  std::string what;
  if (writer->WriteChunk(c.stream, c.kind, chunk.data() + skip, keep, c.keyframe, &what)) {
    return true;
  }
  *error = out + ": " + what;
  return false;
}

// Writes the part of another stream's chunk `k` that the plan keeps.
bool WritePlannedPart(const RunPlan& plan, size_t k, const avi::ChunkEntry& c,
                      const std::vector<uint8_t>& chunk, const std::string& out,
                      avi::Writer* writer, std::string* error) {
  return WritePart({plan.skip[k], plan.keep[k]}, c, chunk, out, writer, error);
}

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
      text += " " + std::to_string(other_count_) + " chunk" + (other_count_ > 1 ? "s" : "") +
              " of other streams " + "skipped (PCM audio as silence)";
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
                  uint64_t frames, std::string* error) {
  const avi::ChunkEntry& c = plan.order[k];
  if (!plan.cuttable[c.stream]) return true;
  uint32_t largest = 0;
  for (const avi::ChunkEntry& e : reader.chunks()) {
    if (e.stream == c.stream && !e.damaged) largest = std::max(largest, e.size);
  }
  if (c.size > largest) return true;
  const avi::StreamInfo& s = reader.streams()[c.stream];
  const bool unsigned8 = s.format.size() >= 16 && s.format[14] == 8;
  const std::vector<uint8_t> silence(c.size, unsigned8 ? 0x80 : 0);
  return others->Add(k, silence, frames, error);
}

// The end of a run that wrote into `file` (through `writer`, or y4m when it
// is null): on success, or when a stopped or failed run keeps what it wrote,
// the file is completed and put in place; otherwise only the temporary file
// goes.
bool FinishOutput(const std::string& out, bool ok, bool keep, avi::Writer* writer, OutputFile* file,
                  Stats* stats, std::string* error) {
  // When ok is false, *error already holds the cause of the failed run; the steps below overwrite
  // it only if the run itself had succeeded.
  if (!ok && !keep) {
    file->Abandon();
    return false;
  }
  std::string what;
  if (writer && !writer->Finish(&what)) {
    if (ok) *error = out + ": " + what;
    file->Abandon();
    return false;
  }
  // The size is taken after Finish, so it includes whatever the writer adds on completion.
  stats->output_bytes = file->size();
  if (!file->Commit(&what)) {
    if (ok) *error = out + ": " + what;
    return false;
  }
  // With ok false this point is reached only if the partial result was to be kept. The return
  // value still reports the failure.
  stats->kept = !ok;
  return ok;
}

}  // namespace

// Keeps a header from claiming a picture far bigger than the file's data before buffers are sized
// from it. min_bytes_per_pixel is the least a frame chunk must hold per pixel for a large size to
// be believed.
bool DimensionsFitTheFile(const avi::Reader& reader, const BITMAPINFOHEADER& h,
                          double min_bytes_per_pixel, std::string* what) {
  const int64_t width = h.biWidth;
  const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (width <= 0 || rows == 0 || width > 32768 || rows > 32768) {
    *what = "bad frame size " + std::to_string(width) + "x" + std::to_string(h.biHeight);
    return false;
  }
  const uint64_t pixels = uint64_t(width) * uint64_t(rows);
  if (pixels <= kPixelsAlwaysTaken) return true;
  uint64_t largest = 0;
  for (const avi::FrameEntry& f : reader.frames()) largest = f.size > largest ? f.size : largest;
  // At 0.25 bytes per pixel, an 8192x8192 picture (67108864 pixels) needs at least one frame chunk
  // of 16777216 bytes.
  if (double(largest) >= double(pixels) * min_bytes_per_pixel) return true;
  *what = "frame size " + std::to_string(width) + "x" + std::to_string(rows) +
          " is more than any frame in the file holds (largest " + std::to_string(largest) +
          " bytes)";
  return false;
}

bool OpenUncompressedAvi(const std::string& path, avi::Reader* reader, Layout* layout,
                         std::string* error, bool tell) {
  std::string what;
  if (!reader->Open(path, &what)) {
    *error = path + ": " + what;
    return false;
  }
  if (tell) TellReading(*reader, path);
  const BITMAPINFOHEADER h = reader->stream().Header();
  if (h.biCompression == kFourCCOrvx) {
    *error = path + ": already compressed with ORVX";
    return false;
  }
  if (!UncompressedLayout(reader->stream().format, layout, &what) ||
      !DimensionsFitTheFile(*reader, h, double(BitsPerPixel(layout->kind)) / 8, &what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

// The first character is in the lowest byte: 0x32595559 gives "YUY2". Bytes outside printable
// ASCII become '?', which keeps messages readable.
std::string FourCCText(uint32_t c) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char ch = char(c >> (8 * i));
    s += (ch >= 32 && ch < 127) ? ch : '?';
  }
  return s;
}

bool InputLayout(const std::string& in, const RawFormat& raw, Layout* layout, std::string* error) {
  if (raw.width) {
    *layout = LayoutOf(raw.kind, raw.width, raw.height);
    return true;
  }
  if (StreamedInput(in, raw)) {
    FrameInput input;
    if (in != "-" && input.Open(in, raw, error)) {
      *layout = input.layout();
      return true;
    }
    *layout = LayoutOf(PixelKind::kYUY2, 2, 1);
    if (in == "-") return true;
    *error = in + ": " + *error;
    return false;
  }
  avi::Reader reader;
  return OpenUncompressedAvi(in, &reader, layout, error);
}

// Standard input that is a file (a redirect) beginning as an AVI file does.
bool AviOnStandardInput() {
  struct stat st {};
  char head[12];
  return fstat(0, &st) == 0 && S_ISREG(st.st_mode) &&
         pread(0, head, sizeof(head), lseek(0, 0, SEEK_CUR)) == ssize_t(sizeof(head)) &&
         std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

bool ReadableTwice(const std::string& in, const RawFormat& raw) {
  if (in == "-") return AviOnStandardInput();
  struct stat st {};
  return !StreamedInput(in, raw) || (stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

bool StreamedInput(const std::string& in, const RawFormat& raw) {
  return raw.width || (in == "-" && !AviOnStandardInput()) || LooksLikeY4m(in);
}

bool CompressFile(const std::string& in, const std::string& out, bool rgba, Stats* stats,
                  std::string* error, const std::vector<uint8_t>& record) {
  RunOptions options;
  options.force = true;
  options.quiet = true;
  options.on_damage = RunOptions::OnDamage::kStop;
  return CompressFile(in, out, rgba, RawFormat{}, options, stats, error, record);
}

bool CompressFile(const std::string& in, const std::string& out, bool rgba, const RawFormat& raw,
                  const RunOptions& options, Stats* stats, std::string* error,
                  const std::vector<uint8_t>& record, FieldChoice fields) {
  *stats = Stats{};
  const auto started = Clock::now();
  std::string what;
  // AVI files are read through their index; y4m and raw frames as a stream.
  const bool streamed = StreamedInput(in, raw);
  avi::Reader reader;
  FrameInput input;
  Layout src;
  avi::StreamInfo timing;
  if (streamed) {
    if (!input.Open(in, raw, &what)) {
      *error = in + ": " + what;
      return false;
    }
    src = input.layout();
    timing.rate = input.rate();
    timing.scale = input.scale();
  } else {
    if (!OpenUncompressedAvi(in, &reader, &src, error, true)) return false;
    timing = reader.stream();
  }
  const bool drop_alpha = src.kind == PixelKind::kRGB32 && !rgba;
  const Layout coded = LayoutOf(drop_alpha ? PixelKind::kRGB24 : src.kind, src.width, src.height);

  uint8_t interlace = 0;
  if (streamed) {
    const char y4m = input.interlace();
    if (fields == FieldChoice::kOn ||
        (fields == FieldChoice::kAuto && (y4m == 't' || y4m == 'b'))) {
      interlace = kInterlaceFields;
    } else if (fields == FieldChoice::kOff || (fields == FieldChoice::kAuto && y4m == 'p')) {
      interlace = kInterlaceProgressive;
    }
  }
  Compressor compressor;
  if (!compressor.Begin(CodecHeader(coded), &what, record, interlace)) {
    *error = in + ": " + what;
    return false;
  }
  // The hashes of the frames written. A lossless stream decodes to the
  // frames given to the codec; RGB coded as YUY2 is decoded to be hashed.
  FixityRecord fixity;
  const bool lossy = RecordKind(compressor.format()) == CodingKind::kYUY2 &&
                     (coded.kind == PixelKind::kRGB24 || coded.kind == PixelKind::kRGB32);
  Decompressor check;
  if (lossy) {
    const BITMAPINFOHEADER yuy2 = PackedHeader(src.width, src.height, 16, kFourCCYUY2);
    if (!check.Begin(compressor.format(), &yuy2, &what)) {
      *error = in + ": decoding the stream for its hashes: " + what;
      return false;
    }
  }
  avi::StreamInfo video;
  video.handler = kFourCCOrvx;
  video.rate = timing.rate;
  video.scale = timing.scale;
  video.header = timing.header;
  video.name = timing.name;
  video.properties = timing.properties;
  video.format = compressor.format();
  // A y4m header's field order and pixel aspect go into the AVI's video
  // properties, where decompress finds them again.
  if (streamed) {
    avi::VideoProperties props;
    props.fields = input.interlace();
    props.aspect_num = input.aspect_num();
    props.aspect_den = input.aspect_den();
    video.properties = avi::PropertiesRecord(props, uint32_t(src.width), uint32_t(src.height));
  }

  // The other streams of an AVI file go along, cut to the frame range when
  // one is given.
  // A capture cut short is cut to its last whole frame, the other streams
  // with it.
  const bool ranged = options.start > 0 || options.frames >= 0 || (!streamed && reader.cut_short());
  std::vector<avi::StreamInfo> streams = {video};
  int video_number = 0;
  if (!streamed && reader.streams().size() > 1) {
    streams = reader.streams();
    video_number = reader.video_stream();
    streams[size_t(video_number)] = video;
  }
  // A stream's frames are counted in advance where its size tells (the
  // headers of a file streamed to a pipe cannot be filled in afterwards).
  const uint64_t available = streamed ? input.expected_frames() : reader.frames().size();
  if (!streamed && !StartInRange(in, options, available, error)) return false;
  uint64_t wanted = available > options.start ? available - options.start : 0;
  if (options.frames >= 0 && uint64_t(options.frames) < wanted) wanted = uint64_t(options.frames);
  RunPlan plan;
  if (!streamed) {
    plan = PlanRun(reader, options.start, wanted, ranged, streams.size() > 1, &streams, in);
  }

  OutputFile file;
  if (!file.Open(out, options.force, {in}, &what)) {
    *error = out + ": " + what;
    return false;
  }
  avi::WriterOptions wo;
  wo.expected_bytes = streamed ? 0 : wanted * coded.packed_bytes();
  wo.expected_chunks.assign(streams.size(), 0);
  if (!streamed && streams.size() > 1) wo.expected_chunks = plan.counts;
  wo.expected_chunks[size_t(video_number)] = uint32_t(wanted);
  if (!streamed) {
    wo.header_chunks = reader.header_chunks();
    wo.file_lists = reader.file_lists();
  }
  wo.hashes = [&](uint64_t first, uint64_t count) {
    return fixity.Chunk(video_number, first, count);
  };
  avi::Writer writer;
  if (!writer.Open(&file, streams, wo, &what)) {
    *error = out + ": " + what;
    return false;
  }

  Progress progress(options.quiet, wanted);
  std::vector<uint8_t> chunk;
  std::vector<uint8_t> packed(src.packed_bytes());
  std::vector<uint8_t> converted(drop_alpha ? coded.packed_bytes() : 0);
  // The other streams' chunks that go before the next frame.
  OtherStreams others(plan, out, &writer);
  // Codes one packed input frame into the writer.
  auto code = [&](uint64_t index, const uint8_t* frame) -> bool {
    if (drop_alpha) {
      DropAlpha(frame, size_t(src.width) * size_t(src.height), converted.data());
      frame = converted.data();
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool keyframe = false;
    double seconds = 0;
    if (!compressor.Compress(frame, long(index), &data, &size, &keyframe, &seconds, &what)) {
      *error = FrameError(in, index, what);
      return false;
    }
    FrameHashes hashes;
    hashes.stored = Fnv1a64(data, size);
    if (lossy) {
      const uint8_t* pixels = nullptr;
      double unused = 0;
      if (!check.Decompress(data, size, &pixels, &unused, &what)) {
        *error = FrameError(in, index, "the codec cannot decode the frame it wrote: " + what);
        return false;
      }
      hashes.picture = Fnv1a64(pixels, check.output().biSizeImage);
    } else {
      hashes.picture = InputPictureHash(coded.kind, frame, coded.packed_bytes());
    }
    if (!others.Flush(writer.frames() + 1, error)) return false;
    fixity.Add(hashes);
    if (!writer.WriteChunk(video_number, 0, data, size, keyframe, &what)) {
      *error = out + ": " + what;
      return false;
    }
    stats->frames++;
    stats->raw_bytes += coded.packed_bytes();
    stats->coded_bytes += size;
    stats->seconds += seconds;
    return true;
  };

  bool ok = true;
  if (streamed) {
    uint64_t index = 0;
    bool ended = false;
    while (ok && (options.frames < 0 || writer.frames() < uint64_t(options.frames))) {
      if (StopSignal()) break;
      if (!input.Next(&packed, &what)) {
        if (!what.empty()) {
          *error = FrameError(in, index, what);
          ok = false;
        }
        ended = true;
        break;
      }
      if (index >= options.start) ok = code(index, packed.data());
      ++index;
      progress.Update(writer.frames(), file.size());
    }
    if (ok && ended && !StartInRange(in, options, index, error)) ok = false;
  } else {
    const std::vector<int64_t>& numbers = plan.numbers;
    DamageLog damage(in, options.on_damage);
    const bool repeat = options.on_damage == RunOptions::OnDamage::kRepeat;
    std::vector<uint8_t> last;  // the last picture coded, for --on-damage=repeat
    auto dropped = [&]() {
      if (!others.Flush(writer.frames() + 1, error)) return false;
      fixity.Add(FrameHashes{});
      if (writer.WriteChunk(video_number, 0, nullptr, 0, false, &what)) return true;
      *error = out + ": " + what;
      return false;
    };
    ChunkPrefetch prefetch(&reader, plan.order);
    for (size_t k = 0; ok && !StopSignal(); ++k) {
      const avi::ChunkEntry* c = nullptr;
      const std::vector<uint8_t>* data = nullptr;
      const bool got = prefetch.Next(&c, &data, &what);
      if (!got && what.empty()) break;
      const int64_t number = numbers[k];
      if (numbers[k] < 0) {
        if (got) {
          ok = others.Add(k, *data, writer.frames(), error);
        } else if (damage.Take(*c, number, what)) {
          ok = WriteSilence(plan, k, reader, &others, writer.frames(), error);
        } else {
          *error = ChunkError(in, *c, number, what);
          ok = false;
        }
        continue;
      }
      const uint64_t i = uint64_t(number);
      if (got && !data->empty() && !CheckStoredSize(src, data->size(), &what)) {
        // A frame chunk too short for a frame is damage like an unreadable one.
      } else if (got) {
        if (data->empty()) {
          ok = dropped();
        } else {
          // Packed rows in the codec's order are coded from the chunk itself.
          const uint8_t* frame = data->data();
          if (src.top_down || src.stored_row != src.row_bytes) {
            PackFrame(src, data->data(), packed.data());
            frame = packed.data();
          }
          ok = code(i, frame);
          if (repeat) last.assign(frame, frame + src.packed_bytes());
        }
        progress.Update(writer.frames(), file.size());
        continue;
      }
      if (!damage.Take(*c, number, what)) {
        *error = ChunkError(in, *c, number, what);
        ok = false;
        break;
      }
      ok = repeat && !last.empty() ? code(i, last.data()) : dropped();
    }
    if (ok && damage.any()) {
      *error = damage.Summary();
      stats->salvaged = true;
      ok = false;
      // What the run read is all there is: the other streams go whole.
      if (!others.Finish(!StopSignal(), writer.frames(), error)) stats->salvaged = false;
    } else if (!others.Finish(ok && !StopSignal(), writer.frames(), ok ? error : &what)) {
      ok = false;
    }
  }
  progress.Done();
  stats->loop_seconds = progress.elapsed();
  stats->loop_frames = writer.frames();
  compressor.End();
  check.End();
  stats->stop_signal = StopSignal();
  if (stats->stop_signal && ok) {
    *error = "interrupted";
    ok = false;
  }
  if (ok && !streamed) ok = !Salvaged(reader, in, stats, error);
  const bool done =
      FinishOutput(out, ok, KeepPartial(options, streamed ? nullptr : &reader, stats, file),
                   &writer, &file, stats, error);
  stats->wall_seconds = Since(started);
  return done;
}

bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    Stats* stats, std::string* error) {
  RunOptions options;
  options.force = true;
  options.quiet = true;
  options.on_damage = RunOptions::OnDamage::kStop;
  return DecompressFile(in, out, format, options, stats, error);
}

bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    const RunOptions& options, Stats* stats, std::string* error) {
  *stats = Stats{};
  const auto started = Clock::now();
  avi::Reader reader;
  std::string what;
  if (!reader.Open(in, &what)) {
    *error = in + ": " + what;
    return false;
  }
  TellReading(reader, in);
  const avi::StreamInfo& stream = reader.stream();
  const BITMAPINFOHEADER h = stream.Header();
  const DWORD c = h.biCompression;
  if (c != kFourCCOrvx && c != kFourCCYUY2 && c != kFourCCUYVY) {
    *error =
        in + ": not an ORVX stream (" + (c == BI_RGB ? std::string("RGB") : FourCCText(c)) + ")";
    return false;
  }
  if (!DimensionsFitTheFile(reader, h, c == kFourCCOrvx ? 0.25 : 2.0, &what)) {
    *error = in + ": " + what;
    return false;
  }
  // The record's own class, read from an aligned copy.
  std::vector<uint64_t> record((stream.format.size() + 7) / 8);
  std::memcpy(record.data(), stream.format.data(), stream.format.size());
  const auto* stream_record = reinterpret_cast<const BITMAPINFOHEADER*>(record.data());
  const CodingKind kind = CodingKindOf(stream_record);
  const bool y4m = format == OutputFormat::kY4m;
  const int rows = int(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  const std::string coding = kind != CodingKind::kNone ? CodingKindName(kind)
                             : c == kFourCCOrvx        ? "not decodable"
                                                       : FourCCText(c);
  // The --format values this stream decodes to, as the codec answers, for
  // the messages of a format it does not.
  auto decodes_to = [&]() {
    std::string list;
    const std::pair<const char*, BITMAPINFOHEADER> tries[] = {
        {"yuy2", PackedHeader(h.biWidth, rows, 16, kFourCCYUY2)},
        {"rgb24", PackedHeader(h.biWidth, rows, 24, BI_RGB)},
        {"rgb32", PackedHeader(h.biWidth, rows, 32, BI_RGB)}};
    for (const auto& [name, header] : tries) {
      Decompressor probe;
      std::string ignored;
      if (probe.Begin(stream.format, &header, &ignored)) {
        list += std::string(list.empty() ? "--format " : " or ") + name;
      }
    }
    return list.empty() ? std::string("no format") : list;
  };
  if (y4m && kind != CodingKind::kYUY2) {
    *error = in + ": only YUY2-coded streams can be written as y4m (this one is " + coding +
             "); it decodes to " + decodes_to() + " (AVI)";
    return false;
  }
  BITMAPINFOHEADER want{};
  switch (format) {
    case OutputFormat::kProposed: break;
    case OutputFormat::kY4m:
    case OutputFormat::kYUY2: want = PackedHeader(h.biWidth, rows, 16, kFourCCYUY2); break;
    case OutputFormat::kRGB24: want = PackedHeader(h.biWidth, rows, 24, BI_RGB); break;
    case OutputFormat::kRGB32: want = PackedHeader(h.biWidth, rows, 32, BI_RGB); break;
  }
  Decompressor decompressor;
  if (!decompressor.Begin(stream.format, format == OutputFormat::kProposed ? nullptr : &want,
                          &what)) {
    *error = in + ": " + what;
    if (format != OutputFormat::kProposed) {
      static const char* const kNames[] = {"", "yuy2", "rgb24", "rgb32", "y4m"};
      *error = in + ": this stream (" + coding + ") does not decode to --format " +
               kNames[int(format)] + "; it decodes to " + decodes_to();
    }
    return false;
  }
  TellDecodeSettings();
  Layout layout;
  if (!UncompressedLayout(decompressor.output(), &layout, &what)) {
    *error = in + ": the codec's output format: " + what;
    return false;
  }
  layout.top_down = false;

  const bool ranged = options.start > 0 || options.frames >= 0 || reader.cut_short();
  std::vector<avi::StreamInfo> streams = {UncompressedStream(stream, layout)};
  int video_number = 0;
  if (reader.streams().size() > 1) {
    if (y4m) {
      std::fprintf(stderr, "orvx: %s: to y4m only the video stream is written\n", in.c_str());
    } else {
      video_number = reader.video_stream();
      streams = reader.streams();
      streams[size_t(video_number)] = UncompressedStream(stream, layout);
    }
  }
  const uint64_t available = reader.frames().size();
  if (!StartInRange(in, options, available, error)) return false;
  uint64_t wanted = available > options.start ? available - options.start : 0;
  if (options.frames >= 0 && uint64_t(options.frames) < wanted) wanted = uint64_t(options.frames);
  const RunPlan plan =
      PlanRun(reader, options.start, wanted, ranged, streams.size() > 1, &streams, in);

  OutputFile file;
  if (!file.Open(out, options.force, {in}, &what)) {
    *error = out + ": " + what;
    return false;
  }
  avi::Writer writer;
  FixityRecord fixity;  // of the frames written, as the file holds them
  Y4mWriter y4m_writer;
  if (y4m) {
    // The field order and pixel aspect of the video properties (as a y4m
    // input gave them); without them, two fields coded are taken as top
    // field first.
    const avi::VideoProperties props =
        avi::ReadProperties(stream.properties, uint32_t(layout.width), uint32_t(layout.height));
    char interlace = InterlaceOf(stream_record) == Interlace::kFields ? 't' : 'p';
    if (props.fields) interlace = props.fields;
    if (!y4m_writer.Open(&file, layout.width, layout.height, stream.rate, stream.scale, interlace,
                         &what, props.aspect_num, props.aspect_den)) {
      *error = out + ": " + what;
      return false;
    }
  } else {
    avi::WriterOptions wo;
    wo.expected_bytes = wanted * layout.stored_bytes();
    wo.expected_chunks.assign(streams.size(), 0);
    if (streams.size() > 1) wo.expected_chunks = plan.counts;
    wo.expected_chunks[size_t(video_number)] = uint32_t(wanted);
    wo.header_chunks = reader.header_chunks();
    wo.file_lists = reader.file_lists();
    wo.hashes = [&](uint64_t first, uint64_t count) {
      return fixity.Chunk(video_number, first, count);
    };
    if (!writer.Open(&file, streams, wo, &what)) {
      *error = out + ": " + what;
      return false;
    }
  }

  Progress progress(options.quiet, wanted);
  std::vector<uint8_t> chunk;
  std::vector<uint8_t> stored(layout.stored_bytes());
  std::vector<uint8_t> last(y4m ? layout.packed_bytes() : 0);  // repeated for a dropped frame
  const bool repeat = options.on_damage == RunOptions::OnDamage::kRepeat;
  std::vector<uint8_t> last_stored;  // the last picture written, for --on-damage=repeat
  uint64_t written = 0;
  bool ok = true;
  const std::vector<int64_t>& numbers = plan.numbers;
  OtherStreams others(plan, out, &writer);
  DamageLog damage(in, options.on_damage);
  // A dropped frame: an empty chunk in AVI, the previous picture in y4m,
  // which has no way to skip one.
  auto dropped = [&]() {
    if (y4m) return y4m_writer.WriteFrame(last.data(), &what);
    fixity.Add(FrameHashes{});
    return writer.WriteChunk(video_number, 0, nullptr, 0, false, &what);
  };
  FrameHashes last_hashes;  // of last_stored
  ChunkPrefetch prefetch(&reader, plan.order);
  for (size_t k = 0; ok && !StopSignal(); ++k) {
    const avi::ChunkEntry* e = nullptr;
    const std::vector<uint8_t>* data = nullptr;
    const bool got = prefetch.Next(&e, &data, &what);
    if (!got && what.empty()) break;
    const int64_t number = numbers[k];
    if (number < 0) {
      if (got) {
        ok = others.Add(k, *data, written, error);
      } else if (damage.Take(*e, number, what)) {
        ok = WriteSilence(plan, k, reader, &others, written, error);
      } else {
        *error = ChunkError(in, *e, number, what);
        ok = false;
      }
      continue;
    }
    const uint8_t* pixels = nullptr;
    double seconds = 0;
    const bool readable =
        got && (data->empty() ||
                decompressor.Decompress(data->data(), data->size(), &pixels, &seconds, &what));
    if (!readable && !damage.Take(*e, number, what)) {
      *error = ChunkError(in, *e, number, what);
      ok = false;
      break;
    }
    // What plays up to the end of this frame goes before it.
    if (!others.Flush(written + 1, error)) {
      ok = false;
      break;
    }
    if (!readable) {
      if (repeat && !last_stored.empty()) {
        fixity.Add(last_hashes);
        ok =
            writer.WriteChunk(video_number, 0, last_stored.data(), last_stored.size(), true, &what);
      } else {
        ok = dropped();
      }
    } else if (data->empty()) {
      ok = dropped();
    } else {
      if (y4m) {
        std::memcpy(last.data(), pixels, last.size());
        ok = y4m_writer.WriteFrame(pixels, &what);
      } else {
        // Rows without padding are written from the codec's output itself.
        const bool as_stored = layout.stored_row == layout.row_bytes;
        if (!as_stored) StoreFrame(layout, pixels, stored.data());
        const uint8_t* frame = as_stored ? pixels : stored.data();
        FrameHashes hashes;
        hashes.picture = Fnv1a64(pixels, layout.packed_bytes());
        hashes.stored = as_stored ? hashes.picture : Fnv1a64(frame, stored.size());
        fixity.Add(hashes);
        ok = writer.WriteChunk(video_number, 0, frame, stored.size(), true, &what);
        if (repeat) {
          last_stored.assign(frame, frame + stored.size());
          last_hashes = hashes;
        }
      }
      stats->frames++;
      stats->raw_bytes += layout.packed_bytes();
      stats->coded_bytes += data->size();
      stats->seconds += seconds;
    }
    if (!ok) {
      *error = out + ": " + what;
      break;
    }
    ++written;
    progress.Update(written, file.size());
  }
  if (ok && damage.any()) {
    *error = damage.Summary();
    stats->salvaged = true;
    ok = false;
    if (!others.Finish(!StopSignal(), written, error)) stats->salvaged = false;
  } else if (!others.Finish(ok && !StopSignal(), written, ok ? error : &what)) {
    ok = false;
  }
  progress.Done();
  stats->loop_seconds = progress.elapsed();
  stats->loop_frames = written;
  decompressor.End();
  stats->stop_signal = StopSignal();
  if (stats->stop_signal && ok) {
    *error = "interrupted";
    ok = false;
  }
  if (ok) ok = !Salvaged(reader, in, stats, error);
  const bool done = FinishOutput(out, ok, KeepPartial(options, &reader, stats, file),
                                 y4m ? nullptr : &writer, &file, stats, error);
  stats->wall_seconds = Since(started);
  return done;
}

bool VerifyFile(const std::string& path, bool hashes, bool quiet, Stats* stats, std::string* error,
                bool named) {
  *stats = Stats{};
  const auto started = Clock::now();
  avi::Reader reader;
  std::string what;
  FixityCheck fixity;
  if (!reader.Open(path, &what) || !fixity.Load(&reader, &what)) {
    *error = path + ": " + what;
    return false;
  }
  TellReading(reader, path);
  const avi::StreamInfo& stream = reader.stream();
  const BITMAPINFOHEADER h = stream.Header();
  // ORVX frames are decoded; the frames of an uncompressed file that
  // carries hashes (one orvx decompressed) are checked against them.
  const bool coded = h.biCompression == kFourCCOrvx;
  Layout layout;
  if (!coded && (!fixity.present() || !UncompressedLayout(h, &layout, &what))) {
    *error = path + ": not an ORVX stream";
    return false;
  }
  if (!DimensionsFitTheFile(reader, h, coded ? 0.25 : double(BitsPerPixel(layout.kind)) / 8,
                            &what)) {
    *error = path + ": " + what;
    return false;
  }
  // Decoded to the stream's own pixel format, with the codec's default
  // settings (the user's may swap fields or overrule the interlace byte),
  // so that a hash is of the lossless picture the file holds.
  if (coded && TellDecodeSettings()) {
    std::fprintf(stderr,
                 "orvx: note: verify decodes without them, as the pictures were written; "
                 "decompress follows them\n");
  }
  PrivateSettings defaults;
  if (coded) defaults.Create(false, &what);
  const CodingKind kind = coded ? RecordKind(stream.format) : CodingKind::kNone;
  const int rows = int(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  const BITMAPINFOHEADER want =
      kind == CodingKind::kYUY2    ? PackedHeader(h.biWidth, rows, 16, kFourCCYUY2)
      : kind == CodingKind::kRGB32 ? PackedHeader(h.biWidth, rows, 32, BI_RGB)
                                   : PackedHeader(h.biWidth, rows, 24, BI_RGB);
  Decompressor decompressor;
  if (coded && !decompressor.Begin(stream.format, &want, &what)) {
    *error = path + ": " + what;
    return false;
  }
  // Every chunk decompress reads, in its order: a chunk decompress could not
  // read (of any stream) is damage here too, and every frame is decoded.
  std::vector<avi::StreamInfo> streams = reader.streams();
  const uint64_t total = reader.frames().size();
  const RunPlan plan = PlanRun(reader, 0, total, false, true, &streams, path);
  const size_t picture_bytes = coded ? size_t(want.biSizeImage) : layout.packed_bytes();
  std::vector<uint8_t> packed(coded ? 0 : picture_bytes);
  Progress progress(quiet, total);
  uint64_t damaged = 0, other_damaged = 0, read = 0, bytes_read = 0;
  auto report = [&](uint64_t i, const std::string& problem) {
    std::fprintf(stderr, "orvx: %s\n", FrameError(path, i, problem).c_str());
    ++damaged;
  };
  ChunkPrefetch prefetch(&reader, plan.order);
  for (size_t k = 0; !StopSignal(); ++k) {
    const avi::ChunkEntry* e = nullptr;
    const std::vector<uint8_t>* data = nullptr;
    const bool got = prefetch.Next(&e, &data, &what);
    if (!got && what.empty()) break;
    const int64_t number = plan.numbers[k];
    if (number < 0) {
      if (!got) {
        std::fprintf(stderr, "orvx: %s\n", ChunkError(path, *e, number, what).c_str());
        ++other_damaged;
      } else {
        bytes_read += data->size();
      }
      continue;
    }
    const uint64_t i = uint64_t(number);
    ++read;
    if (!got) {
      report(i, what);
      continue;
    }
    bytes_read += data->size();
    const uint64_t stored = fixity.has(i) ? Fnv1a64(data->data(), data->size()) : 0;
    if (data->empty()) {
      const std::string differs = fixity.Check(i, stored, nullptr);
      if (!differs.empty()) {
        report(i, "dropped, but " + differs);
      } else {
        stats->dropped++;
      }
      continue;
    }
    const uint8_t* pixels = packed.data();
    double seconds = 0;
    if (coded && !decompressor.Decompress(data->data(), data->size(), &pixels, &seconds, &what)) {
      if (fixity.has(i)) {
        what += stored == fixity.hashes(i).stored ? "; its stored bytes are as written"
                                                  : "; its stored bytes changed";
      }
      report(i, what);
      continue;
    }
    if (!coded) {
      if (!CheckStoredSize(layout, data->size(), &what)) {
        report(i, what);
        continue;
      }
      PackFrame(layout, data->data(), packed.data());
    }
    stats->seconds += seconds;
    stats->frames++;
    stats->coded_bytes += data->size();
    stats->raw_bytes += picture_bytes;
    if (hashes || fixity.has(i)) {
      const uint64_t picture = Fnv1a64(pixels, picture_bytes);
      const std::string differs = fixity.Check(i, stored, &picture);
      if (!differs.empty()) {
        report(i, differs);
      } else if (fixity.has(i)) {
        stats->checked++;
      }
      if (hashes) {
        std::printf("%s%s%llu %016llx\n", named ? path.c_str() : "", named ? " " : "",
                    (unsigned long long)i, (unsigned long long)picture);
      }
    }
    progress.Update(read, bytes_read, false, "read");
  }
  progress.Done();
  stats->stop_signal = StopSignal();
  stats->wall_seconds = Since(started);
  std::vector<std::string> notices;
  const std::vector<std::string> problems = fixity.Problems(total, &notices);
  for (const std::string& n : notices)
    std::fprintf(stderr, "orvx: %s: %s\n", path.c_str(), n.c_str());
  // A file verify says OK for is whole: neither cut short nor with an
  // index that does not match its chunks, though the other commands read
  // such files (with the warning TellReading gave).
  std::vector<std::string> parts;
  if (damaged) {
    parts.push_back(std::to_string(damaged) + " of " + std::to_string(total) + " frames");
  }
  if (other_damaged) {
    parts.push_back(std::to_string(other_damaged) + " chunk" + (other_damaged > 1 ? "s" : "") +
                    " of other streams");
  }
  if (reader.index_replaced()) parts.push_back("the index (idx1)");
  if (reader.cut_short()) parts.push_back("the end of the file (cut short)");
  if (!parts.empty() || !problems.empty()) {
    std::string text;
    for (size_t n = 0; n < parts.size(); ++n) {
      text += (n == 0 ? "" : n + 1 == parts.size() ? " and " : ", ") + parts[n];
    }
    if (!parts.empty()) text += " damaged";
    for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
    *error = path + ": " + text;
    return false;
  }
  if (stats->stop_signal) {
    *error = path + ": interrupted";
    return false;
  }
  return true;
}

bool LoadFrames(const std::string& path, Layout* layout, std::vector<std::vector<uint8_t>>* frames,
                std::string* error) {
  frames->clear();
  avi::Reader reader;
  std::string what;
  if (!reader.Open(path, &what) || !UncompressedLayout(reader.stream().format, layout, &what)) {
    *error = path + ": " + what;
    return false;
  }
  std::vector<uint8_t> chunk;
  for (size_t i = 0; i < reader.frames().size(); ++i) {
    if (!reader.ReadFrame(i, &chunk, &what) || !CheckStoredSize(*layout, chunk.size(), &what)) {
      *error = FrameError(path, i, what);
      return false;
    }
    std::vector<uint8_t> packed(layout->packed_bytes());
    PackFrame(*layout, chunk.data(), packed.data());
    frames->push_back(std::move(packed));
  }
  layout->top_down = false;
  return true;
}

// The counterpart of LoadFrames: each frame must hold layout.packed_bytes() bytes, and StoreFrame
// turns it back into the stored row form. The stream takes its timing from a default StreamInfo,
// not from any source file.
bool SaveFrames(const std::string& path, const Layout& layout,
                const std::vector<std::vector<uint8_t>>& frames, std::string* error) {
  avi::StreamInfo timing;
  avi::Writer writer;
  std::string what;
  if (!writer.Open(path, UncompressedStream(timing, layout), &what)) {
    *error = path + ": " + what;
    return false;
  }
  std::vector<uint8_t> stored(layout.stored_bytes());
  for (const std::vector<uint8_t>& frame : frames) {
    StoreFrame(layout, frame.data(), stored.data());
    if (!writer.WriteFrame(stored.data(), stored.size(), true, &what)) {
      *error = path + ": " + what;
      return false;
    }
  }
  // The file is complete only after Finish, so its failure counts as a failure to save.
  if (!writer.Finish(&what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

}  // namespace orvx
