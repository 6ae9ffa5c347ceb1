#pragma once
// The reader of AVI files: AVI 1.0 (RIFF 'AVI ' with hdrl/avih/strl/strh/
// strf/strd/strn, LIST movi with 'NNxx' chunks, optional idx1) and the OpenDML
// extension: the chunks of every following RIFF 'AVIX' are taken from its
// movi list by walking it (the OpenDML index chunks are not needed for
// that). Every size and offset read from the file is checked against the
// file's length, so a damaged or truncated file gives an error message,
// never a read outside the file.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/avi_stream.h"

namespace avi {

// Where a Reader takes its bytes from: random access to a length known when
// the reader opens it (a file, or a media framework's upstream element).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly n bytes at `offset`; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;
};

class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Opens and indexes the file. False with *error ("not an AVI file",
  // "truncated header", ...) when it cannot be read, or when it has no video
  // stream and `need_video` is set.
  //
  // Every command reads a file the same way, so that they agree on what it
  // holds: the chunks come from idx1, each entry checked against the chunk
  // header it points to (a mismatch is marked damaged), unless walking the
  // movi list finds more intact chunks than the index names (an index whose
  // offsets are off), in which case the walk is used and notes() says so. A
  // chunk that the end of the file cuts short is not one of chunks() (nor of
  // frames()); cut_chunks() counts them.
  bool Open(const std::string& path, std::string* error, bool need_video = true);
  // The same over a source of the caller's, which must outlive the reader.
  bool Open(ByteSource* source, std::string* error, bool need_video = true);

  // The first video stream (only when video_stream() >= 0).
  const StreamInfo& stream() const { return streams_[size_t(video_)]; }
  const std::vector<FrameEntry>& frames() const { return frames_; }
  // Every stream in file order, and the number of the video stream among them.
  const std::vector<StreamInfo>& streams() const { return streams_; }
  // -1 when the file has none (opened without need_video).
  int video_stream() const { return video_; }
  // Every chunk of every stream in file order; the video stream's chunks
  // among them are frames() in the same order.
  const std::vector<ChunkEntry>& chunks() const { return chunks_; }
  // True when chunks of an OpenDML 'AVIX' extension were found.
  bool extended() const { return extended_; }
  // True when the file ends before its RIFF says it does (a capture cut
  // short, e.g. by a crash of the capturing program).
  bool cut_short() const { return cut_short_; }
  // Chunks left out because the end of the file cuts them short, and of
  // them the video frames.
  uint32_t cut_chunks() const { return cut_chunks_; }
  uint32_t cut_frames() const { return cut_frames_; }
  // Chunks of chunks() marked damaged.
  uint64_t damaged_chunks() const { return damaged_chunks_; }
  // What reading the file found worth telling (the index replaced by a walk
  // of the movi list), one line each.
  const std::vector<std::string>& notes() const { return notes_; }
  // Chunks of the file's headers that no stream owns, each whole (id, size,
  // data): those inside hdrl besides avih, the strl lists and odml (a LIST
  // INFO there), and the lists beside hdrl and movi (LIST INFO with title
  // and comment); JUNK is padding and not kept.
  const std::vector<std::vector<uint8_t>>& header_chunks() const { return header_chunks_; }
  const std::vector<std::vector<uint8_t>>& file_lists() const { return file_lists_; }
  // True when idx1 did not match the chunks and a walk of the movi list
  // was used in its place.
  bool index_replaced() const { return index_replaced_; }

  // Reads frame `index` (its chunk data) into *data. False with *error when
  // the chunk lies outside the file or cannot be read.
  bool ReadFrame(size_t index, std::vector<uint8_t>* data, std::string* error);
  // Reads any chunk of chunks().
  bool ReadChunk(const ChunkEntry& chunk, std::vector<uint8_t>* data, std::string* error);

  // The kHashesId chunks, in file order (offsets of their data), and one of
  // them read.
  struct Span {
    uint64_t offset;
    uint32_t size;
  };
  const std::vector<Span>& hash_chunks() const { return hash_chunks_; }
  bool ReadHashChunk(size_t index, std::vector<uint8_t>* data, std::string* error);

 private:
  bool ReadData(uint64_t offset, uint32_t size, uint16_t stream, std::vector<uint8_t>* data,
                std::string* error);

  ByteSource* source_ = nullptr;
  ByteSource* own_source_ = nullptr;  // the file of Open(path)
  uint64_t file_size_ = 0;
  std::vector<StreamInfo> streams_;
  int video_ = 0;
  std::vector<FrameEntry> frames_;
  std::vector<ChunkEntry> chunks_;
  std::vector<Span> hash_chunks_;
  bool extended_ = false;
  bool cut_short_ = false;
  uint32_t cut_chunks_ = 0, cut_frames_ = 0;
  uint64_t damaged_chunks_ = 0;
  std::vector<std::string> notes_;
  bool index_replaced_ = false;
  std::vector<std::vector<uint8_t>> header_chunks_, file_lists_;
};

}  // namespace avi
