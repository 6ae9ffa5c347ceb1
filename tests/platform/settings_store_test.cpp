/*
 * Exercises the INI-style settings store through its read, write and path functions, on real
 * files. ScopedSettings points ORVALIX_INI at a private file, so the tests that use it must create
 * it before the first read or write.
 */
#include <dirent.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/scoped_settings.h"

namespace {

TEST(SettingsStore, MissingFileSectionOrKeyGivesDefault) {
  ScopedSettings settings;
  EXPECT_EQ(platform::ReadProfileInt("general", "yuy2method", 2), 2);
  settings.Write("[debug]\nlog=1\n[general]\nother=5\nempty=\n");
  EXPECT_EQ(platform::ReadProfileInt("general", "yuy2method", 7), 7);
  EXPECT_EQ(platform::ReadProfileInt("general", "log", 9), 9);  // key of another section
  EXPECT_EQ(platform::ReadProfileInt("general", "empty", 3), 3);
  EXPECT_EQ(platform::ReadProfileInt("debug", "log", 0), 1);
}

TEST(SettingsStore, ValuesAreSignedDecimalAndNamesIgnoreCase) {
  // A leading zero does not mean octal, so 0288 reads as 288, and parsing stops at the first
  // non-digit, so 12abc reads as 12.
  ScopedSettings settings("[General]\nRGBMethod = -1\nfield_threshold=0288\njunk=12abc\n");
  EXPECT_EQ(platform::ReadProfileInt("general", "rgbmethod", 65), -1);
  EXPECT_EQ(platform::ReadProfileInt("general", "field_threshold", 0), 288);
  EXPECT_EQ(platform::ReadProfileInt("general", "junk", 0), 12);
}

TEST(SettingsStore, WriteReplacesAddsAndRemovesKeys) {
  ScopedSettings settings("; comment\n[general]\nyuy2method=1\n\n[debug]\nlog=0\n");
  ASSERT_TRUE(platform::WriteProfileString("general", "yuy2method", "0"));
  ASSERT_TRUE(platform::WriteProfileString("general", "enable_rgba", "1"));
  ASSERT_TRUE(platform::WriteProfileString("debug", "rgboutput", "1"));
  ASSERT_TRUE(platform::WriteProfileString("debug", "log", nullptr));
  ASSERT_TRUE(platform::WriteProfileString("new", "key", "-5"));
  // A new key goes after the last key of its section, before the blank line; a new section goes at
  // the end of the file. Comments and untouched lines survive.
  EXPECT_EQ(settings.Contents(),
            "; comment\n[general]\nyuy2method=0\nenable_rgba=1\n\n[debug]\nrgboutput=1\n"
            "[new]\nkey=-5\n");
  EXPECT_EQ(platform::ReadProfileInt("new", "key", 0), -5);
  // Removing a key that is not there leaves the file alone.
  ASSERT_TRUE(platform::WriteProfileString("debug", "absent", nullptr));
  EXPECT_EQ(platform::ReadProfileInt("debug", "rgboutput", 0), 1);
}

TEST(SettingsStore, WriteLeavesNoTemporaryFileAndCreatesTheDirectory) {
  ScopedSettings settings;
  const std::string dir = settings.path().substr(0, settings.path().rfind('/'));
  const std::string nested = dir + "/sub/orvalix_mt.ini";
  setenv("ORVALIX_INI", nested.c_str(), 1);
  ASSERT_TRUE(platform::WriteProfileString("general", "multi_mode", "1"));
  EXPECT_EQ(platform::ReadProfileInt("general", "multi_mode", 0), 1);
  int entries = 0;
  // If the directory was not created, entries stays 0 and the check below fails.
  if (DIR* d = opendir((dir + "/sub").c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
  // This must happen before settings is destroyed, because its rmdir removes only an empty
  // directory.
  unlink(nested.c_str());
  rmdir((dir + "/sub").c_str());
}

// ORVALIX_INI wins over XDG_CONFIG_HOME, which wins over HOME. The path is worked out again after
// each change of the environment.
TEST(SettingsStore, PathFollowsEnvironment) {
  unsetenv("ORVALIX_INI");
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_STREQ(platform::SettingsPath(), "/x/config/orvalix_mt.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_STREQ(platform::SettingsPath(), "/home/u/.config/orvalix_mt.ini");
  setenv("ORVALIX_INI", "/etc/o.ini", 1);
  EXPECT_STREQ(platform::SettingsPath(), "/etc/o.ini");
  unsetenv("ORVALIX_INI");
}

}  // namespace
