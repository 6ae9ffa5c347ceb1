#pragma once
// The streams of an AVI file as the tool's reader gives them and its writer
// takes them: their headers and formats, and the chunks of each in file
// order.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vfw.h"
#include "tools/orvx/riff.h"

namespace avi {

// The chunk that carries the hashes of the video frames (fixity.h): one after
// each RIFF's movi list (after idx1 in the first), or after idx1 at the end of
// a streamed file's movi data. Other readers skip chunks they do not know.
inline constexpr uint32_t kHashesId = FourCC("ORVF");

struct StreamInfo {
  uint32_t type = kVids;  // strh fccType
  uint32_t handler = 0;   // strh fccHandler
  uint32_t rate = 25;     // samples (frames) per second = rate / scale
  uint32_t scale = 1;
  uint32_t sample_size = 0;     // strh dwSampleSize (audio: bytes of one sample)
  std::vector<uint8_t> header;  // strh as read; empty: written from the fields
  std::vector<uint8_t> format;  // strf: for video a BITMAPINFOHEADER and what follows it
  std::vector<uint8_t> extra;   // strd, when present
  std::vector<uint8_t> name;    // strn, when present (with its terminating zero)
  std::vector<uint8_t> properties;  // vprp (video properties), when present

  // The first 40 bytes of format; zeros when format is shorter.
  BITMAPINFOHEADER Header() const;
};

// What a video stream's vprp says about the picture: the field order
// (0 unknown, 'p' progressive, 't' top field first, 'b' bottom first) and
// the pixel aspect ratio (0:0 unknown).
struct VideoProperties {
  char fields = 0;
  uint32_t aspect_num = 0, aspect_den = 0;
};
// vprp bytes for a picture of width x height with these properties (empty
// when nothing is known). The fields are described in the order they are
// shown, each by the first line it holds (0 top, 1 bottom); the frame aspect
// ratio is the picture's (the pixel aspect times width over height).
std::vector<uint8_t> PropertiesRecord(const VideoProperties& p, uint32_t width, uint32_t height);
// The properties a vprp record states (all unknown for a short one).
VideoProperties ReadProperties(const std::vector<uint8_t>& vprp, uint32_t width, uint32_t height);


struct FrameEntry {
  uint64_t offset;  // of the chunk's data in the file
  uint32_t size;    // bytes of data; 0 for a dropped frame
  bool keyframe;
  bool damaged = false;  // as ChunkEntry::damaged
};

// One chunk of any stream, in file order.
struct ChunkEntry {
  uint64_t offset;  // of the chunk's data in the file
  uint32_t size;
  uint16_t stream;
  uint16_t kind;  // the id's last two characters ('dc', 'wb', ...)
  bool keyframe;
  // The index names a chunk the file does not hold there (a damaged chunk
  // header, or a damaged index entry): reading it fails.
  bool damaged = false;
};


// Largest strf accepted when reading; real formats are a few hundred bytes.
inline constexpr uint32_t kMaxFormatSize = 1 << 16;
// Largest frame rate accepted when reading, in frames per second.
inline constexpr double kMaxFrameRate = 1e6;
// A frame rate rate / scale that is neither 0 nor above kMaxFrameRate:
// nothing films faster than a million frames a second, so a larger rate is
// damage (and would overflow the sizes derived from it). Reader refuses a
// video stream without one (after reading a scale of 0 as 1 and a rate of 0
// as 25), and Writer never writes one.
bool FrameRateInRange(uint32_t rate, uint32_t scale);

}  // namespace avi
