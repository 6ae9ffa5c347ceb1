// Format negotiation: the handlers given a Settings value, and through
// DriverProc where the settings file, the host profile or the log is the
// subject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "coding/code_tables.h"
#include "format/stream_format.h"
#include "tests/support/driver_client.h"
#include "tests/support/fresh_process.h"
#include "tests/support/records.h"
#include "tests/support/scoped_settings.h"

using namespace config;
using namespace format;

namespace {

using coding::DefaultSet;
using coding::DefaultTableSet;
using coding::DefaultTableSetLength;

// The record the codec proposes for `in` under the settings `s`.
std::vector<uint8_t> Proposal(const BITMAPINFOHEADER* in, const Settings& s) {
  // Asked twice, as a host does: without an output for the size, then with a buffer to fill. A
  // refusal is not positive and becomes an empty vector, which callers can test for. The 0xEE fill
  // makes bytes the handler leaves unset visible to the zero checks on the record.
  const LRESULT size = CompressGetFormat(in, nullptr, s);
  if (size <= 0) return {};
  std::vector<uint8_t> out(size_t(size) + 16, 0xEE);
  EXPECT_EQ(CompressGetFormat(in, reinterpret_cast<BITMAPINFOHEADER*>(out.data()), s), ICERR_OK);
  out.resize(size_t(size));
  return out;
}

// The same through DriverProc, under the settings file.
std::vector<uint8_t> Proposal(const DriverInstance& drv, const BITMAPINFOHEADER* in) {
  // Follows the same two steps as the overload above, but each message goes through the driver, so
  // the settings come from the file and the host profile instead of an argument.
  const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr);
  if (size <= 0) return {};
  std::vector<uint8_t> out(size_t(size) + 16, 0xEE);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in, out.data()), ICERR_OK);
  out.resize(size_t(size));
  return out;
}

Settings WithRgba() {
  // RGB32 input is refused unless this switch is on.
  Settings s;
  s.enable_rgba = true;
  return s;
}

const BITMAPINFOHEADER* AsHeader(const std::vector<uint8_t>& v) {
  // The pointer looks into the vector's own storage, so the vector must outlive it and must not be
  // resized meanwhile.
  return reinterpret_cast<const BITMAPINFOHEADER*>(v.data());
}

// Checks each part of the proposed record: the 40-byte header, four bytes with method, depth,
// interlace and a zero, and from byte 44 the table strings with their zero filling. The cases vary
// input format, method and height.
TEST(CompressGetFormat, ProposedRecords) {
  const struct {
    const char* name;
    // With rgbmethod -1 an RGB24 input is proposed as a YUY2 record, with depth 16 and the method
    // from yuy2method. RGB32 has no such conversion and falls back to method 65.
    Settings settings;
    DWORD fourcc;
    WORD bits;
    LONG width, height;
    DWORD size;
    // This header field is 24 even for YUY2 records, and 32 for RGB32. The true sample depth of
    // 16, 24 or 32 is in byte 41, checked as `depth`.
    WORD bit_count;
    // `interlace` is 0x10 for heights above the field threshold and 0x20 up to it. With the
    // default of 288, height 288 gives 0x20 and 289 gives 0x10; a threshold of 100 makes 240 lines
    // interlaced too.
    uint8_t method, depth, interlace;
    DefaultSet set;
  } kCases[] = {
      {"yuy2_default_720x480",
       {},
       kFourCCYUY2,
       16,
       720,
       480,
       232,
       24,
       2,
       16,
       0x10,
       DefaultSet::kYUY2Median},
      {"yuy2_default_320x240",
       {},
       kFourCCYUY2,
       16,
       320,
       240,
       232,
       24,
       2,
       16,
       0x20,
       DefaultSet::kYUY2Median},
      {"yuy2_left",
       {.yuy2method = 0},
       kFourCCYUY2,
       16,
       320,
       240,
       196,
       24,
       0,
       16,
       0x20,
       DefaultSet::kYUY2Left},
      {"uyvy_gradient",
       {.yuy2method = 1},
       kFourCCUYVY,
       16,
       320,
       240,
       224,
       24,
       1,
       16,
       0x20,
       DefaultSet::kYUY2Gradient},
      {"yuy2_invalid_method",
       {.yuy2method = 7},
       kFourCCYUY2,
       16,
       320,
       240,
       232,
       24,
       7,
       16,
       0x20,
       DefaultSet::kYUY2Median},
      {"rgb24_default", {}, BI_RGB, 24, 320, 240, 264, 24, 65, 24, 0x20, DefaultSet::kRGBGradient},
      {"rgb24_left",
       {.rgbmethod = 64},
       BI_RGB,
       24,
       320,
       240,
       224,
       24,
       64,
       24,
       0x20,
       DefaultSet::kRGBLeft},
      {"rgb24_plain",
       {.rgbmethod = 0},
       kFourCCDib,
       24,
       321,
       240,
       156,
       24,
       0,
       24,
       0x20,
       DefaultSet::kRGBLeftPlain},
      {"rgb24_convert",
       {.yuy2method = 0, .rgbmethod = -1},
       BI_RGB,
       24,
       320,
       240,
       196,
       24,
       0,
       16,
       0x20,
       DefaultSet::kYUY2Left},
      {"rgb32_rgba",
       {.enable_rgba = true},
       BI_RGB,
       32,
       320,
       240,
       264,
       32,
       65,
       32,
       0x20,
       DefaultSet::kRGBGradient},
      {"rgb32_convert_setting",
       {.yuy2method = 0, .rgbmethod = -1, .enable_rgba = true},
       BI_RGB,
       32,
       320,
       240,
       264,
       32,
       65,
       32,
       0x20,
       DefaultSet::kRGBGradient},
      {"height_at_threshold",
       {},
       kFourCCYUY2,
       16,
       720,
       288,
       232,
       24,
       2,
       16,
       0x20,
       DefaultSet::kYUY2Median},
      {"height_above_threshold",
       {},
       kFourCCYUY2,
       16,
       720,
       289,
       232,
       24,
       2,
       16,
       0x10,
       DefaultSet::kYUY2Median},
      {"own_threshold",
       {.field_threshold = 100},
       kFourCCYUY2,
       16,
       320,
       240,
       232,
       24,
       2,
       16,
       0x10,
       DefaultSet::kYUY2Median},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record in = Uncompressed(c.fourcc, c.bits, c.width, c.height);
    const std::vector<uint8_t> rec = Proposal(in.header(), c.settings);
    ASSERT_EQ(rec.size(), c.size);
    const BITMAPINFOHEADER* h = AsHeader(rec);
    EXPECT_EQ(h->biSize, c.size);
    EXPECT_EQ(h->biWidth, c.width);
    EXPECT_EQ(h->biHeight, c.height);
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, c.bit_count);
    EXPECT_EQ(h->biCompression, kFourCCOrvx);
    // The image size is copied from the input header, not computed from the coded format.
    EXPECT_EQ(h->biSizeImage, in.header()->biSizeImage);
    EXPECT_EQ(rec[40], c.method);
    EXPECT_EQ(rec[41], c.depth);
    EXPECT_EQ(rec[42], c.interlace);
    EXPECT_EQ(rec[43], 0);
    // The length is that of the three strings of the set together, without the zeros that follow
    // in the record.
    const size_t len = DefaultTableSetLength(c.set);
    EXPECT_EQ(std::memcmp(rec.data() + 44, DefaultTableSet(c.set), len), 0);
    for (size_t i = 44 + len; i < rec.size(); ++i) EXPECT_EQ(rec[i], 0) << i;
    // Bytes 24 to 39 are the header's resolution and color table fields, which a proposal leaves
    // at zero.
    for (size_t i = 24; i < 40; ++i) EXPECT_EQ(rec[i], 0) << i;
    // The codec accepts its own proposal, except for an invalid method setting.
    EXPECT_EQ(CompressQuery(in.header(), h, c.settings) == ICERR_OK, c.method != 7);
  }
}

TEST(CompressGetFormat, NoisySourceProposesTheNoisySetBesideTheMethodsSet) {
  // The same record as without the setting, with the noisy-source set of
  // the method in place of its default set.
  const struct {
    const char* name;
    Settings settings;
    DWORD fourcc;
    WORD bits;
    DefaultSet set;
  } kCases[] = {
      {"yuy2_left", {.yuy2method = 0}, kFourCCYUY2, 16, DefaultSet::kYUY2Left},
      {"uyvy_gradient", {.yuy2method = 1}, kFourCCUYVY, 16, DefaultSet::kYUY2Gradient},
      {"yuy2_median", {}, kFourCCYUY2, 16, DefaultSet::kYUY2Median},
      {"rgb24_plain", {.rgbmethod = 0}, BI_RGB, 24, DefaultSet::kRGBLeftPlain},
      {"rgb24_left", {.rgbmethod = 64}, BI_RGB, 24, DefaultSet::kRGBLeft},
      {"rgb24_gradient", {}, BI_RGB, 24, DefaultSet::kRGBGradient},
      {"rgb24_convert", {.yuy2method = 1, .rgbmethod = -1}, BI_RGB, 24, DefaultSet::kYUY2Gradient},
      {"rgb32", {.enable_rgba = true}, BI_RGB, 32, DefaultSet::kRGBGradient},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record in = Uncompressed(c.fourcc, c.bits, 320, 240);
    Settings noisy = c.settings;
    // Only this switch differs between the two proposals, so any other difference between the
    // records would be its side effect.
    noisy.noisy_source = true;
    const std::vector<uint8_t> plain = Proposal(in.header(), c.settings);
    const std::vector<uint8_t> rec = Proposal(in.header(), noisy);
    const size_t len = coding::NoisyTableSetLength(c.set);
    // Rounds up to a multiple of four with at least one zero after the strings: a length of 100 or
    // 103 gives 104, and so the record has 148 bytes.
    ASSERT_EQ(rec.size(), 44 + ((len + 4) & ~size_t(3)));
    EXPECT_EQ(AsHeader(rec)->biSize, rec.size());
    // Compares bytes 4 to 43, the header and the four bytes after it. biSize is left out, because
    // the two sets may differ in length.
    EXPECT_EQ(std::memcmp(rec.data() + 4, plain.data() + 4, 40), 0);
    EXPECT_EQ(std::memcmp(rec.data() + 44, coding::NoisyTableSet(c.set), len), 0);
    // Guards against the plain set being written under the noisy setting, which the checks on size
    // and header might not reveal.
    EXPECT_NE(std::memcmp(rec.data() + 44, DefaultTableSet(c.set), len), 0);
    for (size_t i = 44 + len; i < rec.size(); ++i) EXPECT_EQ(rec[i], 0) << i;
    EXPECT_TRUE(TableSourceValid(AsHeader(rec)));
    // The query runs without the noisy setting: the tables in the record count, not the setting
    // that chose them.
    EXPECT_EQ(CompressQuery(in.header(), AsHeader(rec), c.settings), ICERR_OK);
  }
}

// Each input must be refused both when the size is asked and when the record is to be written. The
// causes are the format, a missing setting, the direction of lines, zero, negative or odd
// dimensions and the frame size.
TEST(CompressGetFormat, RefusedInputs) {
  const struct {
    const char* name;
    Settings settings;
    DWORD fourcc;
    WORD bits;
    LONG width, height;
  } kCases[] = {
      {"rgb32_without_rgba", {}, BI_RGB, 32, 320, 240},
      {"rgb16", {}, BI_RGB, 16, 320, 240},
      {"compressed_input", {}, kFourCCOrvx, 16, 320, 240},
      {"top_down_yuy2", {}, kFourCCYUY2, 16, 320, -240},
      {"top_down_rgb24", {}, BI_RGB, 24, 320, -240},
      {"zero_width", {}, kFourCCYUY2, 16, 0, 240},
      {"negative_width", {}, BI_RGB, 24, -320, 240},
      {"zero_height", {}, kFourCCYUY2, 16, 320, 0},
      {"odd_width_yuy2", {}, kFourCCYUY2, 16, 321, 240},
      {"odd_width_rgb24_convert", {.rgbmethod = -1}, BI_RGB, 24, 321, 240},
      {"too_large", {}, BI_RGB, 24, 65536, 65536},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record in = Uncompressed(c.fourcc, c.bits, c.width, c.height);
    std::vector<uint8_t> out(512, 0xEE);
    EXPECT_EQ(CompressGetFormat(in.header(), nullptr, c.settings), ICERR_BADFORMAT);
    EXPECT_EQ(
        CompressGetFormat(in.header(), reinterpret_cast<BITMAPINFOHEADER*>(out.data()), c.settings),
        ICERR_BADFORMAT);
    // The output buffer must stay as it was after a refusal, seen here in its first byte.
    EXPECT_EQ(out[0], 0xEE);
    // Odd-width RGB24 may still be coded as RGB: only its YUY2 proposal is refused.
    const bool any_output_refused = std::string(c.name) != "odd_width_rgb24_convert";
    // Without an output header the query asks whether the input can be compressed to anything at
    // all, which is a wider question than whether the proposal exists.
    EXPECT_EQ(CompressQuery(in.header(), nullptr, c.settings) == ICERR_BADFORMAT,
              any_output_refused);
  }
}

// A record built from a proposal with some bytes changed.
std::vector<uint8_t> Altered(std::vector<uint8_t> rec, size_t offset,
                             std::initializer_list<uint8_t> bytes) {
  // The record is passed by value, so the proposal it came from stays intact for other cases. The
  // caller must keep offset and byte count within the record, as nothing is checked here.
  std::memcpy(rec.data() + offset, bytes.begin(), bytes.size());
  return rec;
}

// A legacy record: method bits in biBitCount, tables from byte 40.
std::vector<uint8_t> Legacy(WORD bit_count, DefaultSet set, LONG w = 320, LONG h = 240) {
  const size_t len = DefaultTableSetLength(set);
  // The same rounding as in the current records, but with the tables right after the 40-byte
  // header and no method bytes between. The zero fill supplies the byte after the last string.
  std::vector<uint8_t> rec(40 + ((len + 4) & ~size_t(3)), 0);
  BITMAPINFOHEADER* hdr = reinterpret_cast<BITMAPINFOHEADER*>(rec.data());
  // biSize must cover the tables, since the codec takes the end of the record from it.
  hdr->biSize = DWORD(rec.size());
  hdr->biWidth = w;
  hdr->biHeight = h;
  hdr->biPlanes = 1;
  hdr->biBitCount = bit_count;
  hdr->biCompression = kFourCCOrvx;
  std::memcpy(rec.data() + 40, DefaultTableSet(set), len);
  return rec;
}

// Asks for each pair of input and output whether the codec can compress the one to the other. The
// outputs are absent, current, legacy and classic records, damaged records and plain YUY2, to
// which RGB24 of even width can be converted.
TEST(CompressQuery, Pairs) {
  const Settings s = WithRgba();
  Record yuy2 = Uncompressed(kFourCCYUY2, 16);
  Record uyvy = Uncompressed(kFourCCUYVY, 16);
  Record rgb24 = Uncompressed(BI_RGB, 24);
  Record rgb24_odd = Uncompressed(BI_RGB, 24, 321, 240);
  Record rgb32 = Uncompressed(BI_RGB, 32);
  const std::vector<uint8_t> coded_yuy2 = Proposal(yuy2.header(), s);
  const std::vector<uint8_t> coded_rgb24 = Proposal(rgb24.header(), s);
  const std::vector<uint8_t> coded_rgb32 = Proposal(rgb32.header(), s);
  Record plain_yuy2 = Uncompressed(kFourCCYUY2, 16);
  // These are bare 40-byte headers that carry no tables, and the query accepts them with an input
  // of the same depth.
  Record classic16(kFourCCOrvx, 16), classic24(kFourCCOrvx, 24);
  // 20 is 16 + 4 and 27 is 24 + 3: the part above the low three bits is the depth, which must suit
  // the YUY2 and RGB24 inputs in the cases below.
  const std::vector<uint8_t> legacy20 = Legacy(20, DefaultSet::kYUY2Median);
  const std::vector<uint8_t> legacy27 = Legacy(27, DefaultSet::kRGBGradient);
  // Byte 40 is the method. 64 belongs to RGB records, so a record of depth 16 carrying it is
  // refused.
  const std::vector<uint8_t> method64 = Altered(coded_yuy2, 40, {64});
  // Byte 44 starts the tables. A first byte of 0 has length 0 in its low five bits, which no table
  // may contain.
  const std::vector<uint8_t> zero_length = Altered(coded_yuy2, 44, {0x00, 0x05});
  std::vector<uint8_t> short_record = coded_yuy2;
  // The bytes are all still in the vector, but the record now claims to end at 100, in the middle
  // of its tables. The check has to go by biSize.
  reinterpret_cast<BITMAPINFOHEADER*>(short_record.data())->biSize = 100;
  std::vector<uint8_t> no_tables = coded_yuy2;
  // 43 lies beyond the plain header but before byte 44, where the tables would start.
  reinterpret_cast<BITMAPINFOHEADER*>(no_tables.data())->biSize = 43;

  const struct {
    const char* name;
    // The table holds bare pointers into the records and vectors declared above, so these must
    // stay unchanged until the loop ends.
    const BITMAPINFOHEADER* in;
    const BITMAPINFOHEADER* out;
    LRESULT result;
  } kCases[] = {
      {"yuy2_any", yuy2.header(), nullptr, ICERR_OK},
      {"rgb24_any", rgb24.header(), nullptr, ICERR_OK},
      {"rgb32_any_with_rgba", rgb32.header(), nullptr, ICERR_OK},
      {"yuy2_coded", yuy2.header(), AsHeader(coded_yuy2), ICERR_OK},
      {"uyvy_coded", uyvy.header(), AsHeader(coded_yuy2), ICERR_OK},
      {"rgb24_to_yuy2_coded", rgb24.header(), AsHeader(coded_yuy2), ICERR_OK},
      {"rgb24_to_plain_yuy2", rgb24.header(), plain_yuy2.header(), ICERR_OK},
      {"rgb24_odd_to_plain_yuy2", rgb24_odd.header(), plain_yuy2.header(), ICERR_BADFORMAT},
      {"rgb24_odd_to_rgb_coded", rgb24_odd.header(), AsHeader(coded_rgb24), ICERR_OK},
      {"yuy2_to_plain_yuy2", yuy2.header(), plain_yuy2.header(), ICERR_BADFORMAT},
      {"yuy2_to_rgb24_coded", yuy2.header(), AsHeader(coded_rgb24), ICERR_BADFORMAT},
      {"rgb24_to_rgb32_coded", rgb24.header(), AsHeader(coded_rgb32), ICERR_BADFORMAT},
      {"rgb32_to_rgb32_coded", rgb32.header(), AsHeader(coded_rgb32), ICERR_OK},
      {"rgb32_to_rgb24_coded", rgb32.header(), AsHeader(coded_rgb24), ICERR_BADFORMAT},
      {"yuy2_method_64", yuy2.header(), AsHeader(method64), ICERR_BADFORMAT},
      {"yuy2_legacy_20", yuy2.header(), AsHeader(legacy20), ICERR_OK},
      {"rgb24_legacy_27", rgb24.header(), AsHeader(legacy27), ICERR_OK},
      {"yuy2_classic", yuy2.header(), classic16.header(), ICERR_OK},
      {"rgb24_classic", rgb24.header(), classic24.header(), ICERR_OK},
      {"tables_with_length_0", yuy2.header(), AsHeader(zero_length), ICERR_BADFORMAT},
      {"tables_past_record", yuy2.header(), AsHeader(short_record), ICERR_BADFORMAT},
      {"record_without_tables", yuy2.header(), AsHeader(no_tables), ICERR_BADFORMAT},
      {"null_input", nullptr, AsHeader(coded_yuy2), ICERR_BADFORMAT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompressQuery(c.in, c.out, s), c.result);
  }
}

// The normal answer is a fixed factor, 3 bytes per pixel for YUY2 and 5 for RGB. With
// full_size_buffer it is the worst case of the tables in question: for YUY2, 52 bits on 720 * 576
// = 414720 pixels are 2695680 bytes, plus 528.
TEST(CompressGetSize, Formulas) {
  const Settings full = {.full_size_buffer = true};
  const struct {
    const char* name;
    Settings settings;
    DWORD fourcc;
    WORD bits;
    LONG height;
    // Noisy sets get the larger of the fixed factor and their own worst case. RGB24 needs 3 * 12 =
    // 36 bits, or 4.5 bytes, so the factor 5 stands; RGB32 needs 48 bits, or 6 bytes, and exceeds
    // it.
    bool record;  // asked with the proposed record, else with none
    LRESULT size;
  } kCases[] = {
      {"yuy2", {}, kFourCCYUY2, 16, 576, true, 3 * 720 * 576},
      // The longest code of every channel of the built-in tables is 26 bits:
      // 52 bits per YUY2 pixel, 78 per RGB24 and 104 per RGB32 pixel, then
      // 528 bytes for the raw words, padding and trailer of 32 strips.
      {"yuy2_full", full, kFourCCYUY2, 16, 576, true, 52 * 720 * 576 / 8 + 528},
      {"rgb24", {}, BI_RGB, 24, 576, true, 5 * 720 * 576},
      {"rgb24_full", full, BI_RGB, 24, 576, true, 78 * 720 * 576 / 8 + 528},
      {"rgb32", {}, BI_RGB, 32, 576, true, 5 * 720 * 576},
      {"rgb32_full", full, BI_RGB, 32, 576, true, 104 * 720 * 576 / 8 + 528},
      // The noisy-source sets: the room holds every sample at the longest
      // code of its channel, with the words of 32 strips (median: 12 bits
      // in every table, left: 12, 13 and 13; RGB: 12 bits).
      {"yuy2_noisy", {.noisy_source = true}, kFourCCYUY2, 16, 576, true, 3 * 720 * 576 + 528},
      {"yuy2_left_noisy",
       {.yuy2method = 0, .noisy_source = true},
       kFourCCYUY2,
       16,
       576,
       true,
       25 * 720 * 576 / 8 + 528},
      {"rgb24_noisy", {.noisy_source = true}, BI_RGB, 24, 576, true, 5 * 720 * 576},
      {"rgb32_noisy", {.noisy_source = true}, BI_RGB, 32, 576, true, 6 * 720 * 576 + 528},
      {"yuy2_noisy_full",
       {.noisy_source = true, .full_size_buffer = true},
       kFourCCYUY2,
       16,
       576,
       true,
       52 * 720 * 576 / 8 + 528},
      // Without a record, any record's tables: codes of up to 31 bits.
      {"yuy2_full_any", full, kFourCCYUY2, 16, 576, false, 62 * 720 * 576 / 8 + 528},
      {"rgb24_full_any", full, BI_RGB, 24, 576, false, 93 * 720 * 576 / 8 + 528},
      {"rgb32_full_any", full, BI_RGB, 32, 576, false, 124 * 720 * 576 / 8 + 528},
      {"rgb24_any", {}, BI_RGB, 24, 576, false, 5 * 720 * 576},
      {"unacceptable_gets_yuy2_factor", {}, BI_RGB, 16, 576, false, 3 * 720 * 576},
      {"top_down_absolute", {}, BI_RGB, 24, -576, false, 5 * 720 * 576},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record in = Uncompressed(c.fourcc, c.bits, 720, c.height);
    Settings s = c.settings;
    // RGB32 needs this to get a record at all. The size is then asked with the case's own
    // settings, which shows that the answer does not depend on the switch.
    s.enable_rgba = true;
    const std::vector<uint8_t> rec = c.record ? Proposal(in.header(), s) : std::vector<uint8_t>();
    // An empty record means that the case asks without one, and the handler then gets a null
    // output.
    const auto* out = rec.empty() ? nullptr : reinterpret_cast<const BITMAPINFOHEADER*>(rec.data());
    EXPECT_EQ(CompressGetSize(in.header(), out, c.settings), c.size);
  }
}

// Each pair is asked twice, by calling the handler and by sending the extended query to the
// driver, and both must give the same answer. The cases cover the conversions a record allows,
// differing dimensions, methods that do not fit the depth, and plain YUY2 and UYVY input, which
// decodes to RGB only.
TEST(DecompressQuery, Pairs) {
  const Settings s = WithRgba();
  ScopedSettings settings;  // the extended query goes through DriverProc
  DriverInstance drv;
  Record yuy2 = Uncompressed(kFourCCYUY2, 16, 720, 480);
  Record uyvy = Uncompressed(kFourCCUYVY, 16, 720, 480);
  Record rgb24 = Uncompressed(BI_RGB, 24, 720, 480);
  Record rgb32 = Uncompressed(BI_RGB, 32, 720, 480);
  Record rgb24_wider = Uncompressed(BI_RGB, 24, 721, 480);
  Record rgb24_flipped = Uncompressed(BI_RGB, 24, 720, -480);
  Record uyvy_out = Uncompressed(kFourCCUYVY, 16, 720, 480);
  const std::vector<uint8_t> coded_yuy2 = Proposal(yuy2.header(), s);
  const std::vector<uint8_t> coded_rgb24 = Proposal(rgb24.header(), s);
  const std::vector<uint8_t> coded_rgb32 = Proposal(rgb32.header(), s);
  // 65 is an RGB method in a YUY2 record, and the line below puts a YUY2 method into an RGB
  // record. Both are refused whatever the output is.
  const std::vector<uint8_t> method65 = Altered(coded_yuy2, 40, {65});
  const std::vector<uint8_t> rgb_method1 = Altered(coded_rgb24, 40, {1});
  const std::vector<uint8_t> broken = Altered(coded_rgb24, 44, {0x1F, 0xFF, 0x3F, 0x3F});
  // 35 is 32 + 3, a legacy record of depth 32, so RGB32 is the output it is paired with.
  const std::vector<uint8_t> legacy35 = Legacy(35, DefaultSet::kRGBGradient, 720, 480);
  Record classic16(kFourCCOrvx, 16, 720, 480);

  const struct {
    const char* name;
    const BITMAPINFOHEADER* in;
    const BITMAPINFOHEADER* out;
    LRESULT result;
  } kCases[] = {
      {"yuy2_coded_to_yuy2", AsHeader(coded_yuy2), yuy2.header(), ICERR_OK},
      {"yuy2_coded_to_rgb24", AsHeader(coded_yuy2), rgb24.header(), ICERR_OK},
      {"yuy2_coded_to_rgb32", AsHeader(coded_yuy2), rgb32.header(), ICERR_OK},
      {"yuy2_coded_to_uyvy", AsHeader(coded_yuy2), uyvy_out.header(), ICERR_BADFORMAT},
      {"rgb24_coded_to_yuy2", AsHeader(coded_rgb24), yuy2.header(), ICERR_BADFORMAT},
      {"rgb24_coded_to_rgb32", AsHeader(coded_rgb24), rgb32.header(), ICERR_OK},
      {"rgb32_coded_to_rgb24", AsHeader(coded_rgb32), rgb24.header(), ICERR_BADFORMAT},
      {"rgb32_coded_to_rgb32", AsHeader(coded_rgb32), rgb32.header(), ICERR_OK},
      {"legacy35_to_rgb32", AsHeader(legacy35), rgb32.header(), ICERR_OK},
      {"classic_to_yuy2", classic16.header(), yuy2.header(), ICERR_OK},
      {"width_differs", AsHeader(coded_rgb24), rgb24_wider.header(), ICERR_BADFORMAT},
      {"top_down_refused", AsHeader(coded_rgb24), rgb24_flipped.header(), ICERR_BADFORMAT},
      {"yuy2_method_65", AsHeader(method65), yuy2.header(), ICERR_BADFORMAT},
      {"yuy2_method_65_rgb", AsHeader(method65), rgb24.header(), ICERR_BADFORMAT},
      {"rgb_method_1", AsHeader(rgb_method1), rgb24.header(), ICERR_BADFORMAT},
      {"run_past_256", AsHeader(broken), rgb24.header(), ICERR_BADFORMAT},
      {"plain_yuy2_to_rgb24", yuy2.header(), rgb24.header(), ICERR_OK},
      {"plain_uyvy_to_rgb32", uyvy.header(), rgb32.header(), ICERR_OK},
      {"plain_yuy2_to_yuy2", yuy2.header(), yuy2.header(), ICERR_BADFORMAT},
      {"rgb24_to_rgb24", rgb24.header(), rgb24.header(), ICERR_BADFORMAT},
      {"no_output_rgb24", rgb24.header(), nullptr, ICERR_BADFORMAT},
      {"no_output_yuy2", yuy2.header(), nullptr, ICERR_OK},
      {"no_output_method_65", AsHeader(method65), nullptr, ICERR_BADFORMAT},
      {"null_input", nullptr, rgb24.header(), ICERR_BADFORMAT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    BITMAPINFOHEADER* out_copy = nullptr;
    if (c.out) {
      // The query may rewrite the height of its output header, so each case works on a copy of the
      // 40 bytes. Otherwise one case could change a record that later cases share.
      out.assign(reinterpret_cast<const uint8_t*>(c.out),
                 reinterpret_cast<const uint8_t*>(c.out) + 40);
      out_copy = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
    }
    EXPECT_EQ(DecompressQuery(c.in, out_copy, s), c.result);
    ICDECOMPRESSEX ex{};
    // The structure wants a pointer to a header that may be changed, while the table keeps its
    // inputs const.
    ex.lpbiSrc = const_cast<BITMAPINFOHEADER*>(c.in);
    ex.lpbiDst = out_copy;
    EXPECT_EQ(drv.Send(ICM_DECOMPRESSEX_QUERY, &ex), c.result);
  }
}

TEST(DecompressQuery, TopDownRequestTurnedBottomUpWhenAsked) {
  Settings s;
  // Under this setting the query changes the caller's header: the height of -480 comes back as
  // 480, and the pair is judged as a bottom-up one.
  s.ignore_topdown = true;
  Record rgb24 = Uncompressed(BI_RGB, 24, 720, 480);
  const std::vector<uint8_t> coded = Proposal(rgb24.header(), s);
  Record out = Uncompressed(BI_RGB, 24, 720, -480);
  EXPECT_EQ(DecompressQuery(AsHeader(coded), out.header(), s), ICERR_OK);
  EXPECT_EQ(out.header()->biHeight, 480);
  // The rewrite also stays when the pair is refused.
  Record wrong = Uncompressed(kFourCCUYVY, 16, 720, -480);
  EXPECT_EQ(DecompressQuery(AsHeader(coded), wrong.header(), s), ICERR_BADFORMAT);
  EXPECT_EQ(wrong.header()->biHeight, 480);
}

// A coded record is proposed in its own format, or as RGB24 when a YUY2 record meets rgboutput.
// Plain YUY2 and UYVY are proposed as RGB24.
TEST(DecompressGetFormat, Proposals) {
  const struct {
    const char* name;
    Settings settings;
    DWORD fourcc;
    WORD bits;
    bool coded;
    WORD out_bits;
    DWORD out_compression;
    // Bytes per pixel times the pixel count, so for 720 x 480 it is 691200 at 16 bits and 1036800
    // at 24.
    DWORD image;
  } kCases[] = {
      {"yuy2_coded", {}, kFourCCYUY2, 16, true, 16, kFourCCYUY2, 2 * 720 * 480},
      {"yuy2_coded_rgboutput",
       {.rgboutput = true},
       kFourCCYUY2,
       16,
       true,
       24,
       BI_RGB,
       3 * 720 * 480},
      {"rgb24_coded", {}, BI_RGB, 24, true, 24, BI_RGB, 3 * 720 * 480},
      {"rgb32_coded", {.enable_rgba = true}, BI_RGB, 32, true, 32, BI_RGB, 4 * 720 * 480},
      {"plain_uyvy", {}, kFourCCUYVY, 16, false, 24, BI_RGB, 3 * 720 * 480},
      {"plain_yuy2", {}, kFourCCYUY2, 16, false, 24, BI_RGB, 3 * 720 * 480},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record raw = Uncompressed(c.fourcc, c.bits, 720, 480);
    // Arbitrary marks in fields that the proposal should carry over from the input, checked at the
    // end of the loop.
    raw.header()->biXPelsPerMeter = 11;
    raw.header()->biClrUsed = 3;
    std::vector<uint8_t> in(raw.bytes(), raw.bytes() + 40);
    if (c.coded) {
      in = Proposal(raw.header(), c.settings);
      ASSERT_FALSE(in.empty());
      // Set again because a compression proposal leaves these fields at zero whatever the raw
      // header holds.
      reinterpret_cast<BITMAPINFOHEADER*>(in.data())->biXPelsPerMeter = 11;
      reinterpret_cast<BITMAPINFOHEADER*>(in.data())->biClrUsed = 3;
    }
    EXPECT_EQ(DecompressGetFormat(AsHeader(in), nullptr, c.settings), 40);
    BITMAPINFOHEADER out;
    // A field that the handler fails to set keeps the 0xEE pattern and fails its check.
    std::memset(&out, 0xEE, sizeof(out));
    ASSERT_EQ(DecompressGetFormat(AsHeader(in), &out, c.settings), ICERR_OK);
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, 720);
    EXPECT_EQ(out.biHeight, 480);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biBitCount, c.out_bits);
    EXPECT_EQ(out.biCompression, c.out_compression);
    EXPECT_EQ(out.biSizeImage, c.image);
    EXPECT_EQ(out.biXPelsPerMeter, 11);
    EXPECT_EQ(out.biClrUsed, 3u);
  }
  Record rgb24 = Uncompressed(BI_RGB, 24);
  BITMAPINFOHEADER out{};
  // Plain RGB24 cannot be decoded. The size question is still answered with 40; the refusal comes
  // when the format is to be filled in.
  EXPECT_EQ(DecompressGetFormat(rgb24.header(), nullptr, {}), 40);
  EXPECT_EQ(DecompressGetFormat(rgb24.header(), &out, {}), ICERR_BADFORMAT);
}

// Records whose pixel counts reach the limit of what a DWORD-sized buffer can
// hold, and far beyond it (where a 64-bit product of the dimensions overflows).
TEST(FrameSize, RecordsBeyondADwordRefusedOnEverySide) {
  // At 51 bits each, this many pixels take 34359738360 bits, which is exactly 0xFFFFFFFF bytes.
  // The case just above the limit adds two to the width, not one, because an odd width would be
  // refused for YUY2 on other grounds.
  constexpr LONG kLimit = 673720360;  // (0xFFFFFFFF * 8) / 51 pixels
  const struct {
    const char* name;
    LONG width, height;
    bool valid;
  } kCases[] = {
      {"at_the_limit", kLimit, 1, true},
      {"one_pixel_more", kLimit + 2, 1, false},
      {"at_the_limit_top_down", kLimit, -1, true},
      {"65536_square", 65536, 65536, false},
      {"500M_square", 500000000, 500000000, false},
      {"int32_max_square", 0x7FFFFFFE, 0x7FFFFFFF, false},
      {"int32_max_top_down", 0x7FFFFFFE, -0x7FFFFFFF, false},
  };
  DriverInstance drv;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LRESULT expected = c.valid ? ICERR_OK : ICERR_BADFORMAT;
    Record yuy2(kFourCCYUY2, 16, c.width, c.height);
    Record rgb24(BI_RGB, 24, c.width, c.height);
    // Compression refuses top-down input of any size, so for negative heights these queries would
    // say nothing about the limit.
    if (c.height > 0) {
      EXPECT_EQ(drv.Send(ICM_COMPRESS_QUERY, yuy2.header(), nullptr), expected);
      EXPECT_EQ(drv.Send(ICM_COMPRESS_QUERY, rgb24.header(), nullptr), expected);
    }
    // The size answer never wraps to a small number a host would allocate.
    const uint64_t pixels =
        uint64_t(c.width) * uint64_t(c.height < 0 ? -int64_t(c.height) : c.height);
    // At the limit, 5 * 673720360 = 3368601800 still fits and is expected exactly, while 65536 x
    // 65536 is capped. For the largest case the product wraps modulo 2^64, but what remains is
    // near 2^62 and gets capped all the same.
    const uint64_t rgb_size = std::min<uint64_t>(5 * pixels, 0xFFFFFFFF);
    // (The answer is unsigned: a 32-bit LRESULT holds sizes from 2 GiB up as
    // negative numbers.)
    using Unsigned = std::make_unsigned_t<LRESULT>;
    EXPECT_EQ(uint64_t(Unsigned(drv.Send(ICM_COMPRESS_GET_SIZE, rgb24.header(), nullptr))),
              rgb_size);

    // A classic coded record, a coded record with tables and a plain YUY2
    // input: each is decodable only within the limit, and so is its proposal.
    Record classic(kFourCCOrvx, 24, c.width, c.height);
    Record small = Uncompressed(BI_RGB, 24, 320, 240);
    // No proposal exists for the oversized dimensions, so a valid small record is made first and
    // its width and height are overwritten. Its tables stay valid, which leaves the size as the
    // only reason for a refusal.
    std::vector<uint8_t> tabled = Proposal(drv, small.header());
    ASSERT_FALSE(tabled.empty());
    reinterpret_cast<BITMAPINFOHEADER*>(tabled.data())->biWidth = c.width;
    reinterpret_cast<BITMAPINFOHEADER*>(tabled.data())->biHeight = c.height;
    // The casts give the list a single element type, as the records hand out pointers to headers
    // that may be changed.
    for (const BITMAPINFOHEADER* in :
         {static_cast<const BITMAPINFOHEADER*>(classic.header()), AsHeader(tabled),
          static_cast<const BITMAPINFOHEADER*>(yuy2.header())}) {
      // Without an output header the query judges the input alone.
      EXPECT_EQ(drv.Send(ICM_DECOMPRESS_QUERY, in, nullptr), expected);
      BITMAPINFOHEADER out{};
      EXPECT_EQ(drv.Send(ICM_DECOMPRESS_GET_FORMAT, in, &out), expected);
      if (c.valid) {
        // `pixels` counts the lines without their sign, so the top-down case expects the same
        // size. At 24 bits the limit gives 2021161080 bytes, within the DWORD field.
        EXPECT_EQ(out.biSizeImage, uint64_t(out.biBitCount / 8) * pixels);
        // The proposal goes back in as the requested output, so what the codec offers it must also
        // accept.
        EXPECT_EQ(drv.Send(ICM_DECOMPRESS_QUERY, in, &out), ICERR_OK);
      }
    }
  }
}

TEST(FrameSize, HugeRecordNeverReachesTheDecoder) {
  // A 64-byte frame said to be 2^29 x 2^29 RGB24 pixels: refused at Begin and
  // at the frame, and the host's output buffer is left as it was.
  DriverInstance drv;
  Record in(kFourCCOrvx, 24, 1 << 29, 1 << 29);
  Record out = Uncompressed(BI_RGB, 24, 1 << 29, 1 << 29);
  out.header()->biSizeImage = 0;
  // Both buffers are tiny next to the claimed 2^58 pixels, so decoding at that size would run past
  // them at once.
  std::vector<uint8_t> frame(64, 0x5A), output(256, 0xEE);
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_BEGIN, in.header(), out.header()), ICERR_BADFORMAT);
  ICDECOMPRESS icd{};
  icd.lpbiInput = in.header();
  icd.lpInput = frame.data();
  icd.lpbiOutput = out.header();
  icd.lpOutput = output.data();
  // The frame is sent although Begin was refused. A host may do that, so the frame message has to
  // check the dimensions itself.
  EXPECT_EQ(SendDriver(drv.id(), ICM_DECOMPRESS, LPARAM(&icd), sizeof icd), ICERR_BADFORMAT);
  EXPECT_EQ(output, std::vector<uint8_t>(256, 0xEE));
}

// A top-down stream (negative height): the proposal counts its lines without
// the sign, and the codec accepts what it proposed, with and without the
// top-down rewrite.
TEST(DecompressGetFormat, TopDownStreamProposalIsAccepted) {
  const struct {
    const char* name;
    // The file is written before the driver gets its messages, so each case runs under its own
    // ignore_topdown.
    const char* ini;
    bool coded;
    DWORD image;
  } kCases[] = {
      {"yuy2_coded", "[debug]\nignore_topdown=0\n", true, 2 * 16 * 8},
      {"yuy2_coded_ignore_topdown", "[debug]\nignore_topdown=1\n", true, 2 * 16 * 8},
      {"plain_yuy2", "[debug]\nignore_topdown=0\n", false, 3 * 16 * 8},
      {"plain_yuy2_ignore_topdown", "[debug]\nignore_topdown=1\n", false, 3 * 16 * 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedSettings settings(c.ini);
    DriverInstance drv;
    // Starts with a positive height, because the compressor makes no proposal for top-down input.
    // The sign is changed afterwards in the finished record.
    Record raw = Uncompressed(kFourCCYUY2, 16, 16, 8);
    std::vector<uint8_t> in(raw.bytes(), raw.bytes() + 40);
    if (c.coded) in = Proposal(drv, raw.header());
    ASSERT_FALSE(in.empty());
    reinterpret_cast<BITMAPINFOHEADER*>(in.data())->biHeight = -8;
    BITMAPINFOHEADER out{};
    ASSERT_EQ(drv.Send(ICM_DECOMPRESS_GET_FORMAT, in.data(), &out), ICERR_OK);
    // The direction is kept in the proposal, while the size counts 8 lines: 2 * 16 * 8 = 256 bytes
    // for YUY2 and 384 for RGB24.
    EXPECT_EQ(out.biHeight, -8);
    EXPECT_EQ(out.biSizeImage, c.image);
    EXPECT_EQ(drv.Send(ICM_DECOMPRESS_QUERY, in.data(), &out), ICERR_OK);
    // Begin gets the header as the query left it. With ignore_topdown=1 the query can have turned
    // its height bottom-up, and the pair must be accepted even so.
    EXPECT_EQ(drv.Send(ICM_DECOMPRESS_BEGIN, in.data(), &out), ICERR_OK);
  }
}

// Needs a process of its own: the log switch and the host profile are read once, so an earlier
// test would have fixed the switch and used up the profile line.
TEST(NegotiationLog, QueriesWriteTheirLines) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=1\n");
    DriverInstance drv;
    Record yuy2 = Uncompressed(kFourCCYUY2, 16);
    Record rgb24 = Uncompressed(BI_RGB, 24);
    testing::internal::CaptureStderr();
    drv.Send(ICM_COMPRESS_QUERY, yuy2.header(), nullptr);
    drv.Send(ICM_DECOMPRESS_QUERY, yuy2.header(), rgb24.header());
    // The executable's name is part of the expected text, so renaming the test binary changes it.
    // The RGB24 output appears as 0 because BI_RGB is zero and not a four-letter code.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              // The first reading of the settings computes (and logs) the host profile.
              "App name is orvx_format_test; flags=0\n"
              "CompressQuery: input = YUY2, 16 bits, output = (null)\n"
              "DecompressQuery: input = YUY2, 16 bits, output = 0, 24 bits\n");
  });
}

// Run again by ctest under host names with a profile (ORVX_EXPECTED_PROFILE).
TEST(HostProfileNegotiation, ProfileDefaultsAndTheFile) {
  const char* expected = getenv("ORVX_EXPECTED_PROFILE");
  const int profile = expected ? atoi(expected) : 0;
  ScopedSettings settings;
  DriverInstance drv;
  Record yuy2 = Uncompressed(kFourCCYUY2, 16, 720, 480);
  Record rgb32 = Uncompressed(BI_RGB, 32, 720, 480);
  Record flipped = Uncompressed(kFourCCYUY2, 16, 720, -480);
  const std::vector<uint8_t> coded = Proposal(drv, yuy2.header());
  BITMAPINFOHEADER out{};
  ASSERT_EQ(drv.Send(ICM_DECOMPRESS_GET_FORMAT, coded.data(), &out), ICERR_OK);
  // Bit 1 makes the decoder offer RGB24 for a YUY2 stream. Bit 2 lets RGB32 input through, and bit
  // 4 allows a top-down output header for the bottom-up stream.
  EXPECT_EQ(out.biBitCount, (profile & 1) ? 24 : 16);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_QUERY, rgb32.header(), nullptr) == ICERR_OK, (profile & 2) != 0);
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_QUERY, coded.data(), flipped.header()) == ICERR_OK,
            (profile & 4) != 0);

  settings.Write("[debug]\nrgboutput=0\nignore_topdown=0\n[general]\nenable_rgba=0\n");
  // A fresh header is needed: under profile bit 4 the query above has already turned the first one
  // bottom-up, and it would now be accepted.
  Record flipped_again = Uncompressed(kFourCCYUY2, 16, 720, -480);
  ASSERT_EQ(drv.Send(ICM_DECOMPRESS_GET_FORMAT, coded.data(), &out), ICERR_OK);
  EXPECT_EQ(out.biBitCount, 16);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_QUERY, rgb32.header(), nullptr), ICERR_BADFORMAT);
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_QUERY, coded.data(), flipped_again.header()), ICERR_BADFORMAT);
}

}  // namespace
