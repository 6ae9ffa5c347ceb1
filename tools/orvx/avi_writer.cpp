/*
 * Writes an AVI file front to back: Open puts out all headers, WriteChunk appends chunks and
 * collects their index entries, CloseRiff ends a RIFF with its indexes, BeginAvix starts the next
 * one, and Finish closes the last and fills in the totals. position_ counts the bytes put so far,
 * and the offsets in the indexes and the places patched later derive from it. A sink that cannot
 * seek gets a single RIFF with sizes of 0xFFFFFFFF, idx1 as its only index and no patching. A
 * failed write or refused chunk clears open_, so that further chunks and Finish are refused until
 * a new Open.
 */
#include "tools/orvx/avi_writer.h"

#include <cerrno>
#include <cstring>

namespace avi {

bool StdioSink::Write(const void* data, size_t size) {
  return size == 0 || fwrite(data, 1, size, file_) == size;
}

// Returns to the old position after the patch, because Write appends wherever the file stands.
bool StdioSink::WriteAt(uint64_t offset, const void* data, size_t size) {
  const off_t back = ftello(file_);
  return back >= 0 && fseeko(file_, off_t(offset), SEEK_SET) == 0 &&
         fwrite(data, 1, size, file_) == size && fseeko(file_, back, SEEK_SET) == 0;
}

Writer::~Writer() {
  delete own_sink_;
  if (own_file_) fclose(own_file_);
}

bool Writer::Fail(const std::string& what, std::string* error) {
  *error = what;
  open_ = false;
  return false;
}

bool Writer::Put(const void* data, size_t size, std::string* error) {
  if (!sink_->Write(data, size))
    return Fail(std::string("write error: ") + std::strerror(errno), error);
  // Advances only after a successful write, so that it stays equal to the sink's length as seen
  // from Open.
  position_ += size;
  return true;
}

// Overwrites four bytes already written; position_ does not move, so appending goes on where it
// was.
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
  // Each RIFF takes one entry for every stream with chunks in it, so a stream can have chunks in
  // at most four RIFFs here; CloseRiff fails on the fifth.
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
  // A chunk id has two decimal digits for the stream, so 0 to 99 are the numbers that fit.
  if (streams.empty() || streams.size() > 100) return Fail("bad stream count", error);
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamInfo& info = streams[i];
    // Only the first video stream is the one WriteFrame writes and whose header is rebuilt; a
    // later one is treated like the other streams.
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
    // The digits fill the low half, the first two characters in the file. The high half stays 0
    // for the other streams, whose kind comes with each chunk in WriteChunk.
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
    // An index of indexes is filled in by Finish, which needs to seek, so a streamed file has
    // none.
    super_room_ = 0;
  } else if (options.super_index_entries) {
    super_room_ = options.super_index_entries;
  } else {
    const uint64_t riffs = options.expected_bytes / options.riff_limit;
    // Twice the expected number of RIFFs and 32 more, as the room cannot grow once the headers are
    // out: 10 expected RIFFs give 52 entries. From 8192 RIFFs on it is 16384, and 1024 when the
    // size is not known.
    super_room_ = uint32_t(riffs < 8192 ? 2 * riffs + 32 : 16384);
    if (!options.expected_bytes) super_room_ = 1024;
  }

  // The headers are written now with zero counts and sizes (or the counts
  // given in advance); CloseRiff and Finish fill them in.
  const BITMAPINFOHEADER h = streams_[size_t(video_)].info.Header();
  const uint32_t width = uint32_t(h.biWidth);
  // A negative biHeight marks a top-down picture; the headers take its magnitude. Widening first
  // keeps the negation of the lowest 32-bit value from overflowing.
  const uint32_t height = uint32_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  const StreamInfo& vinfo = streams_[size_t(video_)].info;
  // Counts given in advance are used only for a stream; on a seekable sink the fields start at 0
  // and Finish writes the real ones.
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
  // Microseconds per frame, multiplied in 64 bits: 30000/1001 gives 1001000000 / 30000 = 33366.
  const uint64_t usec = vinfo.rate ? uint64_t(vinfo.scale) * 1000000u / vinfo.rate : 40000;
  PutLe32(&avih[0], uint32_t(usec < 0xFFFFFFFFu ? usec : 0xFFFFFFFFu));
  PutLe32(&avih[12], kAvifHasIndex | (streams_.size() > 1 ? kAvifIsInterleaved : 0));
  PutLe32(&avih[16], expected(size_t(video_)));
  PutLe32(&avih[24], uint32_t(streams_.size()));
  PutLe32(&avih[32], width);
  PutLe32(&avih[36], height);
  // Skips the chunk's id and size to reach its data. b is the first thing written, so an offset in
  // b is also the offset in the file.
  avih_at_ = b.size() + 8;
  AppendChunk(&b, kAvih, avih);

  for (size_t i = 0; i < streams_.size(); ++i) {
    Stream& s = streams_[i];
    Append32(&b, kList);
    const size_t strl_size_at = b.size();
    Append32(&b, 0);
    Append32(&b, kStrl);
    std::vector<uint8_t> strh = s.info.header;
    // A short header is padded so that the fields below exist; a longer one keeps its extra bytes.
    if (strh.size() < kStreamHeaderSize) strh.resize(kStreamHeaderSize, 0);
    PutLe32(&strh[kStrhType], s.info.type);
    if (int(i) == video_) {
      // The video stream's header describes the stream written; the others
      // are copied as they were.
      PutLe32(&strh[kStrhHandler], s.info.handler);
      PutLe32(&strh[kStrhScale], s.info.scale);
      PutLe32(&strh[kStrhRate], s.info.rate);
      // dwStart: the time of the first frame, which the other streams'
      // starts are relative to, stays as it was.
      PutLe32(&strh[kStrhStart], Le32At(s.info.header, kStrhStart));
      PutLe32(&strh[kStrhLength], expected(i));
      PutLe32(&strh[kStrhSuggestedBuffer], 0);
      PutLe32(&strh[kStrhQuality], 0xFFFFFFFFu);  // dwQuality: default
      PutLe32(&strh[kStrhSampleSize], 0);
      PutLe16(&strh[kStrhFrame], 0);
      PutLe16(&strh[kStrhFrame + 2], 0);
      PutLe16(&strh[kStrhFrame + 4], uint16_t(width));
      PutLe16(&strh[kStrhFrame + 6], uint16_t(height));
    } else if (s.info.header.empty()) {
      // Without a header to copy, it is built from the fields. Finish tests the same condition
      // before patching the length, so the two must change together.
      PutLe32(&strh[kStrhHandler], s.info.handler);
      PutLe32(&strh[kStrhScale], s.info.scale);
      PutLe32(&strh[kStrhRate], s.info.rate);
      PutLe32(&strh[kStrhLength], expected(i));
      PutLe32(&strh[kStrhSampleSize], s.info.sample_size);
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
    // A list's size counts what follows the size field, hence the 4 taken off; it can be set here
    // because the list is complete in memory.
    PutLe32(&b[strl_size_at], uint32_t(b.size() - strl_size_at - 4));
  }
  // The total in dmlh is known only at the end, so a streamed file goes without this list.
  if (!streaming_) {
    Append32(&b, kList);
    Append32(&b, 4 + 8 + kDmlhSize);
    Append32(&b, kOdml);
    dmlh_at_ = b.size() + 8;
    AppendChunk(&b, kDmlh, std::vector<uint8_t>(kDmlhSize, 0));
  }
  // These go in before the size of hdrl is set, so they count as part of it; file_lists follow
  // after and stand beside it.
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
  // Points at the 'movi' characters, not past them: idx1 and the standard indexes count from here,
  // and the list's size field lies 4 bytes before.
  movi_start_ = b.size() - 4;
  riff_start_ = 0;
  open_ = true;
  return Put(b.data(), b.size(), error);
}

bool Writer::WriteFrame(const uint8_t* data, size_t size, bool keyframe, std::string* error) {
  return WriteChunk(video_, 0, data, size, keyframe, error);
}

// Appends one chunk, first moving on to a new RIFF if this one would grow past the limit. For the
// video stream `kind` is ignored, as its id was fixed in Open.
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
  // 64 bytes and 16 for each frame: with 9 frames in the RIFF already, 64 + 16 * 10 = 224.
  const uint64_t hash_room = options_.hashes ? 64 + 16 * (riff_frames + 1) : 0;
  if (streaming_) {
    if (position_ + 8 + padded + 16 * (idx1_.size() + 1) + 8 + hash_room > kMaxRiffBytes) {
      return Fail("a stream to a pipe can hold 4 GB; write to a file for more", error);
    }
  } else {
    // A RIFF is closed only when it holds a chunk. One chunk larger than the limit thus gets a
    // RIFF to itself instead of leaving an empty one behind.
    bool has_chunks = false;
    for (const Stream& t : streams_) has_chunks = has_chunks || !t.riff_entries.empty();
    // The first RIFF also carries idx1: 16 bytes a chunk.
    const uint64_t idx1 = riff_count_ == 1 ? 16 * (idx1_.size() + 1) : 0;
    if (has_chunks &&
        position_ - riff_start_ + 8 + padded + idx1 + hash_room > options_.riff_limit) {
      // CloseRiff must come first: it patches sizes at riff_start_ and movi_start_, which
      // BeginAvix then moves.
      if (!CloseRiff(error) || !BeginAvix(error)) return false;
    }
  }
  const uint32_t id = stream == video_ ? s.chunk_id : (s.chunk_id & 0xFFFF) | uint32_t(kind) << 16;
  uint8_t h[8];
  PutLe32(h, id);
  // The size leaves out the padding byte: 5 bytes of data are stated as 5 but take 8 + 6 = 14 in
  // the file.
  PutLe32(h + 4, uint32_t(size));
  const uint8_t zero = 0;
  const uint64_t at = position_;
  if (!Put(h, 8, error) || !Put(data, size, error) || ((size & 1) && !Put(&zero, 1, error))) {
    return false;
  }
  // An empty chunk stands for a dropped frame, from which no decoding can start.
  keyframe = keyframe && size > 0;
  s.riff_entries.push_back({at, uint32_t(size), keyframe});
  // idx1 describes the first RIFF alone. Its offsets lead to the chunk's header, so the first
  // chunk has offset 4, just after 'movi'.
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

// Length in the stream's own units: 176400 bytes of audio with 4-byte samples make 44100, while
// video and streams without a sample size count chunks. Held at the 32-bit maximum.
uint32_t Writer::Duration(const Stream& s, uint64_t chunks, uint64_t bytes) const {
  const uint64_t d =
      s.info.type != kVids && s.info.sample_size ? bytes / s.info.sample_size : chunks;
  return uint32_t(d < 0xFFFFFFFFu ? d : 0xFFFFFFFFu);
}

// Ends the current RIFF. The order matters, since each size is taken from position_ at that
// moment: the standard indexes belong to movi, while idx1 and the hash chunk come after it but
// inside the RIFF.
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
    // 'ix' followed by the stream's two digits, e.g. 'ix01' for stream 1.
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
      // Unlike idx1 this leads to the data, past the 8-byte header: the first chunk of a movi list
      // has 12 here.
      PutLe32(p, uint32_t(e.offset + 8 - base));
      // The top bit marks a frame that is not a keyframe; chunks of other stream types leave it
      // clear.
      PutLe32(p + 4, e.size | (e.keyframe || s.info.type != kVids ? 0 : 0x80000000u));
      bytes += e.size;
    }
    // Taken before the index is written, so position_ is where it will start; Finish copies these
    // into the headers.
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
    // The callback gets the number of the RIFF's first frame and how many it holds; when it
    // returns nothing, no chunk is written.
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

// Starts an extension RIFF with zero sizes, which the next CloseRiff fills in. Frame numbering for
// the hashes goes on from the total so far.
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
  if (!CloseRiff(error)) return false;
  if (!streaming_) {
    const Stream& v = streams_[size_t(video_)];
    const double fps = v.info.scale ? double(v.info.rate) / v.info.scale : 25.0;
    uint64_t max_chunk = 0;
    double bytes_per_sec = 0;
    for (const Stream& s : streams_) {
      max_chunk = s.max_chunk > max_chunk ? s.max_chunk : max_chunk;
      const double rate = s.info.scale ? double(s.info.rate) / s.info.scale : 0;
      // An upper estimate, as if every chunk were the stream's largest: 100000 bytes at 25 frames
      // a second count as 2500000.
      bytes_per_sec += double(s.max_chunk) * (s.info.type == kVids ? fps : rate);
    }
    // Rates and scales come from the input file: the products may exceed 32 bits.
    bytes_per_sec += 0.5;
    // Converting a double beyond the range of uint32_t is undefined, so it is compared first.
    const uint32_t max_bytes_per_sec =
        bytes_per_sec < 4294967295.0 ? uint32_t(bytes_per_sec) : 0xFFFFFFFFu;
    const uint32_t total = uint32_t(v.total < 0xFFFFFFFFu ? v.total : 0xFFFFFFFFu);
    // avih counts the frames of the first RIFF only, strh and dmlh those of the whole file: with
    // 600 of 1000 frames in the first RIFF they say 600, 1000 and 1000.
    const bool ok = PutAt(avih_at_ + 4, max_bytes_per_sec, error) &&
                    PutAt(avih_at_ + 16, uint32_t(v.first_riff_chunks), error) &&
                    PutAt(avih_at_ + 28, uint32_t(max_chunk), error) &&
                    PutAt(v.strh_at + 32, total, error) &&
                    PutAt(v.strh_at + 36, v.max_chunk, error) && PutAt(dmlh_at_, total, error);
    if (!ok) return false;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const Stream& s = streams_[i];
      // A copied header keeps the length and buffer size it came with.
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
      // The count tells a reader how many of the reserved entries are used; the rest stay zero.
      if (!PutAt(s.indx_at + 4, uint32_t(s.super.size()), error) ||
          (!entries.empty() &&
           !sink_->WriteAt(s.indx_at + kIndexHeaderSize, entries.data(), entries.size()))) {
        return Fail("write error", error);
      }
    }
  }
  open_ = false;
  if (own_file_) {
    // fclose writes out what is still buffered, so a full disk may show only here. The pointer is
    // cleared in either case, as the destructor would close the file again.
    const bool ok = fclose(own_file_) == 0;
    own_file_ = nullptr;
    if (!ok) return Fail("write error", error);
  }
  return true;
}

}  // namespace avi
