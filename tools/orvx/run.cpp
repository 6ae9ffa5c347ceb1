/*
 * Turns an input's chunk index into a list of pieces to write, writes those pieces and settles
 * what becomes of the output. PlanRun fills the plan's parallel arrays, and WritePlannedPart and
 * WriteSilence later take the index k into them to find a chunk and the bytes to keep. Times are
 * compared as exact integer fractions, so long files do not drift. Salvaged records its finding in
 * the Stats that KeepPartial reads, and FinishOutput commits or abandons the file by the success
 * and keep flags it is given.
 */
#include "tools/orvx/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "format/stream_format.h"
#include "tools/orvx/fixity.h"

using namespace format;

namespace orvx {

using avi::Le32At;
using avi::PutLe32At;

std::string FrameError(const std::string& path, uint64_t index, const std::string& what) {
  return path + ": frame " + std::to_string(index) + ": " + what;
}

bool CheckStoredSize(const Layout& layout, size_t size, std::string* what) {
  if (size >= layout.stored_bytes()) return true;
  *what = "damaged (" + std::to_string(size) + " bytes, a frame has " +
          std::to_string(layout.stored_bytes()) + ")";
  return false;
}

bool CuttableAudio(const avi::StreamInfo& s) {
  // A nonzero sample size is part of the test because PlanRun divides chunk sizes by it for
  // cuttable streams.
  if (s.type != avi::kAuds || s.sample_size == 0 || s.format.size() < 16) return false;
  const unsigned tag = s.format[0] | s.format[1] << 8;
  // In an extensible record the real format tag is the first two bytes of the SubFormat GUID at
  // offset 24; 1 is PCM and 3 is float, as for plain tags.
  if (tag == 0xFFFE && s.format.size() >= 26) {
    const unsigned sub = s.format[24] | s.format[25] << 8;
    return sub == 1 || sub == 3;
  }
  return tag == 1 || tag == 3;
}

RunPlan PlanRun(const avi::Reader& reader, uint64_t start, uint64_t frames, bool ranged,
                bool others, std::vector<avi::StreamInfo>* streams, const std::string& in) {
  using Wide = unsigned __int128;
  const size_t count = reader.streams().size();
  const int video = reader.video_stream();
  const avi::StreamInfo& v = reader.stream();
  // The kept time, in seconds: [begin, end) = [begin_num, end_num) / den.
  const uint64_t first = uint64_t(Le32At(v.header, avi::kStrhStart)) + start;
  // At 25 fps (rate 25, scale 1), start 50 with 100 frames gives 50/25 to 150/25, the seconds 2 to
  // 6. The 128-bit type is needed because a 64-bit frame number is multiplied by two 32-bit values
  // before the division.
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
    // 32 bytes is the least header that still holds dwStart, read below as the stream's first
    // position.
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
    // Counting from dwStart puts a stream that begins late on the same time line as the video.
    c.at = Le32At(s.header, avi::kStrhStart);
    c.cuttable = CuttableAudio(s);
    plan.cuttable[i] = c.cuttable;
  }

  plan.counts.assign(count, 0);
  plan.largest.assign(count, 0);
  // Damaged entries are left out because their size may be wrong; WriteSilence uses this maximum
  // as the limit for what it fills in.
  for (const avi::ChunkEntry& e : reader.chunks()) {
    if (e.stream < count && !e.damaged) {
      plan.largest[e.stream] = std::max(plan.largest[e.stream], e.size);
    }
  }
  uint64_t index = 0;
  for (const avi::ChunkEntry& e : reader.chunks()) {
    if (e.stream >= count) continue;
    uint32_t skip = 0, keep = e.size;
    int64_t number = -1;
    uint64_t from = 0, to = 0;
    if (e.stream == video) {
      // Every video chunk is counted, taken or not, so the number stays the frame's number in the
      // input. Subtracting start, once i is known to reach it, avoids the overflow that start +
      // frames could have.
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
        // The position moves on for dropped and damaged chunks too, or the later chunks of the
        // stream would be placed too early.
        c.at += units;
      }
      if (ranged) {
        if (!c.timed) continue;
        const uint64_t z = reader.streams()[e.stream].sample_size;
        const uint64_t at = from;
        // With 4-byte samples and a cut at unit 96000, a chunk of 16384 bytes at unit 95000 covers
        // units up to 99096. It skips 1000 units (4000 bytes) and keeps 3096 (12384 bytes).
        if (c.cuttable && e.size % z == 0) {
          from = std::max(from, c.from);
          to = std::min(to, c.to);
          if (from >= to) continue;
          skip = uint32_t((from - at) * z);
          // A chunk that cannot be cut is kept or dropped whole, by where it begins.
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
    // Walks back from frame start - 1 and stops at the first intact picture, since that makes
    // e->size nonzero. With start 7 and frames 5 and 6 empty, frame 4 is used. Only the plan's
    // copy of the entry changes, and it stays empty when no earlier picture exists.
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
  if (ranged && video_header.size() >= avi::kStrhStart + 4) {
    PutLe32At(&video_header, avi::kStrhStart, 0);
  }
  for (size_t i = 0; ranged && others && i < count; ++i) {
    const Cut& c = cuts[i];
    std::vector<uint8_t>& h = (*streams)[i].header;
    if (int(i) == video || h.empty()) continue;
    if (h.size() < avi::kStrhLength + 4) h.resize(avi::kStrhLength + 4, 0);
    // The new start is the gap between the cut and the first kept unit: with the cut at 96000 and
    // a first uncut chunk at 96500 it is 500. A stream that kept nothing gets start and length 0.
    PutLe32At(&h, avi::kStrhStart, c.any ? uint32_t(std::min<uint64_t>(c.first - c.from, UINT32_MAX)) : 0);
    PutLe32At(&h, avi::kStrhLength, uint32_t(std::min<uint64_t>(c.units, UINT32_MAX)));
  }
  return plan;
}

bool KeepPartial(const RunOptions& options, const avi::Reader* reader, Stats* stats,
                 const OutputFile& file) {
  // An explicit choice wins either way, even over a salvage.
  if (options.keep_partial_given) return options.keep_partial;
  if (options.keep_partial) return true;
  const bool salvage = stats->salvaged || (reader && reader->cut_short());
  if (salvage && file.replaces()) {
    stats->not_replaced = true;
    return false;
  }
  return salvage;
}

bool StartInRange(const std::string& in, const RunOptions& options, uint64_t frames,
                  std::string* error) {
  // Start 0 passes even for an input without frames. With 100 frames, 99 is the last start
  // accepted.
  if (options.start == 0 || options.start < frames) return true;
  *error = in + ": --start " + std::to_string(options.start) + " is past the end (" +
           std::to_string(frames) + " frames, numbered from 0)";
  return false;
}

std::string ChunkError(const std::string& path, const avi::ChunkEntry& c, int64_t frame,
                       const std::string& what) {
  return frame >= 0 ? FrameError(path, uint64_t(frame), what)
                    : path + ": stream " + std::to_string(c.stream) + ": " + what;
}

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

bool Salvaged(const avi::Reader& reader, const std::string& in, Stats* stats, std::string* error) {
  // True means the run must end as a failure, with *error already set, although nothing went wrong
  // while reading.
  if (!reader.cut_short()) return false;
  *error = in + ": the file was cut short" +
           (reader.cut_frames() ? std::string(" inside its last frame, which is left out") : "");
  stats->salvaged = true;
  return true;
}

CodingKind RecordKind(const std::vector<uint8_t>& format) {
  // 64-bit words give the alignment the header struct needs; the size is rounded up, so 43 bytes
  // take 6 words.
  std::vector<uint64_t> record((format.size() + 7) / 8);
  std::memcpy(record.data(), format.data(), format.size());
  return CodingKindOf(reinterpret_cast<const BITMAPINFOHEADER*>(record.data()));
}

uint64_t InputPictureHash(PixelKind kind, const uint8_t* frame, size_t bytes) {
  if (kind != PixelKind::kUYVY) return Fnv1a64(frame, bytes);
  uint64_t h = kFnvBasis;
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    // UYVY stores U Y V Y and YUY2 stores Y U Y V, so each pair of bytes is swapped. Passing h on
    // chains the groups into one hash over the whole frame.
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
  // BI_RGB is 0 and so names no codec; the DIB code stands in as the handler.
  s.handler = h.biCompression == BI_RGB ? kFourCCDib : h.biCompression;
  s.format.resize(sizeof(h));
  std::memcpy(s.format.data(), &h, sizeof(h));
  return s;
}

bool WritePart(const RunPlan::Part& part, const avi::ChunkEntry& c,
               const std::vector<uint8_t>& chunk, const std::string& out, avi::Writer* writer,
               std::string* error) {
  // The chunk as read may be shorter than the plan expects. Limiting skip first keeps the
  // subtraction on the next line from wrapping below zero.
  const size_t skip = std::min<size_t>(part.skip, chunk.size());
  const size_t keep = std::min<size_t>(part.keep, chunk.size() - skip);
  std::string what;
  if (writer->WriteChunk(c.stream, c.kind, chunk.data() + skip, keep, c.keyframe, &what)) {
    return true;
  }
  *error = out + ": " + what;
  return false;
}

bool WritePlannedPart(const RunPlan& plan, size_t k, const avi::ChunkEntry& c,
                      const std::vector<uint8_t>& chunk, const std::string& out,
                      avi::Writer* writer, std::string* error) {
  return WritePart({plan.skip[k], plan.keep[k]}, c, chunk, out, writer, error);
}

bool WriteSilence(const RunPlan& plan, size_t k, const avi::Reader& reader, OtherStreams* others,
                  uint64_t frames, std::string* error) {
  const avi::ChunkEntry& c = plan.order[k];
  // True here means left out, not failed, so the run goes on.
  if (!plan.cuttable[c.stream]) return true;
  if (c.size > plan.largest[c.stream]) return true;
  const avi::StreamInfo& s = reader.streams()[c.stream];
  // Byte 14 holds the bits per sample. 8-bit PCM is unsigned with its midpoint at 0x80, while
  // wider PCM and float are silent at 0.
  const bool unsigned8 = s.format.size() >= 16 && s.format[14] == 8;
  const std::vector<uint8_t> silence(c.size, unsigned8 ? 0x80 : 0);
  // The silence has the whole chunk's length because Add applies the plan's skip and keep to it,
  // as to real data.
  return others->Add(k, silence, frames, error);
}

bool FinishOutput(const std::string& out, bool ok, bool keep, avi::Writer* writer, OutputFile* file,
                  Stats* stats, std::string* error) {
  if (!ok && !keep) {
    file->Abandon();
    return false;
  }
  std::string what;
  // The writer must finish before the size is taken and the file committed, so that both include
  // what it adds at the end.
  if (writer && !writer->Finish(&what)) {
    // When the run had already failed, *error keeps that first cause.
    if (ok) *error = out + ": " + what;
    file->Abandon();
    return false;
  }
  stats->output_bytes = file->size();
  if (!file->Commit(&what)) {
    if (ok) *error = out + ": " + what;
    return false;
  }
  // A kept partial file is in place now, but the result is still false.
  stats->kept = !ok;
  return ok;
}

}  // namespace orvx
