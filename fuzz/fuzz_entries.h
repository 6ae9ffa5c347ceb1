#pragma once
// The fuzzed entry points. Each takes one arbitrary input, drives the codec
// with it and checks what must hold for every input; it answers nullptr, or
// the property that failed. Memory errors and undefined behaviour are left to
// the sanitizers. The libFuzzer targets and the replay test of the fixtures
// call the same functions.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Decompression through DriverProc. Input: a flags byte (bits 0-1 the output:
// the proposal, YUY2, RGB24 or RGB32; bit 2 a top-down output; bits 3-6
// rgboutput, ignore_topdown, decomp_swap_fields, ignore_iflag; bit 7 an
// explicit Begin), the field threshold, a 16-bit record length (its top two
// bits the CPU level, see UseCpuLevel), the record, then the frame. The output buffer is exactly
// the output size, then guard bytes.
const char* FuzzDecompress(const uint8_t* data, size_t size);

// Compression of a small frame through DriverProc. Input: the class, the
// methods (bits 4-5 the CPU level), the strips (bit 7 multi_mode, bits 0-5
// compress_num), width and height (1 to 64), the field threshold, then the
// pixels (repeated to fill the frame). Nothing may be written past the announced size, and every
// compressed frame must decode back exactly.
const char* FuzzCompress(const uint8_t* data, size_t size);

// The orvx AVI reader and commands on an arbitrary file: the headers, every
// frame, the descriptions, decompression to every output format, the check
// of every frame, and compression of uncompressed files. Every AVI file the
// commands write must open again in the reader.
const char* FuzzAviFile(const uint8_t* data, size_t size);

// The orvx readers of streamed input and the compression of what they read.
// Input: a flags byte (bit 7 raw frames, else the file is read as
// YUV4MPEG2; bits 0-1 the raw pixel kind; bit 6 --rgba), for raw frames a
// 16-bit width and height (each 1 to 32768), then the file. No frame size
// larger than the file is taken, every frame read fits in the file, and what
// compresses reads back with as many frames, each one verified.
const char* FuzzStreamInput(const uint8_t* data, size_t size);

// Negotiation with arbitrary records on both sides. Input: a settings byte,
// the field threshold, then two records, each a 16-bit length and its bytes.
const char* FuzzNegotiate(const uint8_t* data, size_t size);

// The stream decoders directly. Input: the decoder (of eight), the layout its
// tables are built for, the table source (0-5 the default sets, 6 and 7 the
// classic ones, else a 16-bit length and TableStrings), a 16-bit group count,
// then the stream. The plain loops, the vector loops and tables of another
// layout must give the same output, and nothing past it is written.
const char* FuzzDecode(const uint8_t* data, size_t size);

}  // namespace fuzz
