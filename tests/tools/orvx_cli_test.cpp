// The orvx tool end to end: its command line, its private settings, frame
// layouts, and (where the codec's frame paths exist) round trips through
// DriverProc with every method.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/files.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"
#include "tools/orvx/output_file.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/tune.h"

namespace {

using orvx::Layout;
using orvx::PixelKind;
using Frames = std::vector<std::vector<uint8_t>>;

// The process id keeps two test processes running at once apart. Within one process the same name
// gives the same path, so tests whose files exist at the same time must pick different names.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "orvx_cli_" + std::to_string(getpid()) + "_" + name;
}

std::string Sample(const char* name) { return std::string(ORVX_SAMPLE_DIR) + "/" + name; }

// Calls the tool's entry point inside the test process, so environment changes and gtest's output
// capture apply to it. The return value is the exit status a shell would see.
int RunOrvx(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken. Inserting later could move the strings
  // and leave argv pointing at freed memory.
  args.insert(args.begin(), "orvx");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return orvx::Main(int(argv.size()), argv.data());
}

// Points $ORVALIX_INI at a file of the test's own for the life of the object.
class UserSettings {
 public:
  // The file is complete and closed before the variable names it, so the codec cannot read a
  // half-written one. The path is fixed for the process, so two of these objects must not be alive
  // together.
  explicit UserSettings(const std::string& text) : path_(TempPath("user.ini")) {
    FILE* f = fopen(path_.c_str(), "wb");
    fputs(text.c_str(), f);
    fclose(f);
    setenv("ORVALIX_INI", path_.c_str(), 1);
  }
  ~UserSettings() {
    // The variable is removed, not put back to a value it had before the object was made.
    unsetenv("ORVALIX_INI");
    std::remove(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Peak signal-to-noise ratio in dB over the bytes of all frames together, not an average of
// per-frame values. b needs at least the frames and bytes of a, as the loops run over a's sizes.
// If each byte is off by 8, the mean square error is 64 and the result about 30.07 dB; off by 9 it
// is 81 and about 29.05 dB.
double Psnr(const Frames& a, const Frames& b) {
  double sum = 0;
  double n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < a[i].size(); ++j) {
      const double d = double(a[i][j]) - double(b[i][j]);
      sum += d * d;
    }
    n += double(a[i].size());
  }
  // Equal frames would divide by zero; infinity lets them pass any "greater than" check.
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// Packed frames are bottom-up with no gaps between rows. The test takes a top-down padded frame to
// that form and then stores it again as a bottom-up padded one, so flipping and padding are
// checked in both directions.
TEST(FrameLayout, PackFlipsTopDownRgbAndDropsRowPadding) {
  // 3x2 RGB24 stored top-down with rows padded from 9 to 12 bytes.
  BITMAPINFOHEADER h = orvx::PackedHeader(3, -2, 24, BI_RGB);
  Layout layout;
  std::string error;
  ASSERT_TRUE(orvx::UncompressedLayout(h, &layout, &error)) << error;
  EXPECT_TRUE(layout.top_down);
  // Three pixels of 3 bytes make 9, and the next multiple of 4 is 12.
  EXPECT_EQ(layout.stored_row, 12u);
  const uint8_t stored[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                              10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  uint8_t packed[18];
  // The second stored row (10 to 18) is the bottom of the picture, so it comes first in the packed
  // frame. The 0xEE padding must not turn up anywhere.
  orvx::PackFrame(layout, stored, packed);
  const uint8_t expect[18] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(0, std::memcmp(packed, expect, sizeof(expect)));

  const Layout out = orvx::LayoutOf(PixelKind::kRGB24, 3, 2);
  uint8_t back[24];
  // A non-zero fill shows whether StoreFrame writes the padding itself: back[9] can be 0
  // afterwards only if it did.
  std::memset(back, 0x77, sizeof(back));
  orvx::StoreFrame(out, packed, back);
  EXPECT_EQ(0, std::memcmp(back, expect, 9));
  EXPECT_EQ(back[9], 0);
  // The second row starts at byte 12 of the stored frame but at byte 9 of the packed one.
  EXPECT_EQ(0, std::memcmp(back + 12, expect + 9, 9));
}

// Each header must be refused with a message. The odd width matters for YUY2 because two
// neighbouring pixels share their chroma bytes, so 15 pixels would end in half a pair.
TEST(FrameLayout, RefusesFormatsTheCodecDoesNotTake) {
  const struct {
    const char* name;
    BITMAPINFOHEADER h;
  } kCases[] = {
      {"rgb16", orvx::PackedHeader(16, 16, 16, BI_RGB)},
      {"palette", orvx::PackedHeader(16, 16, 8, BI_RGB)},
      {"odd_yuy2", orvx::PackedHeader(15, 16, 16, kFourCCYUY2)},
      {"topdown_yuy2", orvx::PackedHeader(16, -16, 16, kFourCCYUY2)},
      {"zero_width", orvx::PackedHeader(0, 16, 24, BI_RGB)},
      {"orvx", orvx::PackedHeader(16, 16, 24, kFourCCOrvx)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Layout and error are new for each case, so a message left by an earlier refusal cannot
    // satisfy the check below.
    Layout layout;
    std::string error;
    EXPECT_FALSE(orvx::UncompressedLayout(c.h, &layout, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The user's file asks for method 2 and the tool for method 1. The test follows the settings path
// before, during and after the life of the PrivateSettings object, whose inner block ends before
// the last two checks.
TEST(PrivateSettings, ChosenMethodReachesTheCodecAndUserFileStaysUntouched) {
  const std::string user_text = "[general]\nyuy2method=2\nfield_threshold=100\n";
  UserSettings user(user_text);
  {
    orvx::PrivateSettings settings;
    std::string error;
    ASSERT_TRUE(settings.Create(true, &error)) << error;
    ASSERT_TRUE(settings.Set("general", "yuy2method", "1", &error)) << error;
    // While the object lives, the codec's settings path leads to another file, which is how a
    // choice can be made without writing to the user's own.
    EXPECT_NE(std::string(platform::SettingsPath()), user.path());
    // The codec proposes the chosen method and still sees the user's other keys.
    orvx::Compressor c;
    // What Begin returns is not checked here; the proposed format is examined instead, and the
    // error is printed if that format is too short.
    c.Begin(orvx::PackedHeader(64, 200, 16, kFourCCYUY2), &error);
    // The codec's own bytes follow the 40-byte BITMAPINFOHEADER. Bytes 40 and 42 are read next, so
    // at least 43 must be there, and ASSERT stops the test before a read past the end.
    ASSERT_GT(c.format().size(), 42u) << error;
    // The first byte after the header carries the method: 1 as given to Set, where the user's file
    // alone would have given 2.
    EXPECT_EQ(c.format()[40], 1);
    // The clip has 200 lines, more than the user's threshold of 100. This key was never passed to
    // Set, so the byte shows that it was carried over from the user's file.
    EXPECT_EQ(c.format()[42], 0x10) << "interlace byte from field_threshold=100";
    ASSERT_NE(settings.path(), "");
  }
  // The settings object is gone by now, and its end must have put the user's path back.
  EXPECT_EQ(std::string(platform::SettingsPath()), user.path());
  EXPECT_EQ(ReadText(user.path()), user_text);
}

// Status 2 stands for a command line that is refused, 1 for a run that fails. Most names here
// belong to no file, so a 2 also shows that the arguments are judged before the input is opened.
TEST(OrvxCommand, ReportsUsageAndInputErrors) {
  EXPECT_EQ(RunOrvx({}), 2);
  EXPECT_EQ(RunOrvx({"frobnicate"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "only_one.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--method", "yuy2:3", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--method", "rgb:1", "a.avi", "b.avi"}), 2);
  // 0 and 33 lie just outside the accepted range of 1 to 32. The two lines also cover both
  // spellings of an option's value, after a space and after an equals sign.
  EXPECT_EQ(RunOrvx({"compress", "--threads", "0", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--threads=33", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--method", "sideways", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--size", "64x", "--pix-fmt", "yuy2", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "--size", "64x64", "a.avi", "b.avi"}), 2) << "--pix-fmt missing";
  EXPECT_EQ(RunOrvx({"compress", "--bogus", "a.avi", "b.avi"}), 2);
  EXPECT_EQ(RunOrvx({"compress", "a.avi", "b.avi", "--method"}), 2) << "value missing";
  // Help per command, every line within 100 columns (options wrapped at words).
  for (const char* command : {"compress", "decompress", "verify", "info", "selftest"}) {
    SCOPED_TRACE(command);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunOrvx({command, "--help"}), 0);
    const std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find(std::string("usage: orvx ") + command), std::string::npos) << help;
    // Walks the help text line by line. For "ab\ncd", the first line runs from 0 to 2, the second
    // from 3 to 5, and the next start, 6, ends the loop.
    for (size_t at = 0, end; at < help.size(); at = end + 1) {
      end = help.find('\n', at);
      // A last line without a newline is still measured, up to the end of the text.
      if (end == std::string::npos) end = help.size();
      EXPECT_LE(end - at, 100u) << help.substr(at, end - at);
    }
  }
  // The status tells the two readings apart: a name taken for an unknown option would give 2, a
  // file that cannot be opened gives 1.
  EXPECT_EQ(RunOrvx({"compress", "--", "-named-like-an-option.avi", "b.avi"}), 1)
      << "after --, a file name (which does not exist)";
  EXPECT_EQ(RunOrvx({"--version"}), 0);
  EXPECT_EQ(RunOrvx({"decompress", "--format", "uyvy", "a.avi", "b.avi"}), 2);

  // Both failing calls below get this same output path, so the one access check covers them
  // together.
  const std::string out = TempPath("never.avi");
  orvx::Stats stats;
  std::string error;
  EXPECT_FALSE(orvx::CompressFile(TempPath("missing.avi"), out, false, &stats, &error));
  EXPECT_NE(error.find("missing.avi: cannot open"), std::string::npos) << error;
  // The sample holds plain RGB frames, so there is nothing for the codec to decode, and the
  // message has to name what was found.
  EXPECT_FALSE(orvx::DecompressFile(Sample("sample_rgb24.avi"), out, orvx::OutputFormat::kProposed,
                                    &stats, &error));
  EXPECT_NE(error.find("not an ORVX stream (RGB)"), std::string::npos) << error;
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output is left behind";
  EXPECT_EQ(RunOrvx({"info", Sample("sample_yuy2.avi")}), 0);
  EXPECT_EQ(RunOrvx({"info", TempPath("missing.avi")}), 1);
}

// Loads a good clip, halves one frame in memory and writes the clip again. The writer records the
// frame's real length, so the AVI itself is well formed and just the frame is too short for its
// picture size.
TEST(OrvxCommand, ShortFrameInInputIsReportedWithItsNumber) {
  Layout layout;
  Frames frames;
  std::string error;
  ASSERT_TRUE(orvx::LoadFrames(Sample("sample_yuy2.avi"), &layout, &frames, &error)) << error;
  frames[2].resize(frames[2].size() / 2);
  const std::string clip = TempPath("short.avi");
  avi::StreamInfo s;
  BITMAPINFOHEADER h = orvx::CodecHeader(layout);
  // The stream format of an uncompressed clip is the bare header structure, copied byte for byte.
  s.format.assign(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
  avi::Writer w;
  ASSERT_TRUE(w.Open(clip, s, &error)) << error;
  for (const auto& f : frames) ASSERT_TRUE(w.WriteFrame(f.data(), f.size(), true, &error));
  ASSERT_TRUE(w.Finish(&error)) << error;
  orvx::Stats stats;
  const std::string out = TempPath("short_out.avi");
  EXPECT_FALSE(orvx::CompressFile(clip, out, false, &stats, &error));
  // Frames are counted from 0, so the shortened frames[2] is reported as frame 2. The file name in
  // the message is the end of the clip's path.
  EXPECT_NE(error.find("short.avi: frame 2: damaged"), std::string::npos) << error;
  // Frames 0 and 1 were whole, yet no partial output may remain from this call.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  std::remove(clip.c_str());
}

// One row of the round-trip table: how to compress the sample, the format to decompress to, and
// how close the result must be.
struct RoundTrip {
  // Serves as the gtest case name and as part of the temporary file names, so it must be unique
  // and made of letters, digits and underscores.
  const char* name;
  const char* sample;
  // Placed between the word compress and the two file names.
  std::vector<std::string> options;
  const char* format;  // decompress --format
  PixelKind source;    // kind compared against (RGB32: the sample with an alpha ramp)
  // True asks for equal bytes in every frame; false asks for a PSNR above 30 dB.
  bool lossless;
};

// gtest finds this by argument-dependent lookup and prints the name for a failing case; without
// it, the parameter would be shown as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// Builds RGB32 frames from packed RGB24 ones, as the sample has no alpha. Each input frame must
// hold width x height x 3 bytes with no row padding.
Frames WithAlphaRamp(const Layout& l, const Frames& rgb24) {
  Frames out;
  for (const auto& f : rgb24) {
    std::vector<uint8_t> o(size_t(l.width) * size_t(l.height) * 4);
    for (size_t i = 0; i < o.size() / 4; ++i) {
      std::memcpy(&o[4 * i], &f[3 * i], 3);
      // Alpha rises by 3 per pixel and by 1 more per row, wrapping at 256. With a width of 10,
      // pixel 10 gets 30 + 1 = 31 and pixel 100 gets 300 + 10 = 310, stored as 54. Since it varies
      // in both directions, lost, constant or shifted alpha shows up.
      o[4 * i + 3] = uint8_t(i * 3 + i / size_t(l.width));
    }
    out.push_back(o);
  }
  return out;
}

class OrvxRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(OrvxRoundTrip, DecompressedFramesMatchTheSource) {
  const RoundTrip& c = GetParam();
  // Empty settings keep the result independent of what the person running the tests has
  // configured. The same file is read again at the end.
  UserSettings user("");
  Layout layout;
  Frames source;
  std::string error;
  ASSERT_TRUE(orvx::LoadFrames(Sample(c.sample), &layout, &source, &error)) << error;
  std::string input = Sample(c.sample);
  // For RGB32 the source, its layout and the input path all change together, so the later
  // comparison is made with the frames the tool was really given.
  if (c.source == PixelKind::kRGB32) {
    source = WithAlphaRamp(layout, source);
    layout = orvx::LayoutOf(PixelKind::kRGB32, layout.width, layout.height);
    input = TempPath(std::string(c.name) + "_rgba.avi");
    ASSERT_TRUE(orvx::SaveFrames(input, layout, source, &error)) << error;
  }
  const std::string coded = TempPath(std::string(c.name) + "_coded.avi");
  const std::string back = TempPath(std::string(c.name) + "_back.avi");
  std::vector<std::string> args = {"compress"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {input, coded});
  ASSERT_EQ(RunOrvx(args), 0);
  ASSERT_EQ(RunOrvx({"decompress", "--format", c.format, coded, back}), 0);
  Layout back_layout;
  Frames returned;
  ASSERT_TRUE(orvx::LoadFrames(back, &back_layout, &returned, &error)) << error;
  // Must hold before the loops below, which index both lists with the same i.
  ASSERT_EQ(returned.size(), source.size());
  // Where only one side has alpha, the colour channels are compared.
  Frames* with_alpha =
      layout.kind == PixelKind::kRGB32 && back_layout.kind == PixelKind::kRGB24   ? &source
      : layout.kind == PixelKind::kRGB24 && back_layout.kind == PixelKind::kRGB32 ? &returned
                                                                                  : nullptr;
  // Alpha is removed from whichever side has it when the other lacks it. If both sides have it,
  // nothing is stripped and alpha is compared too.
  if (with_alpha) {
    for (auto& f : *with_alpha) {
      // Four bytes per pixel become three: a 16-byte frame is 4 pixels and shrinks to 12 bytes.
      std::vector<uint8_t> bgr(f.size() / 4 * 3);
      orvx::DropAlpha(f.data(), f.size() / 4, bgr.data());
      f = bgr;
    }
  }
  if (c.lossless) {
    for (size_t i = 0; i < source.size(); ++i)
      EXPECT_TRUE(returned[i] == source[i]) << "frame " << i;
  } else {
    EXPECT_GT(Psnr(source, returned), 30.0);
  }
  EXPECT_EQ(ReadText(user.path()), "") << "the user's settings file is never written";
  std::remove(coded.c_str());
  std::remove(back.c_str());
  // The sample itself must not be deleted; the input is a temporary file just in the RGB32 cases.
  if (input != Sample(c.sample)) std::remove(input.c_str());
}

// The table pairs each method with the output formats it is tried in, some also with several
// threads. Two rows differ in alpha between source and output: rgb24_gradient_to_rgb32 gains it,
// rgb32_alpha_dropped loses it because --rgba is not given. rgb24_as_yuy2 is the one lossy row, as
// RGB does not survive the change to YUY2 exactly.
INSTANTIATE_TEST_SUITE_P(
    Methods, OrvxRoundTrip,
    ::testing::Values(
        RoundTrip{
            "yuy2_left", "sample_yuy2.avi", {"--method", "yuy2:0"}, "yuy2", PixelKind::kYUY2, true},
        RoundTrip{"yuy2_gradient",
                  "sample_yuy2.avi",
                  {"--method", "yuy2:1"},
                  "yuy2",
                  PixelKind::kYUY2,
                  true},
        RoundTrip{"yuy2_median",
                  "sample_yuy2.avi",
                  {"--method", "yuy2:2"},
                  "yuy2",
                  PixelKind::kYUY2,
                  true},
        RoundTrip{"yuy2_median_threads",
                  "sample_yuy2.avi",
                  {"--method", "yuy2:2", "--threads", "4"},
                  "yuy2",
                  PixelKind::kYUY2,
                  true},
        RoundTrip{"rgb24_plain",
                  "sample_rgb24.avi",
                  {"--method", "rgb:0"},
                  "rgb24",
                  PixelKind::kRGB24,
                  true},
        RoundTrip{"rgb24_left",
                  "sample_rgb24.avi",
                  {"--method", "rgb:64"},
                  "rgb24",
                  PixelKind::kRGB24,
                  true},
        RoundTrip{"rgb24_gradient",
                  "sample_rgb24.avi",
                  {"--method", "rgb:65"},
                  "rgb24",
                  PixelKind::kRGB24,
                  true},
        RoundTrip{"rgb24_gradient_to_rgb32",
                  "sample_rgb24.avi",
                  {"--method", "rgb:65"},
                  "rgb32",
                  PixelKind::kRGB24,
                  true},
        RoundTrip{"rgb24_gradient_threads",
                  "sample_rgb24.avi",
                  {"--method", "rgb:65", "--threads", "auto"},
                  "rgb24",
                  PixelKind::kRGB24,
                  true},
        RoundTrip{"rgb24_as_yuy2",
                  "sample_rgb24.avi",
                  {"--method", "rgb:-1"},
                  "rgb24",
                  PixelKind::kRGB24,
                  false},
        RoundTrip{"rgba_plain",
                  "sample_rgb24.avi",
                  {"--rgba", "--method", "rgb:0"},
                  "rgb32",
                  PixelKind::kRGB32,
                  true},
        RoundTrip{"rgba_left",
                  "sample_rgb24.avi",
                  {"--rgba", "--method", "rgb:64"},
                  "rgb32",
                  PixelKind::kRGB32,
                  true},
        RoundTrip{"rgba_gradient",
                  "sample_rgb24.avi",
                  {"--rgba", "--method", "rgb:65"},
                  "rgb32",
                  PixelKind::kRGB32,
                  true},
        RoundTrip{"rgb32_alpha_dropped",
                  "sample_rgb24.avi",
                  {"--method", "rgb:65"},
                  "rgb24",
                  PixelKind::kRGB32,
                  true}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Rows padded to 4 bytes in the file, stored top-down or bottom-up, widths
// off the vector sizes: the codec sees packed bottom-up rows and the output
// file holds the same picture.
TEST(OrvxCommand, PaddedAndTopDownFramesRoundTrip) {
  UserSettings user("");
  Layout sample;
  Frames frames;
  std::string error;
  ASSERT_TRUE(orvx::LoadFrames(Sample("sample_rgb24.avi"), &sample, &frames, &error)) << error;
  // At 61 pixels an RGB24 row is 183 bytes and is padded to 184. The RGB32 row of 52 bytes and the
  // YUY2 row of 124 need no padding, so those cases test the odd sizes and the row order.
  const struct {
    const char* name;
    PixelKind kind;
    int width, height;
    bool top_down;
  } kCases[] = {
      {"rgb24_61x35", PixelKind::kRGB24, 61, 35, false},
      {"rgb24_61x35_top_down", PixelKind::kRGB24, 61, 35, true},
      {"rgb32_13x7_top_down", PixelKind::kRGB32, 13, 7, true},
      {"yuy2_62x9", PixelKind::kYUY2, 62, 9, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A crop of the sample's first frame, as packed bottom-up rows of c.kind.
    const int bpp = orvx::BitsPerPixel(c.kind) / 8;
    std::vector<uint8_t> packed(size_t(c.width) * c.height * bpp);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width * bpp; ++x) {
        // The sample's RGB24 bytes are taken as they are for each kind. As RGB32 or YUY2 they make
        // an odd picture, which does not matter, because the test compares bytes. The crop must
        // fit inside the sample frame.
        packed[size_t(y) * c.width * bpp + x] = frames[0][size_t(y) * sample.row_bytes + size_t(x)];
      }
    }
    Layout layout = orvx::LayoutOf(c.kind, c.width, c.height);
    // The file as another writer would store it: rows padded, maybe top-down.
    std::vector<uint8_t> stored(layout.stored_bytes(), 0);
    for (int y = 0; y < c.height; ++y) {
      // Packed row 0 is the bottom of the picture. In a top-down file of 35 rows it therefore goes
      // to row 34.
      const int row = c.top_down ? c.height - 1 - y : y;
      std::memcpy(&stored[size_t(row) * layout.stored_row], &packed[size_t(y) * layout.row_bytes],
                  layout.row_bytes);
    }
    BITMAPINFOHEADER h = orvx::CodecHeader(layout);
    // A negative height is how a BITMAPINFOHEADER marks rows stored from the top. It must agree
    // with the order used in the copy above, or the picture would be read upside down.
    h.biHeight = c.top_down ? -c.height : c.height;
    avi::StreamInfo s;
    s.format.assign(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
    const std::string clip = TempPath(std::string(c.name) + ".avi");
    const std::string coded = TempPath(std::string(c.name) + "_coded.avi");
    const std::string back = TempPath(std::string(c.name) + "_back.avi");
    avi::Writer w;
    ASSERT_TRUE(w.Open(clip, s, &error)) << error;
    ASSERT_TRUE(w.WriteFrame(stored.data(), stored.size(), true, &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
    const bool rgb32 = c.kind == PixelKind::kRGB32;
    std::vector<std::string> args = {"compress"};
    // Without --rgba the alpha byte is not kept, and the comparison of whole RGB32 frames could
    // not hold.
    if (rgb32) args.push_back("--rgba");
    args.insert(args.end(), {clip, coded});
    ASSERT_EQ(RunOrvx(args), 0);
    ASSERT_EQ(RunOrvx({"decompress", "--format", orvx::KindName(c.kind), coded, back}), 0);
    Layout back_layout;
    Frames returned;
    ASSERT_TRUE(orvx::LoadFrames(back, &back_layout, &returned, &error)) << error;
    ASSERT_EQ(returned.size(), 1u);
    // The row length in the output file must match, padding included. The row order is not
    // compared, as the output need not be top-down like its input.
    EXPECT_EQ(back_layout.stored_row, layout.stored_row);
    // LoadFrames returns packed bottom-up rows whatever the file's own order, so the result can be
    // held against the crop directly. No method was named, so this also needs the default one to
    // be lossless.
    EXPECT_TRUE(returned[0] == packed);
    for (const std::string& f : {clip, coded, back}) std::remove(f.c_str());
  }
}

// Damaged compressed frames are refused with their number or decoded into
// some picture, never a fault (run under ASan).
TEST(OrvxCommand, DamagedCompressedFramesNeverFault) {
  UserSettings user("");
  const std::string coded = TempPath("dmg_coded.avi");
  ASSERT_EQ(RunOrvx({"compress", "--method", "rgb:65", Sample("sample_rgb24.avi"), coded}), 0);
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(coded, &error)) << error;
  std::vector<uint8_t> frame;
  // A single frame is taken from the coded clip and becomes the only frame of each damaged file.
  // That is why errors below speak of frame 0 although frame 1 was read.
  ASSERT_TRUE(reader.ReadFrame(1, &frame, &error)) << error;
  const avi::StreamInfo stream = reader.stream();

  const std::string bad = TempPath("dmg_bad.avi");
  const std::string back = TempPath("dmg_back.avi");
  // Positions at the start, in the middle and near the end of the frame, including 0 for a frame
  // with no bytes at all. The subtractions need a frame of at least 16 bytes.
  const size_t cuts[] = {0, 1, 3, 4, 7, frame.size() / 2, frame.size() - 16, frame.size() - 1};
  // Each position is used twice: even variants cut the frame there, odd ones alter bytes from
  // there on. Variant 4 leaves 3 bytes; variant 5 keeps the length and changes bytes 3 to 10.
  for (int variant = 0; variant < 2 * int(std::size(cuts)); ++variant) {
    SCOPED_TRACE(variant);
    std::vector<uint8_t> damaged = frame;
    const size_t at = cuts[variant / 2];
    if (variant % 2 == 0) {
      damaged.resize(at);
    } else {
      // At most 8 bytes are changed, and the loop stops at the end of the frame, so the last
      // position alters a single byte.
      for (size_t i = at; i < damaged.size() && i < at + 8; ++i) damaged[i] ^= 0xA5;
    }
    avi::Writer w;
    ASSERT_TRUE(w.Open(bad, stream, &error)) << error;
    ASSERT_TRUE(w.WriteFrame(damaged.data(), damaged.size(), true, &error));
    ASSERT_TRUE(w.Finish(&error)) << error;
    orvx::Stats stats;
    // Altered data may still decode to some picture, so success is accepted. A refusal has to name
    // the damaged frame.
    if (!orvx::DecompressFile(bad, back, orvx::OutputFormat::kRGB24, &stats, &error)) {
      EXPECT_NE(error.find("frame 0: damaged"), std::string::npos) << error;
    }
  }
  std::remove(bad.c_str());
  std::remove(back.c_str());
  std::remove(coded.c_str());
}

std::string Fixture(const char* name) { return std::string(ORVX_FIXTURE_DIR) + "/" + name; }

// Damaged files found by fuzzing: each is refused with a reason, a non-zero
// exit and no output file (run under ASan/UBSan, which saw them fault).
TEST(OrvxCommand, DamagedInputFilesAreRefusedWithAReason) {
  // The huge-dimensions file with a frame size that is in range but far more
  // than its frames hold.
  std::string big = ReadText(Fixture("huge_dims_yuy2.avi"));
  // After the chunk's name and its 4-byte size comes the BITMAPINFOHEADER: biSize at +8, biWidth
  // at +12, biHeight at +16. The next lines overwrite the width and height there.
  const size_t strf = big.find("strf");
  ASSERT_NE(strf, std::string::npos);
  const int32_t side = 32768;
  // Copied with memcpy because the field can lie at any offset in the string, where a direct
  // 32-bit store might be misaligned.
  std::memcpy(&big[strf + 12], &side, 4);
  std::memcpy(&big[strf + 16], &side, 4);
  const std::string in_range = TempPath("in_range_dims.avi");
  FILE* f = fopen(in_range.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(big.data(), 1, big.size(), f);
  fclose(f);
  // A raw file has no header, so the tool can judge the size given on the command line just by the
  // file's length, here 10 bytes.
  const std::string ten_bytes = TempPath("ten_bytes.raw");
  f = fopen(ten_bytes.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("0123456789", 1, 10, f);
  fclose(f);

  // Each row gives the arguments that come before the file name and a piece of text that must
  // appear on standard error.
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> command;
    const char* reason;
  } kCases[] = {
      {"bisize_224_in_40_bytes",
       Fixture("strf_40_bytes_bisize_224.avi"),
       {"info"},
       "damaged video stream format (biSize 224, its chunk 40 bytes)"},
      {"bisize_beyond_chunk",
       Fixture("strf_bisize_beyond_chunk.avi"),
       {"decompress", "--format", "rgb24"},
       "biSize 266, its chunk 264 bytes"},
      {"huge_frame_rate",
       Fixture("huge_frame_rate.avi"),
       {"decompress"},
       "damaged stream header (frame rate 117440744/1)"},
      {"huge_dims",
       Fixture("huge_dims_yuy2.avi"),
       {"decompress", "--format", "rgb24"},
       "bad frame size 1073741824x232830644"},
      {"dims_beyond_the_file",
       in_range,
       {"decompress", "--format", "rgb24"},
       "frame size 32768x32768 is more than any frame in the file holds"},
      {"dims_beyond_the_file_compress",
       in_range,
       {"compress"},
       "frame size 32768x32768 is more than any frame in the file holds"},
      // A scale of 0 is read as 1: the rate is then out of range, and a file
      // orvx would write with it could not be read back.
      {"scale_0_rate_out_of_range_compress",
       Fixture("scale0_rate1638401.avi"),
       {"compress"},
       "damaged stream header (frame rate 1638401/0)"},
      {"scale_0_rate_out_of_range_decompress",
       Fixture("orvx_scale0_rate2000000.avi"),
       {"decompress"},
       "damaged stream header (frame rate 2000000/0)"},
      // Frame sizes that a short file cannot hold, refused before the
      // frame buffers are allocated.
      {"y4m_header_beyond_the_file",
       Fixture("y4m_header_16384x16384.y4m"),
       {"compress"},
       "frames of 16384x16384 take 536870918 bytes each; 9 bytes follow the header"},
      {"raw_size_beyond_the_file",
       ten_bytes,
       {"compress", "--size", "16384x16384", "--pix-fmt", "bgra"},
       "a 16384x16384 bgra frame takes 1073741824 bytes; the file holds 10"},
      // Standard input that holds no AVI file (a terminal, /dev/null, none).
      {"avi_from_stdin_decompress", "-", {"decompress"}, "-: "},
      {"avi_from_stdin_info", "-", {"info"}, "-: "},
      {"avi_from_stdin_verify", "-", {"verify"}, "-: "},
  };
  const std::string out = TempPath("damaged_out.avi");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.command;
    args.push_back(c.file);
    // info and verify take input files alone. An output name added to them would be read as one
    // more input.
    if (c.command[0] != "info" && c.command[0] != "verify") args.push_back(out);
    ::testing::internal::CaptureStderr();
    const int status = RunOrvx(args);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // 1, not 2: the command line is in order and it is the file that is refused.
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // All cases share one output path and none may create it, so a file left by one case would
    // also fail those after it.
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is written";
  }
  std::remove(in_range.c_str());
  std::remove(ten_bytes.c_str());
}

// selftest of a UYVY clip compares with the YUY2 frames it decodes to, and
// takes any strip count up to 32.
TEST(OrvxCommand, SelftestPassesForUyvyClipsAndOddThreadCounts) {
  UserSettings user("");
  Layout layout;
  Frames frames;
  std::string error;
  ASSERT_TRUE(orvx::LoadFrames(Sample("sample_yuy2.avi"), &layout, &frames, &error)) << error;
  for (auto& f : frames) {
    // YUY2 stores Y0 U Y1 V and UYVY stores U Y0 V Y1, so exchanging the two bytes of each pair
    // turns one into the other without loss.
    for (size_t i = 0; i + 1 < f.size(); i += 2) std::swap(f[i], f[i + 1]);
  }
  const std::string clip = TempPath("uyvy.avi");
  ASSERT_TRUE(orvx::SaveFrames(clip, orvx::LayoutOf(PixelKind::kUYVY, layout.width, layout.height),
                               frames, &error))
      << error;
  for (const char* threads : {"3", "16"}) {
    SCOPED_TRACE(threads);
    ::testing::internal::CaptureStdout();
    // The selftest's report is captured to keep the test log short and then dropped. The capture
    // has to be ended in each round, as gtest allows one capture of standard output at a time.
    EXPECT_EQ(RunOrvx({"selftest", "--threads", threads, clip}), 0);
    ::testing::internal::GetCapturedStdout();
  }
  std::remove(clip.c_str());
}

// Frames of noise take more than the room the codec announces for a frame;
// the tool gives them the room of the worst case, and they come back.
TEST(OrvxCommand, FramesOfNoiseAreCodedAndComeBack) {
  const struct {
    const char* pix_fmt;
    const char* method;
    size_t bytes_per_pixel;
    const char* format;
  } kCases[] = {{"yuy2", "left", 2, "yuy2"},
                {"yuy2", "median", 2, "yuy2"},
                {"bgr24", "rgb-left", 3, "rgb24"},
                {"bgr24", "rgb-gradient-g", 3, "rgb24"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pix_fmt) + " " + c.method);
    // Two frames of 64x48: 12288 bytes at 2 bytes per pixel, 18432 at 3. The tool gets no frame
    // count and must find the 2 frames from the file's length.
    std::vector<uint8_t> noise(2 * 64 * 48 * c.bytes_per_pixel);
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
      x = x * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after a few steps and
      // would leave patterns that compress.
      b = uint8_t(x >> 24);
    }
    const std::string raw = TempPath("noise.raw");
    FILE* f = fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(noise.data(), 1, noise.size(), f);
    fclose(f);
    const std::string coded = TempPath("noise.avi"), back = TempPath("noise_back.avi");
    ::testing::internal::CaptureStdout();
    // Raw input carries no description of itself, so -s and -p must supply the frame size and
    // pixel format.
    EXPECT_EQ(RunOrvx({"compress", "-q", "-f", "-m", c.method, "--fields", "off", "-s", "64x48",
                       "-p", c.pix_fmt, raw, coded}),
              0);
    EXPECT_EQ(RunOrvx({"decompress", "-q", "-f", "--format", c.format, coded, back}), 0);
    ::testing::internal::GetCapturedStdout();
    Layout layout;
    Frames frames;
    std::string error;
    ASSERT_TRUE(orvx::LoadFrames(back, &layout, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 2u);
    // RGB comes back bottom-up as the codec stores it; raw input is top first.
    const size_t row = 64 * c.bytes_per_pixel;
    for (size_t i = 0; i < 2; ++i) {
      for (size_t y = 0; y < 48; ++y) {
        // For RGB, row 0 of the decoded frame is the bottom one and is compared with raw row 47.
        // YUY2 rows are in the same order on both sides.
        const size_t from = c.bytes_per_pixel == 3 ? 47 - y : y;
        ASSERT_EQ(std::memcmp(&frames[i][y * row], &noise[i * 48 * row + from * row], row), 0)
            << "frame " << i << " row " << y;
      }
    }
    std::remove(raw.c_str());
    std::remove(coded.c_str());
    std::remove(back.c_str());
  }
}

// An output that cannot be written is refused before the pass over the
// footage (--tune reads all of it), not after; the file there is kept.
TEST(OrvxCommand, AnOutputThatCannotBeWrittenIsRefusedBeforeThePass) {
  const std::string existing = TempPath("existing.avi");
  FILE* f = fopen(existing.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("keep me", f);
  fclose(f);
  // Three ways an output can be unusable: a file is already there and -f is not given, its folder
  // does not exist, or it is the input itself.
  const struct {
    std::string out;
    const char* reason;
  } kCases[] = {
      {existing, "exists (use -f to overwrite)"},
      {TempPath("no_such_folder") + "/out.avi", "cannot create a file in"},
      {Sample("sample_yuy2.avi"), "is the input file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = RunOrvx({"compress", "--tune", Sample("sample_yuy2.avi"), c.out});
    const std::string said = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The pass reports its field decision on standard output, so the absence of that line shows
    // the refusal came first.
    EXPECT_EQ(said.find("fields:"), std::string::npos) << "the pass ran first: " << said;
  }
  EXPECT_EQ(ReadText(existing), "keep me");
  std::remove(existing.c_str());
}

// Plans the sample's stream after a first Ctrl-C; exit code 3 when the
// planning gave up as interrupted.
[[noreturn]] void PlanAfterStopSignal(bool tune) {
  // The handlers must be in place before the signal is raised. Otherwise SIGINT would end the
  // process by default and no exit code could be checked.
  orvx::InstallStopHandlers();
  // raise returns after the handler has run, so the stop request is already pending when the
  // planning starts. This makes the test independent of timing.
  raise(SIGINT);
  orvx::TuneOptions options;
  // Fitted tables are what --tune asks for. With the built-in ones the pass is left with the field
  // probe, so the two values cover both kinds of pass.
  options.tables = tune ? orvx::TableChoice::kFitted : orvx::TableChoice::kBuiltin;
  std::vector<uint8_t> record;
  std::string summary;
  std::string error;
  const bool planned =
      orvx::PlanStream(Sample("sample_yuy2.avi"), false, options, &record, &summary, &error);
  // Planning that succeeds, or fails for another reason, exits with 1, so 3 can come just from an
  // error that names the interruption.
  std::exit(!planned && error.find("interrupted") != std::string::npos ? 3 : 1);
}

// A first Ctrl-C during the pass before coding (the field probe, --tune)
// ends that pass at a frame instead of reading the whole file first. Each
// case runs in a child process, as the stop request cannot be taken back.
TEST(OrvxCommand, StopSignalEndsThePassBeforeCoding) {
  // In this style gtest starts the test program afresh for the child instead of continuing from a
  // plain fork, which is unreliable once earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool tune : {false, true}) {
    SCOPED_TRACE(tune ? "--tune" : "--fields auto");
    EXPECT_EXIT(PlanAfterStopSignal(tune), ::testing::ExitedWithCode(3), "");
  }
}

}  // namespace
