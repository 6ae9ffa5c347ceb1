#pragma once
// The codec driven as a Video for Windows host drives it: every request is a
// message to DriverProc (DRV_LOAD and DRV_ENABLE once per process, DRV_OPEN
// with an ICOPEN, the ICM_COMPRESS_* and ICM_DECOMPRESS_* negotiation and
// frame messages, DRV_CLOSE; DRV_DISABLE and DRV_FREE at exit).
//
// Frames handed in and out are packed rows (no padding), YUY2 top-down and RGB
// bottom-up, as the codec takes them. All buffers are allocated by Begin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vfw.h"

namespace orvx {

// The text of an ICERR code for messages ("bad format", ...).
std::string IcErrorText(LRESULT code);

// One open of the driver (DRV_OPEN ... DRV_CLOSE).
class DriverOpen {
 public:
  DriverOpen() = default;
  DriverOpen(const DriverOpen&) = delete;
  DriverOpen& operator=(const DriverOpen&) = delete;
  ~DriverOpen();

  // mode: ICMODE_COMPRESS (1) or ICMODE_DECOMPRESS (2).
  bool Open(DWORD mode, std::string* error);
  void Close();
  LRESULT Send(UINT msg, LPARAM lparam1, LPARAM lparam2) const;
  bool is_open() const { return id_ != 0; }

 private:
  DWORD_PTR id_ = 0;
};

inline constexpr DWORD kModeCompress = 1;    // ICMODE_COMPRESS
inline constexpr DWORD kModeDecompress = 2;  // ICMODE_DECOMPRESS

// Header of a packed uncompressed frame: biSizeImage is the packed size.
BITMAPINFOHEADER PackedHeader(int width, int height, int bit_count, DWORD compression);

class Compressor {
 public:
  // Negotiates for input `in` (a 40-byte header of packed frames):
  // ICM_COMPRESS_QUERY, ICM_COMPRESS_GET_FORMAT (size, then the record),
  // ICM_COMPRESS_QUERY of the pair, ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_BEGIN.
  // A non-empty `record` (a record of the host's own, such as one with fitted
  // tables) is offered in place of the proposal; otherwise a non-zero
  // `interlace` replaces the proposal's interlace byte (0x10 two fields, 0x20
  // progressive), which the codec and every decoder follow.
  bool Begin(const BITMAPINFOHEADER& in, std::string* error,
             const std::vector<uint8_t>& record = {}, uint8_t interlace = 0);

  // The compressed stream's format record the codec proposed.
  const std::vector<uint8_t>& format() const { return format_; }

  // ICM_COMPRESS of one frame of in.biSizeImage bytes. On success *data and
  // *size give the compressed frame (valid until the next call), *keyframe
  // the flag the codec set, and *seconds the time spent in the call.
  bool Compress(const uint8_t* frame, long frame_num, const uint8_t** data, size_t* size,
                bool* keyframe, double* seconds, std::string* error);

  // ICM_COMPRESS_END and DRV_CLOSE.
  void End();
  ~Compressor() { End(); }

 private:
  DriverOpen driver_;
  BITMAPINFOHEADER input_{};
  std::vector<uint8_t> format_;
  std::vector<uint64_t> output_header_;  // 8-aligned copy of format_ for each call
  std::vector<uint8_t> output_;
  bool begun_ = false;
};

class Decompressor {
 public:
  // Negotiates for the stream format record `format`: ICM_DECOMPRESS_QUERY,
  // then the output header `want` (checked with ICM_DECOMPRESS_QUERY) or, when
  // null, the codec's proposal from ICM_DECOMPRESS_GET_FORMAT; then
  // ICM_DECOMPRESS_BEGIN.
  bool Begin(const std::vector<uint8_t>& format, const BITMAPINFOHEADER* want, std::string* error);

  const BITMAPINFOHEADER& output() const { return output_header_; }

  // ICM_DECOMPRESS of one compressed frame (the input header's biSizeImage is
  // set to `size`). *pixels receives the packed output frame of
  // output().biSizeImage bytes, valid until the next call.
  bool Decompress(const uint8_t* data, size_t size, const uint8_t** pixels, double* seconds,
                  std::string* error);

  // ICM_DECOMPRESS_END and DRV_CLOSE.
  void End();
  ~Decompressor() { End(); }

 private:
  DriverOpen driver_;
  std::vector<uint64_t> input_header_;  // 8-aligned copy of the format record
  BITMAPINFOHEADER output_header_{};
  std::vector<uint8_t> input_;  // the frame, followed by zeros
  size_t input_used_ = 0;       // bytes of input_ that may be non-zero
  std::vector<uint8_t> output_;
  bool begun_ = false;
};

}  // namespace orvx
