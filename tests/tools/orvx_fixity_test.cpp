// The frame hashes orvx writes into its AVI files: verify finds every
// changed bit of a frame and names the frame, the hashes are the ones a user
// recomputes from the decoded pictures, and a file without them verifies as
// before.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"

namespace {

using orvx::Layout;
using orvx::PixelKind;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "orvx_fixity_" + std::to_string(getpid()) + "_" + name;
}

// Runs orvx in this process; its exit code, and what it wrote to standard
// output and standard error.
int RunOrvx(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), "orvx");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const std::string out_path = TempPath("stdout.txt"), err_path = TempPath("stderr.txt");
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  close(out_fd);
  close(err_fd);
  const int rc = orvx::Main(int(argv.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  if (out) *out = ReadText(out_path);
  if (err) *err = ReadText(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return rc;
}

uint64_t Fnv1a64(const Bytes& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

uint64_t Le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

// Frames with smooth areas, edges and some noise, different in each frame.
Frames MakeFrames(const Layout& layout, int count) {
  Frames frames;
  uint32_t seed = 12345;
  for (int f = 0; f < count; ++f) {
    Bytes b(layout.packed_bytes());
    for (size_t i = 0; i < b.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const size_t x = i % layout.row_bytes, y = i / layout.row_bytes;
      b[i] = uint8_t(x * 5 + y * 9 + size_t(f) * 17 + (x > layout.row_bytes / 2 ? 90 : 0) +
                     (seed >> 29));
    }
    frames.push_back(b);
  }
  return frames;
}

void FlipBit(const std::string& path, uint64_t offset, int bit) {
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, long(offset), SEEK_SET), 0);
  const int c = fgetc(f);
  ASSERT_NE(c, EOF);
  ASSERT_EQ(fseek(f, long(offset), SEEK_SET), 0);
  fputc(c ^ (1 << bit), f);
  fclose(f);
}

struct FixityCase {
  const char* name;
  PixelKind kind;
  int width, height, frames;
  std::vector<std::string> compress;  // options
  const char* decompress;             // then decompressed to this format, or nullptr
  bool lossless;                      // the pictures written are the source frames
};

// Each file verifies; its hashes are those verify --hash prints and, where
// the coding is lossless, those of the source frames (UYVY decodes as YUY2);
// every single bit flipped in any frame's chunk fails verify, naming that
// frame and no other; every bit flipped in the hash record fails it too.
TEST(OrvxFixity, EveryFlippedBitOfAFrameIsFoundAndNamed) {
  const FixityCase kCases[] = {
      {"yuy2_median", PixelKind::kYUY2, 16, 8, 2, {"-m", "median"}, nullptr, true},
      {"uyvy_left", PixelKind::kUYVY, 16, 8, 2, {"-m", "left"}, nullptr, true},
      {"rgb24_to_yuy2", PixelKind::kRGB24, 16, 8, 2, {"-m", "to-yuy2"}, nullptr, false},
      {"rgb32_strips", PixelKind::kRGB32, 16, 8, 2, {"--rgba", "-t", "2"}, nullptr, true},
      // A cut: frames 1 and 2 of three.
      {"cut", PixelKind::kYUY2, 16, 8, 3, {"--start", "1", "--frames", "2"}, nullptr, true},
      // Uncompressed output with padded rows (18 * 3 bytes stored in 56).
      {"decompressed_rgb24", PixelKind::kYUY2, 18, 8, 2, {}, "rgb24", true},
  };
  for (const FixityCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Layout layout = orvx::LayoutOf(c.kind, c.width, c.height);
    const Frames source = MakeFrames(layout, c.frames);
    const std::string in = TempPath(std::string(c.name) + "_in.avi");
    std::string path = TempPath(std::string(c.name) + ".avi");
    std::string error;
    ASSERT_TRUE(orvx::SaveFrames(in, layout, source, &error)) << error;
    std::vector<std::string> args = {"compress", "-q", "-f"};
    args.insert(args.end(), c.compress.begin(), c.compress.end());
    args.insert(args.end(), {in, path});
    ASSERT_EQ(RunOrvx(args), 0);
    if (c.decompress) {
      const std::string coded = path;
      path = TempPath(std::string(c.name) + "_back.avi");
      ASSERT_EQ(RunOrvx({"decompress", "-q", "-f", "--format", c.decompress, coded, path}), 0);
      std::remove(coded.c_str());
    }

    Bytes record;
    std::vector<avi::FrameEntry> frames;
    avi::Reader::Span hashes{};
    {
      avi::Reader reader;
      ASSERT_TRUE(reader.Open(path, &error)) << error;
      ASSERT_EQ(reader.hash_chunks().size(), 1u);
      ASSERT_TRUE(reader.ReadHashChunk(0, &record, &error)) << error;
      frames = reader.frames();
      hashes = reader.hash_chunks()[0];
    }
    ASSERT_EQ(record.size(), 24 + 16 * frames.size() + 8);

    // The pictures the file holds: the source frames, or what the
    // uncompressed output holds in the codec's row order.
    Frames expected;
    const size_t first = c.frames == 3 ? 1 : 0;
    if (c.decompress) {
      Layout back;
      ASSERT_TRUE(orvx::LoadFrames(path, &back, &expected, &error)) << error;
    } else {
      expected.assign(source.begin() + ptrdiff_t(first), source.end());
      if (c.kind == PixelKind::kUYVY) {
        for (Bytes& f : expected) {
          for (size_t i = 0; i + 1 < f.size(); i += 2) std::swap(f[i], f[i + 1]);
        }
      }
    }
    std::string out, err;
    ASSERT_EQ(RunOrvx({"verify", "-q", "--hash", path}, &out, &err), 0) << err;
    std::string printed;
    for (size_t i = 0; i < frames.size(); ++i) {
      char line[64];
      std::snprintf(line, sizeof(line), "%zu %016llx\n", i,
                    (unsigned long long)Le64(record, 24 + 16 * i));
      printed += line;
      if (c.lossless) {
        EXPECT_EQ(Le64(record, 24 + 16 * i), Fnv1a64(expected[i])) << "frame " << i;
      }
    }
    EXPECT_EQ(out, printed) << "the hashes verify --hash prints";

    std::vector<std::string> missed;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string named = ": frame " + std::to_string(i) + ":";
      const std::string other = ": frame " + std::to_string(1 - i) + ":";
      for (uint64_t at = 0; at < frames[i].size; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
          FlipBit(path, frames[i].offset + at, bit);
          const int rc = RunOrvx({"verify", "-q", path}, nullptr, &err);
          FlipBit(path, frames[i].offset + at, bit);
          if (rc != 1 || err.find(named) == std::string::npos ||
              err.find(other) != std::string::npos) {
            missed.push_back("frame " + std::to_string(i) + " byte " + std::to_string(at) +
                             " bit " + std::to_string(bit) + ": " + err);
          }
        }
      }
    }
    for (uint32_t at = 0; at < hashes.size; ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        FlipBit(path, hashes.offset + at, bit);
        const int rc = RunOrvx({"verify", "-q", path}, nullptr, &err);
        FlipBit(path, hashes.offset + at, bit);
        if (rc != 1 || err.find("hash records damaged") == std::string::npos) {
          missed.push_back("record byte " + std::to_string(at) + " bit " + std::to_string(bit) +
                           ": " + err);
        }
      }
    }
    EXPECT_TRUE(missed.empty()) << missed.size()
                                << " flips not reported, the first: " << missed.front();
    EXPECT_EQ(RunOrvx({"verify", "-q", path}), 0) << "every flip was undone";
    std::remove(in.c_str());
    std::remove(path.c_str());
  }
}

// info says whether a file carries hashes; the same file with its hash
// record turned into a chunk of another id verifies as a file without them,
// by decoding alone.
TEST(OrvxFixity, InfoTellsAndFilesWithoutHashesVerifyByDecoding) {
  const Layout layout = orvx::LayoutOf(PixelKind::kYUY2, 16, 8);
  const std::string in = TempPath("plain_in.avi"), path = TempPath("plain.avi");
  std::string error, out;
  ASSERT_TRUE(orvx::SaveFrames(in, layout, MakeFrames(layout, 2), &error)) << error;
  ASSERT_EQ(RunOrvx({"compress", "-q", "-f", in, path}), 0);
  ASSERT_EQ(RunOrvx({"info", path}, &out), 0);
  EXPECT_NE(out.find("fixity: FNV-1a 64 hashes of 2 of 2 frames\n"), std::string::npos) << out;
  ASSERT_EQ(RunOrvx({"info", "--json", path}, &out), 0);
  EXPECT_NE(out.find("\"fixity\": true, \"fixity_hash\": \"FNV-1a 64\", \"fixity_frames\": 2"),
            std::string::npos)
      << out;
  ASSERT_EQ(RunOrvx({"verify", path}, &out), 0);
  EXPECT_NE(out.find("2 frames OK, 2 checked against the file's hashes, in"), std::string::npos)
      << out;

  std::string file = ReadText(path);
  const size_t at = file.rfind("ORVF");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 4, "JUNK");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  ASSERT_EQ(RunOrvx({"info", path}, &out), 0);
  EXPECT_NE(out.find("fixity: none"), std::string::npos) << out;
  ASSERT_EQ(RunOrvx({"info", "--json", path}, &out), 0);
  EXPECT_NE(out.find("\"fixity\": false"), std::string::npos) << out;
  ASSERT_EQ(RunOrvx({"verify", path}, &out), 0);
  EXPECT_NE(out.find("2 frames OK in"), std::string::npos) << out;
  std::remove(path.c_str());

  // The user's settings that change what decoding gives (here the fields
  // swapped, which decompress follows) are named, and the check is of the
  // pictures written all the same.
  const std::string fields = TempPath("fields.avi"), ini = TempPath("swap.ini");
  ASSERT_TRUE(orvx::SaveFrames(in, layout, MakeFrames(layout, 2), &error)) << error;
  ASSERT_EQ(RunOrvx({"compress", "-q", "-f", "--fields", "on", in, fields}), 0);
  f = fopen(ini.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("[debug]\ndecomp_swap_fields=1\n", f);
  fclose(f);
  setenv("ORVALIX_INI", ini.c_str(), 1);
  std::string err;
  const int swapped = RunOrvx({"verify", fields}, &out, &err);
  unsetenv("ORVALIX_INI");
  EXPECT_EQ(swapped, 0) << err;
  EXPECT_NE(out.find("2 frames OK, 2 checked"), std::string::npos) << out;
  EXPECT_NE(err.find("decomp_swap_fields=1"), std::string::npos) << err;
  std::remove(fields.c_str());
  std::remove(ini.c_str());
  std::remove(in.c_str());

  // A file of an earlier build (read through avifil32 in the Wine tests).
  ASSERT_EQ(
      RunOrvx({"verify", std::string(ORVX_FIXTURE_DIR) + "/fixity_yuy2_32x16_strips.avi"}, &out),
      0);
  EXPECT_NE(out.find("3 frames OK, 3 checked against the file's hashes, in"), std::string::npos)
      << out;
}

}  // namespace
