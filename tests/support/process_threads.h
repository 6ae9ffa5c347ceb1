#pragma once
// The threads of this process, counted from /proc.

#include <dirent.h>

#include <thread>

// Threads the process has now. The first call starts and joins one thread
// first, so that runtime helpers that start with the first thread (the
// sanitizers have one) are already counted.
inline int ThreadsOfProcess() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}
