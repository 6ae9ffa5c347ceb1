#include "tools/orvx/avi_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The process id keeps test programs that run at the same time from sharing a file.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "orvx_avi_" + std::to_string(getpid()) + "_" + name;
}

// RIFF pieces for files the writer does not make.
void Put32(Bytes* b, uint32_t v) {
  // Lowest byte first, as RIFF wants: 0x00001F40 is stored as 40 1F 00 00.
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}
void PutFourCC(Bytes* b, const char* s) { b->insert(b->end(), s, s + 4); }
// The size field holds the data length without the pad byte that keeps the next chunk on an even
// offset. Five data bytes give size 5 and 8 + 5 + 1 = 14 bytes in all.
Bytes Chunk(const char* id, const Bytes& data) {
  Bytes b;
  PutFourCC(&b, id);
  Put32(&b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}
// The size covers the type code and the children but not the 8 bytes before it, so a list without
// children has size 4. Children come already padded, which keeps the body even.
Bytes List(const char* riff_or_list, const char* type, const std::vector<Bytes>& children) {
  Bytes body;
  PutFourCC(&body, type);
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  PutFourCC(&b, riff_or_list);
  Put32(&b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// Type and handler take 8 bytes and the three zero words 12, which puts scale at offset 20 and
// rate at 24. The rest is zero up to the full header size.
Bytes StreamHeader(const char* type) {
  Bytes b;
  PutFourCC(&b, type);
  PutFourCC(&b, "ORVX");
  for (int i = 0; i < 3; ++i) Put32(&b, 0);
  Put32(&b, 1);   // scale
  Put32(&b, 30);  // rate
  while (b.size() < avi::kStreamHeaderSize) b.push_back(0);
  return b;
}
// size must be at least 40, since the whole header is copied in. The bytes behind it keep the 0x5A
// fill, so a comparison notices if a reader or writer drops or clears them.
Bytes BitmapHeader(uint32_t size, int width, int height) {
  Bytes b(size, 0x5A);
  BITMAPINFOHEADER h{};
  h.biSize = size;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = kFourCCOrvx;
  std::memcpy(b.data(), &h, sizeof(h));
  return b;
}
Bytes Strl(const char* type, const Bytes& format) {
  return List("LIST", "strl", {Chunk("strh", StreamHeader(type)), Chunk("strf", format)});
}
Bytes Hdrl(const std::vector<Bytes>& strls) {
  std::vector<Bytes> children = {Chunk("avih", Bytes(avi::kMainHeaderSize, 0))};
  children.insert(children.end(), strls.begin(), strls.end());
  return List("LIST", "hdrl", children);
}
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Byte i is seed + 7 * i modulo 256, so Frame(4, 0) is 0, 7, 14, 21. Different seeds differ from
// the first byte on, which exposes swapped frames.
Bytes Frame(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// keys runs parallel to frames: WriteAvi reads keys[i] for each frame, so it needs at least as
// many entries.
struct Written {
  avi::StreamInfo stream;
  std::vector<Bytes> frames;
  std::vector<bool> keys;
};

// Finish must come after the last frame. A failure here ends only this function, so a test then
// goes on to read an incomplete file and fails there.
void WriteAvi(const std::string& path, const Written& w) {
  avi::Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, w.stream, &error)) << error;
  for (size_t i = 0; i < w.frames.size(); ++i) {
    ASSERT_TRUE(writer.WriteFrame(w.frames[i].data(), w.frames[i].size(), w.keys[i], &error))
        << error;
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
}

TEST(AviFile, WriteThenReadKeepsFormatFramesAndFlags) {
  // Format records from a bare header to the largest codec record, odd sizes
  // included (strf is padded to even), and frames of odd and zero size.
  for (uint32_t format_size : {40u, 41u, 232u, 300u}) {
    SCOPED_TRACE(format_size);
    Written w;
    w.stream.handler = kFourCCOrvx;
    w.stream.rate = 30000;
    w.stream.scale = 1001;
    w.stream.format = BitmapHeader(format_size, 720, 480);
    // The second frame is empty but marked as a key frame below, which sets up the exception
    // checked at the end of the loop.
    w.frames = {Frame(1001, 1), Frame(0, 0), Frame(64, 3), Frame(7, 9)};
    w.keys = {true, true, false, true};
    const std::string path = TempPath("roundtrip.avi");
    WriteAvi(path, w);

    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_EQ(reader.stream().handler, kFourCCOrvx);
    EXPECT_EQ(reader.stream().rate, 30000u);
    EXPECT_EQ(reader.stream().scale, 1001u);
    EXPECT_EQ(reader.stream().format, w.stream.format);
    EXPECT_EQ(reader.stream().Header().biWidth, 720);
    EXPECT_FALSE(reader.extended());
    ASSERT_EQ(reader.frames().size(), w.frames.size());
    for (size_t i = 0; i < w.frames.size(); ++i) {
      Bytes b;
      ASSERT_TRUE(reader.ReadFrame(i, &b, &error)) << error;
      EXPECT_EQ(b, w.frames[i]) << "frame " << i;
      // A dropped (empty) frame is never flagged as a key frame.
      EXPECT_EQ(reader.frames()[i].keyframe, w.keys[i] && !w.frames[i].empty()) << "frame " << i;
    }
    std::remove(path.c_str());
  }
}

TEST(AviFile, WriterUsesDbChunksForRgbAndDcOtherwise) {
  Written w;
  w.stream.format = BitmapHeader(40, 4, 2);
  // BitmapHeader sets the codec's own compression code; plain RGB has to replace it before the
  // writer chooses the chunk name.
  reinterpret_cast<BITMAPINFOHEADER*>(w.stream.format.data())->biCompression = BI_RGB;
  w.frames = {Frame(24, 0)};
  w.keys = {true};
  const std::string path = TempPath("db.avi");
  WriteAvi(path, w);
  const Bytes file = ReadFile(path);
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("00db"), std::string::npos);
  EXPECT_EQ(text.find("00dc"), std::string::npos);
  std::remove(path.c_str());
}

// Each case lays out the same kind of stream in a different legal way, and the reader must return
// the same format and the frames in order, without audio, junk or index chunks among them.
TEST(AviFile, ReadsFilesOfOtherWriters) {
  const Bytes format = BitmapHeader(44, 16, 8);
  const Bytes f0 = Frame(10, 1), f1 = Frame(5, 2), f2 = Frame(12, 3);
  const Bytes audio = Frame(6, 99);
  // The size field starts as zero and is filled in once the whole file has been put together.
  const Bytes riff_head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> frames;
    bool extended;
  };
  // Video as stream 1 after an audio stream; no idx1, so movi is walked,
  // including a 'rec ' list and JUNK.
  Bytes scanned =
      List("RIFF", "AVI ",
           {Hdrl({Strl("auds", Bytes(18, 0)), Strl("vids", format)}), Chunk("JUNK", Bytes(3, 0)),
            List("LIST", "movi",
                 {Chunk("00wb", audio), Chunk("01dc", f0),
                  List("LIST", "rec ", {Chunk("00wb", audio), Chunk("01dc", f1)}),
                  Chunk("JUNK", Bytes(9, 0)), Chunk("01db", f2)})});
  // idx1 whose offsets count from the start of the file.
  Bytes head = Concat({riff_head, Hdrl({Strl("vids", format)})});
  Bytes movi = List("LIST", "movi", {Chunk("00dc", f0), Chunk("00dc", f1)});
  // The index below needs the position of the movi list in the file, so everything before it is
  // built first.
  const uint32_t movi_at = uint32_t(head.size());
  Bytes index;
  PutFourCC(&index, "00dc");
  Put32(&index, AVIIF_KEYFRAME);
  // LIST, its size and the movi type take 4 bytes each, so the first chunk header lies 12 bytes
  // after the start of the list.
  Put32(&index, movi_at + 12);
  Put32(&index, uint32_t(f0.size()));
  PutFourCC(&index, "00dc");
  Put32(&index, 0);
  // The second chunk follows the first one's 8-byte header and 10 data bytes. f0 has an even
  // length, so no pad byte is added to the sum.
  Put32(&index, movi_at + 12 + 8 + uint32_t(f0.size()));
  Put32(&index, uint32_t(f1.size()));
  Bytes absolute = Concat({head, movi, Chunk("idx1", index)});
  // A RIFF size leaves out the RIFF code and the size field itself, 8 bytes together.
  const uint32_t riff_size = uint32_t(absolute.size() - 8);
  std::memcpy(&absolute[4], &riff_size, 4);
  // OpenDML: a first RIFF with idx1, then a RIFF 'AVIX' with one more frame.
  Bytes first = List(
      "RIFF", "AVI ",
      {Hdrl({Strl("vids", format)}), List("LIST", "movi", {Chunk("00dc", f0)}), Chunk("idx1", [&] {
         Bytes e;
         PutFourCC(&e, "00dc");
         Put32(&e, AVIIF_KEYFRAME);
         // Here the offset counts from the movi type code, so the first chunk is at 4, unlike the
         // file-based offsets of the case above.
         Put32(&e, 4);
         Put32(&e, uint32_t(f0.size()));
         return e;
       }())});
  // The second RIFF has no idx1, so its two frames are found only if the reader goes on past the
  // first RIFF. The ix00 chunk must not count as a frame.
  Bytes extended = Concat(
      {first, List("RIFF", "AVIX",
                   {List("LIST", "movi",
                         {Chunk("ix00", Bytes(24, 0)), Chunk("00dc", f1), Chunk("00dc", f2)})})});
  const Case cases[] = {
      {"scanned_movi", scanned, {f0, f1, f2}, false},
      {"absolute_index", absolute, {f0, f1}, false},
      {"opendml_avix", extended, {f0, f1, f2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    WriteFile(path, c.file);
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_EQ(reader.stream().format, format);
    EXPECT_EQ(reader.stream().rate, 30u);
    EXPECT_EQ(reader.extended(), c.extended);
    ASSERT_EQ(reader.frames().size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      Bytes b;
      ASSERT_TRUE(reader.ReadFrame(i, &b, &error)) << error;
      EXPECT_EQ(b, c.frames[i]) << "frame " << i;
    }
    std::remove(path.c_str());
  }
}

TEST(AviFile, ReadsTheBundledSamples) {
  // Written by the sample script's own RIFF writer, not by avi::Writer.
  const struct {
    const char* file;
    DWORD compression;
    WORD bits;
  } kSamples[] = {{"sample_yuy2.avi", kFourCCYUY2, 16}, {"sample_rgb24.avi", BI_RGB, 24}};
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.file);
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(std::string(ORVX_SAMPLE_DIR) + "/" + s.file, &error)) << error;
    const BITMAPINFOHEADER h = reader.stream().Header();
    EXPECT_EQ(h.biWidth, 448);
    EXPECT_EQ(h.biHeight, 320);
    EXPECT_EQ(h.biCompression, s.compression);
    EXPECT_EQ(h.biBitCount, s.bits);
    ASSERT_EQ(reader.frames().size(), 4u);
    Bytes b;
    ASSERT_TRUE(reader.ReadFrame(3, &b, &error)) << error;
    // Frames are stored uncompressed: 448 * 320 pixels take 286720 bytes at 16 bits and 430080 at
    // 24. An RGB line is 1344 bytes, a multiple of 4, so it has no padding.
    EXPECT_EQ(b.size(), 448u * 320u * s.bits / 8);
  }
}

// Each case breaks one thing and leaves the parts around it valid, so the reason reported belongs
// to that fault. Only a fragment of the message is compared, which leaves the rest of the wording
// free.
TEST(AviFile, RefusesDamagedHeadersWithAReason) {
  const Bytes format = BitmapHeader(40, 16, 8);
  const Bytes movi = List("LIST", "movi", {Chunk("00dc", Frame(4, 0))});
  // strf declaring far more bytes than a format can have (and than the file holds).
  Bytes strf_head;
  PutFourCC(&strf_head, "strf");
  Put32(&strf_head, 0x7FFFFFF0u);
  // The strf chunk ends right after its header, so the declared size has no data behind it at all.
  const Bytes huge_strf = List("LIST", "strl", {Chunk("strh", StreamHeader("vids")), strf_head});
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } kCases[] = {
      {"empty", {}, "not an AVI file"},
      {"riff_only", {'R', 'I', 'F', 'F'}, "not an AVI file"},
      {"wave", List("RIFF", "WAVE", {}), "not an AVI file"},
      {"no_hdrl", List("RIFF", "AVI ", {movi}), "no header list"},
      {"audio_only", List("RIFF", "AVI ", {Hdrl({Strl("auds", Bytes(18, 0))}), movi}),
       "no video stream"},
      {"short_format", List("RIFF", "AVI ", {Hdrl({Strl("vids", Bytes(39, 0))}), movi}),
       "shorter than a BITMAPINFOHEADER"},
      {"no_movi", List("RIFF", "AVI ", {Hdrl({Strl("vids", format)})}), "no movi list"},
      {"huge_strf", List("RIFF", "AVI ", {List("LIST", "hdrl", {huge_strf})}), "truncated"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    WriteFile(path, c.file);
    avi::Reader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(path, &error));
    // On failure the full message is printed, which shows the reason given instead.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    std::remove(path.c_str());
  }
  avi::Reader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(TempPath("does_not_exist.avi"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// An idx1 entry that points into another chunk's data is damage of the
// index: the walk of the movi list finds both frames, and says so.
TEST(AviFile, IndexPointingElsewhereFallsBackToTheMoviWalk) {
  Written w;
  w.stream.format = BitmapHeader(40, 16, 8);
  w.frames = {Frame(20, 1), Frame(20, 2)};
  w.keys = {true, true};
  const std::string path = TempPath("badindex.avi");
  WriteAvi(path, w);
  Bytes file = ReadFile(path);
  // The last idx1 entry's offset, moved by two bytes into frame 0's data.
  const size_t last_offset = file.size() - 8;
  uint32_t offset;
  std::memcpy(&offset, &file[last_offset], 4);
  offset = 4 + 8 + 2;
  std::memcpy(&file[last_offset], &offset, 4);
  WriteFile(path, file);
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_TRUE(reader.index_replaced());
  ASSERT_EQ(reader.notes().size(), 1u);
  EXPECT_NE(reader.notes()[0].find("1 of 2 index (idx1) entries do not match"), std::string::npos)
      << reader.notes()[0];
  ASSERT_EQ(reader.frames().size(), 2u);
  Bytes b;
  EXPECT_TRUE(reader.ReadFrame(0, &b, &error)) << error;
  EXPECT_TRUE(b == w.frames[0]);
  EXPECT_TRUE(reader.ReadFrame(1, &b, &error)) << error;
  EXPECT_TRUE(b == w.frames[1]);
  std::remove(path.c_str());
}

// Every prefix of a file either fails to open with a reason, or opens and
// gives back, for each frame, its original bytes or an error: never a crash
// (run under ASan) and never wrong data.
TEST(AviFile, TruncatedFilesNeverGiveWrongData) {
  Written w;
  w.stream.format = BitmapHeader(232, 16, 8);
  w.frames = {Frame(33, 1), Frame(0, 0), Frame(40, 2), Frame(17, 3)};
  w.keys = {true, true, true, true};
  const std::string path = TempPath("full.avi");
  WriteAvi(path, w);
  const Bytes file = ReadFile(path);
  const std::string cut = TempPath("cut.avi");
  size_t opened_with_all_frames = 0;
  // n stops one short of the full size, so every file tried here really is cut.
  for (size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    WriteFile(cut, Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
    avi::Reader reader;
    std::string error;
    if (!reader.Open(cut, &error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    // Counts as complete only if the number of frames is right and each one can be read.
    bool all = reader.frames().size() == w.frames.size();
    for (size_t i = 0; i < reader.frames().size(); ++i) {
      Bytes b;
      if (reader.ReadFrame(i, &b, &error)) {
        // Stops before the comparison below could index past the original frames.
        ASSERT_LT(i, w.frames.size());
        EXPECT_EQ(b, w.frames[i]);
      } else {
        EXPECT_FALSE(error.empty());
        all = false;
      }
    }
    opened_with_all_frames += all ? 1 : 0;
  }
  // Without its idx1 (the tail) a file is still read completely by walking movi.
  EXPECT_GT(opened_with_all_frames, 0u);
  std::remove(cut.c_str());
  std::remove(path.c_str());
}

// Bytes held in memory, as a media framework's element hands them to the
// reader; reads that touch [bad_from, bad_to) fail, as a source with a bad
// sector.
class MemorySource : public avi::ByteSource {
 public:
  MemorySource(Bytes bytes, uint64_t bad_from = 0, uint64_t bad_to = 0)
      : bytes_(std::move(bytes)), bad_from_(bad_from), bad_to_(bad_to) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    EXPECT_LE(offset + n, bytes_.size());
    if (offset < bad_to_ && offset + n > bad_from_) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  Bytes bytes_;
  uint64_t bad_from_, bad_to_;
};

TEST(AviFile, ReadsFromASourceOfTheCallersAsFromTheFile) {
  Written w;
  w.stream.format = BitmapHeader(232, 16, 8);
  w.frames = {Frame(33, 1), Frame(40, 2), Frame(17, 3)};
  w.keys = {true, true, true};
  const std::string path = TempPath("source.avi");
  WriteAvi(path, w);
  const Bytes file = ReadFile(path);
  std::remove(path.c_str());
  MemorySource whole(file);
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(&whole, &error)) << error;
  ASSERT_EQ(reader.frames().size(), w.frames.size());
  for (size_t i = 0; i < w.frames.size(); ++i) {
    Bytes b;
    ASSERT_TRUE(reader.ReadFrame(i, &b, &error)) << error;
    EXPECT_EQ(b, w.frames[i]);
  }
  // A source that fails part-way through the last frame: that frame is an
  // error, the others read.
  const uint64_t last = reader.frames().back().offset;
  MemorySource broken(file, last + 5, last + 6);
  avi::Reader partial;
  ASSERT_TRUE(partial.Open(&broken, &error)) << error;
  ASSERT_EQ(partial.frames().size(), w.frames.size());
  Bytes b;
  EXPECT_TRUE(partial.ReadFrame(1, &b, &error));
  EXPECT_FALSE(partial.ReadFrame(2, &b, &error));
  EXPECT_FALSE(error.empty());
}

// Changes one byte at a time in three ways: the lowest bit, the highest bit and all bits. In a
// size or offset field these give values slightly off as well as wildly large ones.
TEST(AviFile, GarbledBytesAreHandledWithoutFault) {
  Written w;
  w.stream.format = BitmapHeader(60, 16, 8);
  w.frames = {Frame(9, 1), Frame(12, 2), Frame(3, 4)};
  w.keys = {true, false, true};
  const std::string path = TempPath("clean.avi");
  WriteAvi(path, w);
  const Bytes file = ReadFile(path);
  const std::string bad = TempPath("garbled.avi");
  for (size_t at = 0; at < file.size(); ++at) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Bytes g = file;
      g[at] ^= flip;
      WriteFile(bad, g);
      avi::Reader reader;
      std::string error;
      if (!reader.Open(bad, &error)) {
        EXPECT_FALSE(error.empty()) << at;
        continue;
      }
      for (size_t i = 0; i < reader.frames().size(); ++i) {
        Bytes b;
        if (reader.ReadFrame(i, &b, &error)) {
          // The contents are not compared, because the changed byte may lie inside the frame
          // itself. A frame larger than the whole file, though, could only come from believing a
          // bad size.
          EXPECT_LE(b.size(), g.size()) << at;
        } else {
          EXPECT_FALSE(error.empty()) << at;
        }
      }
    }
  }
  std::remove(bad.c_str());
  std::remove(path.c_str());
}

// The writer never writes what the reader refuses: a record shorter than a
// BITMAPINFOHEADER, or a frame rate of 0 or above a million frames a second.
TEST(AviFile, WriterRefusesFormatsOutsideTheRecordSizesAndRates) {
  const struct {
    size_t format;
    uint32_t rate, scale;
  } kCases[] = {{39, 25, 1}, {40, 2000000, 1}, {40, 1000001, 1}, {40, 25, 0}, {40, 0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.rate) + "/" +
                 std::to_string(c.scale));
    avi::Writer writer;
    std::string error;
    avi::StreamInfo s;
    s.format = BitmapHeader(40, 16, 8);
    s.format.resize(c.format);
    s.rate = c.rate;
    s.scale = c.scale;
    EXPECT_FALSE(writer.Open(TempPath("never.avi"), s, &error));
    EXPECT_FALSE(error.empty());
  }
  // Opening by name creates the file before the stream is checked.
  std::remove(TempPath("never.avi").c_str());
  // The largest rate taken is written and read back.
  avi::Writer writer;
  std::string error;
  avi::StreamInfo s;
  s.format = BitmapHeader(40, 16, 8);
  s.rate = 2000000;
  s.scale = 2;
  const std::string path = TempPath("fastest.avi");
  ASSERT_TRUE(writer.Open(path, s, &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;
  avi::Reader reader;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.stream().rate, 2000000u);
  std::remove(path.c_str());
}

// Runs a command through the shell; its standard output, and the exit status.
int RunShell(const std::string& command, std::string* out) {
  out->clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->append(buf, n);
  // This is the raw wait status and not the plain exit code, so callers should only compare it
  // with 0.
  return pclose(p);
}

// What GStreamer's AVI demuxer (an independent reader) delivers on each of
// the stream pads ("video_0", "audio_0"), all buffers of a pad back to back.
// *ok: it played the file to the end.
std::map<std::string, Bytes> Demuxed(const std::string& path, const std::vector<std::string>& pads,
                                     bool* ok) {
  // The path goes between single quotes in a shell command, so it must not contain one itself.
  std::string command = "gst-launch-1.0 -q filesrc location='" + path + "' ! avidemux name=d";
  for (const std::string& pad : pads) {
    // Each pad gets a queue, and with it a thread of its own, so that one branch waiting for data
    // does not block the demuxer from feeding the other.
    command += " d." + pad + " ! queue ! filesink location='" + path + "." + pad + "'";
  }
  std::string out;
  *ok = RunShell(command + " 2>&1", &out) == 0;
  if (!*ok) ADD_FAILURE() << command << "\n" << out.substr(0, 2000);
  std::map<std::string, Bytes> streams;
  for (const std::string& pad : pads) {
    // Every requested pad gets an entry, empty if nothing was written, so the caller's at() finds
    // it even after a failed run.
    streams[pad] = ReadFile(path + "." + pad);
    std::remove((path + "." + pad).c_str());
  }
  return streams;
}

Bytes Joined(const std::vector<Bytes>& parts) { return Concat(parts); }

// A video stream and a PCM audio stream interleaved, with RIFFs closed every
// few kilobytes so that the file has several AVIX: read back by this reader
// and by GStreamer's demuxer, every chunk in place.
TEST(AviFile, OpenDmlFileWithAudioReadsBackHereAndInGStreamer) {
  const std::string path = TempPath("odml.avi");
  avi::StreamInfo video;
  video.format = BitmapHeader(40, 16, 8);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(video.format.data());
  h->biCompression = kFourCCYUY2;
  h->biBitCount = 16;
  video.handler = kFourCCYUY2;
  avi::StreamInfo audio;
  audio.type = avi::kAuds;
  audio.rate = 8000;
  audio.scale = 1;
  audio.sample_size = 2;
  // WAVEFORMATEX: PCM, mono, 8 kHz, 16-bit.
  audio.format = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
  audio.name = {'s', 'p', 'e', 'e', 'c', 'h', 0};
  avi::WriterOptions options;
  options.riff_limit = 4096;
  // Each RIFF ends with a hash chunk of its frames: here the range as text.
  options.hashes = [](uint64_t first, uint64_t count) {
    const std::string text = std::to_string(first) + "+" + std::to_string(count);
    return Bytes(text.begin(), text.end());
  };
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  avi::StdioSink sink(f, true);
  avi::Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(&sink, {video, audio}, options, &error)) << error;
  std::vector<Bytes> frames, sound;
  for (int i = 0; i < 40; ++i) {
    frames.push_back(Frame(16 * 8 * 2, uint8_t(i)));
    sound.push_back(Frame(320, uint8_t(100 + i)));
    ASSERT_TRUE(writer.WriteFrame(frames.back().data(), frames.back().size(), true, &error))
        << error;
    ASSERT_TRUE(writer.WriteChunk(1, 'w' | 'b' << 8, sound.back().data(), sound.back().size(), true,
                                  &error))
        << error;
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  fclose(f);

  const Bytes file = ReadFile(path);
  const std::string text(file.begin(), file.end());
  size_t avix = 0;
  for (size_t at = 0; (at = text.find("AVIX", at)) != std::string::npos; ++at) ++avix;
  EXPECT_GE(avix, 5u);
  for (const char* part : {"odml", "dmlh", "indx", "ix00", "ix01", "idx1", "strn"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }

  avi::Reader reader;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_TRUE(reader.extended());
  ASSERT_EQ(reader.streams().size(), 2u);
  EXPECT_EQ(reader.streams()[1].format, audio.format);
  EXPECT_EQ(reader.streams()[1].name, audio.name);
  ASSERT_EQ(reader.chunks().size(), 80u);
  for (size_t i = 0; i < reader.chunks().size(); ++i) {
    const avi::ChunkEntry& c = reader.chunks()[i];
    EXPECT_EQ(c.stream, i % 2) << "interleaving kept";
    Bytes b;
    ASSERT_TRUE(reader.ReadChunk(c, &b, &error)) << error;
    EXPECT_EQ(b, i % 2 ? sound[i / 2] : frames[i / 2]) << "chunk " << i;
  }

  // A hash chunk in each RIFF that holds frames, their ranges in a row over
  // every frame; other readers skip them (GStreamer below).
  EXPECT_GE(reader.hash_chunks().size(), 5u);
  uint64_t next = 0;
  for (size_t k = 0; k < reader.hash_chunks().size(); ++k) {
    Bytes b;
    ASSERT_TRUE(reader.ReadHashChunk(k, &b, &error)) << error;
    const std::string text(b.begin(), b.end());
    EXPECT_EQ(text.substr(0, text.find('+')), std::to_string(next)) << "chunk " << k;
    next += std::stoull(text.substr(text.find('+') + 1));
  }
  EXPECT_EQ(next, 40u);

  bool ok = false;
  const auto demuxed = Demuxed(path, {"video_0", "audio_0"}, &ok);
  EXPECT_TRUE(demuxed.at("video_0") == Joined(frames)) << "video as GStreamer reads it";
  EXPECT_TRUE(demuxed.at("audio_0") == Joined(sound)) << "audio as GStreamer reads it";
  if (!HasFailure()) std::remove(path.c_str());
}

}  // namespace
