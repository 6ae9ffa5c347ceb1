// Whole frames through DriverProc: every input kind, method and output kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/stream_format.h"
#include "pixel/pixel_kernels.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"

namespace {

TEST(FramePipeline, EveryPathRoundTrips) {
  // The sizes include an odd height and a single row, where rows cannot be paired evenly into two
  // fields.
  const struct { int w, h; } kSizes[] = {{6, 4}, {10, 9}, {64, 36}, {2, 1}};
  for (const Case& c : AllCases()) {
    for (const auto& s : kSizes) {
      // No height exceeds 288. With 3, the heights 4, 9 and 36 are coded as fields, while the 2x1
      // frame stays whole in both passes.
      for (int threshold : {288, 3}) {  // field processing off, then on
        SCOPED_TRACE(c.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                     " threshold " + std::to_string(threshold));
        ScopedSettings settings(c.ini + "field_threshold=" + std::to_string(threshold) + "\n");
        DriverInstance drv;
        Record in = InputHeader(c.input, s.w, s.h);
        // The seed depends on the size, 6 * 31 + 4 = 190 for 6x4, so sizes get different content
        // but a failure repeats exactly.
        const Bytes frame = InputFrame(c.input, s.w, s.h, uint32_t(s.w * 31 + s.h));
        const Compressed z = CompressOne(drv, in.header(), frame);
        ASSERT_EQ(z.result, ICERR_OK);
        EXPECT_EQ(z.ckid, kFourCCOrvx);
        EXPECT_EQ(z.flags, AVIIF_KEYFRAME);
        EXPECT_EQ(z.data.size() % 4, 0u);
        const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
        ASSERT_EQ(d.result, ICERR_OK);
        // Comparing inside EXPECT_TRUE keeps gtest from printing the frame contents on a mismatch.
        EXPECT_TRUE(d.pixels == Expected(c, frame, s.w, s.h));
      }
    }
  }
}

// Height 10 lies between the thresholds 3 and 288, so each move flips what the settings alone
// would choose. The interlace choice written into the proposed record has to win, for the
// compressor and for the decompressor.
TEST(FramePipeline, RecordDecidesFieldsWhenTheThresholdMovesBeforeBegin) {
  const int w = 16, h = 10;
  for (const Case& c : AllCases()) {
    for (const auto& move : {std::pair{288, 3}, std::pair{3, 288}}) {
      SCOPED_TRACE(c.name + " threshold " + std::to_string(move.first) + " then " +
                   std::to_string(move.second));
      const std::string proposed = c.ini + "field_threshold=" + std::to_string(move.first) + "\n";
      const std::string begun = c.ini + "field_threshold=" + std::to_string(move.second) + "\n";
      ScopedSettings settings(proposed);
      Record in = InputHeader(c.input, w, h);
      const Bytes frame = InputFrame(c.input, w, h, 77);
      // The baseline is coded while the proposed settings still hold. The second instance gets the
      // same proposal but begins after the rewrite, so equal data shows that the begin followed
      // the record.
      DriverInstance steady;
      const Compressed want = CompressOne(steady, in.header(), frame);
      ASSERT_EQ(want.result, ICERR_OK);
      DriverInstance drv;
      const Compressed z =
          CompressOne(drv, in.header(), frame, true, [&] { settings.Write(begun); });
      ASSERT_EQ(z.result, ICERR_OK);
      EXPECT_TRUE(z.data == want.data);
      const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
      ASSERT_EQ(d.result, ICERR_OK);
      EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
    }
  }
}

TEST(FramePipeline, RGB24ToPlainYUY2IsAConversion) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(BI_RGB, 24, 10, 4);
  Record out = Uncompressed(kFourCCYUY2, 16, 10, 4);
  const Bytes frame = MakeRGBFrame(10, 4, 3, 9);
  ASSERT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in.header(), out.header()), ICERR_OK);
  // The output here is a plain YUY2 header and not a coded record, yet the size query, the begin
  // and the compress message must still accept it.
  Bytes data(size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out.header())));
  // Zero initialisation leaves lpckid and lpdwFlags null, so the compressor has to cope without a
  // place for the chunk id and flags.
  ICCOMPRESS icc{};
  icc.lpbiInput = in.header();
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out.header();
  icc.lpOutput = data.data();
  ASSERT_EQ(drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc))), ICERR_OK);
  EXPECT_EQ(out.header()->biSizeImage, 2u * 10 * 4);
  data.resize(out.header()->biSizeImage);
  EXPECT_TRUE(data == ToYUY2(frame, 10, 4));
}

TEST(FramePipeline, PlainYUVInputIsConvertedToRGB) {
  // Height 5 is above the threshold 1 and the swap is switched on, so a coded stream would come
  // back with its fields swapped under these settings.
  ScopedSettings settings("[debug]\ndecomp_swap_fields=1\n[general]\nfield_threshold=1\n");
  DriverInstance drv;
  const Bytes yuy2 = MakeYUY2Frame(6, 5, 3);
  for (bool uyvy : {false, true}) {
    for (WORD bits : {24, 32}) {
      SCOPED_TRACE(std::to_string(uyvy) + " " + std::to_string(bits));
      Record in = Uncompressed(uyvy ? kFourCCUYVY : kFourCCYUY2, 16, 6, 5);
      const Bytes frame = uyvy ? SwapPairs(yuy2) : yuy2;
      Bytes rec(in.bytes(), in.bytes() + 40);
      // No field swap for uncompressed input, whatever the settings say.
      const Decompressed d = DecompressOne(drv, rec, frame, BI_RGB, bits);
      ASSERT_EQ(d.result, ICERR_OK);
      // The expected pixels come from the YUY2 bytes in both passes, because the UYVY frame is the
      // same picture with its byte pairs swapped.
      EXPECT_TRUE(d.pixels == ToRGB(yuy2, 6, 5, bits));
    }
  }
}

TEST(FramePipeline, SwapFieldsOnlyWithFieldProcessing) {
  const int w = 8, h = 6;
  const Bytes frame = MakeRGBFrame(w, h, 3, 5);
  Bytes swapped = frame;
  const size_t row = size_t(w) * 3;
  // Neighbouring rows trade places: 0 with 1, 2 with 3, 4 with 5. The bound y + 1 < h would leave
  // the last row of an odd height where it is.
  for (int y = 0; y + 1 < h; y += 2) {
    std::swap_ranges(swapped.begin() + long(y * row), swapped.begin() + long((y + 1) * row),
                     swapped.begin() + long((y + 1) * row));
  }
  // Height 6 is not above 288, so the swap setting must have no effect there; it is above 4, so
  // the rows come back swapped.
  for (int threshold : {288, 4}) {
    SCOPED_TRACE(threshold);
    ScopedSettings settings("[debug]\ndecomp_swap_fields=1\n[general]\nfield_threshold=" +
                            std::to_string(threshold) + "\n");
    DriverInstance drv;
    Record in = Uncompressed(BI_RGB, 24, w, h);
    const Compressed z = CompressOne(drv, in.header(), frame);
    ASSERT_EQ(z.result, ICERR_OK);
    const Decompressed d = DecompressOne(drv, z.format, z.data, BI_RGB, 24);
    ASSERT_EQ(d.result, ICERR_OK);
    EXPECT_TRUE(d.pixels == (threshold == 4 ? swapped : frame));
  }
}

TEST(FramePipeline, ImplicitBeginsOnBothSides) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 16, 8);
  const Bytes frame = MakeYUY2Frame(16, 8, 1);
  // No begin is sent, so the compress message has to set the instance up from the headers it
  // carries.
  const Compressed z = CompressOne(drv, in.header(), frame, /*begin=*/false);
  ASSERT_EQ(z.result, ICERR_OK);
  const Decompressed d = DecompressOne(drv, z.format, z.data, kFourCCYUY2, 16, /*begin=*/false);
  ASSERT_EQ(d.result, ICERR_OK);
  EXPECT_TRUE(d.pixels == frame);
  // After an end, the next frame begins again by itself.
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_END), ICERR_OK);
  // A second end with nothing begun must succeed too.
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_END), ICERR_OK);
  // The output changes from YUY2 to RGB24 here, so the automatic begin has to take up the new
  // output header and not reuse the earlier one.
  const Decompressed again = DecompressOne(drv, z.format, z.data, BI_RGB, 24, /*begin=*/false);
  ASSERT_EQ(again.result, ICERR_OK);
  EXPECT_TRUE(again.pixels == ToRGB(frame, 16, 8, 24));
}

// Interleaves two open instances whose methods and tables differ. Coding tables shared between
// instances would be overwritten when b begins, and the later frames of a would then fail to
// decode.
TEST(FramePipeline, TwoInstancesAlternateWithOwnTables) {
  ScopedSettings settings("[general]\nyuy2method=0\nrgbmethod=0\n");
  DriverInstance a, b;
  Record ya = Uncompressed(kFourCCYUY2, 16, 12, 6);
  Record rb = Uncompressed(BI_RGB, 24, 12, 6);
  const Bytes fa = MakeYUY2Frame(12, 6, 7), fb = MakeRGBFrame(12, 6, 3, 8);
  const Compressed za1 = CompressOne(a, ya.header(), fa);
  settings.Write("[general]\nyuy2method=2\nrgbmethod=65\n");
  const Compressed zb1 = CompressOne(b, rb.header(), fb);
  // Frames of the first instance after the second began with other tables.
  const Compressed za2 = CompressOne(a, ya.header(), fa, /*begin=*/false);
  ASSERT_EQ(za1.result, ICERR_OK);
  ASSERT_EQ(zb1.result, ICERR_OK);
  ASSERT_EQ(za2.result, ICERR_OK);
  // Offset 40 of the record holds the method, which shows that the two instances were really begun
  // on different ones.
  EXPECT_EQ(za1.format[40], 0);
  EXPECT_EQ(zb1.format[40], 65);
  const Decompressed da = DecompressOne(a, za2.format, za2.data, kFourCCYUY2, 16);
  const Decompressed db = DecompressOne(b, zb1.format, zb1.data, BI_RGB, 24);
  // The decoder of a was last begun on the record of za2, proposed under the second settings. This
  // older frame arrives with its own record and no begin, so the decoder must notice the change.
  const Decompressed da1 = DecompressOne(a, za1.format, za1.data, kFourCCYUY2, 16, false);
  EXPECT_TRUE(da.pixels == fa);
  EXPECT_TRUE(db.pixels == fb);
  EXPECT_TRUE(da1.pixels == fa);
}

// The record the codec proposes for `in` under the current settings.
Bytes Proposal(const DriverInstance& drv, const BITMAPINFOHEADER* in) {
  // With a null output the message returns the record's size, and a second call fills a buffer of
  // that size.
  Bytes record(size_t(drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr)));
  EXPECT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in, record.data()), ICERR_OK);
  return record;
}

// One frame coded into the given record, begun on it first when `begin`.
Bytes CompressInto(const DriverInstance& drv, const BITMAPINFOHEADER* in, Bytes record,
                   const Bytes& frame, bool begin) {
  // The record is taken by value because the compressor writes biSizeImage into it; the caller's
  // copy stays as proposed and can be reused.
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
  if (begin) {
    EXPECT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in, out), ICERR_OK);
  }
  Bytes data(size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in, out)));
  ICCOMPRESS icc{};
  icc.lpbiInput = const_cast<BITMAPINFOHEADER*>(in);
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out;
  icc.lpOutput = data.data();
  EXPECT_EQ(drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc))), ICERR_OK);
  data.resize(out->biSizeImage);
  return data;
}

TEST(FramePipeline, FramesOfAnotherRecordThanTheBegunOneBeginAgain) {
  const int w = 16, h = 12;
  // Height 12 is above the threshold 4, so the proposals ask for fields and byte 42 holds 0x10,
  // which the one_field case relies on.
  ScopedSettings settings("[general]\nyuy2method=0\nfield_threshold=4\n");
  DriverInstance proposer;
  Record in = Uncompressed(kFourCCYUY2, 16, w, h);
  const Bytes left = Proposal(proposer, in.header());
  settings.Write("[general]\nyuy2method=2\nfield_threshold=4\n");
  const Bytes median = Proposal(proposer, in.header());
  // The first 44 bytes, with the method, come from the median record and the tables from the other
  // one. A comparison of methods alone would miss this change. biSize is then set to the new
  // total, as the two table blocks may differ in length.
  Bytes other_tables(median.begin(), median.begin() + 44);
  other_tables.insert(other_tables.end(), left.begin() + 44, left.end());
  reinterpret_cast<BITMAPINFOHEADER*>(other_tables.data())->biSize = DWORD(other_tables.size());
  // Differs from the median record in the interlace byte alone, 0x20 in place of 0x10, with method
  // and tables untouched.
  Bytes one_field = median;
  ASSERT_EQ(one_field[42], 0x10);
  one_field[42] = 0x20;
  const Bytes frame = MakeYUY2Frame(w, h, 5);
  const Bytes begun_data = CompressInto(proposer, in.header(), median, frame, true);

  const struct {
    const char* name;
    const Bytes& record;
  } kCases[] = {{"other_method", left}, {"other_tables", other_tables}, {"one_field", one_field}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DriverInstance fresh;
    // A fresh instance begun properly on this record gives the bytes that the instance begun on
    // another one must reproduce.
    const Bytes want = CompressInto(fresh, in.header(), c.record, frame, true);
    // Both sides begun on the median record, then handed a frame of another.
    DriverInstance drv;
    // Leaves the decoder begun on the median record; the next call does the same for the
    // compressor, so both hold outdated state when the other record arrives.
    EXPECT_EQ(DecompressOne(drv, median, begun_data, kFourCCYUY2, 16).result, ICERR_OK);
    CompressInto(drv, in.header(), median, frame, true);
    const Bytes data = CompressInto(drv, in.header(), c.record, frame, false);
    EXPECT_TRUE(data == want);
    const Decompressed d = DecompressOne(drv, c.record, data, kFourCCYUY2, 16, /*begin=*/false);
    ASSERT_EQ(d.result, ICERR_OK);
    EXPECT_TRUE(d.pixels == frame);
  }
}

TEST(FramePipeline, NoiseThatDoesNotFitIsRefused) {
  ScopedSettings settings("[general]\nyuy2method=2\n");
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 64, 16);
  const Compressed z =
      CompressOne(drv, in.header(), MakeNoise(64 * 16 * 2, 99));  // checks the guard bytes
  // Noise hardly compresses, so the 64 * 16 * 2 = 2048 input bytes need more than the announced
  // room. The coder must give up with ICERR_MEMORY and not return a shortened frame.
  EXPECT_EQ(z.result, ICERR_MEMORY);
}

TEST(FramePipeline, DamagedStreamsStayInBounds) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 32, 16);
  const Bytes frame = MakeYUY2Frame(32, 16, 4);
  const Compressed z = CompressOne(drv, in.header(), frame);
  ASSERT_EQ(z.result, ICERR_OK);
  // An empty stream is refused, but a cut one is still decoded and reported as ICERR_OK, even at 3
  // bytes. What is checked is the result code and the bounds, not the pixels.
  for (size_t keep : {size_t(0), size_t(3), size_t(4), z.data.size() / 2}) {
    SCOPED_TRACE(keep);
    const Bytes cut(z.data.begin(), z.data.begin() + long(keep));
    const Decompressed d = DecompressOne(drv, z.format, cut, BI_RGB, 32);
    EXPECT_EQ(d.result, keep == 0 ? ICERR_BADFORMAT : ICERR_OK);
  }
  Bytes flipped = z.data;
  // Damages one byte in seven from offset 4 on and leaves the first four bytes and the length as
  // they were.
  for (size_t i = 4; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  EXPECT_EQ(DecompressOne(drv, z.format, flipped, kFourCCYUY2, 16).result, ICERR_OK);
}

TEST(FramePipeline, BeginsRefuseWhatNegotiationRefuses) {
  ScopedSettings settings;
  DriverInstance drv;
  Record yuy2 = Uncompressed(kFourCCYUY2, 16, 8, 8);
  Record plain = Uncompressed(kFourCCYUY2, 16, 8, 8);
  // YUY2 to YUY2 involves neither coding nor conversion, so the begin refuses it.
  EXPECT_EQ(drv.Send(ICM_COMPRESS_BEGIN, yuy2.header(), plain.header()), ICERR_BADFORMAT);
  Record rgb = Uncompressed(BI_RGB, 24, 8, 8);
  Record wrong = Uncompressed(BI_RGB, 24, 10, 8);
  Bytes rec(size_t(drv.Send(ICM_COMPRESS_GET_FORMAT, rgb.header(), nullptr)));
  ASSERT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, rgb.header(), rec.data()), ICERR_OK);
  // The record is valid but 8 pixels wide, while the output asks for 10; the begin must refuse the
  // pair, as no scaling is done.
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_BEGIN, rec.data(), wrong.header()), ICERR_BADFORMAT);
}

}  // namespace
