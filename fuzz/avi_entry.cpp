// The orvx AVI reader and commands on an arbitrary file.
#include <unistd.h>

#include <cstdio>

#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/describe.h"

namespace fuzz {
namespace {

// The commands run on files whose frames are few and small enough for the
// search to stay fast (a file of many large frames legitimately takes their
// time), and on every file that names frames above the size the tool always
// takes (4096 x 4096) and larger than the file could hold: a frame takes at
// least two bits a pixel, and the tool must refuse such dimensions before it
// allocates anything.
constexpr uint64_t kMaxPixelsToCode = 1 << 22;
constexpr uint64_t kPixelsAlwaysTaken = 4096u * 4096u;

std::string ScratchPath(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/orvx_fuzz_" + std::to_string(getpid()) + "_" + what + ".avi";
}

}  // namespace

const char* FuzzAviFile(const uint8_t* data, size_t size) {
  UseSettings("");
  static const std::string in_path = ScratchPath("in");
  static const std::string out_path = ScratchPath("out");
  if (FILE* f = fopen(in_path.c_str(), "wb")) {
    fwrite(data, 1, size, f);
    fclose(f);
  } else {
    return nullptr;
  }

  std::string error;
  uint64_t pixels_to_code = 0;
  bool cannot_hold = false;
  {
    avi::Reader reader;
    if (!reader.Open(in_path, &error)) {
      unlink(in_path.c_str());
      return nullptr;
    }
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < reader.frames().size(); ++i) {
      if (reader.ReadFrame(i, &chunk, &error) && chunk.size() != reader.frames()[i].size) {
        return "a frame read back with another size than its entry";
      }
    }
    const BITMAPINFOHEADER h = reader.stream().Header();
    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    const uint64_t pixels = uint64_t(h.biWidth > 0 ? h.biWidth : 0) * rows;
    pixels_to_code = pixels * (reader.frames().size() + 1);
    cannot_hold = pixels > kPixelsAlwaysTaken && pixels > 4 * uint64_t(size);
  }
  const char* problem = nullptr;
  std::string text;
  orvx::DescribeFile(in_path, false, &text, &error);
  orvx::DescribeFile(in_path, true, &text, &error);
  if (pixels_to_code <= kMaxPixelsToCode || cannot_hold) {
    // What orvx writes, its own reader takes.
    auto readable = [&] {
      avi::Reader written;
      std::string why;
      return written.Open(out_path, &why);
    };
    orvx::Stats stats;
    for (orvx::OutputFormat format :
         {orvx::OutputFormat::kProposed, orvx::OutputFormat::kYUY2, orvx::OutputFormat::kRGB24,
          orvx::OutputFormat::kRGB32, orvx::OutputFormat::kY4m}) {
      if (orvx::DecompressFile(in_path, out_path, format, &stats, &error) &&
          format != orvx::OutputFormat::kY4m && !readable()) {
        problem = "decompress wrote a file that orvx cannot read";
      }
    }
    orvx::VerifyFile(in_path, false, true, &stats, &error);
    if (orvx::CompressFile(in_path, out_path, size % 2 == 0, &stats, &error) && !readable()) {
      problem = "compress wrote a file that orvx cannot read";
    }
    orvx::Layout layout;
    std::vector<std::vector<uint8_t>> frames;
    orvx::LoadFrames(in_path, &layout, &frames, &error);
  }
  unlink(out_path.c_str());
  unlink(in_path.c_str());
  return problem;
}

}  // namespace fuzz
