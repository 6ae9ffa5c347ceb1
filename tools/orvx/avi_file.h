#pragma once
// A reader and a writer of AVI files: one video stream the tool codes, and
// any other streams (audio, text, ...) carried through unchanged.
//
// Reading: AVI 1.0 (RIFF 'AVI ' with hdrl/avih/strl/strh/strf/strd/strn,
// LIST movi with 'NNxx' chunks, optional idx1) and the OpenDML extension: the
// chunks of every following RIFF 'AVIX' are taken from its movi list by
// walking it (the OpenDML index chunks are not needed for that). Every size
// and offset read from the file is checked against the file's length, so a
// damaged or truncated file gives an error message, never a read outside the
// file.
//
// Writing: OpenDML, so that a file has no size limit: the first RIFF 'AVI '
// holds the headers with an 'odml'/'dmlh' list and an 'indx' super index per
// stream, its movi list and an 'idx1' (so that readers of AVI 1.0 play what it
// holds); each RIFF ends its movi list with one 'ixNN' standard index per
// stream; further RIFF 'AVIX' follow once a RIFF reaches its size limit. To a
// sink that cannot seek (a pipe) a single RIFF is streamed instead, with the
// counts given in advance and no sizes to fill in afterwards.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/vfw.h"

namespace avi {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

inline constexpr uint32_t kVids = FourCC("vids");
inline constexpr uint32_t kAuds = FourCC("auds");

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

// Record sizes of the AVI headers.
inline constexpr uint32_t kMainHeaderSize = 56;    // avih
inline constexpr uint32_t kStreamHeaderSize = 56;  // strh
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
