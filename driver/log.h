#pragma once
// The diagnostic log: unprefixed lines to a console in the host process,
// written only when debug/log is on (read once per process, at the first call).

#include "platform/vfw.h"

// Formats printf-style (at most 1024 characters, whatever the arguments) and
// writes the text as it is, with one console write. The first message that is
// written sets the console up (80 x 50 on Windows; standard error on Linux).
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a short description of a header into `buf` (32 bytes) and returns
// it: "(null)", or the FourCC as text when it is four letters or digits (else
// in hexadecimal), then ", <depth> bits", and for a current ORVX record
// ", method <n>". Examples: "YUY2, 16 bits", "0, 24 bits", "ORVX, 16 bits, method 2".
char* DescribeFormat(char* buf, const BITMAPINFOHEADER* h);

inline constexpr int kDescribeFormatSize = 32;
