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
  StripPacking* packing;  // moves ended strips to their places, or null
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
// the other strips are still being coded: strip k moves to the end of strips
// 0..k-1 once those lie back to back from offset 0, by whichever worker
// finds it ready (mostly the one that coded it, with the code still in its
// cache). Strip k's place ends at or before the start of strip k + 1's share,
// so a move never touches a strip still being coded. A strip that did not
// fit its share stops the packing; the caller places it and the strips
// after it once the workers have ended.
struct StripPacking {
  enum State { kCoding, kCoded, kFailed };
  CompressStripJob* jobs = nullptr;
  int count = 0;
  uint8_t* frame = nullptr;
  std::atomic<int> state[kMaxStrips];
  std::atomic<bool> busy{false};  // a worker is moving strips
  int packed = 0;                 // strips 0..packed-1 lie back to back from 0
  uint32_t end = 0;               // where they end
};

// Caller, before the workers start: the packing of the `count` jobs of a
// frame coded into `frame`, every strip still being coded.
void StartPacking(StripPacking* p, CompressStripJob* jobs, int count, uint8_t* frame);

// Worker, after coding strip `index`: marks it coded (or failed) and moves
// every strip that is ready to its place, unless another worker is at it.
// Updates the position of each strip it moves.
void StripEnded(StripPacking* p, int index, bool coded);

}  // namespace pipeline
