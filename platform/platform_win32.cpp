// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include <cstring>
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

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(const char* a, const char* a_end, const char* b) {
  for (; a < a_end && *b; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return a == a_end && *b == '\0';
}

// The value of one "key=value" entry as GetPrivateProfileInt reads it: as
// the string the system hands back for the key (surrounding quotes of the
// same kind removed, at most 29 characters), then as the system's integer
// text (leading blanks, a sign, a 0x, 0o or 0b prefix, digits up to the
// first that does not belong to the base), wrapping as an unsigned 32-bit
// value does.
int ProfileIntOf(const char* value, int def) {
  const char* end = value + strlen(value);
  if (end - value > 1 && (*value == '"' || *value == '\'') && end[-1] == *value) {
    ++value;
    --end;
  }
  if (end - value > 29) end = value + 29;
  if (value == end) return def;
  const char* p = value;
  while (p < end && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool minus = false;
  if (p < end && (*p == '+' || *p == '-')) minus = *p++ == '-';
  uint32_t base = 10;
  if (end - p >= 2 && p[0] == '0') {
    if (p[1] == 'b') base = 2;
    if (p[1] == 'o') base = 8;
    if (p[1] == 'x') base = 16;
    if (base != 10) p += 2;
  }
  uint32_t total = 0;
  for (; p < end; ++p) {
    uint32_t digit = 99;
    if (*p >= '0' && *p <= '9') digit = uint32_t(*p - '0');
    if (*p >= 'A' && *p <= 'Z') digit = uint32_t(*p - 'A' + 10);
    if (*p >= 'a' && *p <= 'z') digit = uint32_t(*p - 'a' + 10);
    if (digit >= base) break;
    total = total * base + digit;
  }
  return int(minus ? 0u - total : total);
}

}  // namespace

// The entries of each section as GetPrivateProfileSection gives them
// ("key=value" strings one after another), read with one call per section.
struct ProfileSnapshot::Parsed {
  const char* section[kMaxSections] = {};
  char* text[kMaxSections] = {};
  size_t count = 0;
};

ProfileSnapshot::ProfileSnapshot(const char* const* sections, size_t count)
    : parsed_(new (std::nothrow) Parsed) {
  if (!parsed_) return;
  for (size_t i = 0; i < count && i < kMaxSections; ++i) {
    DWORD size = 1024;
    char* text = nullptr;
    for (;;) {
      text = new (std::nothrow) char[size];
      if (!text) break;
      text[0] = text[1] = '\0';  // an empty section, whatever the call leaves
      const DWORD n = GetPrivateProfileSectionA(sections[i], text, size, kSettingsFileName);
      if (n + 2 < size) break;
      delete[] text;
      text = nullptr;
      if (size >= 65536) break;
      size *= 4;
    }
    parsed_->section[parsed_->count] = sections[i];
    parsed_->text[parsed_->count] = text;
    ++parsed_->count;
  }
}

ProfileSnapshot::~ProfileSnapshot() {
  if (!parsed_) return;
  for (size_t i = 0; i < parsed_->count; ++i) delete[] parsed_->text[i];
  delete parsed_;
}

int ProfileSnapshot::Int(const char* section, const char* key, int def) const {
  if (!parsed_) return ReadProfileInt(section, key, def);
  for (size_t i = 0; i < parsed_->count; ++i) {
    if (lstrcmpiA(parsed_->section[i], section) != 0) continue;
    const char* entry = parsed_->text[i];
    if (!entry) return ReadProfileInt(section, key, def);
    for (; *entry; entry += strlen(entry) + 1) {
      const char* eq = strchr(entry, '=');
      const char* name_end = eq ? eq : entry + strlen(entry);
      if (!SameNameIgnoringCase(entry, name_end, key)) continue;
      return eq ? ProfileIntOf(eq + 1, def) : def;
    }
    return def;
  }
  return ReadProfileInt(section, key, def);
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
