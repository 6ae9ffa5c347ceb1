// The orvx readers of streamed input (YUV4MPEG2, raw frames of a given size)
// and the compression of what they read.
#include <unistd.h>

#include <cstdio>

#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_input.h"

namespace fuzz {
namespace {

std::string ScratchPath(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/orvx_fuzz_stream_" + std::to_string(getpid()) + "_" + what;
}

}  // namespace

const char* FuzzStreamInput(const uint8_t* data, size_t size) {
  UseSettings("");
  Input in(data, size);
  const uint8_t flags = in.Byte();
  orvx::RawFormat raw;
  if (flags & 0x80) {
    // Sizes up to the largest the command line takes, so that sizes no file
    // of the fuzzer can hold are tried too.
    raw.width = 1 + (in.Word() & 0x7FFF);
    raw.height = 1 + (in.Word() & 0x7FFF);
    raw.kind = orvx::PixelKind(flags & 3);
  }
  const Bytes file = in.Rest();
  static const std::string in_path = ScratchPath("in");
  static const std::string out_path = ScratchPath("out.avi");
  if (FILE* f = fopen(in_path.c_str(), "wb")) {
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  } else {
    return nullptr;
  }

  const char* problem = nullptr;
  uint64_t frames_read = 0;
  {
    // A frame buffer is never larger than the file: what Open takes fits,
    // and every frame read fits in what is left.
    orvx::FrameInput input;
    std::string error;
    if (input.Open(in_path, raw, &error)) {
      const uint64_t frame = input.layout().packed_bytes();
      if (frame > file.size()) problem = "a frame size larger than the file was taken";
      Bytes packed;
      uint64_t bytes = 0;
      while (!problem && input.Next(&packed, &error)) {
        bytes += packed.size();
        ++frames_read;
        if (packed.size() != frame) problem = "a frame of another size than the layout's";
        if (bytes > file.size()) problem = "more frame bytes read than the file holds";
      }
    }
  }
  if (!problem) {
    // What is read compresses into a file the tool reads back, every frame
    // of it verified.
    orvx::RunOptions options;
    options.force = true;
    options.quiet = true;
    orvx::Stats stats;
    std::string error;
    if (orvx::CompressFile(in_path, out_path, (flags & 0x40) != 0, raw, options, &stats, &error)) {
      avi::Reader reader;
      if (!reader.Open(out_path, &error)) {
        problem = "compress wrote a file that orvx cannot read";
      } else if (reader.frames().size() != frames_read) {
        problem = "the file written holds another number of frames than were read";
      } else if (!orvx::VerifyFile(out_path, false, true, &stats, &error)) {
        problem = "a file written from streamed input does not verify";
      }
    }
  }
  unlink(out_path.c_str());
  unlink(in_path.c_str());
  return problem;
}

}  // namespace fuzz
