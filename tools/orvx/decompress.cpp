// orvx decompress: an ORVX (or YUY2/UYVY) stream to uncompressed AVI or y4m.

#include "tools/orvx/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/chunk_prefetch.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/fixity.h"
#include "tools/orvx/input_files.h"
#include "tools/orvx/output_file.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/progress.h"
#include "tools/orvx/run.h"

using namespace format;

namespace orvx {

// Runs the full form below with fixed options: force and quiet on, kStop for damage. The frame
// range keeps the defaults of RunOptions.
bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    Stats* stats, std::string* error) {
  RunOptions options;
  options.force = true;
  options.quiet = true;
  options.on_damage = RunOptions::OnDamage::kStop;
  return DecompressFile(in, out, format, options, stats, error);
}

// Checks the input and the wanted format first, plans the chunks, then makes one pass that decodes
// video chunks and hands the other streams' chunks to OtherStreams. A false result does not by
// itself mean the output is worthless: after a run that got past damage, stats->salvaged is set
// and *error holds the summary.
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
  // BI_RGB is zero and has no four-character text, so the refusal spells it out as "RGB".
  if (c != kFourCCOrvx && c != kFourCCYUY2 && c != kFourCCUYVY) {
    *error =
        in + ": not an ORVX stream (" + (c == BI_RGB ? std::string("RGB") : FourCCText(c)) + ")";
    return false;
  }
  // Comes before the buffers below are sized from the header's width and height.
  if (!DimensionsFitTheFile(reader, h, c == kFourCCOrvx ? 0.25 : 2.0, &what)) {
    *error = in + ": " + what;
    return false;
  }
  // The record's own class, read from an aligned copy.
  std::vector<uint64_t> record((stream.format.size() + 7) / 8);
  // The word count is rounded up so that the whole record fits: 45 bytes take 6 words, or 48
  // bytes, and the 3 bytes left over stay zero.
  std::memcpy(record.data(), stream.format.data(), stream.format.size());
  // Points into record, which must stay alive and keep its size until InterlaceOf reads it for the
  // y4m header.
  const auto* stream_record = reinterpret_cast<const BITMAPINFOHEADER*>(record.data());
  const CodingKind kind = CodingKindOf(stream_record);
  const bool y4m = format == OutputFormat::kY4m;
  // A negative height marks top-down rows, so -480 counts as 480 rows.
  const int rows = int(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  const std::string coding = kind != CodingKind::kNone ? CodingKindName(kind)
                             : c == kFourCCOrvx        ? "not decodable"
                                                       : FourCCText(c);
  // The --format values this stream decodes to, as the codec answers, for
  // the messages of a format it does not.
  auto decodes_to = [&]() {
    // Begins a decompressor for three formats in turn, so it is called from the error paths alone.
    // A stream that takes the first two gives "--format yuy2 or rgb24".
    std::string list;
    const std::pair<const char*, BITMAPINFOHEADER> tries[] = {
        {"yuy2", PackedHeader(h.biWidth, rows, 16, kFourCCYUY2)},
        {"rgb24", PackedHeader(h.biWidth, rows, 24, BI_RGB)},
        {"rgb32", PackedHeader(h.biWidth, rows, 32, BI_RGB)}};
    for (const auto& [name, header] : tries) {
      // A new probe per format keeps one attempt from affecting the next.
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
  // Stays zeroed for kProposed, where Begin gets a null pointer in its place and the codec's own
  // choice is read back from output().
  BITMAPINFOHEADER want{};
  switch (format) {
    case OutputFormat::kProposed: break;
    // The y4m writer is fed YUY2 pictures, so both formats ask the codec for the same thing.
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
      // Indexed by the value of OutputFormat, so the order here must follow that enum. The empty
      // first entry belongs to kProposed, which the condition above keeps out.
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

  // A file cut short is handled like a chosen range, so that the other streams end with the last
  // whole frame.
  const bool ranged = options.start > 0 || options.frames >= 0 || reader.cut_short();
  std::vector<avi::StreamInfo> streams = {UncompressedStream(stream, layout)};
  int video_number = 0;
  if (reader.streams().size() > 1) {
    if (y4m) {
      std::fprintf(stderr, "orvx: %s: to y4m only the video stream is written\n", in.c_str());
    } else {
      // The video keeps its number among the input's streams; just its entry is replaced by the
      // uncompressed one.
      video_number = reader.video_stream();
      streams = reader.streams();
      streams[size_t(video_number)] = UncompressedStream(stream, layout);
    }
  }
  const uint64_t available = reader.frames().size();
  if (!StartInRange(in, options, available, error)) return false;
  // Tested before subtracting because the counts are unsigned. With 100 frames, a start of 90 and
  // a limit of 20, wanted is 10; with a limit of 5 it is 5. A negative limit means none.
  uint64_t wanted = available > options.start ? available - options.start : 0;
  if (options.frames >= 0 && uint64_t(options.frames) < wanted) wanted = uint64_t(options.frames);
  const RunPlan plan =
      PlanRun(reader, options.start, wanted, ranged, streams.size() > 1, &streams, in);

  OutputFile file;
  // Opened after the checks on input, format and range, so a run refused by them does not touch
  // the output path.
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
    // The plan counts chunks per stream; the video's entry is then set to wanted in either case.
    if (streams.size() > 1) wo.expected_chunks = plan.counts;
    wo.expected_chunks[size_t(video_number)] = uint32_t(wanted);
    wo.header_chunks = reader.header_chunks();
    wo.file_lists = reader.file_lists();
    // The writer asks for hashes by frame position, so fixity needs one Add per video chunk
    // written, empty ones included, and must outlive the writer's last call in FinishOutput.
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
    // Empty hashes hold the dropped frame's place, so those of later frames stay in step.
    fixity.Add(FrameHashes{});
    return writer.WriteChunk(video_number, 0, nullptr, 0, false, &what);
  };
  FrameHashes last_hashes;  // of last_stored
  ChunkPrefetch prefetch(&reader, plan.order);
  // k counts the chunks taken from prefetch, which follows plan.order, so numbers[k] belongs to
  // the chunk just returned. A negative number marks a chunk of another stream.
  for (size_t k = 0; ok && !StopSignal(); ++k) {
    const avi::ChunkEntry* e = nullptr;
    const std::vector<uint8_t>* data = nullptr;
    const bool got = prefetch.Next(&e, &data, &what);
    // False with no message is the end of the plan; false with a message is a chunk that could not
    // be read. Leaving here also keeps k inside numbers.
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
      // These chunks are not frames, so written stays as it is.
      continue;
    }
    const uint8_t* pixels = nullptr;
    double seconds = 0;
    // An empty chunk is a dropped frame, not damage, and does not go to the codec.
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
      // Flush was given error for its message, so the loop is left before the check below can
      // replace it with what.
      ok = false;
      break;
    }
    if (!readable) {
      // last_stored is filled for AVI output alone. In y4m a damaged frame goes through dropped(),
      // which writes the previous picture anyway.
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
        // A 24-bit row of 5 pixels has 15 bytes and is stored as 16; such rows need the copy with
        // padding.
        if (!as_stored) StoreFrame(layout, pixels, stored.data());
        const uint8_t* frame = as_stored ? pixels : stored.data();
        FrameHashes hashes;
        hashes.picture = Fnv1a64(pixels, layout.packed_bytes());
        // The picture hash leaves out row padding and the stored hash covers the chunk as written.
        // Without padding both cover the same bytes, so one pass serves.
        hashes.stored = as_stored ? hashes.picture : Fnv1a64(frame, stored.size());
        fixity.Add(hashes);
        ok = writer.WriteChunk(video_number, 0, frame, stored.size(), true, &what);
        if (repeat) {
          last_stored.assign(frame, frame + stored.size());
          last_hashes = hashes;
        }
      }
      // Counts decoded pictures; dropped and repeated frames show up in written, and so in
      // loop_frames.
      stats->frames++;
      stats->raw_bytes += layout.packed_bytes();
      stats->coded_bytes += data->size();
      stats->seconds += seconds;
    }
    if (!ok) {
      *error = out + ": " + what;
      break;
    }
    // Moves on for dropped and repeated frames too, since the other streams are placed by output
    // position.
    ++written;
    progress.Update(written, file.size());
  }
  if (ok && damage.any()) {
    *error = damage.Summary();
    stats->salvaged = true;
    // The output is complete as far as it could be read, yet the run reports failure so that the
    // damage is noticed. If the other streams cannot be finished, salvaged is taken back.
    ok = false;
    if (!others.Finish(!StopSignal(), written, error)) stats->salvaged = false;
  } else if (!others.Finish(ok && !StopSignal(), written, ok ? error : &what)) {
    // After an earlier failure Finish wrote its message to what, so *error still names the first
    // cause.
    ok = false;
  }
  progress.Done();
  stats->loop_seconds = progress.elapsed();
  stats->loop_frames = written;
  decompressor.End();
  stats->stop_signal = StopSignal();
  // A stop counts as the error just when nothing failed before it.
  if (stats->stop_signal && ok) {
    *error = "interrupted";
    ok = false;
  }
  if (ok) ok = !Salvaged(reader, in, stats, error);
  // For y4m the AVI writer was not opened, so FinishOutput gets none.
  const bool done = FinishOutput(out, ok, KeepPartial(options, &reader, stats, file),
                                 y4m ? nullptr : &writer, &file, stats, error);
  // Taken after FinishOutput, so it includes opening and finishing the files, which loop_seconds
  // leaves out.
  stats->wall_seconds = Since(started);
  return done;
}

}  // namespace orvx
