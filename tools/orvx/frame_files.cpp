// Whole files of uncompressed frames, for selftest and the tests.

#include "tools/orvx/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/chunk_prefetch.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/fixity.h"
#include "tools/orvx/input_files.h"
#include "tools/orvx/output_file.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/progress.h"
#include "tools/orvx/run.h"

using namespace format;

namespace orvx {

// Checks, packs and appends one frame after another, so the whole file ends up in memory. The
// first bad frame ends the load with *frames holding those before it, so callers must go by the
// return value.
bool LoadFrames(const std::string& path, Layout* layout, std::vector<std::vector<uint8_t>>* frames,
                std::string* error) {
  frames->clear();
  avi::Reader reader;
  std::string what;
  if (!reader.Open(path, &what) || !UncompressedLayout(reader.stream().format, layout, &what)) {
    *error = path + ": " + what;
    return false;
  }
  std::vector<uint8_t> chunk;
  for (size_t i = 0; i < reader.frames().size(); ++i) {
    if (!reader.ReadFrame(i, &chunk, &what) || !CheckStoredSize(*layout, chunk.size(), &what)) {
      *error = FrameError(path, i, what);
      return false;
    }
    std::vector<uint8_t> packed(layout->packed_bytes());
    PackFrame(*layout, chunk.data(), packed.data());
    frames->push_back(std::move(packed));
  }
  // Reset only after the loop, because PackFrame() is given the layout as the file stores it,
  // while the caller gets the one that goes with the packed frames.
  layout->top_down = false;
  return true;
}

// Each frame must hold the packed bytes of `layout`, as LoadFrames() returns them; sizes are not
// compared here.
bool SaveFrames(const std::string& path, const Layout& layout,
                const std::vector<std::vector<uint8_t>>& frames, std::string* error) {
  avi::StreamInfo timing;
  avi::Writer writer;
  std::string what;
  if (!writer.Open(path, UncompressedStream(timing, layout), &what)) {
    *error = path + ": " + what;
    return false;
  }
  // One buffer serves all frames, as each is written before the next is stored into it.
  std::vector<uint8_t> stored(layout.stored_bytes());
  for (const std::vector<uint8_t>& frame : frames) {
    StoreFrame(layout, frame.data(), stored.data());
    if (!writer.WriteFrame(stored.data(), stored.size(), true, &what)) {
      *error = path + ": " + what;
      return false;
    }
  }
  if (!writer.Finish(&what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

}  // namespace orvx
