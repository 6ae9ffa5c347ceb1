#pragma once
// Forms of the coders' inner loops for 32-bit x86, where the SSE2 registers
// are the only wide ones: the plain loops carry every 64-bit value in a pair
// of general registers, of which i686 has seven. SSE2 is not part of i686, so
// callers check the CPU first (platform::ActiveCpuLevel). Built on every
// target so that the native tests check them too.

#include <cstddef>
#include <cstdint>

namespace coding::sse2 {

// Left-prediction residuals of the n bytes at `cur` as LeftResiduals in
// stream_encoder.h forms them: out[i] = cur[i] - cur[i - d], d = near for the
// bytes marked in near_mask (by position modulo 8), far for the others; reads
// from cur - far on. Does whole 16-byte blocks and returns the bytes done (a
// multiple of 16, at most n); the caller forms the rest.
size_t LeftResiduals(const uint8_t* cur, size_t n, uint8_t* out, int near, int far,
                     uint64_t near_mask);

}  // namespace coding::sse2
