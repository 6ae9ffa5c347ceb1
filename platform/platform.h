#pragma once
// The operating-system services the codec uses, behind small functions so that
// the same codec code builds on Windows (real Win32 services) and on Linux
// (stand-ins of our own with the same semantics). The thread services are in
// platform/threads.h, the worker pool built on them in platform/worker_pool.h.

#include <cstddef>
#include <cstdint>

#include "platform/vfw.h"

namespace platform {

// Name of the settings file; on Windows it is passed without a directory, so
// the system keeps it in the Windows directory.
inline constexpr const char kSettingsFileName[] = "orvalix_mt.ini";

// Reads an integer key. A missing file, section or key, or a key without a
// value, yields `def`; a value is read as signed decimal text ("-1" is -1).
int ReadProfileInt(const char* section, const char* key, int def);

// The settings file as one reading found it: the file is read and parsed once,
// when the snapshot is made, and each key of the named sections (at most
// kMaxSections) is then answered as ReadProfileInt would have answered at that
// moment. On Windows that is one GetPrivateProfileSection call per named
// section, its values read by the rules of GetPrivateProfileInt; a key of
// another section is read from the file when asked for.
class ProfileSnapshot {
 public:
  static constexpr size_t kMaxSections = 4;
  ProfileSnapshot(const char* const* sections, size_t count);
  ~ProfileSnapshot();
  ProfileSnapshot(const ProfileSnapshot&) = delete;
  ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;

  int Int(const char* section, const char* key, int def) const;

 private:
  struct Parsed;
  Parsed* parsed_;
};

// Writes `text` as the value of the key; a null `text` removes the key.
// Returns false when the file could not be written. On Linux the file is
// replaced atomically (temporary file + rename).
bool WriteProfileString(const char* section, const char* key, const char* text);

// Full path of the settings file on Linux: $ORVALIX_INI when set, else
// $XDG_CONFIG_HOME/orvalix_mt.ini, else ~/.config/orvalix_mt.ini. On Windows
// the bare file name.
const char* SettingsPath();

// Full path of the running executable, zero-terminated, at most size - 1
// characters. False when the system cannot tell.
bool ExecutablePath(char* buf, size_t size);

// Creates a console for the process and sets its screen buffer to 80 x 50
// (Windows); nothing on Linux, where the log goes to standard error.
void ConsoleOpen();

// Writes `len` bytes of text to the console (standard error on Linux) in one
// write call. Failures are ignored.
void ConsoleWrite(const char* text, size_t len);

// Converts zero-terminated ANSI text to wide characters with the system ANSI
// code page (Windows) or by widening each byte (Linux); writes at most
// `capacity` characters including the terminator, which is always written.
void AnsiToWide(const char* text, WCHAR* out, int capacity);

// The module handle of the DLL, which DllMain records (null on Linux and
// until then); the dialogs find their resources through it.
HINSTANCE ModuleHandle();
void SetModuleHandle(HINSTANCE module);

// The system's default driver procedure for messages the driver does not
// handle. On Linux a stand-in that answers 0.
LRESULT DefaultDriverProc(DWORD_PTR driver_id, HDRVR hdrvr, UINT msg, LPARAM lparam1,
                          LPARAM lparam2);

}  // namespace platform
