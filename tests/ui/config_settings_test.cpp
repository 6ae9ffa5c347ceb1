/*
 * Checks the state behind the settings dialog in both directions: stored text is loaded into list
 * indexes, check flags and a threshold string, and that state is saved back as keys. Most tests
 * first create a ScopedSettings holding the starting text, then load, change or save a
 * ConfigState, and compare the result through Contents or ReadSetting. The settings object has to
 * exist before the load, because it supplies what the load reads. The threshold's parser and
 * formatter are also tested alone, without stored settings.
 */
#include "ui/config_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/scoped_settings.h"

using namespace config;
using namespace ui;

namespace {

// The index of a check box's entry in ConfigState::checked.
size_t CheckIndex(int control) {
  for (size_t i = 0; i < kCheckCount; ++i) {
    if (kCheckSettings[i].control == control) return i;
  }
  // ADD_FAILURE marks the test failed without returning, so it can be used in a function that
  // returns a value; index 0 then keeps the caller inside the array.
  ADD_FAILURE() << "no check box " << control;
  return 0;
}

// Returns void because ASSERT_LT needs it. The strict comparison leaves room for the terminating
// zero.
void SetThreshold(ConfigState& state, const char* text) {
  ASSERT_LT(strlen(text), sizeof(state.field_threshold));
  strcpy(state.field_threshold, text);
}

TEST(FieldThreshold, OkStoresOnlyANumberInRangeEndedByWhiteSpace) {
  const struct {
    const char* text;
    int lines;  // 0: refused
  } kCases[] = {
      {"300", 300},
      {"300 ", 300},
      {"  300\t", 300},
      {"\t300\r\n", 300},
      {" 50", 50},
      {"+300", 300},
      {"1", 1},
      {"16384", 16384},
      {"0000000300x", 300},  // only the first ten characters are read
      {"300x", 0},
      {"300.5", 0},
      {"0", 0},
      {"16385", 0},
      {"-5", 0},
      {"-0", 0},
      {"", 0},
      {"   ", 0},
      {"Auto", 0},
      {"          300", 0},  // the digits lie past the ten characters read
      {"4294967596", 0},     // would wrap to 300 in 32 bits
      {"9999999999", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A sentinel no case expects: a refused text must leave the output as it was, so -7 has to
    // survive the call.
    int lines = -7;
    EXPECT_EQ(ParseFieldThreshold(c.text, &lines), c.lines != 0);
    EXPECT_EQ(lines, c.lines != 0 ? c.lines : -7);
  }
}

TEST(FieldThreshold, BoxShowsStoredValueInThreePlaces) {
  const struct {
    int lines;
    const char* text;
  } kCases[] = {{288, "288"},   {50, " 50"}, {7, "  7"},
                {1080, "1080"}, {-1, " -1"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : kCases) {
    // The lowest int is the longest text here, 11 characters, so the buffer needs at least 12
    // bytes.
    char text[kFieldThresholdTextLimit + 1];
    FormatFieldThreshold(c.lines, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ConfigState, LoadGivesDefaultsForAnEmptyFile) {
  ScopedSettings settings;
  const ConfigState state = LoadConfigState();
  EXPECT_EQ(kYUY2MethodItems[state.yuy2_item].value, 2);
  EXPECT_EQ(kRGBMethodItems[state.rgb_item].value, 65);
  EXPECT_STREQ(state.field_threshold, "288");
  EXPECT_EQ(kThreadItems[state.thread_item].value, 0);
  for (size_t i = 0; i < kCheckCount; ++i) EXPECT_FALSE(state.checked[i]) << kCheckSettings[i].key;
}

TEST(ConfigState, LoadMapsStoredValuesToItemsAndBoxes) {
  ScopedSettings settings(
      "[general]\nyuy2method=0\nrgbmethod=-1\nfield_threshold=50\nenable_rgba=1\n"
      "ignore_iflag=0\nmulti_mode=3\ncompress_num=8\nnoisy_source=1\n"
      "[debug]\nrgboutput=1\nlog=1\ndecomp_swap_fields=0\nfull_size_buffer=1\n");
  const ConfigState state = LoadConfigState();
  EXPECT_EQ(state.yuy2_item, 0);
  // Index 3 is the item whose stored value is -1, a real RGB method. It is not the index -1 that
  // means no selection.
  EXPECT_EQ(state.rgb_item, 3);
  EXPECT_STREQ(state.field_threshold, " 50");
  EXPECT_EQ(kThreadItems[size_t(state.thread_item)].value, 8);
  EXPECT_TRUE(state.checked[CheckIndex(IDC_RGB_OUTPUT)]);
  EXPECT_TRUE(state.checked[CheckIndex(IDC_ENABLE_RGBA)]);
  EXPECT_FALSE(state.checked[CheckIndex(IDC_IGNORE_IFLAG)]);
  EXPECT_TRUE(state.checked[CheckIndex(IDC_MULTI_MODE)]);  // any non-zero value
  EXPECT_TRUE(state.checked[CheckIndex(IDC_LOG)]);
  EXPECT_FALSE(state.checked[CheckIndex(IDC_SWAP_FIELDS)]);
  EXPECT_TRUE(state.checked[CheckIndex(IDC_FULL_SIZE_BUFFER)]);
  EXPECT_TRUE(state.checked[CheckIndex(IDC_NOISY_SOURCE)]);
}

// The values are chosen close to valid ones: RGB methods 1 and 2 exist only in the YUY2 list, and
// thread counts 33 and -1 lie just outside 0 to 32.
TEST(ConfigState, ValuesWithoutAnItemLeaveTheListUnselected) {
  const char* const kFiles[] = {
      "[general]\nyuy2method=7\nrgbmethod=1\ncompress_num=33\n",
      "[general]\nyuy2method=-1\nrgbmethod=2\ncompress_num=-1\n",
  };
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    ScopedSettings settings(file);
    const ConfigState state = LoadConfigState();
    EXPECT_EQ(state.yuy2_item, -1);
    EXPECT_EQ(state.rgb_item, -1);
    EXPECT_EQ(state.thread_item, -1);
  }
}

// ctest also runs this binary under the names of hosts with a profile: the boxes
// show what is stored, not the host's default.
TEST(ConfigState, CheckBoxesIgnoreTheHostProfile) {
  ScopedSettings settings;
  const ConfigState state = LoadConfigState();
  EXPECT_FALSE(state.checked[CheckIndex(IDC_RGB_OUTPUT)]);
  EXPECT_FALSE(state.checked[CheckIndex(IDC_ENABLE_RGBA)]);
}

TEST(ConfigState, SaveWritesEveryKeyInItsForm) {
  ScopedSettings settings;
  ConfigState state;
  state.yuy2_item = 1;
  state.rgb_item = 3;
  state.thread_item = 0;
  SetThreshold(state, " 50");
  for (bool& c : state.checked) c = true;
  // One box stays clear so that the expected text also shows a 0 written for a key that was not
  // stored before.
  state.checked[CheckIndex(IDC_LOG)] = false;
  SaveConfigState(state);
  EXPECT_EQ(settings.Contents(),
            "[general]\nyuy2method=1\nrgbmethod=-1\nenable_rgba=1\nignore_iflag=1\nmulti_mode=1\n"
            "noisy_source=1\ncompress_num=0\nfield_threshold=050\n"
            "[debug]\nrgboutput=1\ndecomp_swap_fields=1\nlog=0\nfull_size_buffer=1\n");
  // The padding space of \" 50\" is stored as a zero, and 050 must still read as decimal 50, not
  // as octal 40.
  EXPECT_EQ(ReadSetting(kSectionGeneral, "field_threshold", 0), 50);
}

TEST(ConfigState, UncheckedProfileKeysAreRemovedOthersWrittenAsZero) {
  ScopedSettings settings(
      "[general]\nenable_rgba=1\nmulti_mode=1\nfield_threshold=576\n"
      "[debug]\nrgboutput=1\nlog=1\nignore_topdown=1\n");
  ConfigState state = LoadConfigState();
  for (bool& c : state.checked) c = false;
  SetThreshold(state, "16384");
  SaveConfigState(state);
  // Keys already present keep their place and new ones follow in the order they are saved. The
  // methods appear because loading selected the default items, and ignore_topdown, which has no
  // box, stays untouched.
  EXPECT_EQ(settings.Contents(),
            "[general]\nmulti_mode=0\nfield_threshold=16384\nyuy2method=2\nrgbmethod=65\n"
            "ignore_iflag=0\nnoisy_source=0\ncompress_num=0\n"
            "[debug]\nlog=0\nignore_topdown=1\ndecomp_swap_fields=0\nfull_size_buffer=0\n");
}

TEST(ConfigState, RefusedThresholdAndEmptySelectionsKeepTheirKeys) {
  const char* const kRefused[] = {"300x", "0", "16385", ""};
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    ScopedSettings settings(
        "[general]\nyuy2method=7\nrgbmethod=1\ncompress_num=33\nfield_threshold=480\n");
    // The three list values match no item, so they load as -1, and saving must then leave their
    // keys alone.
    ConfigState state = LoadConfigState();
    SetThreshold(state, text);
    SaveConfigState(state);
    EXPECT_EQ(ReadSetting(kSectionGeneral, "yuy2method", 0), 7);
    EXPECT_EQ(ReadSetting(kSectionGeneral, "rgbmethod", 0), 1);
    EXPECT_EQ(ReadSetting(kSectionGeneral, "compress_num", 0), 33);
    EXPECT_EQ(ReadSetting(kSectionGeneral, "field_threshold", 0), 480);
    // The key was not in the starting text, so reading 0 instead of the fallback 9 proves that it
    // was written.
    EXPECT_EQ(ReadSetting(kSectionGeneral, "multi_mode", 9), 0);  // the rest is still saved
  }
}

// The thread list holds Auto (0) and 1 to 32, the counts the strip coder takes:
// each stored count shows as its own item, and OK writes it back as it was.
TEST(ConfigState, ThreadListShowsAndWritesEveryCountTheCoderTakes) {
  EXPECT_EQ(kThreadItems.size(), 33u);
  EXPECT_EQ(kThreadItems[0].text_id, unsigned(IDS_ITEM_THREADS_AUTO));
  for (int count : {0, 1, 2, 17, 32}) {
    SCOPED_TRACE(count);
    ScopedSettings settings("[general]\ncompress_num=" + std::to_string(count) + "\n");
    const ConfigState state = LoadConfigState();
    // Stops before the casts below, which would turn an index of -1 into a huge one.
    ASSERT_GE(state.thread_item, 0);
    EXPECT_EQ(kThreadItems[size_t(state.thread_item)].value, count);
    // Only Auto has a text resource; the numbered items carry text_id 0.
    EXPECT_EQ(kThreadItems[size_t(state.thread_item)].text_id == 0, count != 0);
    SaveConfigState(state);
    // The fallback -1 tells a missing key from a stored 0, which is what Auto writes.
    EXPECT_EQ(ReadSetting(kSectionGeneral, "compress_num", -1), count);
  }
}

// Equality of the whole text holds only for input already in the form saving produces: every key
// present, enable_rgba and rgboutput set, since clearing them removes the key, and a threshold of
// three or more digits, since 50 would come back as 050.
TEST(ConfigState, UnchangedDialogKeepsEveryValue) {
  ScopedSettings settings(
      "[general]\nyuy2method=1\nrgbmethod=64\nfield_threshold=1080\nenable_rgba=1\n"
      "ignore_iflag=1\nmulti_mode=1\ncompress_num=4\nnoisy_source=1\n"
      "[debug]\nrgboutput=1\nlog=0\ndecomp_swap_fields=1\nfull_size_buffer=0\n");
  const std::string before = settings.Contents();
  SaveConfigState(LoadConfigState());
  EXPECT_EQ(settings.Contents(), before);
}

}  // namespace
