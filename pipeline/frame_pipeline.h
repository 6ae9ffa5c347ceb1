#pragma once
// Compression and decompression of whole frames, single-threaded, the Begin
// operations that prepare them, the row coders that the strip workers share
// with the whole-frame paths, and the multi-threaded paths in strips.

#include "config/settings.h"
#include "pipeline/codec_instance.h"
#include "pipeline/strip_schedule.h"
#include "platform/vfw.h"

namespace pipeline {

// ICM_COMPRESS_BEGIN: accepts the pair of formats, prepares the instance's
// encode tables, keeps the field threshold and the multi-threading settings
// of `s`, and allocates the scratch buffers. ICERR_OK, ICERR_BADFORMAT, or
// ICERR_MEMORY when a buffer cannot be allocated (the instance then holds
// none).
LRESULT CompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                      const config::Settings& s);

// ICM_COMPRESS: codes one frame as a key frame into lpOutput, writing at most
// the frame size that ICM_COMPRESS_GET_SIZE announced. A frame that arrives
// without a Begin, or with other formats than the Begin accepted, begins one
// implicitly. ICERR_MEMORY when the code does not fit (nothing is written
// past the announced size).
LRESULT Compress(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size);
LRESULT CompressFrame(CodecInstance* inst, ICCOMPRESS* icc);

// The implicit begin of a frame: ICERR_BADFORMAT for a record without its
// headers or buffers, else the answer of CompressBegin (with the settings
// read now) when none is begun for these formats, else ICERR_OK.
LRESULT PrepareCompress(CodecInstance* inst, ICCOMPRESS* icc);

// The parts of the scratch buffers one frame or strip is coded through.
struct ScratchAreas {
  uint8_t* yuy2;   // 2*w*rows + 4 bytes
  uint8_t* rgb;    // row bytes * rows + 4 bytes
  uint8_t* coder;  // an area of the encoders' (encode_scratch)
};

// Codes `rows` rows of input at src (the begun formats; a compressed output)
// as one stream into [dst, dst_end): conversion, prediction and encoding as
// the method asks, through `scratch`. The two-field decision is that of the
// whole frame. Reads the instance and its encode tables, which must be
// settled; the end of the stream, or nullptr when it does not fit.
uint8_t* EncodeRows(const CodecInstance* inst, const uint8_t* src, int32_t rows,
                    ScratchAreas scratch, uint8_t* dst, uint8_t* dst_end);

// ICM_DECOMPRESS_BEGIN: accepts the pair of formats, prepares the decode
// tables, decides field processing and allocates the conversion buffer; keeps
// the decompression settings of `s`.
LRESULT DecompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out,
                        const config::Settings& s);

// ICM_DECOMPRESS: decodes one frame into lpOutput, reading only the
// biSizeImage bytes of the input. Begins implicitly as compression does.
LRESULT Decompress(CodecInstance* inst, ICDECOMPRESS* icd, size_t icd_size);
LRESULT DecompressFrame(CodecInstance* inst, ICDECOMPRESS* icd);

// The implicit begin (with the settings read now), the top-down fix and
// biSizeImage of the output.
LRESULT PrepareDecompress(CodecInstance* inst, ICDECOMPRESS* icd);

// Decodes one stream [src, src_end) of `rows` rows (a compressed input of the
// begun formats) into `rows` rows of the output at dst, as the begun output
// description says, with the decoder's area `coder_scratch` (of
// decode_scratch): through `yuv_scratch` (2*W*rows bytes) when YUY2 samples
// are converted to RGB; then swaps the fields when both settings ask for it.
// Reads only the stream; the decode tables must be settled.
void DecodeRows(const CodecInstance* inst, const uint8_t* src, const uint8_t* src_end, int32_t rows,
                uint8_t* coder_scratch, uint8_t* yuv_scratch, uint8_t* dst);

// Converts `rows` rows of plain YUY2 or UYVY input (the begun formats) at src
// into `rows` rows of RGB output at dst, the last source row first.
void ConvertPlainRows(const CodecInstance* inst, const uint8_t* src, int32_t rows, uint8_t* dst);

// ---- Strips: the container of strip_container.h coded by the jobs and
// workers of strip_schedule.h ---------------------------------------------------

// Codes one strip into its area of lpOutput, through its own regions of the
// scratch buffers; reads the instance, its encode tables and both headers
// without writing them. ICERR_OK, ICERR_BADFORMAT, or ICERR_MEMORY when the
// strip's code does not fit its area (nothing is written past it).
LRESULT CompressStrip(CompressStripJob* job);

// ICM_COMPRESS in the multi-threaded mode: N = compress_num, or one strip per
// processor when it is 0; ICERR_BADFORMAT before anything is written when N
// is outside 1..32. The frame's height may carry fewer strips (see
// StripCountFor). The strips are coded by the instance's workers (N of them,
// worker i pinned to cpu_masks[i], each taking the next strip not yet
// taken); then the strips are packed and the trailer appended. Nothing
// is written past the announced frame size: the workers code into shares of
// it, and a strip that overflows its share is coded again after them into
// the room the others leave. ICERR_MEMORY only when the strips and the
// trailer together do not fit.
LRESULT CompressStrips(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size);

// Decodes (or converts, for plain YUY2/UYVY input) one strip into its rows
// of lpOutput, through its own region of decode_buffer for YUY2-coded input
// and RGB output, reading only its own data range. ICERR_OK or
// ICERR_BADFORMAT.
LRESULT DecompressStrip(DecompressStripJob* job);

// ICM_DECOMPRESS of a frame that carries a strip trailer: the strips are
// decoded by N of the instance's workers (as in CompressStrips), whatever
// the local processor count. A trailer that does not fit the
// output (StripTrailerFits) answers ICERR_BADFORMAT before any strip is
// decoded. Top-down YUY2 strips into bottom-up RGB output go in reverse
// order, each converted with its own rows reversed.
LRESULT DecompressStrips(CodecInstance* inst, ICDECOMPRESS* icd, size_t icd_size);

}  // namespace pipeline
