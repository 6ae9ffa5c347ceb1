// Strip scheduling: the processor list, the hand-off to the workers and the
// packing of coded strips.
#include "pipeline/strip_schedule.h"

#include <cstring>

#include "platform/platform.h"

namespace pipeline {

void BuildCpuListFromMask(CodecInstance* inst, platform::AffinityMask mask) {
  using platform::AffinityMask;
  int count = 0;
  if (mask == 0) {
    inst->cpu_masks[0] = 1;
    count = 1;
  } else {
    for (int bit = 0; bit < int(8 * sizeof(AffinityMask)) && (mask >> bit) != 0; ++bit) {
      if (!(mask & (AffinityMask(1) << bit))) continue;
      if (count < kMaxStrips) inst->cpu_masks[count] = AffinityMask(1) << bit;
      ++count;
    }
  }
  for (int i = count; i < kMaxStrips; ++i) inst->cpu_masks[i] = inst->cpu_masks[i % count];
  inst->cpu_count = count;
}

void BuildCpuList(CodecInstance* inst) {
  if (inst->cpu_count != 0) return;
  BuildCpuListFromMask(inst, platform::ProcessAffinityMask());
}

void RunOnStripWorkers(CodecInstance* inst, int count, platform::JobEntry entry,
                       void* const* args) {
  // Without a pool (no memory for it) the strips run on the calling thread.
  if (!inst->workers) inst->workers = platform::CreateWorkerPool(inst->spin_wait);
  // The calling thread codes strips too while the workers wake, where a
  // processor is left beside theirs.
  platform::RunOnWorkers(inst->workers, count, count, entry, args, inst->cpu_masks,
                         /*caller_joins=*/true);
}

void StartPacking(StripPacking* p, CompressStripJob* jobs, int count, uint8_t* frame) {
  p->jobs = jobs;
  p->count = count;
  p->frame = frame;
  p->events.store(0, std::memory_order_relaxed);
  p->coding.value.store(uint32_t(count), std::memory_order_relaxed);
  p->sleepers.store(0, std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    p->share[i] = jobs[i].position;
    p->state[i].store(StripPacking::kWaiting, std::memory_order_relaxed);
    p->pieces_taken[i].store(0, std::memory_order_relaxed);
    p->pieces_moved[i].store(0, std::memory_order_relaxed);
  }
}

void StripStarted(StripPacking* p, int index) { p->state[index].store(StripPacking::kCoding); }

namespace {

using State = StripPacking::State;

void Bump(StripPacking* p) { p->events.fetch_add(1); }

// Whether strip k's place [place, place + length) is clear of the strips
// before it that still lie in their shares or are being read out of them.
bool PlaceIsClear(const StripPacking* p, int k, uint32_t place, uint32_t length) {
  for (int j = 0; j < k; ++j) {
    if (p->state[j].load() == State::kPlaced) continue;
    const uint32_t from = p->share[j], to = from + p->jobs[j].length;
    if (to > place && from < place + length) return false;
  }
  return true;
}

// The pieces strip k moves in to `place`: pieces of kMovePieceBytes when the
// place and the share do not overlap (so that no piece writes over bytes
// another piece has still to read), else one.
uint32_t MovePieces(const StripPacking* p, int k, uint32_t place) {
  const uint32_t length = p->jobs[k].length;
  if (p->share[k] - place < length) return 1;
  return length == 0 ? 1 : (length + kMovePieceBytes - 1) / kMovePieceBytes;
}

// Takes and moves one piece of strip k (kMoving); the thread that moves the
// last piece places the strip. False when every piece is taken.
bool MovePiece(StripPacking* p, int k, uint32_t place) {
  const uint32_t pieces = MovePieces(p, k, place);
  if (p->pieces_taken[k].load() >= pieces) return false;
  const uint32_t piece = p->pieces_taken[k].fetch_add(1);
  if (piece >= pieces) return false;
  const uint32_t length = p->jobs[k].length;
  const uint32_t from = pieces == 1 ? 0 : piece * kMovePieceBytes;
  const uint32_t to = pieces == 1 || from + kMovePieceBytes > length ? length
                                                                     : from + kMovePieceBytes;
  if (p->share[k] != place) {
    std::memmove(p->frame + place + from, p->frame + p->share[k] + from, to - from);
  }
  if (p->pieces_moved[k].fetch_add(1) + 1 == pieces) {
    p->jobs[k].position = place;
    p->state[k].store(State::kPlaced);
    Bump(p);
  }
  return true;
}

// Moves a piece of strip k to `place`: of its move when it is kMoving, or of
// a move this thread begins when it is coded and its place is clear.
bool MoveStrip(StripPacking* p, int k, uint32_t place) {
  int s = p->state[k].load();
  if (s == State::kCoded) {
    if (!PlaceIsClear(p, k, place, p->jobs[k].length)) return false;
    if (!p->state[k].compare_exchange_strong(s, State::kMoving)) return false;
    // Pieces for the threads that wait for moves.
    if (MovePieces(p, k, place) > 1) Bump(p);
    s = State::kMoving;
  }
  return s == State::kMoving && MovePiece(p, k, place);
}

// Moves a piece of one strip that is ready, of `preferred` first (the one
// whose code is still in this thread's cache); false when none is. Places
// are known up to the first strip not coded. The lengths of coded strips
// are read after their state, which is stored after them.
bool MoveOneStrip(StripPacking* p, int preferred) {
  uint32_t places[kMaxStrips] = {};
  uint32_t place = 0;
  int known = 0;
  for (; known < p->count; ++known) {
    const int s = p->state[known].load();
    if (s == State::kWaiting || s == State::kCoding || s == State::kFailed) break;
    places[known] = place;
    place += p->jobs[known].length;
  }
  if (preferred < known && MoveStrip(p, preferred, places[preferred])) return true;
  for (int k = 0; k < known; ++k) {
    if (MoveStrip(p, k, places[k])) return true;
  }
  return false;
}

// Whether a thread that finds nothing to move should wait for more: while
// every strip has been taken up, none failed, and some are still being coded
// or wait for the strips before them to move out of the way. Strips not
// started yet may wait for this very thread.
bool MovesToCome(const StripPacking* p) {
  bool pending = false;
  for (int k = 0; k < p->count; ++k) {
    const int s = p->state[k].load();
    if (s == State::kWaiting || s == State::kFailed) return false;
    pending = pending || s == State::kCoding || s == State::kCoded;
  }
  return pending;
}

struct EventWait {
  const StripPacking* packing;
  uint32_t seen;
};

bool EventOrNothingToWaitFor(const void* arg) {
  const EventWait* w = static_cast<const EventWait*>(arg);
  return w->packing->events.load() != w->seen || !MovesToCome(w->packing);
}

}  // namespace

void StripEnded(StripPacking* p, int index, bool coded, const platform::WorkerPool* pool) {
  p->state[index].store(coded ? State::kCoded : State::kFailed);
  Bump(p);
  // The sleepers wait for the last strip; whoever ends it reads the
  // sleepers after counting it, and a sleeper the count after counting
  // itself, so that one of them sees the other.
  if (p->coding.value.fetch_sub(1) == 1 && p->sleepers.load() > 0) {
    platform::WakeSleepers(p->coding, platform::kWakeAll);
  }
  const uint64_t since = platform::MonotonicNanos();
  for (;;) {
    // The events counted before the moves: one after them is a change this
    // thread has not looked at.
    const EventWait wait = {p, p->events.load()};
    while (MoveOneStrip(p, index)) {
    }
    if (!MovesToCome(p)) return;
    if (platform::SpinInCall(pool, since, EventOrNothingToWaitFor, &wait)) continue;
    // Past the spin window the thread sleeps until every strip is coded,
    // once (a move of a large strip takes longer than a wake-up), and then
    // takes what is left; moves that wait only for other moves are left to
    // the threads that end those.
    if (p->coding.value.load() == 0) return;
    p->sleepers.fetch_add(1);
    for (uint32_t left; (left = p->coding.value.load()) != 0 && MovesToCome(p);) {
      platform::SleepWhileEqual(p->coding, left);
    }
    p->sleepers.fetch_sub(1);
  }
}

}  // namespace pipeline
