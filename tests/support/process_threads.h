#pragma once
// The codec's worker threads in this process, counted from /proc.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Worker threads of the codec's pools the process has now, told apart by
// their name so that threads the runtime starts on its own (the sanitizers
// have some) never count. A thread that has just been joined can still be
// listed for a moment while the kernel reaps it, so with `expected` given the
// count is read again, for up to five seconds, until it is that number.
inline int WorkerThreadsOfProcess(int expected = -1) {
  int n = 0;
  for (int attempt = 0; attempt < 5000; ++attempt) {
    n = 0;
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
    if (expected < 0 || n == expected) break;
    usleep(1000);
  }
  return n;
}
