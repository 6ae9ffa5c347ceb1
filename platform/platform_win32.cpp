// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/platform.h"
#include "platform/threads.h"

namespace platform {

namespace {

// The DLL this code lives in: every thread holds a reference on it, so that
// a host that unloads the driver without closing it never unmaps code that a
// sleeping worker would return to.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&ReferenceOwnModule), &module);
  return module;
}

struct ThreadStart {
  void (*entry)(void*);
  void* arg;
  HMODULE module;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.entry(start.arg);
  if (start.module) FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

SRWLOCK* LockOf(WaitWord& word) {
  static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));
  return reinterpret_cast<SRWLOCK*>(&word.system[0]);
}

CONDITION_VARIABLE* ConditionOf(WaitWord& word) {
  return reinterpret_cast<CONDITION_VARIABLE*>(&word.system[1]);
}

}  // namespace

bool StartThread(void (*entry)(void*), void* arg, AffinityMask mask, ThreadHandle* thread) {
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, arg, ReferenceOwnModule()};
  if (!start) return false;
  // Suspended until pinned, so that the thread never runs elsewhere.
  HANDLE h = CreateThread(nullptr, 0, ThreadMain, start, CREATE_SUSPENDED, nullptr);
  if (!h) {
    if (start->module) FreeLibrary(start->module);
    delete start;
    return false;
  }
  SetThreadAffinityMask(h, DWORD_PTR(mask));
  if (ResumeThread(h) == DWORD(-1)) {
    // It never ran: end it and leave its work to the others.
    TerminateThread(h, 0);
    CloseHandle(h);
    if (start->module) FreeLibrary(start->module);
    delete start;
    return false;
  }
  thread->value = uintptr_t(h);
  return true;
}

void JoinThread(ThreadHandle thread) {
  const HANDLE h = reinterpret_cast<HANDLE>(thread.value);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

uint64_t ThreadCpuNanos(ThreadHandle thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(reinterpret_cast<HANDLE>(thread.value), &created, &exited, &kernel, &user)) {
    return 0;
  }
  const auto hundreds = [](const FILETIME& t) {
    return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  return (hundreds(kernel) + hundreds(user)) * 100;
}

// The lock is held shared while sleeping, so that one wake-up call starts
// every sleeper without their queueing for it.
void SleepWhileEqual(WaitWord& word, uint32_t expected) {
  AcquireSRWLockShared(LockOf(word));
  if (word.value.load(std::memory_order_acquire) == expected) {
    SleepConditionVariableSRW(ConditionOf(word), LockOf(word), INFINITE,
                              CONDITION_VARIABLE_LOCKMODE_SHARED);
  }
  ReleaseSRWLockShared(LockOf(word));
}

void WakeSleepers(WaitWord& word, int count) {
  // Taken once, so that a sleeper that read the old value is asleep by now.
  AcquireSRWLockExclusive(LockOf(word));
  ReleaseSRWLockExclusive(LockOf(word));
  if (count >= kWakeAll) {
    WakeAllConditionVariable(ConditionOf(word));
  } else {
    for (int i = 0; i < count; ++i) WakeConditionVariable(ConditionOf(word));
  }
}

uint64_t MonotonicNanos() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return uint64_t(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t t = uint64_t(now.QuadPart);
  return t / frequency * 1000000000u + t % frequency * 1000000000u / frequency;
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

AffinityMask ProcessAffinityMask() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return AffinityMask(process);
}

int CurrentProcessor() { return int(GetCurrentProcessorNumber()); }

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
