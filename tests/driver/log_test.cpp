// The log switch is read once per process: each LogPrintf case runs in a
// process of its own.
#include <gtest/gtest.h>

#include <string>

#include "driver/log.h"
#include "tests/support/fresh_process.h"
#include "tests/support/records.h"
#include "tests/support/scoped_settings.h"

namespace {

// Byte 41 of a coded record, when it is not zero, takes the place of biBitCount in the text: the
// median record has biBitCount 24 but reads "16 bits, method 2", the 2 coming from byte 40.
TEST(DescribeFormat, Texts) {
  Record median(kFourCCOrvx, 24, 720, 480, 232);
  median.Set(40, {2, 16, 0x10, 0});
  Record legacy(kFourCCOrvx, 19, 720, 480, 200);
  Record classic(kFourCCOrvx, 24);
  Record wide(kFourCCOrvx, 0xFFF8, 1, 1, 44);
  // A zero in byte 41 makes the text fall back to biBitCount, here 0xFFF8 = 65528. Five digits
  // there and three in the method give the longest result.
  wide.Set(40, {255, 0});
  Record yuy2 = Uncompressed(kFourCCYUY2, 16), rgb = Uncompressed(BI_RGB, 24),
         bitfields = Uncompressed(BI_BITFIELDS, 32), dib = Uncompressed(kFourCCDib, 24);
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

TEST(LogPrintf, WritesUnprefixedTextWhenOnAndReadsTheSwitchOnce) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=1\n");
    testing::internal::CaptureStderr();
    LogPrintf("CompressQuery: input = %s, output = %s\n", "YUY2, 16 bits", "(null)");
    // The first LogPrintf has already fixed the switch as on, so the flags line must still appear
    // although the file now says 0.
    settings.Write("[debug]\nlog=0\n");
    LogPrintf("flags=%d\n", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CompressQuery: input = YUY2, 16 bits, output = (null)\nflags=4\n");
  });
}

TEST(LogPrintf, SilentWhenOffEvenIfSwitchedOnLater) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=0\n");
    testing::internal::CaptureStderr();
    // This call writes nothing, but it is the one that reads the switch and settles it as off for
    // the second call.
    LogPrintf("first %d\n", 1);
    settings.Write("[debug]\nlog=1\n");
    LogPrintf("second %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  });
}

TEST(LogPrintf, TextIsBoundedTo1024Characters) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=1\n");
    // Either argument alone exceeds the bound. Together they would give 10000 characters, of which
    // exactly 1024 may come out, with no newline or ellipsis added.
    const std::string long_arg(5000, 'x');
    testing::internal::CaptureStderr();
    LogPrintf("%s%s", long_arg.c_str(), long_arg.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1024, 'x'));
  });
}

}  // namespace
