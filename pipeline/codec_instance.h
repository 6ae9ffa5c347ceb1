#pragma once
// The record of one open of the driver: what the Begin operations read from
// the formats and the settings, the scratch buffers of the frame pipeline,
// and the processor list of the multi-threaded paths. Its address is the
// driver identifier the system hands back with every message of that open.

#include <cstdint>

#include "coding/code_tables.h"
#include "coding/coders.h"
#include "format/format_class.h"
#include "pipeline/decode_output.h"
#include "platform/worker_pool.h"
#include "platform/vfw.h"

namespace pipeline {

inline constexpr int kMaxStrips = 32;

// The table source a set of code tables was built from: a classic selector,
// or a copy of the record's table area. Frames whose record has the same
// source reuse the tables; any other record has them rebuilt.
struct TableKey {
  static constexpr uint32_t kMaxBytes = 1024;
  bool built = false;
  int classic = 0;
  coding::DecodeLayout layout = coding::DecodeLayout::kAny;  // decode tables only
  uint32_t length = 0;
  uint8_t bytes[kMaxBytes];
};

// The bytes of a header a Begin accepted, all but biSizeImage (which the host
// or the codec changes with every frame): the whole record of a compressed
// format, the 40-byte header of any other.
struct HeaderCopy {
  static constexpr uint32_t kMaxBytes = 44 + TableKey::kMaxBytes;
  uint32_t size = 0;  // 0: nothing kept (a record too long to keep), matches nothing
  uint8_t bytes[kMaxBytes];
};

// What a Begin read from its pair of headers, once; the frame path codes with
// these values and the tables the Begin built. A frame whose headers are not
// the kept ones begins again, so it is never run through buffers, tables or
// a field decision made for different formats.
struct BegunFormats {
  format::FormatClass in_class = format::FormatClass::kOther;
  format::FormatClass out_class = format::FormatClass::kOther;
  format::Method method = format::Method::kLeft;
  DecodeOutput output;  // decompression only
  int32_t width = 0;
  int32_t height = 0;
  WORD out_bits = 0;
  bool fields = false;  // frames coded as two interleaved fields
  HeaderCopy in, out;
};

// Keeps the bytes of `h` in `copy`.
void KeepHeader(HeaderCopy& copy, const BITMAPINFOHEADER* h);

// Whether `h` has the kept bytes (biSizeImage aside).
bool SameHeader(const HeaderCopy& copy, const BITMAPINFOHEADER* h);

// The coders' scratch areas of one direction (coding/bitstream.h): one per
// strip, the whole-frame path taking the first, allocated at the Begin and
// freed at the end, so that no frame allocates them and no coder keeps its
// buffers on the host's stack.
struct CoderScratch {
  uint8_t* areas = nullptr;
  size_t area_bytes = 0;
  int count = 0;
  uint8_t* Area(int i) const { return areas + size_t(i) * area_bytes; }
};

// Makes `s` hold `count` areas of `area_bytes` (a multiple of
// coding::kScratchAlign); false, holding none, when they cannot be allocated.
bool AllocateScratch(CoderScratch& s, size_t area_bytes, int count);
void FreeScratch(CoderScratch& s);

struct CodecInstance {
  uint8_t* yuy2_buffer = nullptr;  // 2*w*h + 4: RGB24 converted to YUY2, YUY2 gradient pass
  uint8_t* rgb_buffer = nullptr;   // 3*w*h + 4 or 4*w*h + 4: RGB gradient pass
  // The coders for the CPU level at the last Begin of each direction, kept
  // until the next one so that every frame and strip codes with the same
  // forms. Without a fused RGB encoder among the compression's, the RGB
  // gradient pass needs rgb_buffer.
  const coding::Coders* compress_coders = &coding::ReferenceCoders();
  const coding::Coders* decompress_coders = &coding::ReferenceCoders();
  uint8_t* decode_buffer = nullptr;  // 2*w*h: decoded YUY2 before its conversion to RGB
  CoderScratch encode_scratch;       // 1, or kMaxStrips in the multi-threaded mode
  CoderScratch decode_scratch;       // kMaxStrips: any frame may hold strips
  bool decomp_swap_fields = false;
  bool decompress_begun = false;
  bool ignore_topdown = false;
  bool multi_mode = false;
  bool spin_wait = true;  // the strip workers may spin between frames (setting "spin_wait")
  int32_t compress_num = 0;
  int32_t cpu_count = 0;                         // 0: the list is not built yet
  platform::AffinityMask cpu_masks[kMaxStrips];  // affinity of strip i's thread, one bit each

  // Each instance codes with tables of its own, so that instances used at
  // the same time from different host threads never disturb each other.
  coding::EncodeTables encode_tables;
  coding::DecodeTables decode_tables;
  TableKey encode_key;
  TableKey decode_key;

  bool compress_begun = false;
  BegunFormats compress_formats;
  size_t output_room = 0;  // the frame size announced to the host
  BegunFormats decompress_formats;

  // The strip workers, started at the first strip frame and ended with the
  // compression or decompression (or the instance); null while none runs.
  platform::WorkerPool* workers = nullptr;
};

// DRV_OPEN: null when `open` names a type other than "vidc" (nothing written)
// or when the record cannot be allocated; sets open->dwError (when given) to
// ICERR_OK or ICERR_MEMORY.
CodecInstance* CreateInstance(ICOPEN* open);

// DRV_CLOSE: frees the instance with every buffer it still holds.
void ReleaseInstance(CodecInstance* inst);

// Ends the instance's strip workers, if any run (the pool is the instance's;
// pipeline/strip_schedule.h hands frames to it).
void EndStripWorkers(CodecInstance* inst);

// ICM_COMPRESS_END: frees the compression scratch buffers, ends the strip
// workers and ends the compression. Always ICERR_OK.
LRESULT CompressEnd(CodecInstance* inst);

// ICM_DECOMPRESS_END: frees the decode buffer, ends the strip workers and
// clears decompress_begun.
LRESULT DecompressEnd(CodecInstance* inst);

// Makes the tables of `key` those of the record `h`: nothing when they were
// built from the same table source, else validates the source and rebuilds.
// False when the record's tables cannot be used.
bool EnsureEncodeTables(CodecInstance* inst, const BITMAPINFOHEADER* h);
bool EnsureDecodeTables(CodecInstance* inst, const BITMAPINFOHEADER* h);

}  // namespace pipeline
