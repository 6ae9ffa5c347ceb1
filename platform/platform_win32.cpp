// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/platform.h"

namespace platform {

struct Worker {
  WorkerPool* pool;
  HANDLE thread = nullptr;
  CONDITION_VARIABLE wake;  // signalled when a frame or the end is handed over
  bool called = false;      // takes part in the current frame
};

// The strips of one frame form a queue: each called worker takes the next
// strip not yet taken until none is left, so that a worker whose processor
// is busy with something else leaves its strip to the first that is free.
struct WorkerPool {
  SRWLOCK lock;
  CONDITION_VARIABLE done;  // signalled by the last job to end
  void (*entry)(void*) = nullptr;
  void* const* args = nullptr;
  int total = 0;     // jobs of the current frame
  int next = 0;      // the first job not yet taken
  int finished = 0;  // jobs that have ended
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
    while (!w->called && !pool->stop) SleepConditionVariableSRW(&w->wake, &pool->lock, INFINITE, 0);
    if (!w->called) break;  // stopping
    while (pool->next < pool->total) {
      void (*entry)(void*) = pool->entry;
      void* arg = pool->args[pool->next++];
      ReleaseSRWLockExclusive(&pool->lock);
      entry(arg);
      AcquireSRWLockExclusive(&pool->lock);
      if (++pool->finished == pool->total) WakeConditionVariable(&pool->done);
    }
    w->called = false;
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
    // It never ran: end it and leave its work to the others.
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
  int running = 0;
  if (pool) {
    for (int i = 0; i < count; ++i) {
      if (pool->workers[i].thread || StartWorker(pool, i, masks[i])) ++running;
    }
  }
  if (running == 0) {
    for (int i = 0; i < count; ++i) entry(args[i]);
    return;
  }
  AcquireSRWLockExclusive(&pool->lock);
  pool->entry = entry;
  pool->args = args;
  pool->total = count;
  pool->next = 0;
  pool->finished = 0;
  for (int i = 0; i < count; ++i) {
    Worker& w = pool->workers[i];
    if (!w.thread) continue;
    w.called = true;
    WakeConditionVariable(&w.wake);
  }
  while (pool->finished < pool->total)
    SleepConditionVariableSRW(&pool->done, &pool->lock, INFINITE, 0);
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
