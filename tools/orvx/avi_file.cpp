#include "tools/orvx/avi_file.h"

#include <cerrno>
#include <cstring>

namespace avi {
namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kAvi = FourCC("AVI ");
constexpr uint32_t kAvix = FourCC("AVIX");
constexpr uint32_t kHdrl = FourCC("hdrl");
constexpr uint32_t kAvih = FourCC("avih");
constexpr uint32_t kStrl = FourCC("strl");
constexpr uint32_t kStrh = FourCC("strh");
constexpr uint32_t kStrf = FourCC("strf");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kRec = FourCC("rec ");
constexpr uint32_t kIdx1 = FourCC("idx1");
constexpr uint32_t kVids = FourCC("vids");

constexpr uint32_t kAvifHasIndex = 0x10;
// RIFF sizes are 32-bit; stay clear of the top so that every size fits.
constexpr uint64_t kMaxRiffBytes = 0xFFFFFF00u;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The stream number as the two decimal digits that start its chunk ids.
uint16_t StreamDigits(int stream) {
  return uint16_t(uint8_t('0' + stream / 10) | uint8_t('0' + stream % 10) << 8);
}

bool IsVideoChunk(uint32_t id, uint16_t digits) {
  const uint16_t kind = uint16_t(id >> 16);
  return uint16_t(id) == digits && (kind == ('d' | 'c' << 8) || kind == ('d' | 'b' << 8));
}

struct Chunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t data = 0;  // offset of the data
  uint64_t next = 0;  // offset of the following chunk (data padded to even)
};

// Reads the file through bounds-checked random access.
class Source {
 public:
  Source(FILE* file, uint64_t size) : file_(file), size_(size) {}

  bool Read(uint64_t offset, void* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return fread(out, 1, n, file_) == n;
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

  uint64_t size() const { return size_; }

 private:
  FILE* file_;
  uint64_t size_;
};

struct StreamHeader {
  uint32_t type = 0;
  uint32_t handler = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
};

// hdrl: the strh and strf of the first video stream, and its number.
bool ParseHeaderList(const Source& src, uint64_t begin, uint64_t end, StreamInfo* stream,
                     int* stream_number, std::string* error) {
  int strl_count = 0;
  bool truncated = false;
  Chunk c;
  for (uint64_t pos = begin; src.ChunkAt(pos, end, &c, &truncated); pos = c.next) {
    if (truncated) {
      *error = "truncated header";
      return false;
    }
    uint32_t list_type = 0;
    if (c.id != kList || c.size < 4 || !src.FourCCAt(c.data, &list_type) || list_type != kStrl) {
      continue;
    }
    const int number = strl_count++;
    StreamHeader sh;
    bool have_strh = false;
    std::vector<uint8_t> format;
    Chunk s;
    const uint64_t strl_end = c.data + c.size;
    for (uint64_t p = c.data + 4; src.ChunkAt(p, strl_end, &s, &truncated); p = s.next) {
      if (truncated) {
        *error = "truncated stream header";
        return false;
      }
      if (s.id == kStrh) {
        uint8_t b[kStreamHeaderSize] = {};
        if (s.size < 28 || !src.Read(s.data, b, s.size < sizeof(b) ? s.size : sizeof(b))) {
          *error = "damaged stream header";
          return false;
        }
        sh.type = Le32(b);
        sh.handler = Le32(b + 4);
        sh.scale = Le32(b + 20);
        sh.rate = Le32(b + 24);
        have_strh = true;
      } else if (s.id == kStrf) {
        if (s.size > kMaxFormatSize) {
          *error = "damaged stream format (" + std::to_string(s.size) + " bytes)";
          return false;
        }
        format.resize(s.size);
        if (!src.Read(s.data, format.data(), format.size())) {
          *error = "damaged stream format";
          return false;
        }
      }
    }
    if (!have_strh || sh.type != kVids) continue;
    if (format.size() < sizeof(BITMAPINFOHEADER)) {
      *error = "video stream format shorter than a BITMAPINFOHEADER";
      return false;
    }
    // The codec reads biSize bytes of the record: a biSize beyond the chunk
    // would have it read past the copy.
    const uint32_t bi_size = Le32(format.data());
    if (bi_size < sizeof(BITMAPINFOHEADER) || bi_size > format.size()) {
      *error = "damaged video stream format (biSize " + std::to_string(bi_size) + ", its chunk " +
               std::to_string(format.size()) + " bytes)";
      return false;
    }
    // Nothing films faster than a million frames a second; a larger rate is
    // damage, and would overflow the sizes derived from it.
    if (sh.scale && double(sh.rate) / double(sh.scale) > kMaxFrameRate) {
      *error = "damaged stream header (frame rate " + std::to_string(sh.rate) + "/" +
               std::to_string(sh.scale) + ")";
      return false;
    }
    stream->handler = sh.handler;
    stream->scale = sh.scale ? sh.scale : 1;
    stream->rate = sh.rate ? sh.rate : 25;
    stream->format = std::move(format);
    *stream_number = number;
    return true;
  }
  *error = "no video stream";
  return false;
}

// Walks a movi list for the stream's chunks, descending into 'rec ' lists.
void ScanMovi(const Source& src, uint64_t begin, uint64_t end, uint16_t digits, int depth,
              std::vector<FrameEntry>* frames) {
  bool truncated = false;
  Chunk c;
  for (uint64_t pos = begin; src.ChunkAt(pos, end, &c, &truncated); pos = c.next) {
    uint32_t list_type = 0;
    if (c.id == kList && depth == 0 && c.size >= 4 && src.FourCCAt(c.data, &list_type) &&
        list_type == kRec) {
      ScanMovi(src, c.data + 4, truncated ? end : c.data + c.size, digits, depth + 1, frames);
    } else if (IsVideoChunk(c.id, digits)) {
      // A chunk cut short by the end of the file keeps its declared size;
      // reading it reports the truncation.
      frames->push_back({c.data, c.size, true});
    }
    if (truncated) break;
  }
}

// idx1 entries of the stream. Offsets count from the 'movi' FourCC in most
// files and from the start of the file in some; the first entry tells which.
bool ParseIndex(const Source& src, const Chunk& idx1, uint64_t movi_fourcc, uint16_t digits,
                std::vector<FrameEntry>* frames, std::string* error) {
  const uint64_t count = idx1.size / 16;
  std::vector<uint8_t> raw(size_t(count) * 16);
  if (!src.Read(idx1.data, raw.data(), raw.size())) {
    *error = "truncated index";
    return false;
  }
  bool base_known = false;
  uint64_t base = movi_fourcc;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[size_t(i) * 16];
    const uint32_t id = Le32(e);
    if (!IsVideoChunk(id, digits)) continue;
    const uint32_t offset = Le32(e + 8);
    if (!base_known) {
      uint32_t at = 0;
      if (src.FourCCAt(movi_fourcc + offset, &at) && at == id) {
        base = movi_fourcc;
      } else if (src.FourCCAt(offset, &at) && at == id) {
        base = 0;
      } else {
        *error = "index does not match the movi list";
        return false;
      }
      base_known = true;
    }
    frames->push_back({base + offset + 8, Le32(e + 12), (Le32(e + 4) & AVIIF_KEYFRAME) != 0});
  }
  return true;
}

}  // namespace

BITMAPINFOHEADER StreamInfo::Header() const {
  BITMAPINFOHEADER h{};
  if (format.size() >= sizeof(h)) std::memcpy(&h, format.data(), sizeof(h));
  return h;
}

Reader::~Reader() {
  if (file_) fclose(file_);
}

bool Reader::Open(const std::string& path, std::string* error) {
  if (file_) fclose(file_);
  frames_.clear();
  extended_ = false;
  file_ = fopen(path.c_str(), "rb");
  if (!file_) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (fseeko(file_, 0, SEEK_END) != 0) {
    *error = "cannot seek";
    return false;
  }
  file_size_ = uint64_t(ftello(file_));
  const Source src(file_, file_size_);

  uint8_t head[12];
  if (!src.Read(0, head, sizeof(head)) || Le32(head) != kRiff || Le32(head + 8) != kAvi) {
    *error = "not an AVI file";
    return false;
  }
  // A RIFF size beyond the end of the file means the file was cut short:
  // what is there is still read, and a cut frame is reported when read.
  uint64_t riff_end = 8 + uint64_t(Le32(head + 4));
  if (riff_end > file_size_) riff_end = file_size_;

  bool have_header = false;
  int stream_number = -1;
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
        if (!ParseHeaderList(src, c.data + 4, list_end, &stream_, &stream_number, error)) {
          return false;
        }
        have_header = true;
      } else if (list_type == kMovi && !have_movi) {
        movi = c;
        movi.size = uint32_t(list_end - c.data);
        have_movi = true;
      }
    } else if (c.id == kIdx1 && !truncated && !have_idx1) {
      idx1 = c;
      have_idx1 = true;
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
  stream_digits_ = StreamDigits(stream_number);
  if (have_idx1) {
    if (!ParseIndex(src, idx1, movi.data, stream_digits_, &frames_, error)) return false;
  } else {
    ScanMovi(src, movi.data + 4, movi.data + movi.size, stream_digits_, 0, &frames_);
  }

  // OpenDML: further RIFF 'AVIX' lists, each with a movi list of its own.
  uint64_t pos = riff_end + (riff_end & 1);
  uint8_t riff[12];
  while (pos + 12 <= file_size_ && src.Read(pos, riff, sizeof(riff)) && Le32(riff) == kRiff &&
         Le32(riff + 8) == kAvix) {
    uint64_t end = pos + 8 + uint64_t(Le32(riff + 4));
    if (end > file_size_) end = file_size_;
    for (uint64_t p = pos + 12; src.ChunkAt(p, end, &c, &truncated); p = c.next) {
      uint32_t list_type = 0;
      if (c.id == kList && c.size >= 4 && src.FourCCAt(c.data, &list_type) && list_type == kMovi) {
        ScanMovi(src, c.data + 4, truncated ? end : c.data + c.size, stream_digits_, 0, &frames_);
      }
      if (truncated) break;
    }
    extended_ = true;
    pos = end + (end & 1);
  }
  return true;
}

bool Reader::ReadFrame(size_t index, std::vector<uint8_t>* data, std::string* error) {
  if (!file_ || index >= frames_.size()) {
    *error = "no such frame";
    return false;
  }
  const FrameEntry& f = frames_[index];
  const Source src(file_, file_size_);
  uint8_t h[8];
  if (f.offset < 8 || !src.Read(f.offset - 8, h, sizeof(h))) {
    *error = "beyond the end of the file";
    return false;
  }
  if (!IsVideoChunk(Le32(h), stream_digits_) || Le32(h + 4) != f.size) {
    *error = "damaged (index and chunk disagree)";
    return false;
  }
  if (f.offset + f.size > file_size_) {
    *error = "truncated";
    return false;
  }
  data->resize(f.size);
  if (f.size && !src.Read(f.offset, data->data(), f.size)) {
    *error = "read error";
    return false;
  }
  return true;
}

Writer::~Writer() {
  if (file_) fclose(file_);
}

bool Writer::Fail(const std::string& what, std::string* error) {
  *error = what;
  if (file_) fclose(file_);
  file_ = nullptr;
  return false;
}

bool Writer::Open(const std::string& path, const StreamInfo& stream, std::string* error) {
  if (stream.format.size() < sizeof(BITMAPINFOHEADER) || stream.format.size() > kMaxFormatSize) {
    *error = "bad stream format size";
    return false;
  }
  file_ = fopen(path.c_str(), "wb");
  if (!file_) return Fail(std::string("cannot create: ") + std::strerror(errno), error);
  path_ = path;
  stream_ = stream;
  index_.clear();
  max_frame_ = 0;
  const BITMAPINFOHEADER h = stream.Header();
  chunk_id_ = FourCC(h.biCompression == BI_RGB ? "00db" : "00dc");

  // The headers are written now with zero counts and sizes; Finish fills them.
  const uint32_t strf = uint32_t(stream.format.size());
  const uint32_t strf_padded = strf + (strf & 1);
  const uint32_t strl_size = 4 + 8 + kStreamHeaderSize + 8 + strf_padded;
  const uint32_t hdrl_size = 4 + 8 + kMainHeaderSize + 8 + strl_size;
  std::vector<uint8_t> b(12 + 8 + hdrl_size + 12, 0);
  uint8_t* p = b.data();
  PutLe32(p, kRiff);
  PutLe32(p + 8, kAvi);
  p += 12;
  PutLe32(p, kList);
  PutLe32(p + 4, hdrl_size);
  PutLe32(p + 8, kHdrl);
  p += 12;
  PutLe32(p, kAvih);
  PutLe32(p + 4, kMainHeaderSize);
  uint8_t* avih = p + 8;
  const uint64_t usec = stream.rate ? uint64_t(stream.scale) * 1000000u / stream.rate : 40000;
  PutLe32(avih, uint32_t(usec < 0xFFFFFFFFu ? usec : 0xFFFFFFFFu));
  PutLe32(avih + 12, kAvifHasIndex);
  PutLe32(avih + 24, 1);  // dwStreams
  PutLe32(avih + 32, uint32_t(h.biWidth));
  PutLe32(avih + 36, uint32_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight));
  p += 8 + kMainHeaderSize;
  PutLe32(p, kList);
  PutLe32(p + 4, strl_size);
  PutLe32(p + 8, kStrl);
  p += 12;
  PutLe32(p, kStrh);
  PutLe32(p + 4, kStreamHeaderSize);
  uint8_t* strh = p + 8;
  PutLe32(strh, kVids);
  PutLe32(strh + 4, stream.handler);
  PutLe32(strh + 20, stream.scale);
  PutLe32(strh + 24, stream.rate);
  PutLe32(strh + 40, 0xFFFFFFFFu);  // dwQuality: default
  PutLe16(strh + 52, uint16_t(h.biWidth));
  PutLe16(strh + 54, uint16_t(h.biHeight < 0 ? -h.biHeight : h.biHeight));
  p += 8 + kStreamHeaderSize;
  PutLe32(p, kStrf);
  PutLe32(p + 4, strf);
  std::memcpy(p + 8, stream.format.data(), strf);
  p += 8 + strf_padded;
  PutLe32(p, kList);
  PutLe32(p + 8, kMovi);
  movi_start_ = uint64_t(p - b.data()) + 8;
  if (fwrite(b.data(), 1, b.size(), file_) != b.size()) return Fail("write error", error);
  position_ = b.size();
  return true;
}

bool Writer::WriteFrame(const uint8_t* data, size_t size, bool keyframe, std::string* error) {
  if (!file_) {
    *error = "file not open";
    return false;
  }
  const uint64_t padded = size + (size & 1);
  if (position_ + 8 + padded + 16 * (index_.size() + 1) + 8 > kMaxRiffBytes) {
    return Fail("output would exceed the 4 GB an AVI 1.0 file can hold", error);
  }
  uint8_t h[8];
  PutLe32(h, chunk_id_);
  PutLe32(h + 4, uint32_t(size));
  const uint8_t zero = 0;
  if (fwrite(h, 1, 8, file_) != 8 || (size && fwrite(data, 1, size, file_) != size) ||
      ((size & 1) && fwrite(&zero, 1, 1, file_) != 1)) {
    return Fail("write error", error);
  }
  index_.push_back({uint32_t(position_ - movi_start_), uint32_t(size), keyframe && size > 0});
  position_ += 8 + padded;
  if (size > max_frame_) max_frame_ = uint32_t(size);
  return true;
}

bool Writer::Finish(std::string* error) {
  if (!file_) {
    *error = "file not open";
    return false;
  }
  const uint32_t movi_size = uint32_t(position_ - movi_start_);
  std::vector<uint8_t> idx(8 + 16 * index_.size());
  PutLe32(idx.data(), kIdx1);
  PutLe32(idx.data() + 4, uint32_t(16 * index_.size()));
  for (size_t i = 0; i < index_.size(); ++i) {
    uint8_t* e = &idx[8 + 16 * i];
    PutLe32(e, chunk_id_);
    PutLe32(e + 4, index_[i].keyframe ? AVIIF_KEYFRAME : 0);
    PutLe32(e + 8, index_[i].offset);
    PutLe32(e + 12, index_[i].size);
  }
  if (fwrite(idx.data(), 1, idx.size(), file_) != idx.size()) return Fail("write error", error);
  const uint64_t end = position_ + idx.size();

  const uint32_t frames = uint32_t(index_.size());
  // Rate and scale come from the input file: the product may exceed 32 bits.
  const double fps = stream_.scale ? double(stream_.rate) / stream_.scale : 25.0;
  const double bytes_per_sec = double(max_frame_) * fps + 0.5;
  const uint32_t max_bytes_per_sec = bytes_per_sec < 4294967295.0 ? uint32_t(bytes_per_sec) : 0xFFFFFFFFu;
  const uint64_t avih = 12 + 12 + 8;
  const uint64_t strh = avih + kMainHeaderSize + 12 + 8;
  struct Patch {
    uint64_t at;
    uint32_t value;
  } patches[] = {
      {4, uint32_t(end - 8)},
      {avih + 4, max_bytes_per_sec},
      {avih + 16, frames},
      {avih + 28, max_frame_},
      {strh + 32, frames},
      {strh + 36, max_frame_},
      {movi_start_ - 4, movi_size},
  };
  for (const Patch& patch : patches) {
    uint8_t v[4];
    PutLe32(v, patch.value);
    if (fseeko(file_, off_t(patch.at), SEEK_SET) != 0 || fwrite(v, 1, 4, file_) != 4) {
      return Fail("write error", error);
    }
  }
  const bool ok = fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) {
    *error = "write error";
    return false;
  }
  return true;
}

}  // namespace avi
