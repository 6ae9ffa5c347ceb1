#include "tools/orvx/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace avi {
namespace {

// Limits on the optional stream chunks read; real ones are a few bytes.
constexpr uint32_t kMaxExtraSize = 1 << 20;
constexpr uint32_t kMaxHeaderSize = 256;

struct Chunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t data = 0;  // offset of the data
  uint64_t next = 0;  // offset of the following chunk (data padded to even)
};

// A file opened by Reader::Open(path).
class StdioSource : public ByteSource {
 public:
  StdioSource(FILE* file, uint64_t size) : file_(file), size_(size) {}
  ~StdioSource() override { fclose(file_); }
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return fread(out, 1, n, file_) == n;
  }

 private:
  FILE* file_;
  uint64_t size_;
};

// Standard input as a file with random access: itself when it is one (a
// redirect), else (a pipe) a copy of all it gives in a temporary file of
// $TMPDIR, removed from the folder as soon as it is made, so that nothing
// stays even when the process is killed.
FILE* StandardInput(std::string* error) {
  const int in = dup(0);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0) {
    *error = std::string("standard input: ") + std::strerror(errno);
    if (in >= 0) close(in);
    return nullptr;
  }
  if (isatty(in)) {
    *error = "standard input is a terminal: give an AVI file, or redirect one (< file.avi)";
    close(in);
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) {
    // Opened anew, so that two readers of it keep offsets of their own.
    const int own = open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC);
    if (own >= 0) {
      close(in);
      return fdopen(own, "rb");
    }
    return fdopen(in, "rb");
  }
  const char* dir = getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/orvx-stdin-XXXXXX";
  const int copy = mkstemp(name.data());
  if (copy < 0) {
    *error = "cannot make a file in $TMPDIR to hold standard input: " +
             std::string(std::strerror(errno));
    close(in);
    return nullptr;
  }
  unlink(name.c_str());
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || write(copy, buffer.data(), size_t(n)) != n) {
      *error = std::string(n < 0 ? "reading standard input: " : "holding standard input in "
                                                                 "$TMPDIR: ") +
               std::strerror(errno);
      close(in);
      close(copy);
      return nullptr;
    }
  }
  close(in);
  return fdopen(copy, "rb");
}

// Reads the file through bounds-checked random access.
class Source {
 public:
  Source(ByteSource* source, uint64_t size) : source_(source), size_(size) {}

  bool Read(uint64_t offset, void* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    return n == 0 || source_->ReadAt(offset, out, n);
  }

  // The chunk header at `pos` inside [pos, end): false when the header does
  // not fit. A chunk whose data runs past `end` is returned clipped to `end`
  // with *truncated set, so callers can report it.
  bool ChunkAt(uint64_t pos, uint64_t end, Chunk* c, bool* truncated) const {
    uint8_t h[8];
    if (pos + 8 > end || !Read(pos, h, 8)) return false;
    c->id = Le32(h);
    c->size = Le32(h + 4);
    c->data = pos + 8;
    *truncated = c->data + c->size > end;
    c->next = *truncated ? end : c->data + c->size + (c->size & 1);
    return true;
  }

  bool FourCCAt(uint64_t pos, uint32_t* v) const {
    uint8_t b[4];
    if (!Read(pos, b, 4)) return false;
    *v = Le32(b);
    return true;
  }

  bool Bytes(const Chunk& c, uint32_t limit, std::vector<uint8_t>* out) const {
    if (c.size > limit) return false;
    out->resize(c.size);
    return Read(c.data, out->data(), out->size());
  }

 private:
  ByteSource* source_;
  uint64_t size_;
};

// One strl list: strh, strf, strd and strn.
bool ParseStreamList(const Source& src, const Chunk& strl, StreamInfo* s, std::string* error) {
  bool truncated = false;
  bool have_strh = false;
  Chunk c;
  const uint64_t end = strl.data + strl.size;
  for (uint64_t p = strl.data + 4; src.ChunkAt(p, end, &c, &truncated); p = c.next) {
    if (truncated) {
      *error = "truncated stream header";
      return false;
    }
    if (c.id == kStrh) {
      if (c.size < 28 || !src.Bytes(c, kMaxHeaderSize, &s->header)) {
        *error = "damaged stream header";
        return false;
      }
      const uint8_t* b = s->header.data();
      s->type = Le32(b + kStrhType);
      s->handler = Le32(b + kStrhHandler);
      s->scale = Le32(b + kStrhScale);
      s->rate = Le32(b + kStrhRate);
      s->sample_size = Le32At(s->header, kStrhSampleSize);
      have_strh = true;
    } else if (c.id == kStrf) {
      if (!src.Bytes(c, kMaxFormatSize, &s->format)) {
        *error = "damaged stream format (" + std::to_string(c.size) + " bytes)";
        return false;
      }
    } else if (c.id == kVprp) {
      if (!src.Bytes(c, kMaxExtraSize, &s->properties)) {
        *error = "damaged video properties (vprp)";
        return false;
      }
    } else if (c.id == kStrd || c.id == kStrn) {
      if (!src.Bytes(c, kMaxExtraSize, c.id == kStrd ? &s->extra : &s->name)) {
        *error = "damaged stream data";
        return false;
      }
    }
  }
  // A list without strh still counts as a stream (chunk numbers follow the
  // lists), of no known type.
  if (!have_strh) s->type = 0;
  return true;
}

// The video stream's record must be one the codec can read safely.
bool CheckVideoStream(StreamInfo* s, std::string* error) {
  if (s->format.size() < sizeof(BITMAPINFOHEADER)) {
    *error = "video stream format shorter than a BITMAPINFOHEADER";
    return false;
  }
  // The codec reads biSize bytes of the record: a biSize beyond the chunk
  // would have it read past the copy.
  const uint32_t bi_size = Le32(s->format.data());
  if (bi_size < sizeof(BITMAPINFOHEADER) || bi_size > s->format.size()) {
    *error = "damaged video stream format (biSize " + std::to_string(bi_size) + ", its chunk " +
             std::to_string(s->format.size()) + " bytes)";
    return false;
  }
  // A scale of 0 is read as 1 and a rate of 0 as 25 frames a second; the
  // rate is checked after that, as that is the rate the file is then written
  // back with.
  const uint32_t rate = s->rate, scale = s->scale;
  if (!s->scale) s->scale = 1;
  if (!s->rate) s->rate = 25;
  if (!FrameRateInRange(s->rate, s->scale)) {
    *error = "damaged stream header (frame rate " + std::to_string(rate) + "/" +
             std::to_string(scale) + ")";
    return false;
  }
  return true;
}

// A chunk of the headers as bytes (id, size, data and its pad byte), when
// it is of a size such chunks have.
bool KeepWhole(const Source& src, const Chunk& c, std::vector<uint8_t>* whole) {
  std::vector<uint8_t> data;
  if (!src.Bytes(c, kMaxExtraSize, &data)) return false;
  whole->clear();
  AppendChunk(whole, c.id, data);
  return true;
}

// hdrl: every stream's strl, and the number of the first video stream.
bool ParseHeaderList(const Source& src, uint64_t begin, uint64_t end,
                     std::vector<StreamInfo>* streams, int* video,
                     std::vector<std::vector<uint8_t>>* extras, std::string* error) {
  bool truncated = false;
  Chunk c;
  *video = -1;
  for (uint64_t pos = begin; src.ChunkAt(pos, end, &c, &truncated); pos = c.next) {
    if (truncated) {
      *error = "truncated header";
      return false;
    }
    uint32_t list_type = 0;
    const bool list = c.id == kList && c.size >= 4 && src.FourCCAt(c.data, &list_type);
    if (!list || list_type != kStrl) {
      // What no stream owns is kept, save what the writer makes anew.
      std::vector<uint8_t> whole;
      if (c.id != kAvih && c.id != kJunk && !(list && list_type == kOdml) &&
          KeepWhole(src, c, &whole)) {
        extras->push_back(std::move(whole));
      }
      continue;
    }
    if (streams->size() == 100) {
      *error = "more than 100 streams";
      return false;
    }
    StreamInfo s;
    if (!ParseStreamList(src, c, &s, error)) return false;
    if (s.type == kVids && *video < 0) {
      if (!CheckVideoStream(&s, error)) return false;
      *video = int(streams->size());
    }
    streams->push_back(std::move(s));
  }
  return true;
}

// Walks a movi list for the streams' chunks, descending into 'rec ' lists.
// Of the video stream only frames ('dc', 'db') are taken.  Hash chunks found
// at its top go to *hashes.
void ScanMovi(const Source& src, uint64_t begin, uint64_t end, int streams, int video, int depth,
              std::vector<ChunkEntry>* chunks, std::vector<Reader::Span>* hashes) {
  bool truncated = false;
  Chunk c;
  for (uint64_t pos = begin; src.ChunkAt(pos, end, &c, &truncated); pos = c.next) {
    uint32_t list_type = 0;
    const int stream = StreamOf(c.id);
    const uint16_t kind = uint16_t(c.id >> 16);
    if (c.id == kList && depth == 0 && c.size >= 4 && src.FourCCAt(c.data, &list_type) &&
        list_type == kRec) {
      ScanMovi(src, c.data + 4, truncated ? end : c.data + c.size, streams, video, depth + 1,
               chunks, hashes);
    } else if (c.id == kHashesId && depth == 0 && !truncated) {
      // The hashes at the end of a streamed file, whose movi list has no size.
      hashes->push_back({c.data, c.size});
    } else if (stream >= 0 && stream < streams &&
               (stream != video || kind == kKindDc || kind == kKindDb)) {
      // A chunk cut short by the end of the file keeps its declared size;
      // reading it reports the truncation.
      chunks->push_back({c.data, c.size, uint16_t(stream), kind, true});
    }
    if (truncated) break;
  }
}

// idx1 entries of the streams. Offsets count from the 'movi' FourCC in most
// files and from the start of the file in some; the first entry whose chunk
// id is found at one of the two tells which (the first few chunks may be
// damaged).
bool ParseIndex(const Source& src, const Chunk& idx1, uint64_t movi_fourcc, int streams, int video,
                std::vector<ChunkEntry>* chunks, std::string* error) {
  const uint64_t count = idx1.size / 16;
  std::vector<uint8_t> raw(size_t(count) * 16);
  if (!src.Read(idx1.data, raw.data(), raw.size())) {
    *error = "truncated index";
    return false;
  }
  constexpr int kBaseTries = 64;
  bool base_known = false;
  uint64_t base = movi_fourcc;
  int tries = 0;
  for (uint64_t i = 0; i < count && !base_known && tries < kBaseTries; ++i) {
    const uint8_t* e = &raw[size_t(i) * 16];
    const uint32_t id = Le32(e), offset = Le32(e + 8);
    if (StreamOf(id) < 0) continue;
    ++tries;
    uint32_t at = 0;
    if (src.FourCCAt(movi_fourcc + offset, &at) && at == id) {
      base_known = true;
    } else if (src.FourCCAt(offset, &at) && at == id) {
      base = 0;
      base_known = true;
    }
  }
  if (!base_known) {
    *error = "index does not match the movi list";
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[size_t(i) * 16];
    const uint32_t id = Le32(e);
    const int stream = StreamOf(id);
    const uint16_t kind = uint16_t(id >> 16);
    if (stream < 0 || stream >= streams ||
        (stream == video && kind != kKindDc && kind != kKindDb)) {
      continue;
    }
    chunks->push_back({base + Le32(e + 8) + 8, Le32(e + 12), uint16_t(stream), kind,
                       (Le32(e + 4) & AVIIF_KEYFRAME) != 0});
  }
  return true;
}

// Whether the chunk header before `offset` is that of a chunk of `stream`
// holding `size` bytes: what an index entry says about a chunk is checked
// against the chunk itself before its data is taken.
bool HeaderMatches(const Source& src, uint64_t offset, uint32_t size, uint16_t stream) {
  uint8_t h[8];
  return offset >= 8 && src.Read(offset - 8, h, sizeof(h)) && StreamOf(Le32(h)) == int(stream) &&
         Le32(h + 4) == size;
}

}  // namespace

Reader::~Reader() { delete own_source_; }

bool Reader::Open(const std::string& path, std::string* error, bool need_video) {
  delete own_source_;
  own_source_ = nullptr;
  source_ = nullptr;
  // The index of an AVI file comes after its frames, and OpenDML chunks
  // are found by walking the file: it is read with random access.
  const char* kNotAStream = "an AVI file is read from a file, not from standard input or a pipe";
  if (path == "-") {
    FILE* file = StandardInput(error);
    if (!file) return false;
    if (fseeko(file, 0, SEEK_END) != 0) {
      fclose(file);
      *error = kNotAStream;
      return false;
    }
    own_source_ = new StdioSource(file, uint64_t(ftello(file)));
    return Open(own_source_, error, need_video);
  }
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (fseeko(file, 0, SEEK_END) != 0) {
    fclose(file);
    *error = kNotAStream;
    return false;
  }
  own_source_ = new StdioSource(file, uint64_t(ftello(file)));
  return Open(own_source_, error, need_video);
}

bool Reader::Open(ByteSource* source, std::string* error, bool need_video) {
  streams_.clear();
  frames_.clear();
  chunks_.clear();
  hash_chunks_.clear();
  extended_ = false;
  cut_short_ = false;
  cut_chunks_ = cut_frames_ = 0;
  damaged_chunks_ = 0;
  notes_.clear();
  index_replaced_ = false;
  header_chunks_.clear();
  file_lists_.clear();
  source_ = source;
  file_size_ = source->size();
  const Source src(source_, file_size_);

  uint8_t head[12];
  if (!src.Read(0, head, sizeof(head)) || Le32(head) != kRiff || Le32(head + 8) != kAvi) {
    *error = "not an AVI file";
    return false;
  }
  // A RIFF size beyond the end of the file means the file was cut short:
  // what is there is still read, and a cut frame is reported when read.
  uint64_t riff_end = 8 + uint64_t(Le32(head + 4));
  // 0xFFFFFFFF is what a stream to a pipe says (the size unknown).
  cut_short_ = riff_end > file_size_ && Le32(head + 4) != 0xFFFFFFFFu;
  if (riff_end > file_size_) riff_end = file_size_;

  bool have_header = false;
  Chunk movi;
  bool have_movi = false;
  Chunk idx1;
  bool have_idx1 = false;
  bool truncated = false;
  Chunk c;
  for (uint64_t pos = 12; src.ChunkAt(pos, riff_end, &c, &truncated); pos = c.next) {
    uint32_t list_type = 0;
    if (c.id == kList && c.size >= 4 && src.FourCCAt(c.data, &list_type)) {
      const uint64_t list_end = truncated ? riff_end : c.data + c.size;
      if (list_type == kHdrl && !have_header) {
        if (!ParseHeaderList(src, c.data + 4, list_end, &streams_, &video_, &header_chunks_,
                             error)) {
          return false;
        }
        have_header = true;
      } else if (list_type == kMovi && !have_movi) {
        movi = c;
        movi.size = uint32_t(list_end - c.data);
        have_movi = true;
      } else if (list_type != kHdrl && list_type != kMovi && !truncated) {
        std::vector<uint8_t> whole;
        if (KeepWhole(src, c, &whole)) file_lists_.push_back(std::move(whole));
      }
    } else if (c.id == kIdx1 && !truncated && !have_idx1) {
      idx1 = c;
      have_idx1 = true;
    } else if (c.id == kHashesId && !truncated) {
      hash_chunks_.push_back({c.data, c.size});
    }
    if (truncated) break;
  }
  if (!have_header) {
    *error = "no header list (hdrl)";
    return false;
  }
  if (!have_movi) {
    *error = "no movi list";
    return false;
  }
  if (video_ < 0 && need_video) {
    *error = "no video stream";
    return false;
  }
  const int count = int(streams_.size());
  bool walk = !have_idx1;
  if (have_idx1) {
    std::string what;
    if (!ParseIndex(src, idx1, movi.data, count, video_, &chunks_, &what)) {
      notes_.push_back("the index (idx1) does not match the movi list; the chunks were found by "
                       "walking the movi list");
      chunks_.clear();
      walk = true;
      index_replaced_ = true;
    } else {
      uint64_t intact = 0;
      for (ChunkEntry& e : chunks_) {
        e.damaged = !HeaderMatches(src, e.offset, e.size, e.stream);
        intact += e.damaged ? 0 : 1;
      }
      if (intact < chunks_.size()) {
        // Either some chunks are damaged, or the index is: a walk of an
        // intact movi list finds more chunks than a damaged index names.
        std::vector<ChunkEntry> walked;
        std::vector<Span> walked_hashes;  // (a file with idx1 has them at its top)
        ScanMovi(src, movi.data + 4, movi.data + movi.size, count, video_, 0, &walked,
                 &walked_hashes);
        uint64_t walked_intact = 0;
        for (const ChunkEntry& e : walked) walked_intact += e.offset + e.size <= file_size_;
        if (walked_intact > intact) {
          notes_.push_back(std::to_string(chunks_.size() - intact) + " of " +
                           std::to_string(chunks_.size()) +
                           " index (idx1) entries do not match their chunks; the chunks were "
                           "found by walking the movi list");
          chunks_ = std::move(walked);
          index_replaced_ = true;
        }
      }
    }
  }
  if (walk) {
    ScanMovi(src, movi.data + 4, movi.data + movi.size, count, video_, 0, &chunks_, &hash_chunks_);
  }

  // OpenDML: further RIFF 'AVIX' lists, each with a movi list of its own.
  uint64_t pos = riff_end + (riff_end & 1);
  uint8_t riff[12];
  while (pos + 12 <= file_size_ && src.Read(pos, riff, sizeof(riff)) && Le32(riff) == kRiff &&
         Le32(riff + 8) == kAvix) {
    uint64_t end = pos + 8 + uint64_t(Le32(riff + 4));
    if (end > file_size_) {
      end = file_size_;
      cut_short_ = true;
    }
    for (uint64_t p = pos + 12; src.ChunkAt(p, end, &c, &truncated); p = c.next) {
      uint32_t list_type = 0;
      if (c.id == kList && c.size >= 4 && src.FourCCAt(c.data, &list_type) && list_type == kMovi) {
        ScanMovi(src, c.data + 4, truncated ? end : c.data + c.size, count, video_, 0, &chunks_,
                 &hash_chunks_);
      } else if (c.id == kHashesId && !truncated) {
        hash_chunks_.push_back({c.data, c.size});
      }
      if (truncated) break;
    }
    extended_ = true;
    pos = end + (end & 1);
  }
  // A chunk the end of the file cuts short (the last one of a capture that
  // stopped while writing it) is not a chunk of the file.
  std::vector<ChunkEntry> whole;
  whole.reserve(chunks_.size());
  for (const ChunkEntry& e : chunks_) {
    if (e.offset + e.size > file_size_ && !e.damaged) {
      cut_short_ = true;
      ++cut_chunks_;
      cut_frames_ += e.stream == video_ ? 1 : 0;
      continue;
    }
    damaged_chunks_ += e.damaged ? 1 : 0;
    whole.push_back(e);
    if (e.stream == video_) frames_.push_back({e.offset, e.size, e.keyframe, e.damaged});
  }
  chunks_ = std::move(whole);
  return true;
}

bool Reader::ReadData(uint64_t offset, uint32_t size, uint16_t stream, std::vector<uint8_t>* data,
                      std::string* error) {
  const Source src(source_, file_size_);
  uint8_t h[8];
  if (offset < 8 || !src.Read(offset - 8, h, sizeof(h))) {
    *error = "beyond the end of the file";
    return false;
  }
  if (StreamOf(Le32(h)) != int(stream) || Le32(h + 4) != size) {
    *error = "damaged (index and chunk disagree)";
    return false;
  }
  if (offset + size > file_size_) {
    *error = "truncated";
    return false;
  }
  data->resize(size);
  if (size && !src.Read(offset, data->data(), size)) {
    *error = "read error";
    return false;
  }
  return true;
}

bool Reader::ReadFrame(size_t index, std::vector<uint8_t>* data, std::string* error) {
  if (!source_ || index >= frames_.size()) {
    *error = "no such frame";
    return false;
  }
  const FrameEntry& f = frames_[index];
  return ReadData(f.offset, f.size, uint16_t(video_), data, error);
}

bool Reader::ReadChunk(const ChunkEntry& chunk, std::vector<uint8_t>* data, std::string* error) {
  if (!source_) {
    *error = "file not open";
    return false;
  }
  return ReadData(chunk.offset, chunk.size, chunk.stream, data, error);
}

bool Reader::ReadHashChunk(size_t index, std::vector<uint8_t>* data, std::string* error) {
  if (!source_ || index >= hash_chunks_.size()) {
    *error = "no such chunk";
    return false;
  }
  const Span& c = hash_chunks_[index];
  const Source src(source_, file_size_);
  data->resize(c.size);
  if (!src.Read(c.offset, data->data(), c.size)) {
    *error = "read error";
    return false;
  }
  return true;
}

}  // namespace avi
