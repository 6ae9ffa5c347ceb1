/*
 * Manages what a codec instance holds between frames: its code tables, the copies of accepted
 * headers, the scratch memory and the strip workers. A begin ensures the tables, allocates scratch
 * and keeps both headers; later frames compare their headers with the kept ones to decide whether
 * to begin again. The end functions release buffers and workers but leave the tables and their
 * keys, so a new begin with the same table source need not rebuild them.
 */
#include "pipeline/codec_instance.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "format/stream_format.h"

using namespace format;

namespace pipeline {

namespace {

void FreeBuffer(uint8_t*& p) {
  delete[] p;
  p = nullptr;
}

// A classic selector matches only the same selector, never a record's own table bytes. Those are
// compared by length and content up to the record's end, and a source too long to have been kept
// never matches.
bool SameSource(const TableKey& key, const BITMAPINFOHEADER* h) {
  if (!key.built) return false;
  const TableSource src = TableStart(h);
  if (src.classic != 0 || key.classic != 0) return src.classic == key.classic;
  const uint8_t* end = RecordEnd(h);
  if (src.strings >= end || size_t(end - src.strings) > TableKey::kMaxBytes) return false;
  const uint32_t length = uint32_t(end - src.strings);
  return length == key.length && std::memcmp(key.bytes, src.strings, length) == 0;
}

// Call it only for a header that passed TableSourceValid and whose tables were just built: the
// length is computed without checking that the strings start before the record's end. The layout
// is left to the caller.
void Remember(TableKey& key, const BITMAPINFOHEADER* h) {
  const TableSource src = TableStart(h);
  key.classic = src.classic;
  key.length = 0;
  key.built = true;
  if (src.classic != 0) return;
  const uint8_t* end = RecordEnd(h);
  if (size_t(end - src.strings) > TableKey::kMaxBytes) {
    key.built = false;  // too long to keep: rebuilt for every frame
    return;
  }
  key.length = uint32_t(end - src.strings);
  std::memcpy(key.bytes, src.strings, key.length);
}

// The symbol order of the stream's decoder: its decode tables then resolve
// runs of symbols in that order in one lookup.
coding::DecodeLayout DecodeLayoutFor(const BITMAPINFOHEADER* h) {
  const bool decorrelated = Decorrelates(MethodOf(h));
  switch (ClassifyFormat(h)) {
    case FormatClass::kCodedYUY2: return coding::DecodeLayout::kYUY2;
    case FormatClass::kCodedRGB24:
      return decorrelated ? coding::DecodeLayout::kRGB24Decorr : coding::DecodeLayout::kRGB24;
    case FormatClass::kCodedRGB32:
      return decorrelated ? coding::DecodeLayout::kRGB32Decorr : coding::DecodeLayout::kRGB32;
    default: return coding::DecodeLayout::kAny;
  }
}

// The bytes of a header that identify it: a compressed record with its
// tables, or the plain 40-byte header.
uint32_t HeaderBytes(const BITMAPINFOHEADER* h) {
  return h->biCompression == kFourCCOrvx && h->biSize > sizeof(BITMAPINFOHEADER)
             ? h->biSize
             : uint32_t(sizeof(BITMAPINFOHEADER));
}

// biSizeImage takes bytes 20 to 23, so SameHeader compares bytes 0 to 19 and then from 24 on.
constexpr size_t kSizeImageAt = offsetof(BITMAPINFOHEADER, biSizeImage);
constexpr size_t kAfterSizeImage = kSizeImageAt + sizeof(DWORD);

}  // namespace

void KeepHeader(HeaderCopy& copy, const BITMAPINFOHEADER* h) {
  const uint32_t size = HeaderBytes(h);
  copy.size = size <= HeaderCopy::kMaxBytes ? size : 0;
  std::memcpy(copy.bytes, h, copy.size);
}

// A kept size is at least 40, so the length of the second comparison cannot wrap below zero.
bool SameHeader(const HeaderCopy& copy, const BITMAPINFOHEADER* h) {
  if (copy.size == 0 || HeaderBytes(h) != copy.size) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(h);
  return std::memcmp(copy.bytes, p, kSizeImageAt) == 0 &&
         std::memcmp(copy.bytes + kAfterSizeImage, p + kAfterSizeImage,
                     copy.size - kAfterSizeImage) == 0;
}

bool EnsureEncodeTables(CodecInstance* inst, const BITMAPINFOHEADER* h) {
  if (SameSource(inst->encode_key, h)) return true;
  // Cleared before anything can fail, so that the key never vouches for tables that were refused
  // or half replaced.
  inst->encode_key.built = false;
  if (!TableSourceValid(h)) return false;
  coding::BuildEncodeTables(TableStart(h), inst->encode_tables);
  Remember(inst->encode_key, h);
  return true;
}

bool EnsureDecodeTables(CodecInstance* inst, const BITMAPINFOHEADER* h) {
  const coding::DecodeLayout layout = DecodeLayoutFor(h);
  // The same source under another layout still needs a rebuild, because the layout shapes the
  // decode tables.
  if (inst->decode_key.layout == layout && SameSource(inst->decode_key, h)) return true;
  inst->decode_key.built = false;
  if (!TableSourceValid(h)) return false;
  coding::BuildDecodeTables(TableStart(h), inst->decode_tables, layout);
  Remember(inst->decode_key, h);
  inst->decode_key.layout = layout;
  return true;
}

// Earlier areas are freed first, so their contents are lost even when the new allocation fails.
bool AllocateScratch(CoderScratch& s, size_t area_bytes, int count) {
  FreeScratch(s);
  s.areas = static_cast<uint8_t*>(::operator new(
      area_bytes* size_t(count), std::align_val_t(coding::kScratchAlign), std::nothrow));
  if (!s.areas) return false;
  s.area_bytes = area_bytes;
  s.count = count;
  return true;
}

// The memory came from the aligned operator new, so it must go back through the delete with the
// same alignment. Resetting the record makes a second call harmless.
void FreeScratch(CoderScratch& s) {
  if (s.areas) ::operator delete(s.areas, std::align_val_t(coding::kScratchAlign));
  s = CoderScratch{};
}

// A null open is accepted and still yields an instance; there is then nowhere to report the error
// code.
CodecInstance* CreateInstance(ICOPEN* open) {
  if (open && open->fccType != kFourCCVideo) return nullptr;
  CodecInstance* inst = new (std::nothrow) CodecInstance;
  if (open) open->dwError = inst ? ICERR_OK : ICERR_MEMORY;
  return inst;
}

// Both ends run before the delete because the instance has raw pointers that its own destruction
// would not free.
void ReleaseInstance(CodecInstance* inst) {
  if (!inst) return;
  CompressEnd(inst);
  DecompressEnd(inst);
  delete inst;
}

void EndStripWorkers(CodecInstance* inst) {
  platform::DestroyWorkerPool(inst->workers);
  inst->workers = nullptr;
}

// Clearing compress_begun makes the next frame begin again, since its buffers are gone.
LRESULT CompressEnd(CodecInstance* inst) {
  EndStripWorkers(inst);
  FreeBuffer(inst->yuy2_buffer);
  FreeBuffer(inst->rgb_buffer);
  FreeScratch(inst->encode_scratch);
  inst->compress_begun = false;
  return ICERR_OK;
}

// The worker pool is shared by both directions, so ending either one stops it.
LRESULT DecompressEnd(CodecInstance* inst) {
  EndStripWorkers(inst);
  FreeBuffer(inst->decode_buffer);
  FreeScratch(inst->decode_scratch);
  inst->decompress_begun = false;
  return ICERR_OK;
}

}  // namespace pipeline
