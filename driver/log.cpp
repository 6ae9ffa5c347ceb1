/*
 * Writes optional diagnostic text to a console and renders bitmap headers as short text for such
 * messages. The switch and the console are each set up on first need and remembered in atomics, so
 * a disabled log costs one load and a branch per call.
 */
#include "driver/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/settings.h"
#include "format/stream_format.h"
#include "platform/platform.h"

namespace {

// -1 until the switch has been read; then 0 or 1.
std::atomic<int> g_log_enabled{-1};
std::atomic<bool> g_console_ready{false};

bool IsAsciiAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void LogPrintf(const char* format, ...) {
  int enabled = g_log_enabled.load(std::memory_order_relaxed);
  if (enabled < 0) {
    // Any nonzero setting is stored as 1, so even a setting of -1 cannot be mistaken for the "not
    // read yet" state.
    enabled = ReadSetting(kSectionDebug, "log", 0) != 0 ? 1 : 0;
    g_log_enabled.store(enabled, std::memory_order_relaxed);
  }
  if (!enabled) return;
  char text[2000];
  va_list args;
  va_start(args, format);
  // The limit of 1025 includes the terminator. For a 3000-character message n is 3000 while text
  // holds 1024, which is why the write below measures the text itself.
  const int n = vsnprintf(text, 1025, format, args);
  va_end(args);
  if (n < 0) return;
  // The exchange returns false to a single caller, so the console is opened once.
  if (!g_console_ready.exchange(true)) platform::ConsoleOpen();
  platform::ConsoleWrite(text, strlen(text));
}

char* DescribeFormat(char* buf, const BITMAPINFOHEADER* h) {
  if (!h) {
    snprintf(buf, kDescribeFormatSize, "(null)");
    return buf;
  }
  const DWORD fcc = h->biCompression;
  // A FourCC keeps its first character in the lowest byte: 0x32595559 gives 'Y', 'U', 'Y', '2'.
  const uint8_t c[4] = {uint8_t(fcc), uint8_t(fcc >> 8), uint8_t(fcc >> 16), uint8_t(fcc >> 24)};
  int n;
  if (IsAsciiAlnum(c[0]) && IsAsciiAlnum(c[1]) && IsAsciiAlnum(c[2]) && IsAsciiAlnum(c[3])) {
    n = snprintf(buf, kDescribeFormatSize, "%c%c%c%c", c[0], c[1], c[2], c[3]);
  } else {
    n = snprintf(buf, kDescribeFormatSize, "%x", unsigned(fcc));
  }
  n += snprintf(buf + n, kDescribeFormatSize - n, ", %d bits", RealBitDepth(h));
  if (fcc == kFourCCOrvx && (h->biBitCount & 7) == 0 && h->biSize > kMethodByteOffset &&
      n < kDescribeFormatSize) {
    snprintf(buf + n, kDescribeFormatSize - n, ", method %d",
             reinterpret_cast<const uint8_t*>(h)[kMethodByteOffset]);
  }
  return buf;
}
