#pragma once
// The decoders' inner loops with AVX2, whose byte shuffles gather and scatter
// pixel bytes in one step where SSE2 needs masks and shifts; built with the
// AVX2 flags and named by the coder table (coding/coders.h) only at the AVX2
// level. Each does what the plain loop of its decoder does, for a part of the
// run.

#include <cstddef>
#include <cstdint>

namespace coding::avx2 {

// As sse2::PutYUY2Left (coding/x86/sse2_loops.h): four pairs per step;
// returns the pairs done (a multiple of 4, at most groups).
size_t PutYUY2Left(uint8_t state[3], const uint8_t* sym, size_t groups, uint8_t* out);

// As sse2::PutPixels (same arguments and state), four or five pixels per
// step. Returns the pixels done, leaving at least 3 (the 16-byte loads and
// stores stay inside the run); the caller puts the rest.
size_t PutPixels(int symbols, bool decorr, bool out_alpha, uint8_t state[4], const uint8_t* sym,
                 size_t groups, uint8_t* out);

// As sse2::SwapWordBytes, eight words per step.
size_t SwapWordBytes(const uint8_t* src, size_t words, uint8_t* dst);

}  // namespace coding::avx2
