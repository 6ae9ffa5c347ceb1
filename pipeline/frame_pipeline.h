#pragma once
// Compression and decompression of whole frames, single-threaded, and the
// Begin operations that prepare them.

#include "pipeline/codec_instance.h"
#include "platform/vfw.h"

// ICM_COMPRESS_BEGIN: accepts the pair of formats, prepares the instance's
// encode tables, reads the field threshold and the multi-threading settings,
// and allocates the scratch buffers. ICERR_OK, ICERR_BADFORMAT, or
// ICERR_MEMORY when a buffer cannot be allocated (the instance then holds
// none).
LRESULT CompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in,
                      const BITMAPINFOHEADER* out);

// ICM_COMPRESS: codes one frame as a key frame into lpOutput, writing at most
// the frame size that ICM_COMPRESS_GET_SIZE announced. A frame that arrives
// without a Begin, or with other formats than the Begin accepted, begins one
// implicitly. ICERR_MEMORY when the code does not fit (nothing is written
// past the announced size).
LRESULT Compress(CodecInstance* inst, ICCOMPRESS* icc, size_t icc_size);
LRESULT CompressFrame(CodecInstance* inst, ICCOMPRESS* icc);

// ICM_DECOMPRESS_BEGIN: accepts the pair of formats, prepares the decode
// tables, decides field processing and allocates the conversion buffer.
LRESULT DecompressBegin(CodecInstance* inst, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out);

// ICM_DECOMPRESS: decodes one frame into lpOutput, reading only the
// biSizeImage bytes of the input. Begins implicitly as compression does.
LRESULT Decompress(CodecInstance* inst, ICDECOMPRESS* icd, size_t icd_size);
LRESULT DecompressFrame(CodecInstance* inst, ICDECOMPRESS* icd);

// The implicit begin, the top-down fix and biSizeImage of the output.
LRESULT PrepareDecompress(CodecInstance* inst, ICDECOMPRESS* icd);

// Converts a decoded top-down YUY2 frame (or `lines` lines of it) into the
// bottom-up RGB24 or RGB32 output that `out` describes. Answer 0.
int ConvertYUVToRGBFrame(const BITMAPINFOHEADER* out, const uint8_t* src, uint8_t* dst);
int ConvertYUVToRGBStrip(const uint8_t* src, const BITMAPINFOHEADER* out, uint8_t* dst,
                         int lines);
