#pragma once
// A reader and a writer of AVI files, just enough for one video stream.
//
// Reading: AVI 1.0 (RIFF 'AVI ' with hdrl/avih/strl/strh/strf, LIST movi with
// 'NNdc'/'NNdb' chunks, optional idx1), plus the OpenDML extension: the frames
// of every following RIFF 'AVIX' are taken from its movi list by walking its
// chunks (the OpenDML index chunks are not needed for that). Only the first
// video stream is read; audio and other streams are skipped. Every size and
// offset read from the file is checked against the file's length, so a
// damaged or truncated file gives an error message, never a read outside the
// file.
//
// Writing: AVI 1.0 with one video stream, idx1 with AVIIF_KEYFRAME flags, and
// strf holding the whole format record (BITMAPINFOHEADER plus any extra bytes,
// e.g. the codec's tables).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/vfw.h"

namespace avi {

struct StreamInfo {
  uint32_t handler = 0;            // strh fccHandler
  uint32_t rate = 25;              // frames per second = rate / scale
  uint32_t scale = 1;
  std::vector<uint8_t> format;     // strf: a BITMAPINFOHEADER and what follows it

  // The first 40 bytes of format; zeros when format is shorter.
  BITMAPINFOHEADER Header() const;
};

struct FrameEntry {
  uint64_t offset;  // of the chunk's data in the file
  uint32_t size;    // bytes of data; 0 for a dropped frame
  bool keyframe;
};

class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Opens and indexes the file. False with *error ("not an AVI file",
  // "truncated header", ...) when it cannot be read.
  bool Open(const std::string& path, std::string* error);

  const StreamInfo& stream() const { return stream_; }
  const std::vector<FrameEntry>& frames() const { return frames_; }
  // True when frames of an OpenDML 'AVIX' extension were found.
  bool extended() const { return extended_; }

  // Reads frame `index` (its chunk data) into *data. False with *error when
  // the chunk lies outside the file or cannot be read.
  bool ReadFrame(size_t index, std::vector<uint8_t>* data, std::string* error);

 private:
  FILE* file_ = nullptr;
  uint64_t file_size_ = 0;
  StreamInfo stream_;
  std::vector<FrameEntry> frames_;
  uint16_t stream_digits_ = 0;  // the chunk ids' first two characters
  bool extended_ = false;
};

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();  // abandons an unfinished file (left truncated) without an error

  // Creates the file and writes the headers, to be completed by Finish.
  bool Open(const std::string& path, const StreamInfo& stream, std::string* error);

  // Appends one frame chunk ('00dc', or '00db' for BI_RGB frames). A frame of
  // 0 bytes is stored as an empty chunk (a dropped frame).
  bool WriteFrame(const uint8_t* data, size_t size, bool keyframe, std::string* error);

  // Writes idx1, fills in the sizes and counts of the headers and closes.
  bool Finish(std::string* error);

 private:
  struct IndexEntry {
    uint32_t offset;  // from the 'movi' FourCC
    uint32_t size;
    bool keyframe;
  };
  bool Fail(const std::string& what, std::string* error);

  FILE* file_ = nullptr;
  std::string path_;
  StreamInfo stream_;
  uint32_t chunk_id_ = 0;
  uint64_t movi_start_ = 0;  // offset of the movi list's 'movi' FourCC
  uint64_t position_ = 0;
  uint32_t max_frame_ = 0;
  std::vector<IndexEntry> index_;
};

// Record sizes of the AVI headers.
inline constexpr uint32_t kMainHeaderSize = 56;    // avih
inline constexpr uint32_t kStreamHeaderSize = 56;  // strh
// Largest strf accepted when reading; real formats are a few hundred bytes.
inline constexpr uint32_t kMaxFormatSize = 1 << 16;
// Largest frame rate accepted when reading, in frames per second.
inline constexpr double kMaxFrameRate = 1e6;

}  // namespace avi
