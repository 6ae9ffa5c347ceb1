// Multi-threaded compression: one strip per worker thread, packed afterwards
// into a strip frame.
#include "format/stream_format.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/strip_container.h"
#include "pixel/pixel_kernels.h"
#include "platform/platform.h"

namespace {

int InputBytesPerPixel(int in_class) {
  return in_class == kClassRGB24 ? 3 : in_class == kClassRGB32 ? 4 : 2;
}

uint8_t* RegionAt(uint8_t* buffer, size_t offset) { return buffer ? buffer + offset : nullptr; }

void CompressStripEntry(void* p) {
  CompressStripJob* job = static_cast<CompressStripJob*>(p);
  job->result = int32_t(CompressStrip(job));
}

}  // namespace

LRESULT CompressStrip(CompressStripJob* job) {
  const CodecInstance* inst = job->instance;
  const BegunFormats& f = inst->compress_formats;
  const ICCOMPRESS* icc = job->record;
  const size_t w = size_t(f.width);
  const size_t in_row = size_t(InputBytesPerPixel(f.in_class)) * w;
  const uint8_t* src = static_cast<const uint8_t*>(icc->lpInput) + in_row * size_t(job->first_input_row);
  uint8_t* frame = static_cast<uint8_t*>(icc->lpOutput);
  uint8_t* dst = frame + job->position;
  uint8_t* dst_end = frame + job->area_end;

  if (f.out_class >= 0) {
    if (f.out_class != kClassYUY2) return ICERR_BADFORMAT;
    const size_t bytes = 2 * w * size_t(job->rows);
    if (bytes > size_t(dst_end - dst)) return ICERR_MEMORY;
    pixel::ConvertRGB24ToYUY2(src, dst, f.width, job->rows);
    job->length = uint32_t(bytes);
    return ICERR_OK;
  }
  // The strip's regions start where its rows would lie in a whole frame.
  const size_t coded_row = f.out_class == kClassCodedYUY2 ? 2 * w : in_row;
  const size_t offset = coded_row * size_t(job->first_output_row);
  const ScratchAreas scratch = {RegionAt(inst->yuy2_buffer, offset),
                                RegionAt(inst->median_buffer, offset),
                                RegionAt(inst->rgb_buffer, offset)};
  uint8_t* end = EncodeRows(inst, src, job->rows, scratch, dst, dst_end);
  if (!end) return ICERR_MEMORY;
  job->length = uint32_t(end - dst);
  return ICERR_OK;
}

LRESULT CompressStrips(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size) {
  const LRESULT prepared = PrepareCompress(inst, icc);
  if (prepared != ICERR_OK) return prepared;
  const int requested = inst->compress_num != 0 ? inst->compress_num : inst->cpu_count;
  if (requested < 1 || requested > kMaxStrips) return ICERR_BADFORMAT;
  if (icc->lpckid) *icc->lpckid = kFourCCOrvx;
  if (icc->lpdwFlags) *icc->lpdwFlags = AVIIF_KEYFRAME;

  const BegunFormats& f = inst->compress_formats;
  if (f.out_class >= 0 ? f.out_class != kClassYUY2 : f.out_class < kClassCodedRGB32) {
    return ICERR_BADFORMAT;
  }
  const int32_t h = f.height;
  const int count = StripCountFor(h, requested);
  const int32_t strip_height = StripHeight(h, count);
  // A bottom-up RGB24 source becomes top-down YUY2: strip 0, the top of the
  // picture, comes from the last rows in memory.
  const bool reversed = f.out_class == kClassYUY2 ||
                        (f.out_class == kClassCodedYUY2 && f.in_class == kClassRGB24);

  // The strips share the announced frame size less the trailer, in
  // proportion to their rows; each worker writes only inside its share. A
  // frame too small to hold a trailer is coded whole, as a frame of one
  // stream, which every decoder takes as well.
  const size_t trailer = StripTrailerBytes(count);
  if (inst->output_room < trailer) return CompressFrame(inst, icc);
  const uint64_t budget = inst->output_room - trailer;

  CompressStripJob jobs[kMaxStrips];
  void* args[kMaxStrips];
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
    job.position = uint32_t(budget * uint64_t(sum) / uint64_t(h)) & ~3u;
    job.length = 0;
    if (i > 0) jobs[i - 1].area_end = job.position;
    args[i] = &job;
    sum += rows;
  }
  jobs[count - 1].area_end = uint32_t(budget);

  platform::RunPinnedThreads(count, CompressStripEntry, args, inst->cpu_masks);

  LRESULT result = ICERR_OK;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].result != ICERR_OK) result = jobs[i].result;  // the last failing strip decides
  }
  if (result != ICERR_OK) return result;
  uint32_t starts[kMaxStrips], lengths[kMaxStrips];
  for (int i = 0; i < count; ++i) {
    starts[i] = jobs[i].position;
    lengths[i] = jobs[i].length;
  }
  const size_t size = BuildStripContainer(static_cast<uint8_t*>(icc->lpOutput), starts, lengths,
                                          count, strip_height);
  icc->lpbiOutput->biSizeImage = DWORD(size);
  return ICERR_OK;
}
