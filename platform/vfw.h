/*
 * Gives the codec one vocabulary for talking to a Video for Windows host: a message number selects
 * an operation, its parameters can carry one of these records, and the reply is an LRESULT.
 * MakeFourCC, its constants and the layout checks sit after the #endif, so they compile against
 * the system headers too, and a mismatch on either platform stops the build. Field order, width
 * and natural padding are a binary contract: reordering, widening or packing a record breaks it.
 */
#pragma once
// The Video for Windows records, messages and constants the codec speaks.
// On Windows they come from the system headers; elsewhere this file declares
// them with the same names and the same layout (checked below), so that the
// codec and its tests build unchanged on both.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <vfw.h>
#else

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using BOOL = int;
using WCHAR = char16_t;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LRESULT = intptr_t;
using DWORD_PTR = uintptr_t;
using HDRVR = struct HDRVR__*;
using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;

#define WINAPI
#define CALLBACK

// The fields pack without padding only because LONG is a 32-bit alias here; a plain `long` has 64
// bits on 64-bit Linux and would shift everything after biSize.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // Signed, because a negative height marks an RGB bitmap stored top row first.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// With 8-byte pointers, five DWORDs end at 20 and dwError is aligned to 24; dnDevNode then ends at
// 52 and tail padding makes 56. With 4-byte pointers there is no gap, giving 36.
struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
};

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  // Counts are in 16-bit units, terminator included, so this array takes 32 bytes and
  // szDescription starts at 24 + 32 = 56.
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};

struct ICCOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPDWORD lpckid;
  // Points to a caller's DWORD through which the compressor reports flags such as AVIIF_KEYFRAME.
  LPDWORD lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  LPBITMAPINFOHEADER lpbiPrev;
  LPVOID lpPrev;
};

struct ICDECOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  DWORD ckid;
};

struct ICDECOMPRESSEX {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiSrc;
  LPVOID lpSrc;
  LPBITMAPINFOHEADER lpbiDst;
  LPVOID lpDst;
  // The dx and dy members are extents, not right and bottom edges.
  int xDst, yDst, dxDst, dyDst;
  int xSrc, ySrc, dxSrc, dySrc;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;
constexpr UINT DRV_CONFIGURE = 0x0007;
constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
constexpr UINT DRV_INSTALL = 0x0009;
constexpr UINT DRV_REMOVE = 0x000A;
constexpr UINT DRV_USER = 0x4000;

// Codec messages are offsets from two bases: ICM_COMPRESS is 0x4000 + 8 = 0x4008, while
// ICM_GETINFO is 0x5000 + 2 = 0x5002.
constexpr UINT ICM_USER = DRV_USER;
constexpr UINT ICM_RESERVED = DRV_USER + 0x1000;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_DECOMPRESS_SET_PALETTE = ICM_USER + 29;
constexpr UINT ICM_DECOMPRESS_GET_PALETTE = ICM_USER + 30;
constexpr UINT ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
constexpr UINT ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
constexpr UINT ICM_DECOMPRESSEX = ICM_USER + 62;
constexpr UINT ICM_DECOMPRESSEX_END = ICM_USER + 63;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;

constexpr LRESULT ICERR_OK = 0;
// Errors are negative, and LRESULT is signed and pointer-sized, so they keep their sign on 64-bit
// builds.
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;

constexpr DWORD ICVERSION = 0x0104;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

#endif  // _WIN32

// FourCCs as little-endian DWORDs: the first character in the lowest byte.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  // The uint8_t casts stop a negative char from sign-extending over the other bytes, and widening
  // to DWORD before the shift keeps it unsigned. For 'Y', 'U', 'Y', '2' the result is 0x32595559.
  return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 |
         DWORD(uint8_t(d)) << 24;
}
constexpr DWORD kFourCCVideo = MakeFourCC('v', 'i', 'd', 'c');  // ICTYPE_VIDEO
constexpr DWORD kFourCCOrvx = MakeFourCC('O', 'R', 'V', 'X');
constexpr DWORD kFourCCYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr DWORD kFourCCVYUY = MakeFourCC('V', 'Y', 'U', 'Y');
constexpr DWORD kFourCCUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
// The trailing space is part of the code and supplies the top byte, 0x20.
constexpr DWORD kFourCCDib = MakeFourCC('D', 'I', 'B', ' ');

// The layouts hosts rely on, on every platform.
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(ICINFO) == 568);
static_assert(offsetof(ICINFO, szName) == 24);
static_assert(offsetof(ICINFO, szDescription) == 56);
static_assert(offsetof(ICINFO, szDriver) == 312);
// Rules out a 4-byte wchar_t, which would double the ICINFO strings.
static_assert(sizeof(WCHAR) == 2);
static_assert(offsetof(ICOPEN, dwError) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(sizeof(ICOPEN) == (sizeof(void*) == 8 ? 56 : 36));
static_assert(offsetof(ICCOMPRESS, lpbiOutput) == sizeof(void*));
static_assert(offsetof(ICCOMPRESS, lFrameNum) == 7 * sizeof(void*));
// With 8-byte pointers, three 4-byte fields run from 56 to 68, and 4 bytes of padding precede
// lpbiPrev at 72; two pointers then end at 88.
static_assert(sizeof(ICCOMPRESS) == (sizeof(void*) == 8 ? 88 : 48));
static_assert(offsetof(ICDECOMPRESS, ckid) == 5 * sizeof(void*));
static_assert(sizeof(ICDECOMPRESS) == (sizeof(void*) == 8 ? 48 : 24));
static_assert(offsetof(ICDECOMPRESSEX, xDst) == 5 * sizeof(void*));
static_assert(sizeof(ICDECOMPRESSEX) == 5 * sizeof(void*) + 32);
