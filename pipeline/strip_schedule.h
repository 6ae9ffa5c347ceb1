#pragma once
// How the strips of a frame are scheduled: the processor list the workers are
// pinned to, the job of each strip, the hand-off of a frame's jobs to the
// instance's worker pool, and the packing of coded strips into the container
// while other strips are still being coded. What a strip job does is in
// compress_strips.cpp and decompress_strips.cpp; the container's bytes in
// strip_container.h.

#include <atomic>
#include <cstdint>

#include "pipeline/codec_instance.h"
#include "platform/vfw.h"
#include "platform/worker_pool.h"

namespace pipeline {

// ---- Processor list ----------------------------------------------------------

// Builds the 32-entry processor list from the process affinity mask (every
// processor the mask holds, 64 on a 64-bit build), once per instance (nothing
// when cpu_count is already set).
void BuildCpuList(CodecInstance* inst);

// The list for a given mask: the set bits from bit 0 up, then repeated
// cyclically to 32 entries; a mask of 0 gives one processor with mask 1.
// With more than 32 processors the first 32 are listed, and cpu_count tells
// them all.
void BuildCpuListFromMask(CodecInstance* inst, platform::AffinityMask mask);

// ---- Jobs --------------------------------------------------------------------

struct StripPacking;

// One strip of a frame being compressed, owned by CompressStrips for one call.
struct CompressStripJob {
  CodecInstance* instance;
  int32_t result;  // the worker's ICERR answer
  ICCOMPRESS* record;
  uint32_t record_size;
  int32_t first_input_row;  // in the input's memory order
  int32_t rows;
  int32_t first_output_row;  // in the coded layout's row order
  uint32_t position;         // the strip's area in lpOutput: [position, area_end)
  uint32_t area_end;
  uint32_t length;        // on return: bytes written from position
  int32_t index;          // the strip's number in the frame
  StripPacking* packing;  // moves coded strips to their places, or null
};

// One strip of a frame being decompressed, owned by DecompressStrips.
struct DecompressStripJob {
  CodecInstance* instance;
  int32_t result;
  ICDECOMPRESS* record;
  uint32_t record_size;
  int32_t first_output_row;  // in the output's memory order
  int32_t rows;
  uint32_t data_offset;  // the strip's data: [data_offset, data_offset + data_length)
  uint32_t data_length;
  int32_t index;  // the job's number: its decoder's area of decode_scratch
};

// ---- Hand-off ----------------------------------------------------------------

// Runs entry(args[j], worker) for the `count` jobs of a frame on the
// instance's workers, one per job, worker i pinned to cpu_masks[i], starting
// them on first use; returns when every job has ended. Without a pool (no
// memory for one) the calling thread runs them.
void RunOnStripWorkers(CodecInstance* inst, int count, platform::JobEntry entry, void* const* args);

// ---- Packing -----------------------------------------------------------------

// The strips of a frame moved down to their places in the container while
// the other strips are still being coded. Strip k's place starts at the sum
// of the lengths of strips 0..k-1, so it is known once those are coded, and
// ends at or before the start of strip k + 1's share: a move never touches a
// strip after it, coded or being coded. A strip is moved once its place is
// known and no strip before it that still lies in its share (not moved yet,
// or being moved) overlaps that place. Any thread that finds a strip so may
// move it, and a strip whose place lies clear of its own share moves in
// pieces of kMovePieceBytes that several threads take, so that the last
// strips of a frame do not all move on the one thread that codes the last
// strip. Each thread that codes a strip or ends a move moves whatever that
// made ready, and, while the frame's calls come back to back
// (platform::SpinInCall), and then asleep until the last strip is coded,
// stays to take the moves the last strips leave. A strip that did not fit its share stops the packing of the
// strips after it; the caller places them once the workers have ended.
inline constexpr uint32_t kMovePieceBytes = 128 << 10;

struct StripPacking {
  enum State { kWaiting, kCoding, kCoded, kMoving, kPlaced, kFailed };
  CompressStripJob* jobs = nullptr;
  int count = 0;
  uint8_t* frame = nullptr;
  uint32_t share[kMaxStrips];  // where strip k is coded (its job's position before a move)
  std::atomic<int> state[kMaxStrips];
  std::atomic<uint32_t> pieces_taken[kMaxStrips];  // of the move of a strip kMoving
  std::atomic<uint32_t> pieces_moved[kMaxStrips];
  std::atomic<uint32_t> events{0};  // bumped when a strip is coded, failed, taken up or placed
  platform::WaitWord coding;        // strips not yet coded (or failed)
  std::atomic<int> sleepers{0};     // threads asleep (or going to sleep) on `coding`
};

// Caller, before the workers start: the packing of the `count` jobs of a
// frame coded into `frame`, every strip waiting, each at its job's position.
void StartPacking(StripPacking* p, CompressStripJob* jobs, int count, uint8_t* frame);

// Worker, before coding strip `index`.
void StripStarted(StripPacking* p, int index);

// Worker, after coding strip `index`: marks it coded (or failed) and moves
// the strips that are ready; while every strip has been taken up and moves
// are still to come, waits for them, spinning as SpinInCall allows on
// `pool` (which may be null), then asleep until every strip is coded. Sets
// the position of each strip it places.
void StripEnded(StripPacking* p, int index, bool coded, const platform::WorkerPool* pool);

}  // namespace pipeline
