// The log switch is read once per process: each LogPrintf case runs in a
// process of its own.
#include <gtest/gtest.h>

#include <string>

#include "config/log.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_settings.h"

using namespace config;

namespace {

// The switch goes off between the two calls, yet both lines are expected: the first call fixes the
// answer for the process. The text must come out with nothing put before it.
TEST(LogPrintf, WritesUnprefixedTextWhenOnAndReadsTheSwitchOnce) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=1\n");
    testing::internal::CaptureStderr();
    LogPrintf("CompressQuery: input = %s, output = %s\n", "YUY2, 16 bits", "(null)");
    settings.Write("[debug]\nlog=0\n");
    LogPrintf("flags=%d\n", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CompressQuery: input = YUY2, 16 bits, output = (null)\nflags=4\n");
  });
}

// The reverse order: the first call finds the log off, so writing log=1 afterwards changes
// nothing.
TEST(LogPrintf, SilentWhenOffEvenIfSwitchedOnLater) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=0\n");
    testing::internal::CaptureStderr();
    LogPrintf("first %d\n", 1);
    settings.Write("[debug]\nlog=1\n");
    LogPrintf("second %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  });
}

TEST(LogPrintf, TextIsBoundedTo1024Characters) {
  RunInFreshProcess([] {
    ScopedSettings settings("[debug]\nlog=1\n");
    const std::string long_arg(5000, 'x');
    testing::internal::CaptureStderr();
    // The format asks for 10000 characters. The output stops after 1024, with no line end or mark
    // added.
    LogPrintf("%s%s", long_arg.c_str(), long_arg.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1024, 'x'));
  });
}

}  // namespace
