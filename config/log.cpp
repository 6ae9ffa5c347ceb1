/*
 * Formats a message and sends it to the platform console, behind a cached switch, so that once the
 * switch is read a disabled log costs one atomic load per call.
 */
#include "config/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/settings_store.h"
#include "platform/platform.h"

namespace config {

namespace {

// -1 until the switch has been read; then 0 or 1.
std::atomic<int> g_log_enabled{-1};
std::atomic<bool> g_console_ready{false};

}  // namespace

void LogPrintf(const char* format, ...) {
  int enabled = g_log_enabled.load(std::memory_order_relaxed);
  if (enabled < 0) {
    enabled = ReadSetting(kSectionDebug, "log", 0) != 0 ? 1 : 0;
    g_log_enabled.store(enabled, std::memory_order_relaxed);
  }
  if (!enabled) return;
  char text[2000];
  va_list args;
  va_start(args, format);
  // The size 1025 includes the terminating zero. On truncation n is the full untruncated length,
  // so the write below measures the text with strlen.
  const int n = vsnprintf(text, 1025, format, args);
  va_end(args);
  if (n < 0) return;
  if (!g_console_ready.exchange(true)) platform::ConsoleOpen();
  platform::ConsoleWrite(text, strlen(text));
}

}  // namespace config
