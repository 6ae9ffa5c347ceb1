// Frames through DriverProc in the multi-threaded mode: strip frames of every
// stream kind and method, their layout, and damaged trailers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pipeline/strip_container.h"
#include "pipeline/strip_schedule.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"

using namespace pipeline;

namespace {

// The processors an instance of these tests works with, whatever the machine
// has: a worker whose processor does not exist runs unpinned, so the strip
// paths run the same on a machine with one processor.
constexpr int kCpus = 4;

// An open of the driver whose processor list holds the processors of `mask`.
class StripDriver : public DriverInstance {
 public:
  explicit StripDriver(platform::AffinityMask mask = (1u << kCpus) - 1) {
    BuildCpuListFromMask(reinterpret_cast<CodecInstance*>(id()), mask);
  }
};

// The strips a frame of `height` rows gets with compress_num `num`; 0 for a
// frame whose announced size cannot hold a trailer.
int ExpectedStrips(int num, int32_t height, size_t room) {
  const int n = StripCountFor(height, num != 0 ? num : kCpus);
  return room < StripTrailerBytes(n) ? 0 : n;
}

std::string StripSettings(int num) {
  return "[general]\nmulti_mode=1\ncompress_num=" + std::to_string(num) + "\n";
}

uint32_t Word(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutWord(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Checks that `data` is a strip frame of `strips` strips (or carries no
// trailer when `strips` is 0).
void ExpectStrips(const Bytes& data, int strips, int32_t height) {
  ASSERT_EQ(HasStripTrailer(data.data(), data.size()), strips > 0);
  if (strips == 0) return;
  const StripFooter f = ReadStripFooter(data.data(), data.size());
  EXPECT_EQ(f.strip_count, uint32_t(strips));
  EXPECT_EQ(f.strip_height, uint32_t(StripHeight(height, strips)));
  EXPECT_EQ(f.index_offset + StripTrailerBytes(strips), data.size());
  EXPECT_TRUE(StripTrailerFits(data.data(), data.size(), height));
}

TEST(StripPipeline, EveryPathRoundTripsInStrips) {
  const struct { int w, h; } kSizes[] = {{10, 9}, {64, 37}, {16, 100}, {2, 1}};
  for (const Case& c : AllCases()) {
    for (const auto& s : kSizes) {
      for (int num : {0, 2, 4, 8}) {
        for (int threshold : {288, 3}) {
          SCOPED_TRACE(c.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " num " +
                       std::to_string(num) + " threshold " + std::to_string(threshold));
          ScopedSettings settings(c.ini + "field_threshold=" + std::to_string(threshold) +
                                  "\nmulti_mode=1\ncompress_num=" + std::to_string(num) + "\n");
          StripDriver drv;
          Record in = InputHeader(c.input, s.w, s.h);
          const Bytes frame = InputFrame(c.input, s.w, s.h, uint32_t(s.w * 31 + s.h));
          const Compressed z = CompressOne(drv, in.header(), frame);
          ASSERT_EQ(z.result, ICERR_OK);
          EXPECT_EQ(z.ckid, kFourCCOrvx);
          EXPECT_EQ(z.flags, AVIIF_KEYFRAME);
          EXPECT_EQ(z.data.size() % 4, 0u);
          ExpectStrips(z.data, ExpectedStrips(num, s.h, z.room), s.h);
          const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
          ASSERT_EQ(d.result, ICERR_OK);
          EXPECT_TRUE(d.pixels == Expected(c, frame, s.w, s.h));
        }
      }
    }
  }
}

// RGB frames take the fused encoders where the CPU has them; whole and in
// strips, with and without fields, they write the bytes of the plain path
// (every kernel at its reference level: the gradient pass, then the encoder).
TEST(StripPipeline, RGBStreamsAreThoseOfThePlainPath) {
  struct LevelCap {
    explicit LevelCap(platform::CpuLevel level) { platform::SetCpuLevelCap(level); }
    ~LevelCap() { platform::SetCpuLevelCap(platform::CpuLevel::kAVX2); }
  };
  const struct { int w, h; } kSizes[] = {{1, 1}, {7, 5}, {33, 9}, {45, 40}, {130, 37}};
  for (const Case& c : AllCases()) {
    if (c.input != Input::kRGB24 && c.input != Input::kRGB32) continue;
    if (c.lossy_convert) continue;
    for (const auto& s : kSizes) {
      for (int num : {-1, 3}) {  // whole frames, then three strips
        for (int threshold : {288, 3}) {
          SCOPED_TRACE(c.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " num " +
                       std::to_string(num) + " threshold " + std::to_string(threshold));
          ScopedSettings settings(c.ini + "field_threshold=" + std::to_string(threshold) + "\n" +
                                  (num < 0 ? "" : "multi_mode=1\ncompress_num=3\n"));
          Record in = InputHeader(c.input, s.w, s.h);
          const Bytes frame = InputFrame(c.input, s.w, s.h, uint32_t(s.w * 7 + s.h));
          Compressed fast, plain;
          {
            StripDriver drv;
            fast = CompressOne(drv, in.header(), frame);
          }
          {
            LevelCap cap(platform::CpuLevel::kScalar);
            StripDriver drv;
            plain = CompressOne(drv, in.header(), frame);
          }
          Compressed lowered;  // begun with the fused encoders, the cap lowered before the frame
          {
            StripDriver drv;
            Bytes record(size_t(drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), nullptr)));
            ASSERT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), record.data()), ICERR_OK);
            ASSERT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in.header(), record.data()), ICERR_OK);
            LevelCap cap(platform::CpuLevel::kScalar);
            lowered = CompressOne(drv, in.header(), frame, /*begin=*/false);
          }
          ASSERT_EQ(fast.result, ICERR_OK);
          ASSERT_EQ(plain.result, ICERR_OK);
          ASSERT_EQ(lowered.result, ICERR_OK);
          EXPECT_TRUE(fast.data == plain.data);
          EXPECT_TRUE(lowered.data == plain.data);
        }
      }
    }
  }
}

// Checks that every strip of the strip frame `z` is the stream that a
// single-threaded compression of its rows alone gives, with the settings
// `ini` (fields forced by the caller when the whole frame had them), given
// room for the largest frame, since a strip of noise alone may not fit the
// usual announced size.
void ExpectStripsAreFramesOfTheirRows(const Compressed& z, const Bytes& frame, Input input,
                                      const std::string& ini, int w, int h, int bytes_per_pixel,
                                      bool bottom_up_source) {
  ScopedSettings settings(ini + "[debug]\nfull_size_buffer=1\n");
  const StripFooter f = ReadStripFooter(z.data.data(), z.data.size());
  const int n = int(f.strip_count);
  DriverInstance single;
  const size_t row = size_t(w) * bytes_per_pixel;
  int32_t first = 0;
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const int32_t rows = int32_t(StripRows(h, n, int32_t(f.strip_height), k));
    const int32_t mem_first = bottom_up_source ? h - first - rows : first;
    const Bytes part(frame.begin() + long(row * mem_first),
                     frame.begin() + long(row * (mem_first + rows)));
    Record part_in = InputHeader(input, w, rows);
    const Compressed alone = CompressOne(single, part_in.header(), part);
    ASSERT_EQ(alone.result, ICERR_OK);
    const StripEntry e = ReadStripEntry(z.data.data(), f, k);
    ASSERT_EQ(e.length, alone.data.size());
    EXPECT_TRUE(std::equal(alone.data.begin(), alone.data.end(), z.data.begin() + e.offset));
    first += rows;
  }
}

// Each strip is the stream a single-threaded compression of its rows alone
// gives, with the two-field decision of the whole frame.
TEST(StripPipeline, EachStripIsTheFrameOfItsRows) {
  const struct {
    const char* name;
    Input input;
    const char* ini;
    int bytes_per_pixel;
    bool bottom_up_source;  // RGB24 coded as YUY2: strip 0 is the last memory rows
  } kCases[] = {
      {"yuy2_median", Input::kYUY2, "yuy2method=2\n", 2, false},
      {"uyvy_gradient", Input::kUYVY, "yuy2method=1\n", 2, false},
      {"rgb24_as_yuy2", Input::kRGB24, "rgbmethod=-1\nyuy2method=1\n", 3, true},
      {"rgb32_gradient", Input::kRGB32, "enable_rgba=1\nrgbmethod=65\n", 4, false},
  };
  const int w = 16, h = 100, n = 3;  // strips of 34, 34 and 32 rows
  for (const auto& c : kCases) {
    for (int threshold : {288, 40}) {  // fields decided on the whole frame
      SCOPED_TRACE(std::string(c.name) + " threshold " + std::to_string(threshold));
      const std::string ini = std::string("[general]\n") + c.ini;
      const Bytes frame = InputFrame(c.input, w, h, 21);
      Compressed z;
      {
        ScopedSettings settings(ini + "field_threshold=" + std::to_string(threshold) +
                                "\nmulti_mode=1\ncompress_num=3\n");
        StripDriver drv;
        Record in = InputHeader(c.input, w, h);
        z = CompressOne(drv, in.header(), frame);
      }
      ASSERT_EQ(z.result, ICERR_OK);
      ExpectStrips(z.data, n, h);
      // Fields forced on by a threshold below the strips' height when the
      // whole frame had them.
      ExpectStripsAreFramesOfTheirRows(
          z, frame, c.input, ini + "field_threshold=" + (threshold < h ? "1" : "288") + "\n", w, h,
          c.bytes_per_pixel, c.bottom_up_source);
    }
  }
}

// A frame with one band of noise and the rest flat fits the announced size
// as a whole, though the strips that hold the band overflow their share of
// it: every strip count codes it, each strip still the frame of its rows.
TEST(StripPipeline, NoiseBandFitsInEveryStripCount) {
  const struct {
    const char* name;
    Input input;
    const char* ini;
    int bytes_per_pixel;
  } kCases[] = {
      {"yuy2_median", Input::kYUY2, "yuy2method=2\n", 2},
      {"yuy2_left", Input::kYUY2, "yuy2method=0\n", 2},
      {"rgb24_gradient", Input::kRGB24, "rgbmethod=65\n", 3},
      {"rgb32_left", Input::kRGB32, "enable_rgba=1\nrgbmethod=64\n", 4},
  };
  const int w = 64, h = 64;
  for (const auto& c : kCases) {
    for (int band : {0, 1, 3}) {  // which quarter of the memory rows is noise
      const size_t row = size_t(w) * c.bytes_per_pixel;
      Bytes frame(row * h, 0x40);
      const Bytes noise = MakeNoise(row * h / 4, uint32_t(band + 7));
      std::copy(noise.begin(), noise.end(), frame.begin() + long(row * h / 4 * band));
      const std::string ini = std::string("[general]\n") + c.ini;
      {
        SCOPED_TRACE(std::string(c.name) + " single");
        ScopedSettings settings(ini);
        StripDriver drv;
        Record in = InputHeader(c.input, w, h);
        ASSERT_EQ(CompressOne(drv, in.header(), frame).result, ICERR_OK);
      }
      for (int n : {2, 4, 8}) {
        SCOPED_TRACE(std::string(c.name) + " band " + std::to_string(band) + " n " +
                     std::to_string(n));
        Compressed z;
        {
          ScopedSettings settings(ini + "multi_mode=1\ncompress_num=" + std::to_string(n) + "\n");
          StripDriver drv;
          Record in = InputHeader(c.input, w, h);
          z = CompressOne(drv, in.header(), frame);  // checks the guard bytes
          ASSERT_EQ(z.result, ICERR_OK);
          ExpectStrips(z.data, n, h);
          const Decompressed d = DecompressOne(drv, z.format, z.data, BI_RGB,
                                               WORD(c.input == Input::kRGB32 ? 32 : 24));
          ASSERT_EQ(d.result, ICERR_OK);
          if (c.input != Input::kYUY2) {
            EXPECT_TRUE(d.pixels == frame);
          }
        }
        ExpectStripsAreFramesOfTheirRows(z, frame, c.input, ini, w, h, c.bytes_per_pixel, false);
      }
    }
  }
}

// With full_size_buffer on, the announced size holds a frame of noise of
// every class and method, whole or in any strip count.
TEST(StripPipeline, FullSizeBufferHoldsNoiseInEveryStripCount) {
  const int w = 64, h = 64;
  for (const Case& c : AllCases()) {
    for (int num : {0, 1, 2, 8, 32}) {  // 0: single-threaded
      SCOPED_TRACE(c.name + " num " + std::to_string(num));
      const std::string mt =
          num == 0 ? "" : "multi_mode=1\ncompress_num=" + std::to_string(num) + "\n";
      ScopedSettings settings(c.ini + mt + "[debug]\nfull_size_buffer=1\n");
      StripDriver drv;
      Record in = InputHeader(c.input, w, h);
      const int bpp = c.input == Input::kRGB24 ? 3 : c.input == Input::kRGB32 ? 4 : 2;
      const Bytes frame = MakeNoise(size_t(w) * h * bpp, uint32_t(num + 3));
      const Compressed z = CompressOne(drv, in.header(), frame);  // checks the guard bytes
      ASSERT_EQ(z.result, ICERR_OK);
      ExpectStrips(z.data, num == 0 ? 0 : ExpectedStrips(num, h, z.room), h);
      const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
      ASSERT_EQ(d.result, ICERR_OK);
      EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
    }
  }
}

TEST(StripPipeline, RGB24ToPlainYUY2CarriesStripsToo) {
  ScopedSettings settings(StripSettings(4));
  StripDriver drv;
  const int w = 10, h = 9;  // strips of 2, 2, 2 and 3 rows
  Record in = Uncompressed(BI_RGB, 24, w, h);
  Record out = Uncompressed(kFourCCYUY2, 16, w, h);
  const Bytes frame = MakeRGBFrame(w, h, 3, 9);
  ASSERT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in.header(), out.header()), ICERR_OK);
  Bytes data(size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out.header())));
  ICCOMPRESS icc{};
  icc.lpbiInput = in.header();
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out.header();
  icc.lpOutput = data.data();
  ASSERT_EQ(drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc))), ICERR_OK);
  const int strips = ExpectedStrips(4, h, data.size());
  data.resize(out.header()->biSizeImage);
  ASSERT_EQ(data.size(), 2u * w * h + (strips ? StripTrailerBytes(strips) : 0));
  const Bytes yuy2 = ToYUY2(frame, w, h);
  EXPECT_TRUE(std::equal(yuy2.begin(), yuy2.end(), data.begin()));
  ExpectStrips(data, strips, h);
  // The plain frame with its trailer converts to RGB strip by strip.
  Bytes rec(out.bytes(), out.bytes() + 40);
  for (WORD bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const Decompressed d = DecompressOne(drv, rec, data, BI_RGB, bits);
    ASSERT_EQ(d.result, ICERR_OK);
    EXPECT_TRUE(d.pixels == ToRGB(yuy2, w, h, bits));
  }
}

TEST(StripPipeline, PlainFrameOfExactSizeIsWholeEvenIfItReadsAsATrailer) {
  ScopedSettings settings;
  StripDriver drv;
  const Bytes zeros(8 * 4 * 2, 0);
  ASSERT_TRUE(HasStripTrailer(zeros.data(), zeros.size()));
  Record in = Uncompressed(kFourCCYUY2, 16, 8, 4);
  Bytes rec(in.bytes(), in.bytes() + 40);
  const Decompressed d = DecompressOne(drv, rec, zeros, BI_RGB, 32);
  ASSERT_EQ(d.result, ICERR_OK);
  EXPECT_TRUE(d.pixels == ToRGB(zeros, 8, 4, 32));
}

TEST(StripPipeline, FieldSwapPairsStayInsideStrips) {
  const int w = 8, h = 12;  // two strips of 6 rows
  const Bytes frame = MakeRGBFrame(w, h, 3, 5);
  Bytes swapped = frame;
  const size_t row = size_t(w) * 3;
  for (int y = 0; y + 1 < h; y += 2) {
    std::swap_ranges(swapped.begin() + long(y * row), swapped.begin() + long((y + 1) * row),
                     swapped.begin() + long((y + 1) * row));
  }
  for (int threshold : {288, 4}) {
    SCOPED_TRACE(threshold);
    ScopedSettings settings("[debug]\ndecomp_swap_fields=1\n" + StripSettings(2) +
                            "field_threshold=" + std::to_string(threshold) + "\n");
    StripDriver drv;
    Record in = Uncompressed(BI_RGB, 24, w, h);
    const Compressed z = CompressOne(drv, in.header(), frame);
    ASSERT_EQ(z.result, ICERR_OK);
    ExpectStrips(z.data, ExpectedStrips(2, h, z.room), h);
    const Decompressed d = DecompressOne(drv, z.format, z.data, BI_RGB, 24);
    ASSERT_EQ(d.result, ICERR_OK);
    EXPECT_TRUE(d.pixels == (threshold == 4 ? swapped : frame));
  }
}

TEST(StripPipeline, StripCountOutsideTheRangeIsRefusedBeforeAnyWrite) {
  for (int num : {33, -1}) {
    SCOPED_TRACE(num);
    ScopedSettings settings(StripSettings(num));
    StripDriver drv;
    Record in = Uncompressed(kFourCCYUY2, 16, 16, 8);
    const Compressed z = CompressOne(drv, in.header(), MakeYUY2Frame(16, 8, 1));
    EXPECT_EQ(z.result, ICERR_BADFORMAT);
    EXPECT_EQ(z.ckid, 0u);
    EXPECT_EQ(z.flags, 0u);
  }
}

TEST(StripPipeline, OneProcessorKeepsTheModeOff) {
  ScopedSettings settings(StripSettings(4));
  StripDriver drv(/*mask=*/0x10);
  Record in = Uncompressed(kFourCCYUY2, 16, 16, 8);
  const Bytes frame = MakeYUY2Frame(16, 8, 1);
  const Compressed z = CompressOne(drv, in.header(), frame);
  ASSERT_EQ(z.result, ICERR_OK);
  ExpectStrips(z.data, 0, 8);
  EXPECT_TRUE(DecompressOne(drv, z.format, z.data, kFourCCYUY2, 16).pixels == frame);
}

TEST(StripPipeline, NoiseThatDoesNotFitIsRefused) {
  ScopedSettings settings("[general]\nyuy2method=2\nmulti_mode=1\ncompress_num=4\n");
  StripDriver drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 64, 16);
  const Compressed z =
      CompressOne(drv, in.header(), MakeNoise(64 * 16 * 2, 99));  // checks the guard bytes
  EXPECT_EQ(z.result, ICERR_MEMORY);
}

TEST(StripPipeline, DamagedTrailersStayInBounds) {
  ScopedSettings settings("[general]\nyuy2method=2\nfield_threshold=8\n" +
                          StripSettings(4).substr(10));
  StripDriver drv;
  const int w = 32, h = 40;  // strips of 10 rows
  Record in = Uncompressed(kFourCCYUY2, 16, w, h);
  const Bytes frame = MakeYUY2Frame(w, h, 4);
  const Compressed z = CompressOne(drv, in.header(), frame);
  ASSERT_EQ(z.result, ICERR_OK);
  ExpectStrips(z.data, 4, h);
  const size_t s = z.data.size(), x = Word(z.data, s - 4);
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
    LRESULT result;
  } kCases[] = {
      // A trailer whose strips do not fit the frame is no trailer: the
      // frame is decoded as one stream, which stays in its bounds.
      {"height_0", s - 8, 0, ICERR_OK},
      {"height_of_the_frame", s - 8, 40, ICERR_OK},
      {"last_strip_without_rows", s - 8, 14, ICERR_OK},
      {"odd_height_that_fits", s - 8, 11, ICERR_OK},
      {"no_strips", s - 12, 0, ICERR_OK},
      {"offset_past_X", x + 16, uint32_t(x), ICERR_OK},
      {"length_past_X", x + 28, uint32_t(x), ICERR_OK},
      {"offset_unaligned", x + 8, Word(z.data, x + 8) + 2, ICERR_OK},
      {"strip_cut_to_its_raw_word", x + 12, 4, ICERR_OK},
      {"strip_shorter_than_a_word", x + 12, 3, ICERR_BADFORMAT},
      {"strips_overlapping", x + 16, 0, ICERR_OK},
      {"marker_set_is_a_whole_frame", s - 16, 1, ICERR_OK},
      {"index_too_long_is_a_whole_frame", s - 12, 5, ICERR_OK},
  };
  for (WORD bits : {16, 24}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bits));
      Bytes damaged = z.data;
      PutWord(damaged, c.at, c.value);
      const Decompressed d =
          DecompressOne(drv, z.format, damaged, bits == 16 ? kFourCCYUY2 : BI_RGB, bits);
      EXPECT_EQ(d.result, c.result);
    }
  }
  Bytes flipped = z.data;
  for (size_t i = 4; i < x; i += 7) flipped[i] ^= 0x5A;
  EXPECT_EQ(DecompressOne(drv, z.format, flipped, BI_RGB, 32).result, ICERR_OK);
}

}  // namespace
