#pragma once
// The orvx commands: files in and out, the codec driven through DriverProc
// (codec_host.h). Errors come back as one line naming the file and, where it
// applies, the frame: "clip.avi: frame 12: damaged".

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/frame_input.h"
#include "tools/orvx/frame_layout.h"
#include "tools/orvx/input_files.h"
#include "tools/orvx/tune.h"

namespace avi {
class Reader;
}

namespace orvx {

struct Stats {
  int frames = 0;            // frames coded (dropped frames not counted)
  int dropped = 0;           // dropped (empty) frames carried through
  uint64_t raw_bytes = 0;    // packed uncompressed bytes
  uint64_t coded_bytes = 0;  // compressed bytes
  double seconds = 0;        // time spent in ICM_COMPRESS or ICM_DECOMPRESS
  double wall_seconds = 0;   // the whole run
  // The frames written (dropped ones too) and the seconds of the loop over
  // them: the rate the progress line gives.
  uint64_t loop_frames = 0;
  double loop_seconds = 0;
  uint64_t output_bytes = 0;
  int checked = 0;      // frames verify checked against the hashes the file carries
  int stop_signal = 0;  // the signal that stopped the run early, or 0
  bool kept = false;    // a stopped or failed run left a valid file of the frames done
  // The run read all it could of an input that lost some of its data (cut
  // short): a failure, whose output holds every frame that could be read.
  bool salvaged = false;
  // Such a run did not replace the existing output (that takes --keep-partial).
  bool not_replaced = false;
};

// What every command that writes a file takes.
struct RunOptions {
  bool force = false;         // replace an existing output
  bool keep_partial = false;  // a stopped or failed run keeps a valid file of what it wrote
  // Without this, keep_partial is on for an AVI input that was cut short
  // (a capture being salvaged).
  bool keep_partial_given = false;
  bool quiet = false;   // no progress line
  uint64_t start = 0;   // first frame
  int64_t frames = -1;  // frames to code (-1: to the end)
  // A chunk of an AVI input that cannot be read (or a frame that cannot be
  // decoded) is skipped, its time kept (a video frame becomes a dropped
  // frame, PCM audio silence of its length); repeated (a video frame
  // becomes the last picture again); or stops the run.
  enum class OnDamage { kSkip, kRepeat, kStop } on_damage = OnDamage::kSkip;
};

// Compresses the first video stream of `in` (AVI, y4m, or raw frames of
// `raw` when raw.width is set; "-" is standard input) into an ORVX stream in
// `out` ("-": standard output), copying the other streams of an AVI file,
// with the settings in force ($ORVALIX_INI). RGB32 input keeps its alpha
// channel when `rgba` is set and is compressed as RGB24 otherwise. A
// non-empty `record` is the stream's format record in place of the codec's
// proposal (tune.h). Without one, y4m and raw input take the field decision
// from `fields` (on, off; auto: the y4m header's interlacing when it states
// one, else the proposal's threshold rule).
bool CompressFile(const std::string& in, const std::string& out, bool rgba, const RawFormat& raw,
                  const RunOptions& options, Stats* stats, std::string* error,
                  const std::vector<uint8_t>& record = {}, FieldChoice fields = FieldChoice::kAuto);
// The same for AVI or y4m input, replacing `out` when it exists (for callers
// that write files of their own), without progress line.
bool CompressFile(const std::string& in, const std::string& out, bool rgba, Stats* stats,
                  std::string* error, const std::vector<uint8_t>& record = {});

enum class OutputFormat { kProposed, kYUY2, kRGB24, kRGB32, kY4m };

// Decompresses the first video stream of `in` (ORVX, or plain YUY2/UYVY which
// the codec converts to RGB) into uncompressed frames in `out`: AVI in the
// format the codec proposes or the one asked for (other streams copied), or
// YUV4MPEG2 4:2:2 for YUY2-coded streams.
bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    const RunOptions& options, Stats* stats, std::string* error);
// The same replacing `out` when it exists, without progress line.
bool DecompressFile(const std::string& in, const std::string& out, OutputFormat format,
                    Stats* stats, std::string* error);

// Decodes every frame of `path` and checks it against the hashes the file
// carries (fixity.h), if any; an uncompressed file is checked when it
// carries hashes. Damaged frames (not decoded, or not as written) are
// reported on stderr by number, and with `hashes` each frame's FNV-1a 64
// hash of its decoded pixels is printed ("N HASH", or "PATH N HASH" with
// `named`, for runs over several files). The codec decodes with its default
// settings. True when every frame decoded and matched its hashes.
bool VerifyFile(const std::string& path, bool hashes, bool quiet, Stats* stats, std::string* error,
                bool named = false);

// The uncompressed frames of `path`, packed in the codec's row order.
bool LoadFrames(const std::string& path, Layout* layout, std::vector<std::vector<uint8_t>>* frames,
                std::string* error);

// Writes packed frames of `layout` as an uncompressed AVI file.
bool SaveFrames(const std::string& path, const Layout& layout,
                const std::vector<std::vector<uint8_t>>& frames, std::string* error);

// The command line: orvx compress|decompress|verify|info|selftest ...; the
// exit code.
int Main(int argc, char** argv);

}  // namespace orvx
