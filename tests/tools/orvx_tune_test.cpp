// orvx compress --fields, --tables and --tune end to end: what the stream's record
// states, what the stream costs, and that orvx decompress gives the source
// back.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding/code_tables.h"
#include "tests/support/files.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so the tests remove their files before a later step reuses the name.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "orvx_tune_" + std::to_string(getpid()) + "_" + name;
}

std::string Sample(const char* name) { return std::string(ORVX_SAMPLE_DIR) + "/" + name; }

// Takes the arguments by value because it puts the program name in front of them, where Main
// expects argv[0]. What the command prints to stdout is captured and dropped; a test that needs
// the text has to call orvx::Main itself.
int RunOrvx(std::vector<std::string> args) {
  args.insert(args.begin(), "orvx");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so the vector must not grow or change between here
  // and the end of Main.
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  const int status = orvx::Main(int(argv.size()), argv.data());
  ::testing::internal::GetCapturedStdout();
  return status;
}

// A compressed file's record and the bytes of its frames.
struct Coded {
  std::vector<uint8_t> record;
  // The sum of the frame sizes alone. The record's own length is not in it, so comparing two sums
  // compares what the frames cost and leaves out the size of the tables.
  uint64_t bytes = 0;
};

Coded ReadCoded(const std::string& path) {
  avi::Reader reader;
  std::string error;
  Coded c;
  // A failed open marks the test as failed but does not stop it; the caller still gets a Coded
  // back.
  EXPECT_TRUE(reader.Open(path, &error)) << error;
  c.record = reader.stream().format;
  for (const avi::FrameEntry& f : reader.frames()) c.bytes += f.size;
  return c;
}

// Compresses `sample` with `options`, checks that orvx decompress gives the
// frames back, and returns the compressed file's record and size.
Coded CompressAndCheck(const char* sample, const std::vector<std::string>& options,
                       const char* format) {
  const std::string coded = TempPath("coded.avi");
  const std::string back = TempPath("back.avi");
  std::vector<std::string> args = {"compress"};
  args.insert(args.end(), options.begin(), options.end());
  // The options come first, then the source path and the output path. RefusesBadValues relies on
  // the same order.
  args.insert(args.end(), {Sample(sample), coded});
  EXPECT_EQ(RunOrvx(args), 0);
  // The format is named so that the frames come back in the sample's own pixel layout and can be
  // compared byte for byte.
  EXPECT_EQ(RunOrvx({"decompress", "--format", format, coded, back}), 0);
  orvx::Layout layout;
  Frames source, returned;
  std::string error;
  EXPECT_TRUE(orvx::LoadFrames(Sample(sample), &layout, &source, &error)) << error;
  // The second load overwrites layout, so the verdict rests on the frame bytes and their count.
  EXPECT_TRUE(orvx::LoadFrames(back, &layout, &returned, &error)) << error;
  EXPECT_TRUE(returned == source) << "the frames come back unchanged";
  const Coded c = ReadCoded(coded);
  // Both names are fixed, and a test calls this several times in a row. Removing the files means
  // that a later call which fails to write cannot pass on the output of an earlier one.
  std::remove(coded.c_str());
  std::remove(back.c_str());
  return c;
}

// The samples are 448x320: taller than the default field threshold.
const struct {
  const char* name;
  const char* sample;
  const char* method;
  const char* format;
  bool vertical;  // gradient or median: the field decision matters
} kMethods[] = {
    {"yuy2_median", "sample_yuy2.avi", "yuy2:2", "yuy2", true},
    {"yuy2_gradient", "sample_yuy2.avi", "yuy2:1", "yuy2", true},
    {"yuy2_left", "sample_yuy2.avi", "yuy2:0", "yuy2", false},
    {"rgb24_gradient", "sample_rgb24.avi", "rgb:65", "rgb24", true},
    {"rgb24_left", "sample_rgb24.avi", "rgb:64", "rgb24", false},
};

TEST(OrvxFields, TheChoiceReachesTheStrideAndTheInterlaceByte) {
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.name);
    const Coded on = CompressAndCheck(m.sample, {"--method", m.method, "--fields", "on"}, m.format);
    const Coded off =
        CompressAndCheck(m.sample, {"--method", m.method, "--fields", "off"}, m.format);
    const Coded automatic = CompressAndCheck(m.sample, {"--method", m.method}, m.format);
    // Byte 42 of the record states the field choice: 0x10 when the frame is coded as two fields,
    // 0x20 when it is coded as one progressive picture.
    EXPECT_EQ(on.record[42], 0x10);
    EXPECT_EQ(off.record[42], 0x20);
    if (m.vertical) {
      // Progressive footage: the row stride predicts better, and auto finds it.
      EXPECT_LT(off.bytes, on.bytes);
      EXPECT_EQ(automatic.bytes, off.bytes);
      EXPECT_EQ(automatic.record[42], 0x20);
    } else {
      // Only the stride of the vertical predictors changes; auto leaves the
      // threshold rule.
      EXPECT_EQ(off.bytes, on.bytes);
      // With 320 lines the sample lies above the threshold, so the rule gives two fields, although
      // auto picked 0x20 for the same footage with a vertical predictor.
      EXPECT_EQ(automatic.record[42], 0x10);
    }
  }
}

TEST(OrvxFields, StreamedInputTakesTheChoiceOrItsHeader) {
  // On and off set the byte, auto follows the header's interlacing and
  // without one (a file, read twice) measures both strides (0: either).
  const int w = 16, h = 290;
  std::string frames;
  uint32_t state = 3;
  for (int f = 0; f < 2; ++f) {
    frames += "FRAME\n";
    for (int i = 0; i < w * h * 2; ++i) {
      state = state * 1664525u + 1013904223u;
      frames += char(40 + i % 61 + (state >> 30));
    }
  }
  const struct {
    char header;
    const char* fields;
    uint8_t interlace;
  } kCases[] = {
      {'p', "auto", 0x20}, {'t', "auto", 0x10}, {'b', "auto", 0x10},
      {'?', "auto", 0},    {'p', "on", 0x10},   {'t', "off", 0x20},
  };
  const std::string clip = TempPath("clip.y4m");
  const std::string coded = TempPath("clip_coded.avi");
  const std::string back = TempPath("clip_back.y4m");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.header) + " " + c.fields);
    const std::string text =
        "YUV4MPEG2 W16 H290 F25:1 I" + std::string(1, c.header) + " A1:1 C422\n" + frames;
    FILE* f = fopen(clip.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    ASSERT_EQ(RunOrvx({"compress", "--method", "yuy2:2", "--fields", c.fields, clip, coded}), 0);
    const uint8_t interlace = ReadCoded(coded).record[42];
    if (c.interlace) {
      EXPECT_EQ(interlace, c.interlace);
    } else {
      EXPECT_TRUE(interlace == 0x10 || interlace == 0x20) << int(interlace);
    }
    ASSERT_EQ(RunOrvx({"decompress", "--format", "y4m", coded, back}), 0);
    const std::string returned = ReadText(back);
    EXPECT_EQ(returned.substr(returned.find('\n')), text.substr(text.find('\n')));
    std::remove(coded.c_str());
    std::remove(back.c_str());
  }
  std::remove(clip.c_str());
}

TEST(OrvxTune, FittedTablesShrinkTheStreamAndEveryFrameComesBack) {
  for (const auto& m : kMethods) {
    for (const char* fields : {"on", "off"}) {
      SCOPED_TRACE(std::string(m.name) + " fields " + fields);
      const std::vector<std::string> base = {"--method", m.method, "--fields", fields};
      std::vector<std::string> builtin_args = base;
      builtin_args.insert(builtin_args.end(), {"--tables", "builtin"});
      std::vector<std::string> tuned = base;
      tuned.push_back("--tune");
      std::vector<std::string> threaded = tuned;
      threaded.insert(threaded.end(), {"--threads", "4"});
      std::vector<std::string> first = base;
      first.insert(first.end(), {"--tune-frames", "1"});
      const Coded builtin = CompressAndCheck(m.sample, builtin_args, m.format);
      const Coded fitted = CompressAndCheck(m.sample, tuned, m.format);
      CompressAndCheck(m.sample, threaded, m.format);
      const Coded fitted_on_one = CompressAndCheck(m.sample, first, m.format);
      EXPECT_LT(fitted.bytes, builtin.bytes);
      EXPECT_LT(fitted_on_one.bytes, builtin.bytes);
      // The record is the proposal with other tables: same parameter bytes.
      ASSERT_GE(fitted.record.size(), 44u);
      EXPECT_EQ(std::memcmp(fitted.record.data() + 4, builtin.record.data() + 4, 36), 0);
      EXPECT_EQ(std::memcmp(fitted.record.data() + 40, builtin.record.data() + 40, 4), 0);
      EXPECT_NE(fitted.record, builtin.record);
      EXPECT_TRUE(coding::CheckTableStrings(fitted.record.data() + 44,
                                            fitted.record.data() + fitted.record.size()));
    }
  }
}

TEST(OrvxTune, AFrameUnlikeTheOthersStillFits) {
  // Frames of faint noise and one of full noise: tables fitted to the faint
  // frames price the full noise at more than the room the codec gives a
  // frame. orvx flattens the fitted code so that every frame is coded.
  const orvx::Layout layout = orvx::LayoutOf(orvx::PixelKind::kYUY2, 64, 48);
  // Forty frames, of which number 20 is the odd one. The fixed seed below makes the clip the same
  // on each run.
  Frames frames(40, std::vector<uint8_t>(layout.packed_bytes()));
  uint32_t state = 5;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (uint8_t& b : frames[f]) {
      state = state * 1664525u + 1013904223u;
      // Full noise takes the top byte of the state, 0 to 255. The other frames add its top two
      // bits to 0x80, so they hold just the four values 0x80 to 0x83.
      b = f == 20 ? uint8_t(state >> 24) : uint8_t(0x80 + (state >> 30));
    }
  }
  const std::string clip = TempPath("flash.avi");
  std::string error;
  ASSERT_TRUE(orvx::SaveFrames(clip, layout, frames, &error)) << error;
  const std::string coded = TempPath("flash_coded.avi");
  const std::string back = TempPath("flash_back.avi");
  for (const char* method : {"yuy2:2", "yuy2:0"}) {
    SCOPED_TRACE(method);
    ::testing::internal::CaptureStdout();
    // Main is called directly because RunOrvx would throw the printed text away, and the text is
    // what tells whether flattening took place.
    std::vector<std::string> args = {"orvx", "compress", "--method", method, "--tune", clip, coded};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(orvx::Main(int(argv.size()), argv.data()), 0);
    // The capture has to end before RunOrvx is called below, since googletest allows one stdout
    // capture at a time.
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("tables flattened"), std::string::npos) << said;
    ASSERT_EQ(RunOrvx({"decompress", "--format", "yuy2", coded, back}), 0);
    orvx::Layout back_layout;
    Frames returned;
    ASSERT_TRUE(orvx::LoadFrames(back, &back_layout, &returned, &error)) << error;
    EXPECT_TRUE(returned == frames);
    std::remove(coded.c_str());
    std::remove(back.c_str());
  }
  std::remove(clip.c_str());
}

// Frames of YUY2 left-predicted residuals drawn with the probabilities the
// built-in set of yuy2:0 is made for (2^-length per symbol), or, with
// `skewed`, with half the mass on residual 0 (which that set codes in 2
// bits): fitted tables save next to nothing on the first, much on the second.
Frames ResidualFrames(bool skewed) {
  uint8_t lengths[3][256];
  const uint8_t* next = coding::DefaultTableSet(coding::DefaultSet::kYUY2Left);
  for (auto& table : lengths) next = coding::ReadTableString(next, table);
  const orvx::Layout layout = orvx::LayoutOf(orvx::PixelKind::kYUY2, 64, 48);
  Frames frames(6, std::vector<uint8_t>(layout.packed_bytes()));
  uint64_t state = 11;
  auto draw = [&](const uint8_t* len) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t r = uint32_t(state >> 32);
    if (skewed && (r & 1)) return 0;
    // The code's probabilities: a symbol of length L takes 2^(32-L) of the
    // 2^32 values of r.
    uint64_t edge = 0;
    for (int s = 0; s < 256; ++s) {
      edge += uint64_t(1) << (32 - len[s]);
      if (r < edge) return s;
    }
    return 255;
  };
  uint8_t last[4] = {0x80, 0x80, 0x80, 0x80};  // Y1, U, -, V before the frame
  for (auto& frame : frames) {
    for (size_t i = 0; i < frame.size(); i += 4) {
      frame[i] = uint8_t(last[0] + draw(lengths[0]));
      frame[i + 1] = last[1] = uint8_t(last[1] + draw(lengths[1]));
      frame[i + 2] = last[0] = uint8_t(frame[i] + draw(lengths[0]));
      frame[i + 3] = last[3] = uint8_t(last[3] + draw(lengths[2]));
    }
  }
  return frames;
}

TEST(OrvxTune, AutoStoresFittedTablesOnlyWhenTheProbeShowsAGain) {
  const orvx::Layout layout = orvx::LayoutOf(orvx::PixelKind::kYUY2, 64, 48);
  const std::string clip = TempPath("residuals.avi");
  const std::string coded = TempPath("residuals_coded.avi");
  for (const bool skewed : {false, true}) {
    SCOPED_TRACE(skewed ? "skewed residuals" : "residuals of the built-in code");
    std::string error;
    ASSERT_TRUE(orvx::SaveFrames(clip, layout, ResidualFrames(skewed), &error)) << error;
    std::vector<uint8_t> records[3];
    const char* kChoices[] = {"builtin", "fitted", "auto"};
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(
          RunOrvx({"compress", "-f", "--method", "yuy2:0", "--tables", kChoices[c], clip, coded}),
          0);
      records[c] = ReadCoded(coded).record;
    }
    EXPECT_NE(records[0], records[1]);
    EXPECT_EQ(records[2], skewed ? records[1] : records[0]);
  }
  std::remove(clip.c_str());
  std::remove(coded.c_str());
}

TEST(OrvxTune, RefusesBadValues) {
  const std::string out = TempPath("refused.avi");
  const std::vector<std::string> kBad[] = {
      {"--fields", "both"},
      {"--fields"},
      {"--tune-frames", "0"},
      {"--tune-frames", "-3"},
      {"--tune-frames", "12x"},
      {"--tables", "best"},
      {"--tables"},
  };
  for (const auto& options : kBad) {
    SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
    std::vector<std::string> args = {"compress"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {Sample("sample_yuy2.avi"), out});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunOrvx(args), 2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

}  // namespace
