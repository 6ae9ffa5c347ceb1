// The Windows services the codec uses.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <new>

#include "platform/job_round.h"
#include "platform/platform.h"

namespace platform {

struct Worker {
  WorkerPool* pool;
  int index;
  HANDLE thread = nullptr;
};

// The strips of one frame form a round of jobs: each worker of the frame
// takes the next strip not yet taken until none is left, so that a worker
// whose processor is busy with something else leaves its strip to the first
// that is free. Workers sleep on `wake` with the lock held shared, so that
// one wake-up call starts all of them without their queueing for the lock;
// no lock is taken to hand out, run or end a job.
struct WorkerPool {
  SRWLOCK lock;
  CONDITION_VARIABLE wake;  // the round moved on (a frame, or the end)
  CONDITION_VARIABLE done;  // the last job of the round ended
  std::atomic<uint32_t> round{0};
  std::atomic<bool> stop{false};
  JobRound jobs;
  void (*entry)(void*) = nullptr;
  void* const* args = nullptr;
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
  // A worker started for a frame takes part in that frame.
  uint32_t seen = pool->round.load(std::memory_order_acquire) - 1;
  for (;;) {
    AcquireSRWLockShared(&pool->lock);
    while (pool->round.load(std::memory_order_acquire) == seen) {
      SleepConditionVariableSRW(&pool->wake, &pool->lock, INFINITE,
                                CONDITION_VARIABLE_LOCKMODE_SHARED);
    }
    ReleaseSRWLockShared(&pool->lock);
    const uint32_t round = pool->round.load(std::memory_order_acquire);
    seen = round;
    if (pool->stop.load(std::memory_order_acquire)) break;
    for (int job; (job = pool->jobs.Claim(round, w->index)) >= 0;) {
      pool->entry(pool->args[job]);
      if (pool->jobs.End()) {
        // Taken once, so that the caller either sees the end or sleeps.
        AcquireSRWLockExclusive(&pool->lock);
        ReleaseSRWLockExclusive(&pool->lock);
        WakeConditionVariable(&pool->done);
      }
    }
  }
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
  InitializeConditionVariable(&pool->wake);
  InitializeConditionVariable(&pool->done);
  for (int i = 0; i < kMaxThreads; ++i) {
    pool->workers[i].pool = pool;
    pool->workers[i].index = i;
  }
  return pool;
}

void RunOnWorkers(WorkerPool* pool, int count, void (*entry)(void*), void* const* args,
                  const AffinityMask* masks) {
  if (count > kMaxThreads) count = kMaxThreads;
  if (count <= 0) return;
  // The round is opened before any new worker starts, so that one started
  // now finds it.
  if (pool) {
    pool->entry = entry;
    pool->args = args;
    pool->jobs.Open(pool->round.load(std::memory_order_relaxed) + 1, count);
  }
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
  pool->round.fetch_add(1, std::memory_order_release);
  ReleaseSRWLockExclusive(&pool->lock);
  WakeAllConditionVariable(&pool->wake);
  AcquireSRWLockExclusive(&pool->lock);
  while (!pool->jobs.AllEnded()) SleepConditionVariableSRW(&pool->done, &pool->lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&pool->lock);
}

void DestroyWorkerPool(WorkerPool* pool) {
  if (!pool) return;
  AcquireSRWLockExclusive(&pool->lock);
  pool->stop.store(true, std::memory_order_release);
  pool->round.fetch_add(1, std::memory_order_release);
  ReleaseSRWLockExclusive(&pool->lock);
  WakeAllConditionVariable(&pool->wake);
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
