#pragma once
// Reads the chunks of a run one ahead in a thread of its own, so that
// reading the file overlaps with coding the previous frame. While it runs it
// is the only user of the reader.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/orvx/avi_file.h"

namespace orvx {

class ChunkPrefetch {
 public:
  // `order`: the chunks to read, in the order Next gives them.
  ChunkPrefetch(avi::Reader* reader, std::vector<avi::ChunkEntry> order);
  ChunkPrefetch(const ChunkPrefetch&) = delete;
  ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;
  ~ChunkPrefetch();  // stops the thread

  // The next chunk and its data (valid until the following call). False at
  // the end (*error empty) or when the chunk could not be read (*error, with
  // *entry set): the following call goes on with the chunk after it.
  bool Next(const avi::ChunkEntry** entry, const std::vector<uint8_t>** data, std::string* error);

 private:
  struct Slot {
    std::vector<uint8_t> data;
    std::string error;
    bool ok = false;
    bool ready = false;
  };
  void Run();

  avi::Reader* reader_;
  std::vector<avi::ChunkEntry> order_;
  Slot slots_[2];
  size_t next_ = 0;  // index in order_ of the chunk Next gives
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace orvx
