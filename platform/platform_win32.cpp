// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

namespace platform {
namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* arg;
};

DWORD WINAPI ThreadProc(LPVOID p) {
  const ThreadStart* start = static_cast<const ThreadStart*>(p);
  start->entry(start->arg);
  return 0;
}

}  // namespace

void RunPinnedThreads(int count, void (*entry)(void*), void* const* args, const uint32_t* masks) {
  ThreadStart starts[kMaxThreads];
  HANDLE handles[kMaxThreads];
  bool inline_run[kMaxThreads] = {};
  DWORD started = 0;
  for (int i = 0; i < count && i < kMaxThreads; ++i) {
    starts[i] = {entry, args[i]};
    // Suspended until pinned, so that no strip starts on another processor.
    HANDLE h = CreateThread(nullptr, 0, ThreadProc, &starts[i], CREATE_SUSPENDED, nullptr);
    if (!h) {
      inline_run[i] = true;
      continue;
    }
    SetThreadAffinityMask(h, DWORD_PTR(masks[i]));
    if (ResumeThread(h) == DWORD(-1)) {
      // It never ran: end it and do its work here instead.
      TerminateThread(h, 0);
      CloseHandle(h);
      inline_run[i] = true;
      continue;
    }
    handles[started++] = h;
  }
  for (int i = 0; i < count && i < kMaxThreads; ++i) {
    if (inline_run[i]) entry(args[i]);
  }
  if (started > 0) WaitForMultipleObjects(started, handles, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(handles[i]);
}

const char* SettingsPath() { return kSettingsFileName; }

int ReadProfileInt(const char* section, const char* key, int def) {
  return int(GetPrivateProfileIntA(section, key, def, kSettingsFileName));
}

bool WriteProfileString(const char* section, const char* key, const char* text) {
  return WritePrivateProfileStringA(section, key, text, kSettingsFileName) != 0;
}

bool ExecutablePath(char* buf, size_t size) {
  if (size == 0) return false;
  const DWORD n = GetModuleFileNameA(nullptr, buf, DWORD(size));
  if (n == 0 || n >= size) return false;
  buf[n] = '\0';
  return true;
}

uint32_t ProcessAffinityMask() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return uint32_t(process & 0xFFFFFFFFu);
}

void ConsoleOpen() {
  AllocConsole();
  const COORD size = {80, 50};
  SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), size);
}

void ConsoleWrite(const char* text, size_t len) {
  DWORD written = 0;
  WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(len), &written, nullptr);
}

void AnsiToWide(const char* text, WCHAR* out, int capacity) {
  if (capacity <= 0) return;
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity);
  if (n == 0) out[capacity - 1] = 0;  // truncated: keep the terminator
}

LRESULT DefaultDriverProc(DWORD_PTR driver_id, HDRVR hdrvr, UINT msg, LPARAM lparam1,
                          LPARAM lparam2) {
  return DefDriverProc(driver_id, hdrvr, msg, lparam1, lparam2);
}

namespace {
HINSTANCE g_module = nullptr;
}  // namespace

HINSTANCE ModuleHandle() { return g_module; }
void SetModuleHandle(HINSTANCE module) { g_module = module; }

}  // namespace platform
