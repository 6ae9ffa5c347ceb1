// Linux stand-ins for the Windows services the codec uses.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <linux/futex.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/job_round.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::string ComputeSettingsPath() {
  const char* ini = getenv("ORVALIX_INI");
  if (ini && *ini) return ini;
  std::string dir;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') {
    dir = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    dir = std::string(home) + "/.config";
  }
  return dir + "/" + kSettingsFileName;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return lines;
  std::string cur;
  int c;
  while ((c = fgetc(f)) != EOF) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(c));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  fclose(f);
  return lines;
}

// A line "[name]" opens a section; returns the name, or nothing.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// A line "key=value"; returns key and value, trimmed.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

void MakeParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return;
  MakeParentDirectory(dir);
  mkdir(dir.c_str(), 0755);
}

bool WriteAtomically(const std::string& path, const std::vector<std::string>& lines) {
  MakeParentDirectory(path);
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // Keep the permissions of the file being replaced, if any.
  struct stat st;
  fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

const char* SettingsPath() {
  // Computed at each call: tests and the orvx tool point $ORVALIX_INI elsewhere.
  static thread_local std::string path;
  path = ComputeSettingsPath();
  return path.c_str();
}

int ReadProfileInt(const char* section, const char* key, int def) {
  const std::vector<std::string> lines = ReadLines(SettingsPath());
  bool in_section = false;
  for (const std::string& line : lines) {
    std::string_view name, k, v;
    if (SectionOf(line, &name)) {
      in_section = SameName(name, section);
      continue;
    }
    if (!in_section || !KeyOf(line, &k, &v) || !SameName(k, key)) continue;
    if (v.empty()) return def;
    // Signed decimal text; reading stops at the first character that is not a digit.
    const std::string text(v);
    return int(strtol(text.c_str(), nullptr, 10));
  }
  return def;
}

bool WriteProfileString(const char* section, const char* key, const char* text) {
  const std::string path = SettingsPath();
  std::vector<std::string> lines = ReadLines(path);
  bool in_section = false;
  size_t section_end = lines.size();
  bool found_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines[i], &name)) {
      if (in_section) {
        section_end = i;
        break;
      }
      in_section = SameName(name, section);
      found_section = found_section || in_section;
      continue;
    }
    if (in_section && KeyOf(lines[i], &k, &v) && SameName(k, key)) {
      if (text) {
        lines[i] = std::string(k) + "=" + text;
      } else {
        lines.erase(lines.begin() + long(i));
      }
      return WriteAtomically(path, lines);
    }
  }
  if (!text) return true;  // nothing to remove
  if (!found_section) {
    lines.push_back(std::string("[") + section + "]");
    section_end = lines.size();
  }
  // Insert after the section's last non-empty line.
  size_t at = section_end;
  while (at > 0 && Trim(lines[at - 1]).empty()) --at;
  lines.insert(lines.begin() + long(at), std::string(key) + "=" + text);
  return WriteAtomically(path, lines);
}

bool ExecutablePath(char* buf, size_t size) {
  if (size == 0) return false;
  const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

AffinityMask ProcessAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  AffinityMask mask = 0;
  for (int i = 0; i < int(8 * sizeof(AffinityMask)); ++i) {
    if (CPU_ISSET(i, &set)) mask |= AffinityMask(1) << i;
  }
  return mask;
}

struct Worker {
  WorkerPool* pool;
  int index;
  pthread_t thread;
  bool running = false;
};

// The strips of one frame form a round of jobs: each worker of the frame
// takes the next strip not yet taken until none is left, so that a worker
// whose processor is busy with something else leaves its strip to the first
// that is free. Workers sleep on `round` and the caller on the round's count
// of ended jobs, both futex words: one system call wakes every worker, and
// no lock is taken to hand out, run or end a job.
struct WorkerPool {
  std::atomic<uint32_t> round{0};  // bumped for every frame and for the end
  std::atomic<bool> stop{false};
  JobRound jobs;
  void (*entry)(void*) = nullptr;
  void* const* args = nullptr;
  Worker workers[kMaxThreads];
};

namespace {

// Sleeps while *word == expected (or until any wake-up: callers re-check).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int waiters) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters, nullptr,
          nullptr, 0);
}

struct WorkerStart {
  Worker* worker;
  AffinityMask mask;
};

void Pin(AffinityMask mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < int(8 * sizeof(AffinityMask)); ++bit) {
    if (mask & (AffinityMask(1) << bit)) CPU_SET(bit, &set);
  }
  // A processor outside the process's mask is refused: the thread then runs
  // wherever the system puts it.
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void* WorkerMain(void* p) {
  WorkerStart start = *static_cast<WorkerStart*>(p);
  delete static_cast<WorkerStart*>(p);
  Worker* w = start.worker;
  WorkerPool* pool = w->pool;
  Pin(start.mask);
  // Named so that tools (and the tests) can tell the codec's threads apart.
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  // A worker started for a frame takes part in that frame.
  uint32_t seen = pool->round.load(std::memory_order_acquire) - 1;
  for (;;) {
    uint32_t round;
    while ((round = pool->round.load(std::memory_order_acquire)) == seen) {
      FutexWait(pool->round, seen);
    }
    seen = round;
    if (pool->stop.load(std::memory_order_acquire)) break;
    for (int job; (job = pool->jobs.Claim(round, w->index)) >= 0;) {
      pool->entry(pool->args[job]);
      if (pool->jobs.End()) FutexWake(pool->jobs.Ended(), 1);
    }
  }
  return nullptr;
}

// Starts worker i pinned to `mask`; false when the system refuses a thread.
bool StartWorker(WorkerPool* pool, int i, AffinityMask mask) {
  Worker& w = pool->workers[i];
  WorkerStart* start = new (std::nothrow) WorkerStart{&w, mask};
  if (!start) return false;
  if (pthread_create(&w.thread, nullptr, WorkerMain, start) != 0) {
    delete start;
    return false;
  }
  w.running = true;
  return true;
}

}  // namespace

WorkerPool* CreateWorkerPool() {
  WorkerPool* pool = new (std::nothrow) WorkerPool;
  if (!pool) return nullptr;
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
      if (pool->workers[i].running || StartWorker(pool, i, masks[i])) ++running;
    }
  }
  if (running == 0) {
    for (int i = 0; i < count; ++i) entry(args[i]);
    return;
  }
  pool->round.fetch_add(1, std::memory_order_release);
  FutexWake(pool->round, INT32_MAX);
  std::atomic<uint32_t>& ended = pool->jobs.Ended();
  for (uint32_t n; (n = ended.load(std::memory_order_acquire)) != uint32_t(count);) {
    FutexWait(ended, n);
  }
}

void DestroyWorkerPool(WorkerPool* pool) {
  if (!pool) return;
  pool->stop.store(true, std::memory_order_release);
  pool->round.fetch_add(1, std::memory_order_release);
  FutexWake(pool->round, INT32_MAX);
  for (Worker& w : pool->workers) {
    if (w.running) pthread_join(w.thread, nullptr);
  }
  delete pool;
}

int WorkerCount(const WorkerPool* pool) {
  int n = 0;
  if (pool) {
    for (const Worker& w : pool->workers) n += w.running ? 1 : 0;
  }
  return n;
}

void ConsoleOpen() {}

void ConsoleWrite(const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = write(STDERR_FILENO, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= size_t(n);
  }
}

void AnsiToWide(const char* text, WCHAR* out, int capacity) {
  if (capacity <= 0) return;
  int i = 0;
  for (; i < capacity - 1 && text[i]; ++i) out[i] = WCHAR(uint8_t(text[i]));
  out[i] = 0;
}

LRESULT DefaultDriverProc(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM) { return 0; }

namespace {
HINSTANCE g_module = nullptr;
}  // namespace

HINSTANCE ModuleHandle() { return g_module; }
void SetModuleHandle(HINSTANCE module) { g_module = module; }

}  // namespace platform
