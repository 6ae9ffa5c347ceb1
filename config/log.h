#pragma once
// The diagnostic log: unprefixed lines to a console in the host process,
// written only when debug/log is on (read once per process, at the first call).

// Formats printf-style (at most 1024 characters, whatever the arguments) and
// writes the text as it is, with one console write. The first message that is
// written sets the console up (80 x 50 on Windows; standard error on Linux).

namespace config {
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace config
