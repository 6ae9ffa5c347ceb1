/*
 * Checks how a stream header is read, classified and described, by building headers in memory and
 * comparing each reader's answer with a literal. The ORVX records come in three layouts told apart
 * by bit count and record size: current (24 bits with parameter bytes from offset 40), legacy (odd
 * counts such as 19 or 35, tables at 40) and classic (plain 16, 24 or 32 bits, nothing after the
 * header). Most cases plant bytes from offset 40 on, then check that they count only in the layout
 * that defines them. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "format/stream_format.h"
#include "tests/support/records.h"

using namespace format;

namespace {

// Lets expected codes be written as plain integers, including -2 and values such as 255.
int Code(Method m) { return static_cast<int>(m); }

TEST(StreamFormat, LegacyMethodCodes) {
  // The samples lie around 16, 24 and 32. Method 0 recurs at 17, 25 and 33, while 19 and 20 give 1
  // and 2, and the two higher groups give 64 and 65. Plain depths 16 and 24, like the unassigned
  // 21 to 23, give -2.
  const struct {
    uint16_t bits;
    int method;
  } kCases[] = {{17, 0},  {19, 1},  {20, 2},  {25, 0},  {26, 64}, {27, 65}, {33, 0},
                {34, 64}, {35, 65}, {22, -2}, {16, -2}, {21, -2}, {23, -2}, {24, -2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(Code(LegacyMethod(c.bits)), c.method);
  }
}

TEST(StreamFormat, ReadersOfEachLayout) {
  Record current(kFourCCOrvx, 24, 720, 480, 232);
  current.Set(40, {2, 16, 0x10, 0});
  // Byte 40 holds the method and byte 41 the real depth, so 16 wins over the 24 in the bit count.
  // Bytes 40 to 43 are parameters, which is why the tables start at 44.
  EXPECT_EQ(Code(MethodOf(current.header())), 2);
  EXPECT_EQ(RealBitDepth(current.header()), 16);
  EXPECT_EQ(TableStart(current.header()).strings, current.bytes() + 44);
  EXPECT_EQ(TableStart(current.header()).classic, 0);

  Record legacy(kFourCCOrvx, 19, 720, 480, 200);
  legacy.Set(40, {2, 24, 0x20});  // table bytes, not parameters
  EXPECT_EQ(Code(MethodOf(legacy.header())), 1);
  // The legacy bit count is returned unchanged, not rounded to 16; the method comes from it too,
  // 19 giving 1.
  EXPECT_EQ(RealBitDepth(legacy.header()), 19);
  EXPECT_EQ(TableStart(legacy.header()).strings, legacy.bytes() + 40);

  for (WORD bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    Record classic(kFourCCOrvx, bits);
    classic.Set(40, {1, 16, 0x10});  // past biSize: never read
    EXPECT_EQ(Code(MethodOf(classic.header())), -2);
    EXPECT_EQ(RealBitDepth(classic.header()), bits);
    // Classic records carry no tables, so a negative number selects a built-in set: -1 for 16
    // bits, -2 for 24 and 32.
    EXPECT_EQ(TableStart(classic.header()).classic, bits < 24 ? -1 : -2);
  }

  // A record of 41 bytes has a method byte but no depth byte.
  Record short_record(kFourCCOrvx, 24, 8, 8, 41);
  short_record.Set(40, {64, 16});
  EXPECT_EQ(Code(MethodOf(short_record.header())), 64);
  EXPECT_EQ(RealBitDepth(short_record.header()), 24);

  // A depth byte of 0 means not given, so the bit count of 24 stands and the class follows it.
  Record zero_depth(kFourCCOrvx, 24, 8, 8, 224);
  zero_depth.Set(40, {64, 0});
  EXPECT_EQ(RealBitDepth(zero_depth.header()), 24);
  EXPECT_EQ(ClassifyFormat(zero_depth.header()), FormatClass::kCodedRGB24);

  // An unknown method is passed through as stored, not turned into -2; MethodValidFor is what
  // rejects it.
  Record method_255(kFourCCOrvx, 24, 8, 8, 44);
  method_255.Set(40, {255, 16});
  EXPECT_EQ(Code(MethodOf(method_255.header())), 255);

  // Parameter bytes count only under the ORVX code; with another code the same bytes are ignored.
  Record yuy2 = Uncompressed(kFourCCYUY2, 16);
  yuy2.Set(40, {2, 24});
  EXPECT_EQ(Code(MethodOf(yuy2.header())), -2);
  EXPECT_EQ(RealBitDepth(yuy2.header()), 16);
}

TEST(StreamFormat, InterlaceRule) {
  constexpr Interlace kNone = Interlace::kNotStated;
  constexpr Interlace kTwo = Interlace::kFields;
  constexpr Interlace kOne = Interlace::kProgressive;
  // Only the high nibble of byte 42 counts: 1 states fields, 2 progressive, and any other value
  // leaves the choice to the height. Then fields are used when the absolute height exceeds 288, so
  // 288 gives false, 289 and -576 true.
  const struct {
    const char* name;
    int height;
    uint8_t interlace;
    // Size decides whether byte 42 exists: a record of 42 bytes ends at byte 41 and falls back to
    // the height, one of 43 includes it.
    DWORD size;
    WORD bits;
    bool ignore_iflag;
    // What the header says, apart from what is decided: ignored_byte still states progressive, yet
    // 576 > 288 selects fields.
    Interlace stated;
    bool fields;
  } kCases[] = {
      {"fields_byte_short_frame", 240, 0x10, 232, 24, false, kTwo, true},
      {"progressive_byte_tall_frame", 576, 0x20, 232, 24, false, kOne, false},
      {"ignored_byte", 576, 0x20, 232, 24, true, kOne, true},
      {"zero_byte_threshold", 576, 0x00, 232, 24, false, kNone, true},
      {"other_nibble_threshold", 240, 0x30, 232, 24, false, kNone, false},
      {"low_nibble_only", 576, 0x1F, 232, 24, false, kTwo, true},
      {"negative_height", -576, 0x00, 232, 24, false, kNone, true},
      {"record_of_42_bytes", 576, 0x20, 42, 24, false, kNone, true},
      {"record_of_43_bytes", 576, 0x20, 43, 24, false, kOne, false},
      {"legacy_record", 576, 0x20, 232, 20, false, kNone, true},
      {"classic_record", 240, 0x10, 40, 16, false, kNone, false},
      {"threshold_equal", 288, 0x00, 232, 24, false, kNone, false},
      {"threshold_plus_one", 289, 0x00, 232, 24, false, kNone, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record r(kFourCCOrvx, c.bits, 720, c.height, c.size);
    r.Set(40, {2, 16, c.interlace, 0});
    EXPECT_EQ(InterlaceOf(r.header()), c.stated);
    EXPECT_EQ(FieldProcessingFor(r.header(), c.ignore_iflag, 288), c.fields);
  }
  Record yuy2 = Uncompressed(kFourCCYUY2, 16);
  yuy2.Set(40, {2, 16, 0x10});
  EXPECT_EQ(InterlaceOf(yuy2.header()), kNone);
  // The writing side uses the same strict comparison and absolute height, so -480 counts as 480
  // and gives 0x10.
  EXPECT_EQ(InterlaceByteFor(288, 288), 0x20);
  EXPECT_EQ(InterlaceByteFor(289, 288), 0x10);
  EXPECT_EQ(InterlaceByteFor(-480, 288), 0x10);
}

TEST(FormatClass, Classification) {
  Record coded16(kFourCCOrvx, 24, 8, 8, 232);
  coded16.Set(40, {2, 16});
  Record legacy35(kFourCCOrvx, 35, 8, 8, 200);
  using C = FormatClass;
  using K = CodingKind;
  const struct {
    const char* name;
    Record r;
    FormatClass cls;
    int bpp;
    CodingKind kind;
  } kCases[] = {
      {"yuy2_any_bits", Uncompressed(kFourCCYUY2, 24), C::kYUY2, 2, K::kNone},
      {"vyuy", Uncompressed(kFourCCVYUY, 16), C::kYUY2, 2, K::kNone},
      {"uyvy", Uncompressed(kFourCCUYVY, 16), C::kUYVY, 2, K::kNone},
      {"lower_case_yuy2", Uncompressed(MakeFourCC('y', 'u', 'y', '2'), 16), C::kOther, 0, K::kNone},
      {"rgb24", Uncompressed(BI_RGB, 24), C::kRGB24, 3, K::kNone},
      {"dib32", Uncompressed(kFourCCDib, 32), C::kRGB32, 4, K::kNone},
      {"rgb555", Uncompressed(BI_RGB, 16), C::kOther, 0, K::kNone},
      {"bitfields32", Uncompressed(BI_BITFIELDS, 32), C::kOther, 0, K::kNone},
      {"classic16", Record(kFourCCOrvx, 16), C::kCodedYUY2, 2, K::kYUY2},
      {"classic24", Record(kFourCCOrvx, 24), C::kCodedRGB24, 3, K::kRGB24},
      {"classic32", Record(kFourCCOrvx, 32), C::kCodedRGB32, 4, K::kRGB32},
      {"classic8", Record(kFourCCOrvx, 8), C::kOther, 0, K::kNone},
      {"current_depth16", coded16, C::kCodedYUY2, 2, K::kYUY2},
      {"legacy35", legacy35, C::kCodedRGB32, 4, K::kRGB32},
      {"legacy20", Record(kFourCCOrvx, 20, 8, 8, 200), C::kCodedYUY2, 2, K::kYUY2},
  };
  // Classes group depths instead of matching them exactly: legacy 20 counts as YUY2 with 2 bytes
  // per pixel, legacy 35 as RGB32 with 4. Anything classed kOther must report 0 bytes and no
  // coding kind.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyFormat(c.r.header()), c.cls);
    EXPECT_EQ(BytesPerPixel(c.r.header()), c.bpp);
    EXPECT_EQ(CodingKindOf(c.r.header()), c.kind);
  }
  EXPECT_EQ(ClassifyFormat(nullptr), C::kOther);
  EXPECT_EQ(BytesPerPixel(nullptr), 0);
}

TEST(FormatClass, MethodValidity) {
  // The range runs past both ends of a byte, so neighbours such as -3 and 256 must be refused too.
  // The flag swaps 1 and 2 for 64 and 65; 0 and -2 pass either way.
  for (int m = -3; m < 300; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(MethodValidFor(Method(m), true), m == 0 || m == 64 || m == 65 || m == -2);
    EXPECT_EQ(MethodValidFor(Method(m), false), m == 0 || m == 1 || m == 2 || m == -2);
  }
}

TEST(DescribeFormat, Texts) {
  Record median(kFourCCOrvx, 24, 720, 480, 232);
  median.Set(40, {2, 16, 0x10, 0});
  Record legacy(kFourCCOrvx, 19, 720, 480, 200);
  Record classic(kFourCCOrvx, 24);
  // A zero depth byte makes the text fall back to the five-digit bit count 65528, which with a
  // three-digit method gives the greatest length.
  Record wide(kFourCCOrvx, 0xFFF8, 1, 1, 44);
  wide.Set(40, {255, 0});
  Record yuy2 = Uncompressed(kFourCCYUY2, 16), rgb = Uncompressed(BI_RGB, 24),
         bitfields = Uncompressed(BI_BITFIELDS, 32), dib = Uncompressed(kFourCCDib, 24);
  // The method is printed only for the current layout, and the depth is the real one: median shows
  // 16 despite its bit count of 24. Codes that are not printed as letters appear in hexadecimal.
  const struct {
    const char* want;
    const BITMAPINFOHEADER* h;
  } kCases[] = {
      {"(null)", nullptr},
      {"YUY2, 16 bits", yuy2.header()},
      {"0, 24 bits", rgb.header()},
      {"3, 32 bits", bitfields.header()},
      {"20424944, 24 bits", dib.header()},
      {"ORVX, 16 bits, method 2", median.header()},
      {"ORVX, 19 bits", legacy.header()},
      {"ORVX, 24 bits", classic.header()},
      {"ORVX, 65528 bits, method 255", wide.header()},  // the longest text: 28 characters
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    char buf[kDescribeFormatSize];
    EXPECT_STREQ(DescribeFormat(buf, c.h), c.want);
  }
}

}  // namespace
