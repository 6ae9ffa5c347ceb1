#pragma once
// Uncompressed frames from a file or a pipe ("-" is standard input), as
// packed frames of the codec's row order: YUV4MPEG2 (4:2:2, 8 bits: planes to
// YUY2), or raw frames of a size and pixel format given on the command line
// (rows top first, as other programs write them). AVI input goes through
// avi::Reader instead, which needs a file it can seek in.
//
// Also the YUV4MPEG2 writer of decompressed YUY2 frames.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/avi_file.h"
#include "tools/orvx/frame_layout.h"

namespace orvx {

struct RawFormat {
  int width = 0;  // 0: not given
  int height = 0;
  PixelKind kind = PixelKind::kYUY2;
  uint32_t rate = 25;
  uint32_t scale = 1;
};

// "WxH" to a size; "yuy2", "uyvy", "bgr24", "bgra" to a kind; "N" or "N/D"
// to a rate.
bool ParseSize(const std::string& text, int* width, int* height);
bool ParsePixelFormat(const std::string& text, PixelKind* kind);
bool ParseRate(const std::string& text, uint32_t* rate, uint32_t* scale);

// True when the first bytes of a file are a YUV4MPEG2 signature.
bool LooksLikeY4m(const std::string& path);

class FrameInput {
 public:
  FrameInput() = default;
  FrameInput(const FrameInput&) = delete;
  FrameInput& operator=(const FrameInput&) = delete;
  ~FrameInput();

  // Opens a y4m stream, or raw frames of `raw` when raw.width is set.
  bool Open(const std::string& path, const RawFormat& raw, std::string* error);

  const Layout& layout() const { return layout_; }  // packed, RGB bottom-up
  uint32_t rate() const { return rate_; }
  uint32_t scale() const { return scale_; }
  // 'p' progressive, 't' top field first, 'b' bottom field first, 0 unknown.
  char interlace() const { return interlace_; }
  // The frames a file holds when its size tells (raw frames, y4m frames
  // without parameters of their own); 0 when not known (a pipe).
  uint64_t expected_frames() const { return expected_frames_; }
  // The y4m header's pixel aspect ratio (A), 0:0 when not stated.
  uint32_t aspect_num() const { return aspect_num_; }
  uint32_t aspect_den() const { return aspect_den_; }

  // The next frame, packed. False at the end (*error empty) or on an error.
  // A read interrupted by a stop signal ends the input.
  bool Next(std::vector<uint8_t>* packed, std::string* error);
  // Frame `i` of a file whose frames all take the same bytes
  // (expected_frames() > 0), read where it lies; Next goes on where it was.
  bool FrameAt(uint64_t i, std::vector<uint8_t>* packed, std::string* error);

 private:
  bool ReadExact(uint8_t* data, size_t size, bool* eof, std::string* error);
  bool ReadLine(std::string* line, bool* eof, std::string* error);

  int fd_ = -1;
  bool own_fd_ = false;
  bool y4m_ = false;
  Layout layout_;
  uint32_t rate_ = 25, scale_ = 1;
  char interlace_ = 0;
  uint32_t aspect_num_ = 0, aspect_den_ = 0;
  uint64_t expected_frames_ = 0;
  uint64_t first_frame_at_ = 0;  // offset of the first frame in the file
  std::vector<uint8_t> raw_;
};

// YUV4MPEG2 4:2:2 out of packed YUY2 frames.
class Y4mWriter {
 public:
  // A pixel aspect ratio of 0:0 is written as 1:1.
  bool Open(avi::ByteSink* sink, int width, int height, uint32_t rate, uint32_t scale,
            char interlace, std::string* error, uint32_t aspect_num = 0, uint32_t aspect_den = 0);
  bool WriteFrame(const uint8_t* yuy2, std::string* error);

 private:
  avi::ByteSink* sink_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> planes_;
};

}  // namespace orvx
