#pragma once
// The bit stream of one frame or strip, its eight encoders and eight decoders
// in their reference form: plain loops, the definition that every faster form
// of the coder table (coding/coders.h) matches byte for byte.
//
// Stream: word 0 carries the first sample group raw; the codes of all other
// samples follow from bit 31 of word 1 down, each word 32 bits little-endian,
// a code that does not fit the current word continuing at bit 31 of the next.
// The last partial word is completed with zero bits; the stream is 4 + 4m
// bytes long and has no header, count or end marker.
//
// Symbol orders (tables 1, 2, 3 of EncodeTables / DecodeTables):
//   YUY2-coded   per pixel pair  Y0 (1), U (2), Y1 (1), V (3)
//   RGB          per pixel       B (1), G (2), R (3) [, A (3)]
//   RGB decorr   per pixel       G (2), B - G (1), R - G (3) [, A (3)]
// Every coded sample of the "Left" and RGB coders is the difference to the
// previous sample of its channel in buffer order, across line ends, modulo 256.

#include <cstddef>
#include <cstdint>
#include <new>

#include "coding/code_tables.h"

namespace coding {

// Every coder works in a scratch area its caller keeps (the encoders' code
// arrays and blocks of residuals, the decoders' symbol buffers and round
// copies), so that a call takes no more than a few hundred bytes of the
// calling thread's stack: a host may call the codec on a thread with a small
// stack. An area is 64-byte aligned and serves one call at a time; its
// contents between calls mean nothing.
inline constexpr size_t kScratchAlign = 64;
// The coding loop's part of an encoder's area, then the part of the group's
// residual form (the fused RGB encoders' chunk of vertical residuals).
inline constexpr size_t kEncodeLoopScratchBytes = 16 << 10;
inline constexpr size_t kEncoderScratchBytes = kEncodeLoopScratchBytes + (2 << 10);
inline constexpr size_t kDecoderScratchBytes = 80 << 10;

// A scratch area of its own, for a caller that codes on one thread at a
// time (tests, benchmarks, tools); by default it serves either kind of coder.
class ScratchArea {
 public:
  static constexpr size_t kBytes =
      kEncoderScratchBytes > kDecoderScratchBytes ? kEncoderScratchBytes : kDecoderScratchBytes;
  explicit ScratchArea(size_t bytes = kBytes)
      : bytes_(static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(kScratchAlign)))) {}
  ~ScratchArea() { ::operator delete(bytes_, std::align_val_t(kScratchAlign)); }
  ScratchArea(const ScratchArea&) = delete;
  ScratchArea& operator=(const ScratchArea&) = delete;
  uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// The signatures of the encoders and decoders below; `scratch` is an area of
// kEncoderScratchBytes or kDecoderScratchBytes.
using Encoder = uint8_t* (*)(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                             uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
struct ResidualForm;
using FormedEncoder = uint8_t* (*)(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                                   uint8_t* dst_end, uint8_t* scratch);
using Decoder = void (*)(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                         uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);

// Encoders. `src` holds whole sample groups (4 bytes for YUY2/UYVY and RGB32,
// 3 for RGB24), at least one. They write the stream to [dst, dst_end) and
// return its end, or nullptr when it would not fit; nothing is ever written at
// or past dst_end, but the up to 8 bytes after the returned end may have been
// used as scratch. A destination of WorstCaseStreamBytes(symbols, Lmax) bytes
// always suffices.
//
// EncodeYUY2 and EncodeUYVY code the bytes as they are (residuals of median
// prediction); the Left variants code left-prediction residuals. UYVY input
// gives the same stream as the same picture in YUY2 layout.
uint8_t* EncodeYUY2(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeYUY2Left(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeUYVY(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeUYVYLeft(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);

// Residuals formed from a frame piece by piece: form(f, from, to, out) writes
// those of the bytes at offsets [from, to) of the frame [src, src + size) to
// out[0, to - from). The first four residuals must be the frame's first four
// bytes (the raw pair that word 0 carries).
struct ResidualForm {
  void (*form)(const ResidualForm& f, size_t from, size_t to, uint8_t* out);
  const uint8_t* src;
  size_t size;  // whole pixel pairs
  size_t stride;
};

// EncodeYUY2 and EncodeUYVY of the residuals `f` forms, formed a block at a
// time as the coding reaches them, so that they never leave the cache: the
// same stream as forming them all first.
uint8_t* EncodeYUY2Formed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeUYVYFormed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch);

// A ResidualForm's form. The gradient forms of the coder table
// (coding/coders.h) make, for EncodeYUY2Formed from YUY2 input and for
// EncodeUYVYFormed from UYVY input, the left-prediction residuals that
// EncodeYUY2Left and EncodeUYVYLeft code, of the frame after the vertical
// stage of gradient prediction with f.stride (pixel::PredictGradient: each
// byte less the byte a stride before it, the first stride bytes as they are;
// f.stride at least 4). The formed encoders then write the stream of the left
// encoders over the predicted frame, which is never written.
using ResidualFormer = void (*)(const ResidualForm& f, size_t from, size_t to, uint8_t* out);

// RGB24 input B G R, word 0 = 0 B G R; RGB32 input B G R A, word 0 = B G R A.
uint8_t* EncodeRGB24(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeRGB24Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeRGB32(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
uint8_t* EncodeRGB32Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);

// Decoders. They fill exactly [dst, dst_end), which holds whole output groups
// (4 bytes for YUY2 and RGB32 output, 3 for RGB24), and read only
// [src, src_end); bits past src_end read as zeros, so a truncated or damaged
// stream still fills the output with some samples. A valid stream decodes
// exactly: no result depends on the bits after its last code.
//
// DecodeYUY2 writes the decoded symbols (median residuals); DecodeYUY2Left adds
// each to the previous sample of its channel.
void DecodeYUY2(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                uint8_t* dst_end, uint8_t* scratch);
void DecodeYUY2Left(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch);
// RGB24-coded streams to B G R, or to B G R A with A = 0; RGB32-coded streams
// to B G R A.
void DecodeRGB24(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end, uint8_t* scratch);
void DecodeRGB24Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
void DecodeRGB24ToRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                        uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
void DecodeRGB24ToRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                              uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);
void DecodeRGB32(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                 uint8_t* dst_end, uint8_t* scratch);
void DecodeRGB32Decorr(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end,
                       uint8_t* dst, uint8_t* dst_end, uint8_t* scratch);

// Worst-case stream size for `symbols` coded symbols with codes of at most
// max_len bits: 4 + 4 * ceil(symbols * max_len / 32).
size_t WorstCaseStreamBytes(size_t symbols, int max_len);

}  // namespace coding
