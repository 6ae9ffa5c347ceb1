// orvx verify: every chunk decompress reads, every frame decoded.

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
  // A frame's picture is hashed on a thread of its own (from a copy) while
  // the codec decodes the next frame; what it shows is told before anything
  // of a later chunk.
  struct Pending {
    bool active = false;
    uint64_t frame = 0;
    uint64_t stored = 0;
    std::vector<uint8_t> pixels;
    std::future<uint64_t> hash;
  } pending;
  auto settle = [&]() {
    if (!pending.active) return;
    pending.active = false;
    const uint64_t picture = pending.hash.valid()
                                 ? pending.hash.get()
                                 : Fnv1a64(pending.pixels.data(), pending.pixels.size());
    const std::string differs = fixity.Check(pending.frame, pending.stored, &picture);
    if (!differs.empty()) {
      report(pending.frame, differs);
    } else if (fixity.has(pending.frame)) {
      stats->checked++;
    }
    if (hashes) {
      std::printf("%s%s%llu %016llx\n", named ? path.c_str() : "", named ? " " : "",
                  (unsigned long long)pending.frame, (unsigned long long)picture);
    }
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
        settle();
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
      settle();
      report(i, what);
      continue;
    }
    bytes_read += data->size();
    // The stored bytes' hash is taken on a thread of its own while the
    // codec decodes the frame (here, when no thread can be started).
    std::future<uint64_t> stored_hash;
    if (fixity.has(i) && coded && !data->empty()) {
      try {
        stored_hash =
            std::async(std::launch::async, Fnv1a64, data->data(), data->size(), kFnvBasis);
      } catch (const std::system_error&) {
      }
    }
    auto stored_bytes_hash = [&]() -> uint64_t {
      if (!fixity.has(i)) return 0;
      return stored_hash.valid() ? stored_hash.get() : Fnv1a64(data->data(), data->size());
    };
    if (data->empty()) {
      settle();
      const uint64_t stored = stored_bytes_hash();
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
    const bool decoded =
        !coded || decompressor.Decompress(data->data(), data->size(), &pixels, &seconds, &what);
    const uint64_t stored = stored_bytes_hash();
    settle();
    if (!decoded) {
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
      pending.active = true;
      pending.frame = i;
      pending.stored = stored;
      pending.pixels.assign(pixels, pixels + picture_bytes);
      try {
        pending.hash = std::async(std::launch::async, Fnv1a64, pending.pixels.data(),
                                  pending.pixels.size(), kFnvBasis);
      } catch (const std::system_error&) {
      }
    }
    progress.Update(read, bytes_read, false, "read");
  }
  settle();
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

}  // namespace orvx
