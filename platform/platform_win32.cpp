// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/platform.h"

namespace platform {

struct Worker {
  WorkerPool* pool;
  HANDLE thread = nullptr;
  CONDITION_VARIABLE wake;  // signalled when a job or the end is handed over
  bool has_job = false;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
};

struct WorkerPool {
  SRWLOCK lock;
  CONDITION_VARIABLE done;  // signalled by the last job to end
  int pending = 0;
  bool stop = false;
  Worker workers[kMaxThreads];
};

namespace {

// The DLL this code lives in: every worker holds a reference on it, so that
// a host that unloads the driver without closing it never unmaps code that a
// sleeping worker would return to.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&ReferenceOwnModule), &module);
  return module;
}

struct WorkerStart {
  Worker* worker;
  HMODULE module;
};

DWORD WINAPI WorkerMain(LPVOID p) {
  const WorkerStart start = *static_cast<WorkerStart*>(p);
  delete static_cast<WorkerStart*>(p);
  Worker* w = start.worker;
  WorkerPool* pool = w->pool;
  AcquireSRWLockExclusive(&pool->lock);
  for (;;) {
    while (!w->has_job && !pool->stop) SleepConditionVariableSRW(&w->wake, &pool->lock, INFINITE, 0);
    if (!w->has_job) break;  // stopping, and no job left
    void (*entry)(void*) = w->entry;
    void* arg = w->arg;
    ReleaseSRWLockExclusive(&pool->lock);
    entry(arg);
    AcquireSRWLockExclusive(&pool->lock);
    w->has_job = false;
    if (--pool->pending == 0) WakeConditionVariable(&pool->done);
  }
  ReleaseSRWLockExclusive(&pool->lock);
  if (start.module) FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

// Starts worker i pinned to `mask`; false when the system refuses a thread.
bool StartWorker(WorkerPool* pool, int i, AffinityMask mask) {
  Worker& w = pool->workers[i];
  WorkerStart* start = new (std::nothrow) WorkerStart{&w, ReferenceOwnModule()};
  if (!start) return false;
  // Suspended until pinned, so that the worker never runs elsewhere.
  HANDLE h = CreateThread(nullptr, 0, WorkerMain, start, CREATE_SUSPENDED, nullptr);
  if (!h) {
    if (start->module) FreeLibrary(start->module);
    delete start;
    return false;
  }
  SetThreadAffinityMask(h, DWORD_PTR(mask));
  if (ResumeThread(h) == DWORD(-1)) {
    // It never ran: end it and do its work on the calling thread instead.
    TerminateThread(h, 0);
    CloseHandle(h);
    if (start->module) FreeLibrary(start->module);
    delete start;
    return false;
  }
  w.thread = h;
  return true;
}

}  // namespace

WorkerPool* CreateWorkerPool() {
  WorkerPool* pool = new (std::nothrow) WorkerPool;
  if (!pool) return nullptr;
  InitializeSRWLock(&pool->lock);
  InitializeConditionVariable(&pool->done);
  for (Worker& w : pool->workers) {
    w.pool = pool;
    InitializeConditionVariable(&w.wake);
  }
  return pool;
}

void RunOnWorkers(WorkerPool* pool, int count, void (*entry)(void*), void* const* args,
                  const AffinityMask* masks) {
  if (count > kMaxThreads) count = kMaxThreads;
  bool inline_run[kMaxThreads] = {};
  if (pool) {
    for (int i = 0; i < count; ++i) {
      if (!pool->workers[i].thread && !StartWorker(pool, i, masks[i])) inline_run[i] = true;
    }
    AcquireSRWLockExclusive(&pool->lock);
    for (int i = 0; i < count; ++i) {
      if (inline_run[i]) continue;
      Worker& w = pool->workers[i];
      w.entry = entry;
      w.arg = args[i];
      w.has_job = true;
      ++pool->pending;
      WakeConditionVariable(&w.wake);
    }
    ReleaseSRWLockExclusive(&pool->lock);
  } else {
    for (int i = 0; i < count; ++i) inline_run[i] = true;
  }
  for (int i = 0; i < count; ++i) {
    if (inline_run[i]) entry(args[i]);
  }
  if (!pool) return;
  AcquireSRWLockExclusive(&pool->lock);
  while (pool->pending > 0) SleepConditionVariableSRW(&pool->done, &pool->lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&pool->lock);
}

void DestroyWorkerPool(WorkerPool* pool) {
  if (!pool) return;
  AcquireSRWLockExclusive(&pool->lock);
  pool->stop = true;
  for (Worker& w : pool->workers) WakeConditionVariable(&w.wake);
  ReleaseSRWLockExclusive(&pool->lock);
  HANDLE handles[kMaxThreads];
  DWORD n = 0;
  for (Worker& w : pool->workers) {
    if (w.thread) handles[n++] = w.thread;
  }
  if (n > 0) WaitForMultipleObjects(n, handles, TRUE, INFINITE);
  for (DWORD i = 0; i < n; ++i) CloseHandle(handles[i]);
  delete pool;
}

int WorkerCount(const WorkerPool* pool) {
  int n = 0;
  if (pool) {
    for (const Worker& w : pool->workers) n += w.thread ? 1 : 0;
  }
  return n;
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
