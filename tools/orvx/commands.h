#pragma once
// The orvx commands: AVI files in and out, the codec driven through
// DriverProc (codec_host.h). Errors come back as one line naming the file and,
// where it applies, the frame: "clip.avi: frame 12: damaged".

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/frame_layout.h"

namespace avi {
class Reader;
}

namespace orvx {

struct Stats {
  int frames = 0;            // frames coded (dropped frames not counted)
  uint64_t raw_bytes = 0;    // packed uncompressed bytes
  uint64_t coded_bytes = 0;  // compressed bytes
  double seconds = 0;        // time spent in ICM_COMPRESS or ICM_DECOMPRESS
};

// Compresses the first video stream of `in` into an ORVX stream in `out`,
// with the settings in force ($ORVALIX_INI). RGB32 input keeps its alpha
// channel when `rgba` is set and is compressed as RGB24 otherwise. A
// non-empty `record` is the stream's format record in place of the codec's
// proposal (tune.h). A failed run removes `out`.
bool CompressFile(const std::string& in, const std::string& out, bool rgba, Stats* stats,
                  std::string* error, const std::vector<uint8_t>& record = {});

// The frame buffers are sized from the stream's dimensions, which come from
// the file: dimensions that none of its frames could hold are refused before
// anything is allocated. A stored frame takes at least `min_bytes_per_pixel`
// bytes per pixel: the whole frame when uncompressed, and a bit for each of
// the two or more codes of a pixel when compressed.
bool DimensionsFitTheFile(const avi::Reader& reader, const BITMAPINFOHEADER& h,
                          double min_bytes_per_pixel, std::string* what);

enum class OutputFormat { kProposed, kYUY2, kRGB24, kRGB32 };

// Decompresses the first video stream of `in` (ORVX, or plain YUY2/UYVY which
// the codec converts to RGB) into uncompressed frames in `out`: the format the
// codec proposes, or the one asked for. A failed run removes `out`.
bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    Stats* stats, std::string* error);

// The uncompressed frames of `path`, packed in the codec's row order.
bool LoadFrames(const std::string& path, Layout* layout, std::vector<std::vector<uint8_t>>* frames,
                std::string* error);

// Writes packed frames of `layout` as an uncompressed AVI file.
bool SaveFrames(const std::string& path, const Layout& layout,
                const std::vector<std::vector<uint8_t>>& frames, std::string* error);

// A few lines describing the file's video stream and frames.
bool DescribeFile(const std::string& path, std::string* text, std::string* error);

// The command line: orvx compress|decompress|info|selftest ...; the exit code.
int Main(int argc, char** argv);

}  // namespace orvx
