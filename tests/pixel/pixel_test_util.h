#pragma once
// Helpers shared by the pixel kernel tests: the variants this CPU runs,
// deterministic test data, and buffers placed at a chosen misalignment.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pixel/pixel_kernels.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace pixel::testing {

using Bytes = std::vector<uint8_t>;

struct Variant {
  std::string name;
  PixelKernels kernels;
};

// The vector variants the running CPU supports (the reference is compared
// against them, so it is not listed).
inline std::vector<Variant> FastVariants() {
  std::vector<Variant> out;
  const platform::CpuLevel cpu = platform::DetectCpuLevel();
  for (platform::CpuLevel level : {platform::CpuLevel::kSSE2, platform::CpuLevel::kAVX2}) {
    if (int(level) <= int(cpu)) out.push_back({platform::CpuLevelName(level), KernelsFor(level)});
  }
  return out;
}

inline PixelKernels Reference() { return KernelsFor(platform::CpuLevel::kScalar); }

// The reference first, then the fast variants.
inline std::vector<Variant> AllVariants() {
  std::vector<Variant> out = FastVariants();
  out.insert(out.begin(), {"scalar", Reference()});
  return out;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(gen());
  return b;
}

// A smooth picture with noise, closer to video than white noise: the median
// and gradient predictors then see small residuals as well as wraps.
inline Bytes SmoothBytes(size_t n, size_t stride, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t x = stride ? i % stride : i, y = stride ? i / stride : 0;
    b[i] = uint8_t(x * 3 + y * 5 + (gen() % 7) + ((i & 1) ? 128 : 0));
  }
  return b;
}

// n bytes at `misalign` bytes past a 64-byte boundary, between guard areas.
// Under AddressSanitizer the guards are poisoned, so any read or write outside
// the buffer is reported; without it Intact() still catches writes there.
class PlacedBuffer {
 public:
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr size_t kGuardBytes = 64;

  PlacedBuffer(size_t n, size_t misalign) : size_(n) {
    storage_.reset(new uint8_t[4 * kGuardBytes + n]);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.get());
    const size_t lead = (64 - base % 64) % 64;
    front_ = storage_.get() + lead;
    data_ = front_ + kGuardBytes + misalign % 64;
    std::memset(storage_.get(), kGuard, 4 * kGuardBytes + n);
    Poison(true);
  }
  ~PlacedBuffer() { Poison(false); }
  PlacedBuffer(const PlacedBuffer&) = delete;
  PlacedBuffer& operator=(const PlacedBuffer&) = delete;

  uint8_t* data() { return data_; }
  uint8_t* end() { return data_ + size_; }
  size_t size() const { return size_; }

  void Fill(const Bytes& b) {
    if (size_) std::memcpy(data_, b.data(), size_);
  }
  Bytes Contents() const { return Bytes(data_, data_ + size_); }

  // True when nothing in front of or behind the buffer was written.
  bool Intact() {
    Poison(false);
    bool ok = true;
    for (const uint8_t* p = front_; p < data_; ++p) ok = ok && *p == kGuard;
    for (size_t i = 0; i < kGuardBytes; ++i) ok = ok && data_[size_ + i] == kGuard;
    Poison(true);
    return ok;
  }

 private:
  void Poison(bool on) {
    if (on) {
      ASAN_POISON_MEMORY_REGION(front_, size_t(data_ - front_));
      ASAN_POISON_MEMORY_REGION(data_ + size_, kGuardBytes);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(front_, size_t(data_ - front_));
      ASAN_UNPOISON_MEMORY_REGION(data_ + size_, kGuardBytes);
    }
  }

  size_t size_;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* front_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace pixel::testing
