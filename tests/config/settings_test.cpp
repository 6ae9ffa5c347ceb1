/*
 * Tests how the host profile follows from an executable's name and how the settings follow from
 * the profile and the settings file. The profile supplies defaults for three switches, and a value
 * in the file overrides them in either direction. The remaining tests check the section each key
 * belongs to, and that reading all settings at once agrees with reading a single key.
 * ScopedSettings supplies the file contents for each of them, and Write replaces the contents
 * within a test.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "tests/support/scoped_settings.h"

using namespace config;

namespace {

// The whole last path component must match, in any letter case. A known name used as a folder,
// with a suffix added or with a letter in front gives profile 0, and so does an empty path.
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
#ifdef _WIN32
      {"/opt/hosts/premiere.exe", 0},  // Windows paths name folders with backslashes only
#else
      {"/opt/hosts/premiere.exe", 1},  // Linux: after the last slash too
#endif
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
  // Without the variable the binary runs under its own name, which has no profile.
  return v ? atoi(v) : 0;
}

TEST(HostProfile, OwnExecutableNameGivesTheDefaults) {
  ScopedSettings settings;
  const int profile = ExpectedProfile();
  EXPECT_EQ(GetHostProfile(), profile);
  Settings s = ReadSettings();
  // The profile is a set of bits: 1 turns on rgboutput, 2 enable_rgba and 4 ignore_topdown.
  // Profile 4 thus leaves the first two off. The settings file is empty at this point, so the
  // defaults show.
  EXPECT_EQ(s.rgboutput, (profile & 1) != 0);
  EXPECT_EQ(s.enable_rgba, (profile & 2) != 0);
  EXPECT_EQ(s.ignore_topdown, (profile & 4) != 0);
  // Explicit zeros must win over a profile bit that is set, and the ones written further down over
  // a bit that is clear.
  settings.Write("[debug]\nrgboutput=0\nignore_topdown=0\n[general]\nenable_rgba=0\n");
  s = ReadSettings();
  EXPECT_FALSE(s.rgboutput);
  EXPECT_FALSE(s.enable_rgba);
  EXPECT_FALSE(s.ignore_topdown);
  // The 3 shows that a switch is on for a nonzero value, not just for 1.
  settings.Write("[debug]\nrgboutput=1\nignore_topdown=3\n[general]\nenable_rgba=1\n");
  s = ReadSettings();
  EXPECT_TRUE(s.rgboutput);
  EXPECT_TRUE(s.enable_rgba);
  EXPECT_TRUE(s.ignore_topdown);
}

TEST(Settings, EveryKeyReadFromItsSection) {
  ScopedSettings settings;
  // An empty file gives the defaults. The expected values hold for host profile 0, since three of
  // the switches take their default from the profile.
  const Settings d = ReadSettings();
  EXPECT_EQ(d.yuy2method, 2);
  EXPECT_EQ(d.rgbmethod, 65);
  EXPECT_EQ(d.field_threshold, 288);
  EXPECT_EQ(d.compress_num, 0);
  EXPECT_FALSE(d.enable_rgba || d.ignore_iflag || d.multi_mode || d.noisy_source || d.rgboutput ||
               d.decomp_swap_fields || d.full_size_buffer || d.ignore_topdown);
  EXPECT_TRUE(d.spin_wait);

  // Each key in the other section is not read.
  settings.Write(
      "[debug]\nyuy2method=0\nrgbmethod=0\nfield_threshold=5\nenable_rgba=1\nignore_iflag=1\n"
      "multi_mode=1\ncompress_num=4\nnoisy_source=1\n[general]\nrgboutput=1\ndecomp_swap_fields=1\n"
      "full_size_buffer=1\nignore_topdown=1\nspin_wait=0\n");
  // Every value in the misplaced file differs from its default, so a key taken from the wrong
  // section would show. For spin_wait, on by default, that value is 0.
  const Settings w = ReadSettings();
  EXPECT_TRUE(w.spin_wait);
  EXPECT_EQ(w.yuy2method, 2);
  EXPECT_EQ(w.field_threshold, 288);
  EXPECT_FALSE(w.enable_rgba || w.ignore_iflag || w.multi_mode || w.noisy_source || w.rgboutput ||
               w.decomp_swap_fields || w.full_size_buffer || w.ignore_topdown);

  settings.Write(
      "[general]\nyuy2method=0\nrgbmethod=-1\nfield_threshold=500\nenable_rgba=1\n"
      "ignore_iflag=1\nmulti_mode=1\ncompress_num=4\nnoisy_source=1\n[debug]\nrgboutput=1\n"
      "decomp_swap_fields=1\nfull_size_buffer=1\nignore_topdown=1\nspin_wait=0\n");
  // The same values, now in their proper sections, must all arrive. As none equals its default, a
  // key that is not read cannot pass by chance.
  const Settings s = ReadSettings();
  EXPECT_FALSE(s.spin_wait);
  EXPECT_EQ(s.yuy2method, 0);
  EXPECT_EQ(s.rgbmethod, -1);
  EXPECT_EQ(s.field_threshold, 500);
  EXPECT_EQ(s.compress_num, 4);
  EXPECT_TRUE(s.enable_rgba && s.ignore_iflag && s.multi_mode && s.noisy_source && s.rgboutput &&
              s.decomp_swap_fields && s.full_size_buffer && s.ignore_topdown);
}

// One reading gives every key the answer the store gives that key alone, for
// values and layouts a hand-edited file may have: under Wine this holds the
// one reading of the file against the system's own reading of each key.
TEST(Settings, OneReadingAnswersAsEachKeyAlone) {
  // The files vary signs, spaces, quotes, number bases, overflow, repeated keys and sections,
  // comments, a missing bracket and line ends.
  const char* const kFiles[] = {
      "[general]\nfield_threshold=480\n",
      "[general]\nfield_threshold= 480 \n",
      "[general]\nfield_threshold=+480\n",
      "[general]\nfield_threshold=-1\n",
      "[general]\nfield_threshold=0480\n",
      "[general]\nfield_threshold=480abc\n",
      "[general]\nfield_threshold=abc\n",
      "[general]\nfield_threshold=\n",
      "[general]\nfield_threshold\n",
      "[general]\nfield_threshold=\"480\"\n",
      "[general]\nfield_threshold='480'\n",
      "[general]\nfield_threshold=\"480\n",
      "[general]\nfield_threshold=0x1E0\n",
      "[general]\nfield_threshold=0X1E0\n",
      "[general]\nfield_threshold=0o740\n",
      "[general]\nfield_threshold=0b111100000\n",
      "[general]\nfield_threshold=4294967295\n",
      "[general]\nfield_threshold=99999999999\n",
      "[general]\nfield_threshold=00000000000000000000000000000000480\n",
      "[general]\nfield_threshold=1e3\n",
      "[General]\nFIELD_THRESHOLD=480\n",
      "[ general ]\n  field_threshold  =  480\n",
      "[general]\nfield_threshold=480\nfield_threshold=500\n",
      "[general]\nyuy2method=1\n[general]\nfield_threshold=480\n",
      "[general]\nfield_threshold=480\n[general]\nfield_threshold=500\n",
      "[general]\n;field_threshold=480\n",
      "field_threshold=480\n[general]\n",
      "[debug]\nfield_threshold=480\n",
      "[general\nfield_threshold=480\n",
      "[general]\r\nfield_threshold=480\r\n",
  };
  for (const char* text : kFiles) {
    SCOPED_TRACE(text);
    ScopedSettings settings(text);
    // No number is written down as expected. The test fixes that both ways of reading agree, so a
    // change in parsing has to be made in both.
    EXPECT_EQ(ReadSettings().field_threshold,
              ReadSetting(kSectionGeneral, "field_threshold", kDefaultFieldThreshold));
  }
}

}  // namespace
