// Streams whose records carry tables fitted to their frames, and the counts
// those tables are fitted from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"
#include "tests/support/deep_code.h"
#include "format/stream_format.h"
#include "pipeline/residual_counts.h"
#include "pipeline/strip_container.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"

using namespace config;
using namespace format;
using namespace pipeline;

namespace {

const BITMAPINFOHEADER* Header(const Bytes& record) {
  return reinterpret_cast<const BITMAPINFOHEADER*>(record.data());
}

coding::SymbolCounts CountFrame(const BITMAPINFOHEADER* in, const Bytes& record, bool fields,
                                const Bytes& frame) {
  CodingPlan plan;
  EXPECT_TRUE(PlanCompression(in, Header(record), ReadSettings(), fields, &plan));
  Bytes scratch(CountScratchBytes(plan));
  coding::SymbolCounts counts{};
  CountFrameSymbols(plan, frame.data(), scratch.data(), counts);
  return counts;
}

Bytes ProposedRecord(const DriverInstance& drv, const BITMAPINFOHEADER* in) {
  Bytes record(size_t(drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr)));
  EXPECT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in, record.data()), ICERR_OK);
  return record;
}

// ICM_COMPRESS_BEGIN with `record` as the output format, then one frame.
Bytes CompressWith(const DriverInstance& drv, const BITMAPINFOHEADER* in, const Bytes& record,
                   const Bytes& frame) {
  Bytes out = record;
  auto* out_header = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
  EXPECT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in, out_header), ICERR_OK);
  Bytes data(size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in, out_header)));
  ICCOMPRESS icc{};
  icc.lpbiInput = const_cast<BITMAPINFOHEADER*>(in);
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out_header;
  icc.lpOutput = data.data();
  EXPECT_EQ(drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc))), ICERR_OK);
  data.resize(out_header->biSizeImage);
  return data;
}

Bytes RecordWith(const Bytes& proposed, const uint8_t lengths[3][256]) {
  Bytes record(kMaxRecordBytes);
  record.resize(WriteRecordWithTables(Header(proposed), lengths, record.data()));
  return record;
}

TEST(ResidualCounts, PriceTheFramePathExactly) {
  // The counted symbols priced with the record's tables give the size of
  // the frame the codec writes, for every input, method and field decision.
  for (const Case& c : AllCases()) {
    if (c.out_bits != (c.input == Input::kRGB32                       ? 32
                       : c.input == Input::kRGB24 && !c.lossy_convert ? 24
                                                                      : 16)) {
      continue;  // the decoded format does not change the stream
    }
    for (int threshold : {288, 3}) {
      SCOPED_TRACE(c.name + " threshold " + std::to_string(threshold));
      ScopedSettings settings(c.ini + "field_threshold=" + std::to_string(threshold) + "\n");
      DriverInstance drv;
      const int w = 22, h = 9;
      Record in = InputHeader(c.input, w, h);
      const Bytes frame = InputFrame(c.input, w, h, 17);
      const Compressed z = CompressOne(drv, in.header(), frame);
      ASSERT_EQ(z.result, ICERR_OK);
      const coding::SymbolCounts counts = CountFrame(in.header(), z.format, h > threshold, frame);
      coding::EncodeTables tables;
      coding::BuildEncodeTables(TableStart(Header(z.format)), tables);
      uint64_t bits = 0;
      for (int t = 0; t < 3; ++t)
        bits += coding::CodedBits(counts.count[t], tables.table[t].lengths);
      EXPECT_EQ(z.data.size(), 4 + 4 * size_t((bits + 31) / 32));
    }
  }
}

TEST(TunedStream, EveryDecoderReadsARecordWithItsOwnTables) {
  // A record as orvx --tune writes it (whole frames and strips) and one
  // whose codes reach 31 bits, with and without fields; decompressed by
  // another instance under default settings, which follows the record's
  // interlace byte.
  const int w = 40, h = 24;
  for (const Case& c : AllCases()) {
    for (bool deep : {false, true}) {
      for (bool strips : {false, true}) {
        // Strips start again with left prediction, whose residuals the deep
        // code prices at up to 31 bits: they would not fit a strip's room.
        if (deep && strips) continue;
        const std::string mode = strips ? "multi_mode=1\n" : "multi_mode=0\n";
        for (int threshold : {288, 3}) {
          SCOPED_TRACE(c.name + (deep ? " deep " : " tuned ") + mode + " threshold " +
                       std::to_string(threshold));
          Record in = InputHeader(c.input, w, h);
          Bytes frame = InputFrame(c.input, w, h, 5);
          if (deep) {
            // A few bytes of noise: rare residuals, coded with the longest codes.
            const Bytes noise = MakeNoise(48, 8);
            std::copy(noise.begin(), noise.end(), frame.begin() + frame.size() / 2);
          }
          Bytes record, data;
          {
            ScopedSettings settings(c.ini + mode + "field_threshold=" + std::to_string(threshold) +
                                    "\n");
            DriverInstance drv;
            const Bytes proposed = ProposedRecord(drv, in.header());
            const coding::SymbolCounts counts =
                CountFrame(in.header(), proposed, h > threshold, frame);
            uint8_t lengths[3][256];
            if (deep) {
              ASSERT_TRUE(DeepLengths(counts, lengths));
              uint64_t longest = 0;  // samples coded with 31 bits
              for (int t = 0; t < 3; ++t) {
                for (int s = 0; s < 256; ++s)
                  longest += lengths[t][s] == 31 ? counts.count[t][s] : 0;
              }
              EXPECT_GT(longest, 0u);
            } else {
              coding::BuildStreamLengths(counts, lengths);
            }
            record = RecordWith(proposed, lengths);
            ASSERT_TRUE(TableSourceValid(Header(record)));
            ASSERT_EQ(drv.Send(ICM_COMPRESS_QUERY, in.header(), record.data()), ICERR_OK);
            data = CompressWith(drv, in.header(), record, frame);
          }
          ScopedSettings defaults;
          DriverInstance drv;
          const Decompressed d = DecompressOne(drv, record, data, c.out_fourcc, c.out_bits);
          ASSERT_EQ(d.result, ICERR_OK);
          EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
        }
      }
    }
  }
}

TEST(TunedStream, EveryFrameWhoseCodesAreAllZerosDecodes) {
  // A stream of nothing but all-zero codes ends in words that read as a
  // strip trailer (0 strips at offset 0). The frame such a stream decodes
  // to (every residual the symbol whose code is all zeros) is compressed
  // back: the stored stream of zeros and the frame the codec writes now
  // must both decode to that frame, with built-in and fitted tables, one
  // field and two.
  const int w = 16, h = 8;
  for (const Case& c : AllCases()) {
    if (c.lossy_convert) continue;  // the frame is not what its stream decodes to
    const bool yuv = c.input == Input::kYUY2 || c.input == Input::kUYVY;
    const WORD coded_bits = yuv ? 16 : c.input == Input::kRGB24 ? 24 : 32;
    for (bool fitted : {false, true}) {
      for (int threshold : {288, 3}) {
        SCOPED_TRACE(c.name + (fitted ? " fitted" : " built-in") + " threshold " +
                     std::to_string(threshold));
        // The longest codes of a table are often the all-zero ones: the
        // room for every sample at its longest code holds such a frame.
        ScopedSettings settings(c.ini + "multi_mode=0\nfield_threshold=" +
                                std::to_string(threshold) + "\n[debug]\nfull_size_buffer=1\n");
        DriverInstance drv;
        Record in = InputHeader(c.input, w, h);
        Bytes record = ProposedRecord(drv, in.header());
        if (fitted) {
          uint8_t lengths[3][256];
          coding::BuildStreamLengths(
              CountFrame(in.header(), record, h > threshold, InputFrame(c.input, w, h, 5)),
              lengths);
          record = RecordWith(record, lengths);
        }
        const Bytes zeros(size_t(w) * h * coded_bits / 2 + 8, 0);
        ASSERT_TRUE(HasStripTrailer(zeros.data(), zeros.size()));
        const Decompressed from_zeros =
            DecompressOne(drv, record, zeros, yuv ? kFourCCYUY2 : DWORD(BI_RGB), coded_bits);
        ASSERT_EQ(from_zeros.result, ICERR_OK);
        const Bytes frame =
            c.input == Input::kUYVY ? SwapPairs(from_zeros.pixels) : from_zeros.pixels;

        const Bytes data = CompressWith(drv, in.header(), record, frame);
        EXPECT_FALSE(HasStripTrailer(data.data(), data.size()));
        const Decompressed d = DecompressOne(drv, record, data, c.out_fourcc, c.out_bits);
        ASSERT_EQ(d.result, ICERR_OK);
        EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
      }
    }
  }
}

TEST(TunedStream, FullSizeBufferHoldsNoiseCodedWithTheRecordsOwnLongCodes) {
  // Tables fitted to a smooth frame give noise codes of up to 31 bits, far
  // beyond the built-in tables' 26. With full_size_buffer on, the room
  // announced for that record holds a frame of noise whole and in strips,
  // and the room announced before there is a record is never smaller.
  const int w = 32, h = 16;
  for (const Case& c : AllCases()) {
    for (int num : {0, 2, 32}) {  // 0: single-threaded
      SCOPED_TRACE(c.name + " num " + std::to_string(num));
      const std::string mt =
          num == 0 ? "multi_mode=0\n" : "multi_mode=1\ncompress_num=" + std::to_string(num) + "\n";
      ScopedSettings settings(c.ini + mt + "[debug]\nfull_size_buffer=1\n");
      DriverInstance drv;
      Record in = InputHeader(c.input, w, h);
      const Bytes proposed = ProposedRecord(drv, in.header());
      uint8_t lengths[3][256];
      ASSERT_TRUE(DeepLengths(
          CountFrame(in.header(), proposed, false, InputFrame(c.input, w, h, 5)), lengths));
      const Bytes record = RecordWith(proposed, lengths);
      const LRESULT room = drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), record.data());
      EXPECT_GE(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), nullptr), room);
      const int bpp = c.input == Input::kRGB24 ? 3 : c.input == Input::kRGB32 ? 4 : 2;
      const Bytes frame = MakeNoise(size_t(w) * h * bpp, uint32_t(num + 7));
      const Bytes data = CompressWith(drv, in.header(), record, frame);
      EXPECT_LE(data.size(), size_t(room));
      const Decompressed d = DecompressOne(drv, record, data, c.out_fourcc, c.out_bits);
      ASSERT_EQ(d.result, ICERR_OK);
      EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
    }
  }
}

TEST(TunedStream, NoisySourceRecordsHoldNoiseAndDecodeEverywhere) {
  // Under general/noisy_source the proposal carries the noisy-source set.
  // Without full_size_buffer the room announced for it holds a frame of
  // uniform noise, whole and in strips; an instance under default settings
  // decodes it, and the noisy ramp of the test frames codes smaller than
  // with the default set.
  const int w = 64, h = 32;
  for (const Case& c : AllCases()) {
    for (int num : {0, 3}) {  // 0: single-threaded
      SCOPED_TRACE(c.name + " num " + std::to_string(num));
      const std::string mt =
          num == 0 ? "multi_mode=0\n" : "multi_mode=1\ncompress_num=" + std::to_string(num) + "\n";
      Record in = InputHeader(c.input, w, h);
      const int bpp = c.input == Input::kRGB24 ? 3 : c.input == Input::kRGB32 ? 4 : 2;
      const Bytes ramp = InputFrame(c.input, w, h, 11);
      // Not where the noise does not reach the coded samples whole: the
      // conversion to YUY2 averages it, and the RGBA alpha of the plain
      // method is a flat ramp coded with the same table as red.
      const bool smaller = !c.lossy_convert && c.name != "rgb32_m0_to_rgb32";
      size_t default_size = 0;
      {
        ScopedSettings settings(c.ini + mt);
        DriverInstance drv;
        const Compressed z = CompressOne(drv, in.header(), ramp);
        ASSERT_EQ(z.result, ICERR_OK);
        default_size = z.data.size();
      }
      const Bytes frames[] = {ramp, MakeNoise(size_t(w) * h * bpp, uint32_t(num + 3))};
      for (const Bytes& frame : frames) {
        Compressed z;
        {
          ScopedSettings settings(c.ini + mt + "noisy_source=1\n");
          DriverInstance drv;
          z = CompressOne(drv, in.header(), frame);
        }
        ASSERT_EQ(z.result, ICERR_OK);
        if (&frame == &frames[0] && smaller) {
          EXPECT_LT(z.data.size(), default_size);
        }
        ScopedSettings defaults;
        DriverInstance drv;
        const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
        ASSERT_EQ(d.result, ICERR_OK);
        EXPECT_TRUE(d.pixels == Expected(c, frame, w, h));
      }
    }
  }
}

}  // namespace
