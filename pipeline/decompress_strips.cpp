// Multi-threaded decompression of strip frames: the strips decoded by the
// instance's workers.
#include "format/stream_format.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/strip_container.h"
#include "pipeline/strip_schedule.h"

using namespace format;

namespace pipeline {

namespace {

void DecompressStripEntry(void* p, int) {
  DecompressStripJob* job = static_cast<DecompressStripJob*>(p);
  job->result = int32_t(DecompressStrip(job));
}

}  // namespace

LRESULT DecompressStrip(DecompressStripJob* job) {
  const CodecInstance* inst = job->instance;
  const BegunFormats& f = inst->decompress_formats;
  const ICDECOMPRESS* icd = job->record;
  const size_t w = size_t(f.width);
  const size_t out_row = size_t(f.output.output_bytes) * w;
  const uint8_t* src = static_cast<const uint8_t*>(icd->lpInput) + job->data_offset;
  uint8_t* dst = static_cast<uint8_t*>(icd->lpOutput) + out_row * size_t(job->first_output_row);

  if (!f.output.coded) {
    ConvertPlainRows(inst, src, job->rows, dst);
    return ICERR_OK;
  }
  uint8_t* scratch =
      inst->decode_buffer ? inst->decode_buffer + 2 * w * size_t(job->first_output_row) : nullptr;
  DecodeRows(inst, src, src + job->data_length, job->rows, inst->decode_scratch.Area(job->index),
             scratch, dst);
  return ICERR_OK;
}

LRESULT DecompressStrips(CodecInstance* inst, ICDECOMPRESS* icd, size_t icd_size) {
  const BITMAPINFOHEADER* in = icd->lpbiInput;
  const uint8_t* frame = static_cast<const uint8_t*>(icd->lpInput);
  if (!in || !frame || !HasStripTrailer(frame, in->biSizeImage)) return ICERR_BADFORMAT;
  const size_t size = in->biSizeImage;
  const StripFooter footer = ReadStripFooter(frame, size);
  if (footer.strip_count > uint32_t(kMaxStrips)) return ICERR_BADFORMAT;
  const LRESULT prepared = PrepareDecompress(inst, icd);
  if (prepared != ICERR_OK) return prepared;

  const BegunFormats& f = inst->decompress_formats;
  const bool plain = !f.output.coded;
  // A damaged trailer is refused before any strip runs.
  if (!StripTrailerFits(frame, size, f.height)) return ICERR_BADFORMAT;

  // Top-down YUY2 strips fill a bottom-up RGB frame from its end: job 0 is
  // the last strip, the bottom of the picture.
  const bool reversed = f.output.rows_reversed;
  const int count = int(footer.strip_count);
  const int32_t strip_height = int32_t(footer.strip_height);
  DecompressStripJob jobs[kMaxStrips];
  void* args[kMaxStrips];
  int32_t first = 0;
  for (int i = 0; i < count; ++i) {
    const int k = reversed ? count - 1 - i : i;
    const int32_t rows = int32_t(StripRows(f.height, count, strip_height, k));
    const StripEntry e = ReadStripEntry(frame, footer, k);
    // A plain strip must hold all its pixels; a coded one at least its raw word.
    const uint64_t need = plain ? 2 * uint64_t(f.width) * uint64_t(rows) : 4;
    if (e.length < need) return ICERR_BADFORMAT;
    jobs[i] = {inst, 0, icd, uint32_t(icd_size), first, rows, e.offset, e.length, i};
    args[i] = &jobs[i];
    first += rows;
  }

  RunOnStripWorkers(inst, count, DecompressStripEntry, args);

  LRESULT result = ICERR_OK;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].result != ICERR_OK) result = jobs[i].result;
  }
  return result;
}

}  // namespace pipeline
