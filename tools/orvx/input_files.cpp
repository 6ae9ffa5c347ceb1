/*
 * Decides whether an input is read as a stream of frames or as an AVI file, and finds the layout
 * of its frames. StreamedInput makes that choice, and InputLayout and ReadableTwice follow it. The
 * AVI path runs through OpenUncompressedAvi, which opens the reader, turns away ORVX streams, and
 * then checks the format and the dimensions against the frame chunks.
 */
#include "tools/orvx/input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "format/stream_format.h"

using namespace format;

namespace orvx {
namespace {

// Frames of up to this many pixels are always taken; larger ones only when
// the file holds a frame chunk big enough for them (4096x4096 RGB32 is 64 MB).
constexpr uint64_t kPixelsAlwaysTaken = 4096u * 4096u;

// Standard input that is a file (a redirect) beginning as an AVI file does.
bool AviOnStandardInput() {
  // pread leaves the file offset alone, so whoever reads standard input next still starts at the
  // header. A pipe fails the S_ISREG test before anything is read from it. Bytes 4 to 7 hold the
  // RIFF size and are not compared.
  struct stat st {};
  char head[12];
  return fstat(0, &st) == 0 && S_ISREG(st.st_mode) &&
         pread(0, head, sizeof(head), lseek(0, 0, SEEK_CUR)) == ssize_t(sizeof(head)) &&
         std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

}  // namespace

void TellReading(const avi::Reader& reader, const std::string& path) {
  for (const std::string& note : reader.notes()) {
    std::fprintf(stderr, "orvx: %s: %s\n", path.c_str(), note.c_str());
  }
  // The more exact message goes first; the plain one is for a cut that left no partial chunk
  // counted.
  if (reader.cut_chunks()) {
    std::fprintf(stderr,
                 "orvx: %s: the file was cut short inside its last %s; %zu frames are read\n",
                 path.c_str(), reader.cut_frames() ? "frame" : "chunk", reader.frames().size());
  } else if (reader.cut_short()) {
    std::fprintf(stderr, "orvx: %s: the file was cut short; %zu frames are read\n", path.c_str(),
                 reader.frames().size());
  }
}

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
  // One large enough chunk suffices. 8192x8192 RGB24 has 67108864 pixels and needs a chunk of
  // 201326592 bytes; with no frames at all, largest stays 0 and the size is refused.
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
  // Told before the checks below, so the notes appear even when the stream is then refused.
  if (tell) TellReading(*reader, path);
  const BITMAPINFOHEADER h = reader->stream().Header();
  // Tested ahead of the layout so that the message names the real reason instead of an unsupported
  // format.
  if (h.biCompression == kFourCCOrvx) {
    *error = path + ": already compressed with ORVX";
    return false;
  }
  // The order matters: layout->kind is only set once UncompressedLayout has succeeded. Row padding
  // is left out of the bytes per pixel, which keeps the figure a lower bound.
  if (!UncompressedLayout(reader->stream().format, layout, &what) ||
      !DimensionsFitTheFile(*reader, h, double(BitsPerPixel(layout->kind)) / 8, &what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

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

bool ReadableTwice(const std::string& in, const RawFormat& raw) {
  if (in == "-") return AviOnStandardInput();
  struct stat st {};
  // A named pipe holding a stream is not a regular file and so gives false.
  return !StreamedInput(in, raw) || (stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

bool StreamedInput(const std::string& in, const RawFormat& raw) {
  // A given raw size wins over whatever signature the input begins with.
  return raw.width || (in == "-" && !AviOnStandardInput()) || LooksLikeY4m(in);
}

}  // namespace orvx
