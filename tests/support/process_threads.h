#pragma once
// The codec's worker threads in this process, and host threads for tests
// that drive the codec from several at once.

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <thread>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/threads.h"

#ifdef _WIN32
// Windows workers have no name to tell them by: every thread of the process
// counts. The tests compare counts before and after, so the threads the
// process had anyway cancel out (the Windows test programs start
// GoogleTest's own thread before the tests, tests/wine/gtest_wine_main.cpp).
inline int CountWorkerThreads() {
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
    n += e.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snap);
  return n;
}
inline void PauseAMillisecond() { Sleep(1); }
#else
// Told apart by their name, so that threads the runtime starts on its own
// (the sanitizers have some) never count.
inline int CountWorkerThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      char name[32] = {};
      if (FILE* f = fopen(path.c_str(), "r")) {
        if (!fgets(name, sizeof name, f)) name[0] = 0;
        fclose(f);
      }
      name[strcspn(name, "\n")] = 0;
      n += strcmp(name, platform::kWorkerThreadName) == 0;
    }
    closedir(d);
  }
  return n;
}
inline void PauseAMillisecond() { usleep(1000); }
#endif

// Worker threads of the codec's pools the process has now. A thread that has
// just been joined can still be listed for a moment while the system reaps
// it, so with `expected` given the count is read again, for up to five
// seconds, until it is that number.
inline int WorkerThreadsOfProcess(int expected = -1) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = CountWorkerThreads();
  while (expected >= 0 && n != expected && std::chrono::steady_clock::now() < give_up) {
    PauseAMillisecond();
    n = CountWorkerThreads();
  }
  return n;
}

// Runs body(0) .. body(count - 1) (count at most 64) at once, each on a host
// thread of its own, and returns when all have ended. (The C++ library of the
// Windows builds has no std::thread.)
#ifdef _WIN32
template <typename Body>
struct HostThreadJob {
  Body* body;
  int k;
  static DWORD WINAPI Run(void* p) {
    const HostThreadJob* job = static_cast<HostThreadJob*>(p);
    (*job->body)(job->k);
    return 0;
  }
};

template <typename Body>
void RunInHostThreads(int count, Body body) {
  constexpr int kMax = 64;
  HostThreadJob<Body> jobs[kMax];
  HANDLE handles[kMax];
  int started = 0;
  for (int k = 0; k < count && k < kMax; ++k) {
    jobs[k] = {&body, k};
    const HANDLE h = CreateThread(nullptr, 0, &HostThreadJob<Body>::Run, &jobs[k], 0, nullptr);
    if (h) {
      handles[started++] = h;
    } else {
      body(k);  // no thread to be had: this one runs it
    }
  }
  WaitForMultipleObjects(DWORD(started), handles, TRUE, INFINITE);
  for (int i = 0; i < started; ++i) CloseHandle(handles[i]);
}
#else
template <typename Body>
void RunInHostThreads(int count, Body body) {
  std::thread threads[64];
  for (int k = 0; k < count && k < 64; ++k) threads[k] = std::thread(body, k);
  for (int k = 0; k < count && k < 64; ++k) threads[k].join();
}
#endif
