#pragma once
// The input of compress and of the pass before it: what kind of file it is
// (an AVI file, y4m or raw frames, standard input), the layout of its frames,
// and an AVI file of uncompressed frames opened and checked.

#include <cstdint>
#include <string>

#include "platform/vfw.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/frame_input.h"
#include "tools/orvx/frame_layout.h"

namespace orvx {

// The layout of the frames of `in` as CompressFile reads them, without
// reading any frame (standard input without --size is y4m, 4:2:2).
bool InputLayout(const std::string& in, const RawFormat& raw, Layout* layout,
                 std::string* error);

// True when the frames of `in` can be read twice (a pass before the run):
// a file, also on standard input through a redirect, but not a pipe.
bool ReadableTwice(const std::string& in, const RawFormat& raw);

// True when `in` is read as a stream of frames (y4m, raw, standard input)
// rather than as an AVI file.
bool StreamedInput(const std::string& in, const RawFormat& raw);

// The frame buffers are sized from the stream's dimensions, which come from
// the file: dimensions that none of its frames could hold are refused before
// anything is allocated. A stored frame takes at least `min_bytes_per_pixel`
// bytes per pixel: the whole frame when uncompressed, and a bit for each of
// the two or more codes of a pixel when compressed.
bool DimensionsFitTheFile(const avi::Reader& reader, const BITMAPINFOHEADER& h,
                          double min_bytes_per_pixel, std::string* what);

// Opens `path` as an AVI file of uncompressed frames to be compressed: its
// first video stream must be a layout the codec takes, not ORVX already, and
// of dimensions its frames can hold. On failure `error` is a line naming the
// file. With `tell`, what reading it found (a replaced index, a cut end) is
// said on stderr.
bool OpenUncompressedAvi(const std::string& path, avi::Reader* reader, Layout* layout,
                         std::string* error, bool tell = false);

// What reading the file found that changes what the run takes from it: an
// index replaced by a walk of the movi list, chunks the end of the file cuts
// short (left out), chunks the index names but the file does not hold there.
void TellReading(const avi::Reader& reader, const std::string& path);

// A FourCC as text, '?' for bytes that do not print.
std::string FourCCText(uint32_t c);

}  // namespace orvx
