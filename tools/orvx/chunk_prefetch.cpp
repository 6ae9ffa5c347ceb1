/*
 * Hands over a list of chunks in order while a worker thread reads ahead into two slots, chunk i
 * in slot i & 1. Run fills a slot outside the lock and marks it ready; Next lends that slot to the
 * caller and takes it back on its following call. One mutex and one condition variable cover
 * ready, next_ and stop_, through which the two sides wait for each other.
 */
#include "tools/orvx/chunk_prefetch.h"

namespace orvx {

ChunkPrefetch::ChunkPrefetch(avi::Reader* reader, std::vector<avi::ChunkEntry> order)
    : reader_(reader), order_(std::move(order)) {
  thread_ = std::thread([this] { Run(); });
}

ChunkPrefetch::~ChunkPrefetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ChunkPrefetch::Run() {
  for (size_t i = 0; i < order_.size(); ++i) {
    Slot& slot = slots_[i & 1];
    {
      // Slot i % 2 is free once Next has moved past chunk i - 2.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || (!slot.ready && next_ + 1 >= i); });
      if (stop_) return;
    }
    std::string error;
    const bool ok = reader_->ReadChunk(order_[i], &slot.data, &error);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ok = ok;
      slot.error = error;
      slot.ready = true;
    }
    changed_.notify_all();
  }
}

bool ChunkPrefetch::Next(const avi::ChunkEntry** entry, const std::vector<uint8_t>** data,
                         std::string* error) {
  error->clear();
  std::unique_lock<std::mutex> lock(mutex_);
  // The chunk given last time is done with: its slot goes back to the reader.
  if (next_ > 0) {
    slots_[(next_ - 1) & 1].ready = false;
    changed_.notify_all();
  }
  if (next_ >= order_.size()) return false;
  Slot& slot = slots_[next_ & 1];
  changed_.wait(lock, [&] { return slot.ready; });
  *entry = &order_[next_];
  *data = &slot.data;
  // Counted before the test of ok, so that a chunk that failed is passed and the next call goes
  // on.
  ++next_;
  if (!slot.ok) {
    *error = slot.error;
    if (error->empty()) *error = "unreadable";
    return false;
  }
  return true;
}

}  // namespace orvx
