#pragma once
// What the fuzzed entry points share: reading the input from the front,
// exactly sized buffers with guard bytes, the settings file, and one open of
// the driver.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vfw.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The input, consumed from the front; reads past the end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t Word() {
    const uint16_t lo = Byte();
    return uint16_t(lo | Byte() << 8);
  }
  // The next n bytes (fewer when the input ends).
  Bytes Take(size_t n) {
    const size_t k = n < Left() ? n : Left();
    Bytes b(p_, p_ + k);
    p_ += k;
    return b;
  }
  Bytes Rest() { return Take(Left()); }
  size_t Left() const { return size_t(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Largest record the harnesses build; real records hold a few hundred bytes.
inline constexpr size_t kMaxRecordBytes = 2048;

// A format record of `length` bytes from the input, in a buffer of exactly
// max(length, 40) bytes. biSize keeps the input's value when the buffer holds
// that many bytes (so short and odd sizes reach the codec) and is the length
// otherwise: a host hands over a record of biSize bytes.
inline Bytes TakeRecord(Input& in, size_t length) {
  if (length > kMaxRecordBytes) length = kMaxRecordBytes;
  Bytes r = in.Take(length);
  const size_t stated = r.size();
  if (r.size() < sizeof(BITMAPINFOHEADER)) r.resize(sizeof(BITMAPINFOHEADER), 0);
  DWORD bi_size;
  std::memcpy(&bi_size, r.data(), 4);
  if (bi_size > r.size()) {
    bi_size = DWORD(stated < sizeof(BITMAPINFOHEADER) ? sizeof(BITMAPINFOHEADER) : stated);
    std::memcpy(r.data(), &bi_size, 4);
  }
  return r;
}

inline BITMAPINFOHEADER* HeaderOf(Bytes& record) {
  return reinterpret_cast<BITMAPINFOHEADER*>(record.data());
}

// A buffer of `size` bytes followed by guard bytes that must stay untouched.
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  explicit Guarded(size_t size) : size_(size), bytes_(size + kGuard, kFill) {}
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return size_; }
  bool GuardIntact() const {
    for (size_t i = size_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kFill) return false;
    }
    return true;
  }
  Bytes Contents(size_t n) const { return Bytes(bytes_.begin(), bytes_.begin() + long(n)); }

 private:
  size_t size_;
  Bytes bytes_;
};

// Caps the kernels at a CPU level: 0 the CPU's own, 1 scalar, 2 SSE2, 3 AVX2
// (a cap above the CPU's level has no effect), so that every variant of the
// decoders and prediction kernels is fuzzed on one machine.
void UseCpuLevel(unsigned choice);

// Points the settings store at a file of this process and gives it
// `contents` (nothing is written when they did not change).
void UseSettings(const std::string& contents);

// One open of the driver through DriverProc, closed by the destructor.
class Driver {
 public:
  explicit Driver(DWORD mode, DWORD type = kFourCCVideo);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  bool open() const { return id_ != 0; }
  LRESULT Send(UINT msg, const void* p1 = nullptr, const void* p2 = nullptr) const;
  LRESULT SendValue(UINT msg, const void* p1, LPARAM p2) const;

 private:
  DWORD_PTR id_ = 0;
};

// Bytes of a packed frame of w x |h| pixels with `bits` per pixel, or 0 when
// the size is not positive.
uint64_t FrameBytes(int32_t width, int32_t height, int bits);

}  // namespace fuzz
