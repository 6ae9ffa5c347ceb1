#include "tools/orvx/avi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace avi {
namespace {

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kAvi = FourCC("AVI ");
constexpr uint32_t kAvix = FourCC("AVIX");
constexpr uint32_t kHdrl = FourCC("hdrl");
constexpr uint32_t kAvih = FourCC("avih");
constexpr uint32_t kStrl = FourCC("strl");
constexpr uint32_t kStrh = FourCC("strh");
constexpr uint32_t kStrf = FourCC("strf");
constexpr uint32_t kStrd = FourCC("strd");
constexpr uint32_t kStrn = FourCC("strn");
constexpr uint32_t kIndx = FourCC("indx");
constexpr uint32_t kOdml = FourCC("odml");
constexpr uint32_t kDmlh = FourCC("dmlh");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kRec = FourCC("rec ");
constexpr uint32_t kIdx1 = FourCC("idx1");
constexpr uint32_t kVprp = FourCC("vprp");
constexpr uint32_t kJunk = FourCC("JUNK");

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
// The last two characters of a chunk id, as they stand in its upper half: for '00dc', id >> 16 has
// 'd' in the low byte and 'c' in the high one.
constexpr uint16_t kKindDc = 'd' | 'c' << 8;
constexpr uint16_t kKindDb = 'd' | 'b' << 8;
constexpr uint32_t kDmlhSize = 248;
constexpr uint32_t kIndexHeaderSize = 24;  // of 'indx' and 'ixNN' data before the entries
// Limits on the optional stream chunks read; real ones are a few bytes.
constexpr uint32_t kMaxExtraSize = 1 << 20;
constexpr uint32_t kMaxHeaderSize = 256;
// A plain RIFF's sizes and idx1's offsets are 32-bit.
constexpr uint64_t kMaxRiffBytes = 0xFFFFFF00u;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Append32(std::vector<uint8_t>* b, uint32_t v) {
  uint8_t t[4];
  PutLe32(t, v);
  b->insert(b->end(), t, t + 4);
}

// The size field holds the length without the pad byte, while the next chunk starts on an even
// offset: 5 bytes of data take 8 + 5 + 1 = 14 bytes in the buffer.
void AppendChunk(std::vector<uint8_t>* b, uint32_t id, const std::vector<uint8_t>& data) {
  Append32(b, id);
  Append32(b, uint32_t(data.size()));
  b->insert(b->end(), data.begin(), data.end());
  if (data.size() & 1) b->push_back(0);
}

// The stream number as the two decimal digits that start its chunk ids.
uint16_t StreamDigits(int stream) {
  // Stream 12 gives '1' in the low byte and '2' in the high one, so it reads "12" in the file. Two
  // digits hold 0 to 99, which is why both the reader and the writer stop at 100 streams.
  return uint16_t(uint8_t('0' + stream / 10) | uint8_t('0' + stream % 10) << 8);
}

// The stream number of a chunk id 'NNxx', or -1.
int StreamOf(uint32_t id) {
  const int a = int(id & 0xFF) - '0', b = int((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}

struct Chunk {
  uint32_t id = 0;
  // The size as declared in the file. It stays so even when the data is cut short, so it can reach
  // past the end of the list or the file.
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
    // A chunk at 100 with 5 bytes of data has its data at 108 and its successor at 114. After a
    // truncated chunk, next equals end, so a walk that goes on finds no further header and stops.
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
    // The limit is tested before the resize, so a damaged size cannot ask for gigabytes of memory.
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
      s->type = Le32(b);
      s->handler = Le32(b + 4);
      s->scale = Le32(b + 20);
      s->rate = Le32(b + 24);
      s->sample_size = s->header.size() >= 48 ? Le32(b + 44) : 0;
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

std::vector<uint8_t> PropertiesRecord(const VideoProperties& p, uint32_t width, uint32_t height) {
  const bool aspect = p.aspect_num && p.aspect_den;
  if (!p.fields && !aspect) return {};
  uint32_t x = 0, y = 0;
  if (aspect) {
    // The frame's aspect ratio, reduced to fit the two 16-bit halves.
    uint64_t n = uint64_t(width) * p.aspect_num, d = uint64_t(height) * p.aspect_den;
    const uint64_t common = std::gcd(n, d);
    n /= common;
    d /= common;
    while (n > 0xFFFF || d > 0xFFFF) {
      n = (n + 1) / 2;
      d = (d + 1) / 2;
    }
    x = uint32_t(n);
    y = uint32_t(d);
  }
  const uint32_t fields = p.fields == 't' || p.fields == 'b' ? 2 : 1;
  std::vector<uint8_t> b(36 + 32 * fields, 0);
  PutLe32(&b[20], x << 16 | y);
  PutLe32(&b[24], width);
  PutLe32(&b[28], height);
  PutLe32(&b[32], fields);
  for (uint32_t f = 0; f < fields; ++f) {
    uint8_t* d = &b[36 + 32 * f];
    const uint32_t lines = fields == 2 ? height / 2 : height;
    PutLe32(d + 0, lines);
    PutLe32(d + 4, width);
    PutLe32(d + 8, lines);
    PutLe32(d + 12, width);
    // The first line of the field shown first (f == 0): 0 for the top field.
    const bool top = fields == 1 || (f == 0) == (p.fields == 't');
    PutLe32(d + 28, top ? 0 : 1);
  }
  return b;
}

VideoProperties ReadProperties(const std::vector<uint8_t>& vprp, uint32_t width, uint32_t height) {
  VideoProperties p;
  if (vprp.size() < 36) return p;
  const uint32_t ratio = Le32(&vprp[20]), fields = Le32(&vprp[32]);
  const uint64_t x = ratio >> 16, y = ratio & 0xFFFF;
  if (x && y && width && height) {
    // The pixel aspect: the frame's times height over width.
    uint64_t n = x * height, d = y * width;
    const uint64_t common = std::gcd(n, d);
    n /= common;
    d /= common;
    if (n <= 0xFFFFFFFFu && d <= 0xFFFFFFFFu) {
      p.aspect_num = uint32_t(n);
      p.aspect_den = uint32_t(d);
    }
  }
  if (fields == 1) {
    p.fields = 'p';
  } else if (fields == 2 && vprp.size() >= 36 + 64) {
    p.fields = Le32(&vprp[36 + 28]) == 0 ? 't' : 'b';
  }
  return p;
}

bool FrameRateInRange(uint32_t rate, uint32_t scale) {
  return rate != 0 && scale != 0 && double(rate) / double(scale) <= kMaxFrameRate;
}

// Copied out of the byte vector because its data need not be a whole record: a format that is too
// short gives a header of zeros instead of a read past its end.
BITMAPINFOHEADER StreamInfo::Header() const {
  BITMAPINFOHEADER h{};
  if (format.size() >= sizeof(h)) std::memcpy(&h, format.data(), sizeof(h));
  return h;
}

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

bool StdioSink::Write(const void* data, size_t size) {
  // An empty write succeeds without touching data, which may then be null, as for a chunk of size
  // 0.
  return size == 0 || fwrite(data, 1, size, file_) == size;
}

// Returns to where the file stood, because Write appends at the current position and the writer's
// position_ does not count patches.
bool StdioSink::WriteAt(uint64_t offset, const void* data, size_t size) {
  const off_t back = ftello(file_);
  return back >= 0 && fseeko(file_, off_t(offset), SEEK_SET) == 0 &&
         fwrite(data, 1, size, file_) == size && fseeko(file_, back, SEEK_SET) == 0;
}

Writer::~Writer() {
  delete own_sink_;
  if (own_file_) fclose(own_file_);
}

// A failed writer is closed for good: later calls of WriteChunk and Finish report "file not open"
// until Open is called again. The file itself stays open until then or until the destructor.
bool Writer::Fail(const std::string& what, std::string* error) {
  *error = what;
  open_ = false;
  return false;
}

bool Writer::Put(const void* data, size_t size, std::string* error) {
  if (!sink_->Write(data, size))
    return Fail(std::string("write error: ") + std::strerror(errno), error);
  // position_ is the offset of the next byte, and the offsets in the indexes and the patched sizes
  // come from it. So appended data must go through Put.
  position_ += size;
  return true;
}

bool Writer::PutAt(uint64_t at, uint32_t value, std::string* error) {
  uint8_t v[4];
  PutLe32(v, value);
  if (!sink_->WriteAt(at, v, 4))
    return Fail(std::string("write error: ") + std::strerror(errno), error);
  return true;
}

bool Writer::Open(const std::string& path, const StreamInfo& stream, std::string* error) {
  if (own_file_) fclose(own_file_);
  own_file_ = fopen(path.c_str(), "wb");
  if (!own_file_) {
    *error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  delete own_sink_;
  own_sink_ = new StdioSink(own_file_, true);
  // Files made this way are small ones of the tool's own (samples, tests).
  WriterOptions options;
  // Room for four RIFF lists with chunks of a stream; CloseRiff fails at a fifth.
  options.super_index_entries = 4;
  return Open(own_sink_, {stream}, options, error);
}

bool Writer::Open(ByteSink* sink, const std::vector<StreamInfo>& streams,
                  const WriterOptions& options, std::string* error) {
  sink_ = sink;
  options_ = options;
  streams_.clear();
  idx1_.clear();
  position_ = 0;
  riff_count_ = 1;
  riff_first_frame_ = 0;
  streaming_ = !sink->seekable();
  video_ = -1;
  if (streams.empty() || streams.size() > 100) return Fail("bad stream count", error);
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamInfo& info = streams[i];
    if (info.type == kVids && video_ < 0) {
      if (info.format.size() < sizeof(BITMAPINFOHEADER) || info.format.size() > kMaxFormatSize) {
        return Fail("bad stream format size", error);
      }
      video_ = int(i);
    }
    Stream s;
    s.info = info;
    const uint16_t digits = StreamDigits(int(i));
    uint16_t kind = 0;
    if (int(i) == video_) {
      kind = info.Header().biCompression == BI_RGB ? kKindDb : kKindDc;
    }
    s.chunk_id = uint32_t(digits) | uint32_t(kind) << 16;
    streams_.push_back(std::move(s));
  }
  if (video_ < 0) return Fail("no video stream", error);
  // What Reader refuses is never written.
  const StreamInfo& video = streams_[size_t(video_)].info;
  if (!FrameRateInRange(video.rate, video.scale)) {
    return Fail("frame rate " + std::to_string(video.rate) + "/" + std::to_string(video.scale) +
                    " out of range",
                error);
  }

  if (streaming_) {
    super_room_ = 0;
  } else if (options.super_index_entries) {
    super_room_ = options.super_index_entries;
  } else {
    const uint64_t riffs = options.expected_bytes / options.riff_limit;
    super_room_ = uint32_t(riffs < 8192 ? 2 * riffs + 32 : 16384);
    if (!options.expected_bytes) super_room_ = 1024;
  }

  // The headers are written now with zero counts and sizes (or the counts
  // given in advance); CloseRiff and Finish fill them in.
  const BITMAPINFOHEADER h = streams_[size_t(video_)].info.Header();
  const uint32_t width = uint32_t(h.biWidth);
  const uint32_t height = uint32_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  const StreamInfo& vinfo = streams_[size_t(video_)].info;
  auto expected = [&](size_t i) -> uint32_t {
    return streaming_ && i < options.expected_chunks.size() ? options.expected_chunks[i] : 0;
  };
  std::vector<uint8_t> b;
  Append32(&b, kRiff);
  Append32(&b, streaming_ ? 0xFFFFFFFFu : 0);
  Append32(&b, kAvi);
  Append32(&b, kList);
  const size_t hdrl_size_at = b.size();
  Append32(&b, 0);
  Append32(&b, kHdrl);

  std::vector<uint8_t> avih(kMainHeaderSize, 0);
  const uint64_t usec = vinfo.rate ? uint64_t(vinfo.scale) * 1000000u / vinfo.rate : 40000;
  PutLe32(&avih[0], uint32_t(usec < 0xFFFFFFFFu ? usec : 0xFFFFFFFFu));
  PutLe32(&avih[12], kAvifHasIndex | (streams_.size() > 1 ? kAvifIsInterleaved : 0));
  PutLe32(&avih[16], expected(size_t(video_)));
  PutLe32(&avih[24], uint32_t(streams_.size()));
  PutLe32(&avih[32], width);
  PutLe32(&avih[36], height);
  avih_at_ = b.size() + 8;
  AppendChunk(&b, kAvih, avih);

  for (size_t i = 0; i < streams_.size(); ++i) {
    Stream& s = streams_[i];
    Append32(&b, kList);
    const size_t strl_size_at = b.size();
    Append32(&b, 0);
    Append32(&b, kStrl);
    std::vector<uint8_t> strh = s.info.header;
    if (strh.size() < kStreamHeaderSize) strh.resize(kStreamHeaderSize, 0);
    PutLe32(&strh[0], s.info.type);
    if (int(i) == video_) {
      // The video stream's header describes the stream written; the others
      // are copied as they were.
      PutLe32(&strh[4], s.info.handler);
      PutLe32(&strh[20], s.info.scale);
      PutLe32(&strh[24], s.info.rate);
      // dwStart: the time of the first frame, which the other streams'
      // starts are relative to, stays as it was.
      PutLe32(&strh[28], s.info.header.size() >= 32 ? Le32(&s.info.header[28]) : 0);
      PutLe32(&strh[32], expected(i));
      PutLe32(&strh[36], 0);
      PutLe32(&strh[40], 0xFFFFFFFFu);  // dwQuality: default
      PutLe32(&strh[44], 0);
      PutLe16(&strh[48], 0);
      PutLe16(&strh[50], 0);
      PutLe16(&strh[52], uint16_t(width));
      PutLe16(&strh[54], uint16_t(height));
    } else if (s.info.header.empty()) {
      PutLe32(&strh[4], s.info.handler);
      PutLe32(&strh[20], s.info.scale);
      PutLe32(&strh[24], s.info.rate);
      PutLe32(&strh[32], expected(i));
      PutLe32(&strh[44], s.info.sample_size);
    }
    s.strh_at = b.size() + 8;
    AppendChunk(&b, kStrh, strh);
    AppendChunk(&b, kStrf, s.info.format);
    if (!s.info.extra.empty()) AppendChunk(&b, kStrd, s.info.extra);
    if (!s.info.name.empty()) AppendChunk(&b, kStrn, s.info.name);
    if (!s.info.properties.empty()) AppendChunk(&b, kVprp, s.info.properties);
    if (super_room_) {
      std::vector<uint8_t> indx(kIndexHeaderSize + 16 * size_t(super_room_), 0);
      PutLe16(&indx[0], 4);  // wLongsPerEntry
      indx[3] = 0;           // AVI_INDEX_OF_INDEXES
      PutLe32(&indx[8], s.chunk_id);
      s.indx_at = b.size() + 8;
      AppendChunk(&b, kIndx, indx);
    }
    PutLe32(&b[strl_size_at], uint32_t(b.size() - strl_size_at - 4));
  }
  if (!streaming_) {
    Append32(&b, kList);
    Append32(&b, 4 + 8 + kDmlhSize);
    Append32(&b, kOdml);
    dmlh_at_ = b.size() + 8;
    AppendChunk(&b, kDmlh, std::vector<uint8_t>(kDmlhSize, 0));
  }
  for (const std::vector<uint8_t>& chunk : options.header_chunks) {
    b.insert(b.end(), chunk.begin(), chunk.end());
  }
  PutLe32(&b[hdrl_size_at], uint32_t(b.size() - hdrl_size_at - 4));
  for (const std::vector<uint8_t>& list : options.file_lists) {
    b.insert(b.end(), list.begin(), list.end());
  }
  Append32(&b, kList);
  Append32(&b, streaming_ ? 0xFFFFFFFFu : 0);
  Append32(&b, kMovi);
  movi_start_ = b.size() - 4;
  riff_start_ = 0;
  open_ = true;
  return Put(b.data(), b.size(), error);
}

bool Writer::WriteFrame(const uint8_t* data, size_t size, bool keyframe, std::string* error) {
  return WriteChunk(video_, 0, data, size, keyframe, error);
}

bool Writer::WriteChunk(int stream, uint16_t kind, const uint8_t* data, size_t size, bool keyframe,
                        std::string* error) {
  if (!open_) {
    *error = "file not open";
    return false;
  }
  if (stream < 0 || size_t(stream) >= streams_.size() || size > 0xFFFFFFF0u) {
    return Fail("bad chunk", error);
  }
  Stream& s = streams_[size_t(stream)];
  const uint64_t padded = size + (size & 1);
  // Room for the hash chunk that ends the RIFF, with this frame in it.
  const uint64_t riff_frames = streams_[size_t(video_)].total - riff_first_frame_;
  const uint64_t hash_room = options_.hashes ? 64 + 16 * (riff_frames + 1) : 0;
  if (streaming_) {
    if (position_ + 8 + padded + 16 * (idx1_.size() + 1) + 8 + hash_room > kMaxRiffBytes) {
      return Fail("a stream to a pipe can hold 4 GB; write to a file for more", error);
    }
  } else {
    bool has_chunks = false;
    for (const Stream& t : streams_) has_chunks = has_chunks || !t.riff_entries.empty();
    // The first RIFF also carries idx1: 16 bytes a chunk.
    const uint64_t idx1 = riff_count_ == 1 ? 16 * (idx1_.size() + 1) : 0;
    if (has_chunks &&
        position_ - riff_start_ + 8 + padded + idx1 + hash_room > options_.riff_limit) {
      if (!CloseRiff(error) || !BeginAvix(error)) return false;
    }
  }
  const uint32_t id = stream == video_ ? s.chunk_id : (s.chunk_id & 0xFFFF) | uint32_t(kind) << 16;
  uint8_t h[8];
  PutLe32(h, id);
  PutLe32(h + 4, uint32_t(size));
  const uint8_t zero = 0;
  const uint64_t at = position_;
  if (!Put(h, 8, error) || !Put(data, size, error) || ((size & 1) && !Put(&zero, 1, error))) {
    return false;
  }
  keyframe = keyframe && size > 0;
  s.riff_entries.push_back({at, uint32_t(size), keyframe});
  if (riff_count_ == 1) {
    idx1_.push_back(
        {id, keyframe ? AVIIF_KEYFRAME : 0, uint32_t(at - movi_start_), uint32_t(size)});
    s.first_riff_chunks++;
  }
  s.total++;
  s.total_bytes += size;
  if (size > s.max_chunk) s.max_chunk = uint32_t(size);
  return true;
}

// Streams other than video with a fixed sample size are measured in samples: 4000 bytes of 4-byte
// samples last 1000. Otherwise a chunk counts as one unit. The result is capped to fit its 32-bit
// field.
uint32_t Writer::Duration(const Stream& s, uint64_t chunks, uint64_t bytes) const {
  const uint64_t d =
      s.info.type != kVids && s.info.sample_size ? bytes / s.info.sample_size : chunks;
  return uint32_t(d < 0xFFFFFFFFu ? d : 0xFFFFFFFFu);
}

bool Writer::CloseRiff(std::string* error) {
  // One standard index per stream at the end of the movi list.
  for (size_t i = 0; i < streams_.size() && !streaming_; ++i) {
    Stream& s = streams_[i];
    if (s.riff_entries.empty()) continue;
    if (s.super.size() == super_room_) {
      return Fail("more RIFF lists than the headers have room for", error);
    }
    const uint64_t base = movi_start_;
    std::vector<uint8_t> ix(8 + kIndexHeaderSize + 8 * s.riff_entries.size(), 0);
    PutLe32(&ix[0], (FourCC("ix00") & 0xFFFFu) | (s.chunk_id & 0xFFFFu) << 16);
    PutLe32(&ix[4], uint32_t(ix.size() - 8));
    PutLe16(&ix[8], 2);  // wLongsPerEntry
    ix[11] = 1;          // AVI_INDEX_OF_CHUNKS
    PutLe32(&ix[12], uint32_t(s.riff_entries.size()));
    PutLe32(&ix[16], s.chunk_id);
    PutLe64(&ix[20], base);
    uint64_t bytes = 0;
    for (size_t k = 0; k < s.riff_entries.size(); ++k) {
      const Entry& e = s.riff_entries[k];
      uint8_t* p = &ix[8 + kIndexHeaderSize + 8 * k];
      PutLe32(p, uint32_t(e.offset + 8 - base));
      PutLe32(p + 4, e.size | (e.keyframe || s.info.type != kVids ? 0 : 0x80000000u));
      bytes += e.size;
    }
    s.super.push_back({position_, uint32_t(ix.size()), Duration(s, s.riff_entries.size(), bytes)});
    s.riff_entries.clear();
    if (!Put(ix.data(), ix.size(), error)) return false;
  }
  if (!streaming_ && !PutAt(movi_start_ - 4, uint32_t(position_ - movi_start_), error))
    return false;
  if (riff_count_ == 1) {
    std::vector<uint8_t> idx(8 + 16 * idx1_.size());
    PutLe32(idx.data(), kIdx1);
    PutLe32(idx.data() + 4, uint32_t(16 * idx1_.size()));
    for (size_t i = 0; i < idx1_.size(); ++i) {
      uint8_t* e = &idx[8 + 16 * i];
      PutLe32(e, idx1_[i].id);
      PutLe32(e + 4, idx1_[i].flags);
      PutLe32(e + 8, idx1_[i].offset);
      PutLe32(e + 12, idx1_[i].size);
    }
    idx1_.clear();
    idx1_.shrink_to_fit();
    if (!Put(idx.data(), idx.size(), error)) return false;
  }
  const uint64_t frames = streams_[size_t(video_)].total - riff_first_frame_;
  if (options_.hashes && frames) {
    const std::vector<uint8_t> data = options_.hashes(riff_first_frame_, frames);
    if (!data.empty()) {
      std::vector<uint8_t> chunk;
      AppendChunk(&chunk, kHashesId, data);
      if (!Put(chunk.data(), chunk.size(), error)) return false;
    }
  }
  if (!streaming_ && !PutAt(riff_start_ + 4, uint32_t(position_ - riff_start_ - 8), error)) {
    return false;
  }
  return true;
}

bool Writer::BeginAvix(std::string* error) {
  uint8_t h[24];
  PutLe32(h, kRiff);
  PutLe32(h + 4, 0);
  PutLe32(h + 8, kAvix);
  PutLe32(h + 12, kList);
  PutLe32(h + 16, 0);
  PutLe32(h + 20, kMovi);
  riff_start_ = position_;
  movi_start_ = position_ + 20;
  riff_count_++;
  riff_first_frame_ = streams_[size_t(video_)].total;
  return Put(h, sizeof(h), error);
}

bool Writer::Finish(std::string* error) {
  if (!open_) {
    *error = "file not open";
    return false;
  }
  // Must come before the patches below: it writes the last indexes and adds the last entries to
  // each stream's super index.
  if (!CloseRiff(error)) return false;
  if (!streaming_) {
    const Stream& v = streams_[size_t(video_)];
    const double fps = v.info.scale ? double(v.info.rate) / v.info.scale : 25.0;
    uint64_t max_chunk = 0;
    double bytes_per_sec = 0;
    for (const Stream& s : streams_) {
      max_chunk = s.max_chunk > max_chunk ? s.max_chunk : max_chunk;
      const double rate = s.info.scale ? double(s.info.rate) / s.info.scale : 0;
      // An upper estimate that takes each chunk to be as large as the stream's largest: 1000 bytes
      // at 25 frames a second count as 25000.
      bytes_per_sec += double(s.max_chunk) * (s.info.type == kVids ? fps : rate);
    }
    // Rates and scales come from the input file: the products may exceed 32 bits.
    bytes_per_sec += 0.5;
    const uint32_t max_bytes_per_sec =
        bytes_per_sec < 4294967295.0 ? uint32_t(bytes_per_sec) : 0xFFFFFFFFu;
    const uint32_t total = uint32_t(v.total < 0xFFFFFFFFu ? v.total : 0xFFFFFFFFu);
    // The main header counts the frames of the first RIFF only, while the stream header and dmlh
    // hold the total. With 600 of 1000 frames in the first RIFF, they say 600 and 1000.
    const bool ok = PutAt(avih_at_ + 4, max_bytes_per_sec, error) &&
                    PutAt(avih_at_ + 16, uint32_t(v.first_riff_chunks), error) &&
                    PutAt(avih_at_ + 28, uint32_t(max_chunk), error) &&
                    PutAt(v.strh_at + 32, total, error) &&
                    PutAt(v.strh_at + 36, v.max_chunk, error) && PutAt(dmlh_at_, total, error);
    if (!ok) return false;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const Stream& s = streams_[i];
      if (int(i) != video_ && s.info.header.empty()) {
        if (!PutAt(s.strh_at + 32, Duration(s, s.total, s.total_bytes), error) ||
            !PutAt(s.strh_at + 36, s.max_chunk, error)) {
          return false;
        }
      }
      std::vector<uint8_t> entries(16 * s.super.size());
      for (size_t k = 0; k < s.super.size(); ++k) {
        PutLe64(&entries[16 * k], s.super[k].offset);
        PutLe32(&entries[16 * k + 8], s.super[k].size);
        PutLe32(&entries[16 * k + 12], s.super[k].duration);
      }
      // The entry count at offset 4 tells readers how much of the reserved room is used. A stream
      // without chunks has no entries, and &entries[0] is not taken for it.
      if (!PutAt(s.indx_at + 4, uint32_t(s.super.size()), error) ||
          (!entries.empty() &&
           !sink_->WriteAt(s.indx_at + kIndexHeaderSize, entries.data(), entries.size()))) {
        return Fail("write error", error);
      }
    }
  }
  open_ = false;
  if (own_file_) {
    // Closing flushes what stdio still holds, so a full disk may show only here. The pointer is
    // cleared even on failure, or the destructor would close the file a second time.
    const bool ok = fclose(own_file_) == 0;
    own_file_ = nullptr;
    if (!ok) return Fail("write error", error);
  }
  return true;
}

}  // namespace avi
