#pragma once
// The compressed stream's format record and the readers every other part of
// the codec uses to learn a header's method, bit depth, interlace setting and
// table position; the classification of bitmap headers; and the rules by which
// formats are accepted and proposed on both sides.
//
// Record layout (little-endian): a BITMAPINFOHEADER with biCompression ORVX,
// then byte 40 the method, byte 41 the real bit depth (signed, 0: biBitCount
// tells), byte 42 the interlace byte (high nibble 1: two fields, 2:
// progressive), byte 43 reserved, and from byte 44 three TableStrings padded
// with 1 to 4 zero bytes to a multiple of 4. Legacy records carry the method in
// the low 3 bits of biBitCount and their TableStrings from byte 40; classic
// records are a bare 40-byte header and use the built-in classic tables.
//
// Every reader looks only at the bytes that biSize says the record holds: a
// record too short for a byte takes the rule's fallback.

#include <cstddef>
#include <cstdint>

#include "coding/table_source.h"
#include "config/settings.h"
#include "format/format_class.h"
#include "platform/vfw.h"

namespace format {

// Offsets of the parameter bytes and the table area of a current record.
inline constexpr DWORD kMethodByteOffset = 40;
inline constexpr DWORD kDepthByteOffset = 41;
inline constexpr DWORD kInterlaceByteOffset = 42;
inline constexpr DWORD kTableAreaOffset = 44;

inline constexpr uint8_t kInterlaceFields = 0x10;
inline constexpr uint8_t kInterlaceProgressive = 0x20;

// Method of a legacy record from its biBitCount (method in the low 3 bits):
// 1 -> 0, 2 -> 64, 3 -> 1 below 24 bits else 65, 4 -> 2, others -> -2.
Method LegacyMethod(uint16_t bit_count);

// The record's MethodCode: kNotStated for a header that is not ORVX or states
// none, the legacy code, or the method byte read unsigned.
Method MethodOf(const BITMAPINFOHEADER* h);

// The bit depth that classifies the stream: the record's bit-depth byte when
// it has one that is not 0, else biBitCount (method bits included).
int RealBitDepth(const BITMAPINFOHEADER* h);

// Where the record's three TableStrings begin (byte 44 of a current record,
// byte 40 of a legacy one), or the classic selector -1 (YUY2-coded) or -2
// (RGB-coded) for a classic 40-byte record.
TableSource TableStart(const BITMAPINFOHEADER* h);

// The end of the record as biSize gives it.
inline const uint8_t* RecordEnd(const BITMAPINFOHEADER* h) {
  return reinterpret_cast<const uint8_t*>(h) + h->biSize;
}

// What the interlace byte of a current ORVX record longer than 42 bytes states
// (high nibble 1: fields, 2: progressive); kNotStated for any other nibble and
// for a record without the byte (legacy, classic, short, or not ORVX).
Interlace InterlaceOf(const BITMAPINFOHEADER* h);

// The kind of coded stream the record is (kNone for anything the decoder
// cannot classify as one).
CodingKind CodingKindOf(const BITMAPINFOHEADER* h);

// Whether the decompressor processes the frames of this stream as two fields:
// what the record's interlace byte states decides unless `ignore_iflag`;
// otherwise, and when it states nothing, frames taller than `threshold` lines
// are field-processed.
bool FieldProcessingFor(const BITMAPINFOHEADER* h, bool ignore_iflag, int threshold);

// The interlace byte the compressor writes for a frame of `height` lines.
uint8_t InterlaceByteFor(int32_t height, int threshold);

// |height| without overflow for the most negative value.
inline int64_t AbsHeight(int32_t height) { return height < 0 ? -int64_t(height) : height; }

// Writes a short description of a header into `buf` (kDescribeFormatSize
// bytes) for the diagnostic log and returns it: "(null)", or the FourCC as
// text when it is four letters or digits (else in hexadecimal), then
// ", <depth> bits", and for a current ORVX record ", method <n>". Examples:
// "YUY2, 16 bits", "0, 24 bits", "ORVX, 16 bits, method 2".
char* DescribeFormat(char* buf, const BITMAPINFOHEADER* h);

inline constexpr int kDescribeFormatSize = 32;

// The FormatClass of a header (kOther for null or unknown).
FormatClass ClassifyFormat(const BITMAPINFOHEADER* h);

// 2 for YUY2, VYUY, UYVY and YUY2-coded; 3 for RGB24 and RGB24-coded; 4 for
// RGB32 and RGB32-coded; 0 otherwise.
int BytesPerPixel(const BITMAPINFOHEADER* h);

// Whether a MethodCode may appear in a record of the given kind: 0, 64, 65, -2
// for RGB-coded streams; 0, 1, 2, -2 for YUY2-coded streams.
bool MethodValidFor(Method method, bool rgb);

// Whether the record's table source can be coded with: always for a classic
// record; otherwise its three TableStrings must lie within biSize and give
// complete sets of 256 lengths of 1 to 31 bits.
bool TableSourceValid(const BITMAPINFOHEADER* h);

// The pixels of a frame of this header's size: width × |height|, or 0 when the
// width is not above 0 or the height is 0. Exact: both factors are below 2^31.
uint64_t FramePixels(const BITMAPINFOHEADER* h);

// The most bits per pixel of any buffer size the codec computes for a frame
// (the output room it announces, the frames it writes and allocates).
constexpr uint64_t kMaxFrameBitsPerPixel = 51;

// A byte count `bits_per_pixel × pixels / 8` (rounded up) as a host's DWORD
// holds it: 0xFFFFFFFF when it does not fit. No intermediate overflows.
uint32_t FrameBytesSaturated(uint64_t pixels, uint64_t bits_per_pixel);

// Whether a frame of this header's size can be carried: width above 0, height
// not 0, and every buffer size the codec computes for it (up to
// kMaxFrameBitsPerPixel) fits in a DWORD. YUY2 and UYVY frames (and
// YUY2-coded streams) need an even width.
bool FrameSizeValid(const BITMAPINFOHEADER* h);

// ---- Compression side -------------------------------------------------------
//
// The handlers of both sides take the settings as the message read them; none
// reads the settings file itself.

// Whether `in` can be compressed into `out` (or into anything, when `out` is
// null). Top-down input (negative height) is refused.
bool CanCompress(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                 const config::Settings& s);

// The most bytes of a current record: the header and parameter bytes, three
// TableStrings of one byte per symbol, and 4 bytes of padding.
inline constexpr size_t kMaxRecordBytes = kTableAreaOffset + 3 * 256 + 4;

// Writes to `out` (room for kMaxRecordBytes) the current record `base` (its
// first 44 bytes: header, method, bit depth, interlace byte) carrying the
// code lengths of tables 1, 2, 3 (index = symbol, each set complete with
// lengths 1..31) as its own TableStrings, with biSize set; returns biSize.
size_t WriteRecordWithTables(const BITMAPINFOHEADER* base, const uint8_t lengths[3][256],
                             uint8_t* out);

// ICM_COMPRESS_QUERY: logs the pair; ICERR_OK or ICERR_BADFORMAT.
LRESULT CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                      const config::Settings& s);

// ICM_COMPRESS_GET_FORMAT: with a null `out` the size of the proposed record;
// otherwise writes the record and answers ICERR_OK. ICERR_BADFORMAT for input
// that cannot be compressed. The method and tables come from the settings.
LRESULT CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out,
                          const config::Settings& s);

// ICM_COMPRESS_GET_SIZE: the bytes a host reserves for one compressed frame
// of `in` coded for the record `out` (5 bytes per pixel for RGB input, 3
// otherwise). With debug/full_size_buffer the largest frame the record's
// tables can give, every sample at the longest code of its channel, with the
// raw words, padding and trailer of 32 strips, and never below 51 (RGB) or 43
// bits per pixel; without a record, the largest that any record can give
// (codes of 31 bits), so that a later Begin never needs more. Uses |height|;
// a size beyond a DWORD answers 0xFFFFFFFF (such input is refused by the
// query and by Begin).
LRESULT CompressGetSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
                        const config::Settings& s);

// ---- Decompression side -----------------------------------------------------

// Whether the header can be decompressed at all: plain YUY2 or UYVY (converted
// to RGB), or a compressed stream whose method and tables are valid.
bool IsDecodableInput(const BITMAPINFOHEADER* in);

// Whether `in` can be decompressed into `out`. With debug/ignore_topdown on, a
// top-down output request is first turned bottom-up in the caller's header
// and heights are compared by their line count.
bool CanDecompress(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, const config::Settings& s);

// ICM_DECOMPRESS_QUERY and ICM_DECOMPRESSEX_QUERY: logs the pair; ICERR_OK or
// ICERR_BADFORMAT.
LRESULT DecompressQuery(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out,
                        const config::Settings& s);

// ICM_DECOMPRESS_GET_FORMAT: 40 for a null `out`; otherwise writes the
// proposed 40-byte output header and answers ICERR_OK, or ICERR_BADFORMAT.
LRESULT DecompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out,
                            const config::Settings& s);

}  // namespace format
