#include <gtest/gtest.h>

#include "config/settings.h"
#include "tests/support/scoped_settings.h"

namespace {

TEST(HostProfile, FileNameDecidesCaseInsensitively) {
  const struct {
    const char* path;
    int profile;
  } kCases[] = {
      {"C:\\Program Files\\Adobe\\AfterFX.EXE", 2},
      {"afterfx.exe", 2},
      {"D:\\premiere.exe", 1},
      {"VEditor.exe", 1},
      {"c:\\x\\avi2mpg2_vfw.exe", 1},
      {"bink.exe", 1},
      {"cctsp.exe", 4},
      {"C:\\CCTSPT.EXE", 4},
      {"/opt/hosts/premiere.exe", 1},       // Linux: after the last slash too
      {"C:\\premiere.exe\\other.exe", 0},
      {"premiere.exe.bak", 0},
      {"xpremiere.exe", 0},
      {"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HostProfileForPath(c.path), c.profile);
  }
}

// ctest also runs this binary under the names of known hosts and tells the
// expected profile in ORVX_EXPECTED_PROFILE.
int ExpectedProfile() {
  const char* v = getenv("ORVX_EXPECTED_PROFILE");
  return v ? atoi(v) : 0;
}

TEST(HostProfile, OwnExecutableNameGivesTheDefaults) {
  ScopedSettings settings;
  const int profile = ExpectedProfile();
  EXPECT_EQ(GetHostProfile(), profile);
  EXPECT_EQ(ReadRgbOutput(), (profile & 1) != 0);
  EXPECT_EQ(ReadEnableRgba(), (profile & 2) != 0);
  EXPECT_EQ(ReadIgnoreTopdown(), (profile & 4) != 0);
  settings.Write("[debug]\nrgboutput=0\nignore_topdown=0\n[general]\nenable_rgba=0\n");
  EXPECT_FALSE(ReadRgbOutput());
  EXPECT_FALSE(ReadEnableRgba());
  EXPECT_FALSE(ReadIgnoreTopdown());
  settings.Write("[debug]\nrgboutput=1\nignore_topdown=3\n[general]\nenable_rgba=1\n");
  EXPECT_TRUE(ReadRgbOutput());
  EXPECT_TRUE(ReadEnableRgba());
  EXPECT_TRUE(ReadIgnoreTopdown());
}

}  // namespace
