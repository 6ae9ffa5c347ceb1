#pragma once
// The coders' inner loops with SSE2 (16-byte vectors), each in a file built
// with the flags of its instruction set. SSE2 is part of x86-64 but not of
// i686: the coder table (coding/coders.h) names a coder that calls them only
// at a CPU level that has SSE2. Each does what the plain loop of its caller
// does, for a part of the run, and returns how much it did.

#include <cstddef>
#include <cstdint>

namespace coding {
struct ResidualForm;
}  // namespace coding

namespace coding::sse2 {

// The gradient forms of YUY2 and UYVY frames (ResidualFormer, bitstream.h).
void FormGradientYUY2(const ResidualForm& f, size_t from, size_t to, uint8_t* out);
void FormGradientUYVY(const ResidualForm& f, size_t from, size_t to, uint8_t* out);

// Left-prediction residuals of the n bytes at `cur` as LeftResiduals
// (coding/encode_groups.h) forms them: out[i] = cur[i] - cur[i - d], d = near
// for the bytes marked in near_mask (by position modulo 8), far for the
// others; reads from cur - far on. Does whole 16-byte blocks and returns the
// bytes done (a multiple of 16, at most n); the caller forms the rest.
size_t LeftResiduals(const uint8_t* cur, size_t n, uint8_t* out, int near, int far,
                     uint64_t near_mask);

// Left residuals of RGB pixels of `pixel` (3 or 4) bytes B G R [A] at r,
// n bytes from a pixel start, made B-G G R-G [A] in place, 16 (RGB32) or 48
// (RGB24) bytes a step.
// Returns the bytes done (whole pixels, at most n); the caller does the rest.
size_t DecorrelateResiduals(uint8_t* r, size_t n, int pixel);

// Runs of decoded YUY2 symbols (left residuals Y0 U Y1 V per pixel pair) out
// as pixel pairs, four pairs per step: as PairOut<true>::PutMany
// (coding/decode_groups.h). `state` holds the last Y1, U and V and is carried
// on. Returns the pairs done (a multiple of 4, at most groups); the caller
// puts the rest.
size_t PutYUY2Left(uint8_t state[3], const uint8_t* sym, size_t groups, uint8_t* out);

// Runs of decoded RGB symbols out as pixels, four per step: as
// PixelOut::PutMany for pixels of `symbols` (3 or 4) symbols, B G R [A] or
// with `decorr` G, B - G, R - G [, A], written as B G R or, with `out_alpha`,
// B G R A (alpha 0 when the stream has none). `state` holds the last B G R A
// and is carried on. Returns the pixels done, leaving at least 6 (the loads
// and stores stay inside the run); the caller puts the rest.
size_t PutPixels(int symbols, bool decorr, bool out_alpha, uint8_t state[4], const uint8_t* sym,
                 size_t groups, uint8_t* out);

// The 32-bit words at src with their bytes reversed into dst (the stream
// words of the i686 decoders' round copy, bytes then in stream order), four
// words per step. Returns the words done (a multiple of 4, at most words);
// the caller does the rest.
size_t SwapWordBytes(const uint8_t* src, size_t words, uint8_t* dst);

}  // namespace coding::sse2
