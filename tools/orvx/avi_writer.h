#pragma once
// The writer of AVI files: OpenDML, so that a file has no size limit: the
// first RIFF 'AVI ' holds the headers with an 'odml'/'dmlh' list and an 'indx'
// super index per stream, its movi list and an 'idx1' (so that readers of AVI
// 1.0 play what it holds); each RIFF ends its movi list with one 'ixNN'
// standard index per stream; further RIFF 'AVIX' follow once a RIFF reaches
// its size limit. To a sink that cannot seek (a pipe) a single RIFF is
// streamed instead, with the counts given in advance and no sizes to fill in
// afterwards.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/orvx/avi_stream.h"

namespace avi {

// Where a Writer puts its bytes: a file it may seek in, or a stream.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  // Overwrites bytes already written; only called when seekable().
  virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
  virtual bool seekable() const = 0;
};

// A ByteSink on a FILE* opened by the caller.
class StdioSink : public ByteSink {
 public:
  explicit StdioSink(FILE* file, bool seekable) : file_(file), seekable_(seekable) {}
  bool Write(const void* data, size_t size) override;
  bool WriteAt(uint64_t offset, const void* data, size_t size) override;
  bool seekable() const override { return seekable_; }

 private:
  FILE* file_;
  bool seekable_;
};

struct WriterOptions {
  // A RIFF is closed and an 'AVIX' begun once its movi data passes this.
  uint64_t riff_limit = uint64_t(1) << 30;
  // Room reserved in the headers for super-index entries (RIFFs) per stream;
  // 0 sizes it from `expected_bytes`.
  uint32_t super_index_entries = 0;
  uint64_t expected_bytes = 0;
  // Chunk counts per stream written into the headers when the sink cannot
  // seek (empty: 0); a seekable sink gets the real counts at Finish.
  std::vector<uint32_t> expected_chunks;
  // Whole chunks written inside hdrl after the stream lists, and lists
  // written between hdrl and movi (as Reader gives them).
  std::vector<std::vector<uint8_t>> header_chunks, file_lists;
  // When set, each RIFF ends with a kHashesId chunk of what this gives for
  // the video frames [first, first + count) that RIFF holds (none when it
  // gives no bytes). Every RIFF keeps room for 16 bytes a frame of it.
  std::function<std::vector<uint8_t>(uint64_t first, uint64_t count)> hashes;
};

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Writes the headers of `streams` (one of them video: its Header() gives
  // the frame size) to `sink`, to be completed by Finish.
  bool Open(ByteSink* sink, const std::vector<StreamInfo>& streams, const WriterOptions& options,
            std::string* error);
  // Creates the file `path` holding the one stream `stream`, with room for
  // four RIFFs (4 GB).
  bool Open(const std::string& path, const StreamInfo& stream, std::string* error);

  // Appends a chunk of stream `stream`. Video chunks are 'NNdc' ('NNdb' for
  // BI_RGB frames) whatever `kind` says; a frame of 0 bytes is a dropped
  // frame. Other streams' chunks keep `kind`.
  bool WriteChunk(int stream, uint16_t kind, const uint8_t* data, size_t size, bool keyframe,
                  std::string* error);
  // A chunk of the first video stream.
  bool WriteFrame(const uint8_t* data, size_t size, bool keyframe, std::string* error);

  // Closes the open RIFF (indexes, sizes), fills in the header counts and,
  // for a file the writer created itself, closes it.
  bool Finish(std::string* error);

  // Frames of the video stream written so far.
  uint64_t frames() const { return streams_.empty() ? 0 : streams_[size_t(video_)].total; }

 private:
  struct Entry {
    uint64_t offset;  // of the chunk header
    uint32_t size;    // of the data
    bool keyframe;
  };
  struct SuperEntry {
    uint64_t offset;  // of the ixNN chunk
    uint32_t size;    // of the chunk, header included
    uint32_t duration;
  };
  struct Stream {
    StreamInfo info;
    uint32_t chunk_id = 0;
    uint64_t strh_at = 0;             // offset of the strh data
    uint64_t indx_at = 0;             // offset of the indx data (0: none)
    std::vector<Entry> riff_entries;  // chunks in the open RIFF
    std::vector<SuperEntry> super;
    uint64_t total = 0;  // chunks written
    uint64_t total_bytes = 0;
    uint32_t max_chunk = 0;
    uint64_t first_riff_chunks = 0;
  };
  struct Idx1Entry {
    uint32_t id, flags, offset, size;
  };

  bool Put(const void* data, size_t size, std::string* error);
  bool PutAt(uint64_t at, uint32_t value, std::string* error);
  bool Fail(const std::string& what, std::string* error);
  bool CloseRiff(std::string* error);
  bool BeginAvix(std::string* error);
  uint32_t Duration(const Stream& s, uint64_t chunks, uint64_t bytes) const;

  ByteSink* sink_ = nullptr;
  FILE* own_file_ = nullptr;
  StdioSink* own_sink_ = nullptr;
  WriterOptions options_;
  std::vector<Stream> streams_;
  int video_ = 0;
  bool streaming_ = false;
  bool open_ = false;
  uint64_t position_ = 0;
  uint64_t riff_start_ = 0;  // offset of the open RIFF's header
  uint64_t movi_start_ = 0;  // offset of the open movi list's 'movi' FourCC
  uint32_t riff_count_ = 0;
  uint32_t super_room_ = 0;
  uint64_t riff_first_frame_ = 0;  // the first video frame of the open RIFF
  uint64_t avih_at_ = 0;           // offset of the avih data
  uint64_t dmlh_at_ = 0;           // offset of the dmlh data
  std::vector<Idx1Entry> idx1_;
};

}  // namespace avi
