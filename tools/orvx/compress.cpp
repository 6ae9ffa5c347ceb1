// orvx compress: AVI, y4m or raw frames in, an ORVX AVI file out.

#include "tools/orvx/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>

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
    // The picture's hash (a serial loop over every byte) is taken on a
    // thread of its own while the codec codes the frame (here, when no
    // thread can be started).
    std::future<uint64_t> picture;
    if (!lossy) {
      try {
        picture = std::async(std::launch::async, InputPictureHash, coded.kind, frame,
                             coded.packed_bytes());
      } catch (const std::system_error&) {
      }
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
      hashes.picture = picture.valid() ? picture.get()
                                       : InputPictureHash(coded.kind, frame, coded.packed_bytes());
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

}  // namespace orvx
