#include "tools/orvx/commands.h"

#include <cstdio>
#include <cstring>

#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/codec_host.h"

namespace orvx {
namespace {

std::string FrameError(const std::string& path, size_t index, const std::string& what) {
  return path + ": frame " + std::to_string(index) + ": " + what;
}

std::string FourCCText(uint32_t c) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char ch = char(c >> (8 * i));
    s += (ch >= 32 && ch < 127) ? ch : '?';
  }
  return s;
}

// The chunk of an uncompressed frame must hold the whole frame; a longer one
// (some writers pad) is read for its first stored_bytes().
bool CheckStoredSize(const Layout& layout, size_t size, std::string* what) {
  if (size >= layout.stored_bytes()) return true;
  *what = "damaged (" + std::to_string(size) + " bytes, a frame has " +
          std::to_string(layout.stored_bytes()) + ")";
  return false;
}

// Frames of up to this many pixels are always taken; larger ones only when
// the file holds a frame chunk big enough for them (4096x4096 RGB32 is 64 MB).
constexpr uint64_t kPixelsAlwaysTaken = 4096u * 4096u;

// Removes a half-written output when a run fails.
struct OutputGuard {
  const std::string& path;
  bool keep = false;
  ~OutputGuard() {
    if (!keep) std::remove(path.c_str());
  }
};

avi::StreamInfo UncompressedStream(const avi::StreamInfo& timing, const Layout& layout) {
  avi::StreamInfo s;
  s.rate = timing.rate;
  s.scale = timing.scale;
  BITMAPINFOHEADER h = CodecHeader(layout);
  h.biSizeImage = DWORD(layout.stored_bytes());
  s.handler = h.biCompression == BI_RGB ? kFourCCDib : h.biCompression;
  s.format.resize(sizeof(h));
  std::memcpy(s.format.data(), &h, sizeof(h));
  return s;
}

}  // namespace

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
  if (double(largest) >= double(pixels) * min_bytes_per_pixel) return true;
  *what = "frame size " + std::to_string(width) + "x" + std::to_string(rows) +
          " is more than any frame in the file holds (largest " + std::to_string(largest) +
          " bytes)";
  return false;
}

bool CompressFile(const std::string& in, const std::string& out, bool rgba, Stats* stats,
                  std::string* error, const std::vector<uint8_t>& record) {
  *stats = Stats{};
  avi::Reader reader;
  std::string what;
  if (!reader.Open(in, &what)) {
    *error = in + ": " + what;
    return false;
  }
  const BITMAPINFOHEADER h = reader.stream().Header();
  if (h.biCompression == kFourCCOrvx) {
    *error = in + ": already compressed with ORVX";
    return false;
  }
  Layout src;
  if (!UncompressedLayout(h, &src, &what) ||
      !DimensionsFitTheFile(reader, h, double(BitsPerPixel(src.kind)) / 8, &what)) {
    *error = in + ": " + what;
    return false;
  }
  const bool drop_alpha = src.kind == PixelKind::kRGB32 && !rgba;
  const Layout coded = LayoutOf(drop_alpha ? PixelKind::kRGB24 : src.kind, src.width, src.height);

  Compressor compressor;
  if (!compressor.Begin(CodecHeader(coded), &what, record)) {
    *error = in + ": " + what;
    return false;
  }
  avi::StreamInfo stream;
  stream.handler = kFourCCOrvx;
  stream.rate = reader.stream().rate;
  stream.scale = reader.stream().scale;
  stream.format = compressor.format();
  avi::Writer writer;
  if (!writer.Open(out, stream, &what)) {
    *error = out + ": " + what;
    return false;
  }
  OutputGuard guard{out};

  std::vector<uint8_t> chunk;
  std::vector<uint8_t> packed(src.packed_bytes());
  std::vector<uint8_t> converted(drop_alpha ? coded.packed_bytes() : 0);
  for (size_t i = 0; i < reader.frames().size(); ++i) {
    if (!reader.ReadFrame(i, &chunk, &what)) {
      *error = FrameError(in, i, what);
      return false;
    }
    if (chunk.empty()) {
      if (!writer.WriteFrame(nullptr, 0, false, &what)) {
        *error = out + ": " + what;
        return false;
      }
      continue;
    }
    if (!CheckStoredSize(src, chunk.size(), &what)) {
      *error = FrameError(in, i, what);
      return false;
    }
    PackFrame(src, chunk.data(), packed.data());
    const uint8_t* frame = packed.data();
    if (drop_alpha) {
      DropAlpha(packed.data(), size_t(src.width) * size_t(src.height), converted.data());
      frame = converted.data();
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool keyframe = false;
    double seconds = 0;
    if (!compressor.Compress(frame, long(i), &data, &size, &keyframe, &seconds, &what)) {
      *error = FrameError(in, i, what);
      return false;
    }
    if (!writer.WriteFrame(data, size, keyframe, &what)) {
      *error = out + ": " + what;
      return false;
    }
    stats->frames++;
    stats->raw_bytes += coded.packed_bytes();
    stats->coded_bytes += size;
    stats->seconds += seconds;
  }
  compressor.End();
  if (!writer.Finish(&what)) {
    *error = out + ": " + what;
    return false;
  }
  guard.keep = true;
  return true;
}

bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    Stats* stats, std::string* error) {
  *stats = Stats{};
  avi::Reader reader;
  std::string what;
  if (!reader.Open(in, &what)) {
    *error = in + ": " + what;
    return false;
  }
  const BITMAPINFOHEADER h = reader.stream().Header();
  const DWORD c = h.biCompression;
  if (c != kFourCCOrvx && c != kFourCCYUY2 && c != kFourCCUYVY) {
    *error = in + ": not an ORVX stream (" + (c == BI_RGB ? std::string("RGB") : FourCCText(c)) + ")";
    return false;
  }
  if (!DimensionsFitTheFile(reader, h, c == kFourCCOrvx ? 0.25 : 2.0, &what)) {
    *error = in + ": " + what;
    return false;
  }
  const int rows = int(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  BITMAPINFOHEADER want{};
  switch (format) {
    case OutputFormat::kProposed: break;
    case OutputFormat::kYUY2: want = PackedHeader(h.biWidth, rows, 16, kFourCCYUY2); break;
    case OutputFormat::kRGB24: want = PackedHeader(h.biWidth, rows, 24, BI_RGB); break;
    case OutputFormat::kRGB32: want = PackedHeader(h.biWidth, rows, 32, BI_RGB); break;
  }
  Decompressor decompressor;
  if (!decompressor.Begin(reader.stream().format, format == OutputFormat::kProposed ? nullptr : &want,
                          &what)) {
    *error = in + ": " + what;
    return false;
  }
  Layout layout;
  if (!UncompressedLayout(decompressor.output(), &layout, &what)) {
    *error = in + ": the codec's output format: " + what;
    return false;
  }
  layout.top_down = false;
  avi::Writer writer;
  if (!writer.Open(out, UncompressedStream(reader.stream(), layout), &what)) {
    *error = out + ": " + what;
    return false;
  }
  OutputGuard guard{out};

  std::vector<uint8_t> chunk;
  std::vector<uint8_t> stored(layout.stored_bytes());
  for (size_t i = 0; i < reader.frames().size(); ++i) {
    if (!reader.ReadFrame(i, &chunk, &what)) {
      *error = FrameError(in, i, what);
      return false;
    }
    if (chunk.empty()) {
      if (!writer.WriteFrame(nullptr, 0, false, &what)) {
        *error = out + ": " + what;
        return false;
      }
      continue;
    }
    const uint8_t* pixels = nullptr;
    double seconds = 0;
    if (!decompressor.Decompress(chunk.data(), chunk.size(), &pixels, &seconds, &what)) {
      *error = FrameError(in, i, what);
      return false;
    }
    StoreFrame(layout, pixels, stored.data());
    if (!writer.WriteFrame(stored.data(), stored.size(), true, &what)) {
      *error = out + ": " + what;
      return false;
    }
    stats->frames++;
    stats->raw_bytes += layout.packed_bytes();
    stats->coded_bytes += chunk.size();
    stats->seconds += seconds;
  }
  decompressor.End();
  if (!writer.Finish(&what)) {
    *error = out + ": " + what;
    return false;
  }
  guard.keep = true;
  return true;
}

bool LoadFrames(const std::string& path, Layout* layout, std::vector<std::vector<uint8_t>>* frames,
                std::string* error) {
  frames->clear();
  avi::Reader reader;
  std::string what;
  if (!reader.Open(path, &what) || !UncompressedLayout(reader.stream().Header(), layout, &what)) {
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
  if (!writer.Finish(&what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

bool DescribeFile(const std::string& path, std::string* text, std::string* error) {
  avi::Reader reader;
  std::string what;
  if (!reader.Open(path, &what)) {
    *error = path + ": " + what;
    return false;
  }
  const avi::StreamInfo& s = reader.stream();
  const BITMAPINFOHEADER h = s.Header();
  uint64_t bytes = 0;
  size_t keyframes = 0;
  size_t dropped = 0;
  for (const avi::FrameEntry& f : reader.frames()) {
    bytes += f.size;
    keyframes += f.keyframe && f.size ? 1 : 0;
    dropped += f.size == 0 ? 1 : 0;
  }
  char line[256];
  std::string t = path + "\n";
  std::snprintf(line, sizeof(line), "  video: %dx%d, %u-bit, %s, %.3f frames/s, handler %s\n",
                int(h.biWidth), int(h.biHeight), unsigned(h.biBitCount),
                h.biCompression == BI_RGB ? "RGB" : FourCCText(h.biCompression).c_str(),
                double(s.rate) / double(s.scale), FourCCText(s.handler).c_str());
  t += line;
  std::snprintf(line, sizeof(line), "  format record: %zu bytes (biSize %u)\n", s.format.size(),
                unsigned(h.biSize));
  t += line;
  if (h.biCompression == kFourCCOrvx) {
    // Read-only use of the codec's own record readers, as the host side has
    // no other way to name the stream's kind.
    std::vector<uint64_t> record((s.format.size() + 7) / 8);
    std::memcpy(record.data(), s.format.data(), s.format.size());
    const auto* r = reinterpret_cast<const BITMAPINFOHEADER*>(record.data());
    const int cls = ClassifyFormat(r);
    const char* kind = cls == -1 ? "YUY2-coded" : cls == -2 ? "RGB24-coded" : cls == -3 ? "RGB32-coded"
                                                                                       : "not decodable";
    std::snprintf(line, sizeof(line), "  ORVX: %s, method %d, bit depth %d", kind, MethodOf(r),
                  RealBitDepth(r));
    t += line;
    if (s.format.size() > kInterlaceByteOffset && h.biSize > kInterlaceByteOffset) {
      const uint8_t il = s.format[kInterlaceByteOffset];
      t += (il >> 4) == 1 ? ", two fields" : (il >> 4) == 2 ? ", progressive" : "";
    }
    t += "\n";
  }
  std::snprintf(line, sizeof(line), "  frames: %zu (%zu key, %zu dropped), %llu bytes%s\n",
                reader.frames().size(), keyframes, dropped, (unsigned long long)bytes,
                reader.extended() ? ", OpenDML extended" : "");
  t += line;
  *text = t;
  return true;
}

}  // namespace orvx
