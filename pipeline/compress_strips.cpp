// Multi-threaded compression: the strips coded by the instance's workers and
// packed into a strip frame as they end.
#include <cstring>

#include "format/stream_format.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/strip_container.h"
#include "pipeline/strip_schedule.h"
#include "pixel/pixel_kernels.h"

using namespace format;

namespace pipeline {

namespace {

int InputBytesPerPixel(FormatClass in_class) {
  return in_class == FormatClass::kRGB24 ? 3 : in_class == FormatClass::kRGB32 ? 4 : 2;
}

uint8_t* RegionAt(uint8_t* buffer, size_t offset) { return buffer ? buffer + offset : nullptr; }

void CompressStripEntry(void* p, int) {
  CompressStripJob* job = static_cast<CompressStripJob*>(p);
  if (job->packing) StripStarted(job->packing, job->index);
  job->result = int32_t(CompressStrip(job));
  if (job->packing) {
    StripEnded(job->packing, job->index, job->result == ICERR_OK, job->instance->workers);
  }
}

// Codes the strip of `job` into [dst, dst_end) and sets *length: ICERR_OK,
// ICERR_BADFORMAT, or ICERR_MEMORY when it does not fit (nothing is written
// at or past dst_end).
LRESULT CodeStrip(const CompressStripJob& job, uint8_t* dst, uint8_t* dst_end, uint32_t* length) {
  const CodecInstance* inst = job.instance;
  const BegunFormats& f = inst->compress_formats;
  const ICCOMPRESS* icc = job.record;
  const size_t w = size_t(f.width);
  const size_t in_row = size_t(InputBytesPerPixel(f.in_class)) * w;
  const uint8_t* src =
      static_cast<const uint8_t*>(icc->lpInput) + in_row * size_t(job.first_input_row);

  if (!IsCoded(f.out_class)) {
    if (f.out_class != FormatClass::kYUY2) return ICERR_BADFORMAT;
    const size_t bytes = 2 * w * size_t(job.rows);
    if (bytes > size_t(dst_end - dst)) return ICERR_MEMORY;
    pixel::ConvertRGB24ToYUY2(src, dst, f.width, job.rows);
    *length = uint32_t(bytes);
    return ICERR_OK;
  }
  // The strip's regions start where its rows would lie in a whole frame.
  const size_t coded_row = f.out_class == FormatClass::kCodedYUY2 ? 2 * w : in_row;
  const size_t offset = coded_row * size_t(job.first_output_row);
  const ScratchAreas scratch = {RegionAt(inst->yuy2_buffer, offset),
                                RegionAt(inst->rgb_buffer, offset),
                                inst->encode_scratch.Area(job.index)};
  uint8_t* end = EncodeRows(inst, src, job.rows, scratch, dst, dst_end);
  if (!end) return ICERR_MEMORY;
  *length = uint32_t(end - dst);
  return ICERR_OK;
}

// Places every strip of the frame back to back from offset 0 inside
// [0, budget) when some strips did not fit their share (result ICERR_MEMORY):
// the strips that were coded move to the end of the room, keeping their
// order, then from the first strip on each coded strip moves down to its
// place and each missing one is coded again straight into its place, with
// the room up to the next coded strip. Every length is exact, so a strip that
// still does not fit means the frame as a whole does not: ICERR_MEMORY.
LRESULT FitStrips(CompressStripJob* jobs, int count, uint32_t budget, uint8_t* frame) {
  uint32_t tail = budget;
  for (int k = count - 1; k >= 0; --k) {
    CompressStripJob& job = jobs[k];
    if (job.result != ICERR_OK) continue;
    // Each share ends where the next begins, so a strip only ever moves
    // towards the end and over the shares of the missing strips after it.
    tail -= job.length;
    std::memmove(frame + tail, frame + job.position, job.length);
    job.position = tail;
  }
  uint32_t cursor = 0;
  for (int k = 0; k < count; ++k) {
    CompressStripJob& job = jobs[k];
    if (job.result == ICERR_OK) {
      std::memmove(frame + cursor, frame + job.position, job.length);
    } else {
      uint32_t limit = budget;
      for (int j = k + 1; j < count; ++j) {
        if (jobs[j].result == ICERR_OK) {
          limit = jobs[j].position;
          break;
        }
      }
      const LRESULT result = CodeStrip(job, frame + cursor, frame + limit, &job.length);
      if (result != ICERR_OK) return result;
    }
    job.position = cursor;
    cursor += job.length;
  }
  return ICERR_OK;
}

}  // namespace

LRESULT CompressStrip(CompressStripJob* job) {
  uint8_t* frame = static_cast<uint8_t*>(job->record->lpOutput);
  return CodeStrip(*job, frame + job->position, frame + job->area_end, &job->length);
}

LRESULT CompressStrips(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size) {
  const LRESULT prepared = PrepareCompress(inst, icc);
  if (prepared != ICERR_OK) return prepared;
  // One strip per processor by default, at most 32 on a larger machine.
  const int requested = inst->compress_num != 0        ? inst->compress_num
                        : inst->cpu_count < kMaxStrips ? inst->cpu_count
                                                       : kMaxStrips;
  if (requested < 1 || requested > kMaxStrips) return ICERR_BADFORMAT;
  if (icc->lpckid) *icc->lpckid = kFourCCOrvx;
  if (icc->lpdwFlags) *icc->lpdwFlags = AVIIF_KEYFRAME;

  const BegunFormats& f = inst->compress_formats;
  if (!IsCoded(f.out_class) && f.out_class != FormatClass::kYUY2) return ICERR_BADFORMAT;
  const int32_t h = f.height;
  const int count = StripCountFor(h, requested);
  const int32_t strip_height = StripHeight(h, count);
  // A bottom-up RGB24 source becomes top-down YUY2: strip 0, the top of the
  // picture, comes from the last rows in memory.
  const bool reversed =
      f.out_class == FormatClass::kYUY2 ||
      (f.out_class == FormatClass::kCodedYUY2 && f.in_class == FormatClass::kRGB24);

  // The strips share the announced frame size less the trailer, in
  // proportion to their rows; each worker writes only inside its share, and
  // a strip that does not fit its share is placed after the workers have
  // ended (FitStrips). A frame too small to hold a trailer is coded whole, as
  // a frame of one stream, which every decoder takes as well.
  const size_t trailer = StripTrailerBytes(count);
  if (inst->output_room < trailer) return CompressFrame(inst, icc);
  const uint64_t budget = inst->output_room - trailer;

  // Plain YUY2 strips have known lengths: each is written at its place in
  // the container, so that none needs moving afterwards.
  const uint64_t plain_row = 2 * uint64_t(f.width);
  const bool in_place = f.out_class == FormatClass::kYUY2 && plain_row * uint64_t(h) <= budget;

  CompressStripJob jobs[kMaxStrips];
  void* args[kMaxStrips];
  StripPacking packing;
  int32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t rows = i < count - 1 ? strip_height : h - sum;
    CompressStripJob& job = jobs[i];
    job.instance = inst;
    job.result = 0;
    job.record = icc;
    job.record_size = uint32_t(icc_size);
    job.first_input_row = reversed ? h - sum - rows : sum;
    job.rows = rows;
    job.first_output_row = sum;
    job.position = in_place ? uint32_t(plain_row * uint64_t(sum))
                            : uint32_t(budget * uint64_t(sum) / uint64_t(h)) & ~3u;
    job.length = 0;
    job.index = i;
    job.packing = &packing;
    if (i > 0) jobs[i - 1].area_end = job.position;
    args[i] = &job;
    sum += rows;
  }
  jobs[count - 1].area_end = uint32_t(budget);
  StartPacking(&packing, jobs, count, static_cast<uint8_t*>(icc->lpOutput));

  RunOnStripWorkers(inst, count, CompressStripEntry, args);

  LRESULT result = ICERR_OK;
  bool missing = false;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].result == ICERR_MEMORY) {
      missing = true;
    } else if (jobs[i].result != ICERR_OK) {
      result = jobs[i].result;  // the last failing strip decides
    }
  }
  if (result != ICERR_OK) return result;
  uint8_t* frame = static_cast<uint8_t*>(icc->lpOutput);
  if (missing) {
    result = FitStrips(jobs, count, uint32_t(budget), frame);
    if (result != ICERR_OK) return result;
  }
  uint32_t starts[kMaxStrips], lengths[kMaxStrips];
  for (int i = 0; i < count; ++i) {
    starts[i] = jobs[i].position;
    lengths[i] = jobs[i].length;
  }
  const size_t size = BuildStripContainer(frame, starts, lengths, count, strip_height);
  icc->lpbiOutput->biSizeImage = DWORD(size);
  return ICERR_OK;
}

}  // namespace pipeline
