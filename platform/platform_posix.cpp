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
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/threads.h"

namespace platform {
namespace {

// Reads and writes the codec's settings as INI text and supplies its threads, futex sleeps and
// clocks on Linux. Readers and the writer work out the path afresh, load the whole file with
// ReadLines and parse it with SectionOf and KeyOf. A snapshot then answers from memory, while a
// write edits the lines and replaces the file by a rename. StartThread passes a heap block to
// ThreadMain, which frees it, pins itself and runs the entry until JoinThread collects the thread.
// Between calls only the module handle and a per-thread path string persist.
std::string ComputeSettingsPath() {
  const char* ini = getenv("ORVALIX_INI");
  if (ini && *ini) return ini;
  std::string dir;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // A relative value is passed over, as the XDG base directory rules ask, and the home directory
  // is used instead.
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

// A view has no terminator, so the lengths must agree before strncasecmp reads that many
// characters. Case is ignored.
bool SameName(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A file that cannot be opened reads as no lines. A '\r' stays in its line, so lines that are not
// edited are written back unchanged; Trim drops it when parsing.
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
  // The front is '[', so close is at least 1 and the length below cannot wrap. Text after the
  // bracket is ignored: "[ a ] x" names section "a".
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// A line "key=value"; returns key and value, trimmed.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". A line ";a=1" gives key
  // ";a", which does not match "a".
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
  // mkdir makes one level, so the parents come first. Its result is not checked: if the directory
  // is still absent, mkstemp fails in the caller.
  MakeParentDirectory(dir);
  mkdir(dir.c_str(), 0755);
}

bool WriteAtomically(const std::string& path, const std::vector<std::string>& lines) {
  MakeParentDirectory(path);
  // The temporary file stands beside the target because rename replaces a file in one step only
  // within a single file system.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from what is done.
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
  // The data must reach the disk before the rename, or a crash could leave the settings name on an
  // incomplete file.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

// The returned text is valid until the same thread calls this again; other threads have their own
// copy.
const char* SettingsPath() {
  // Computed at each call: tests and the orvx tool point $ORVALIX_INI elsewhere.
  static thread_local std::string path;
  path = ComputeSettingsPath();
  return path.c_str();
}

// The key lines of a settings file with the section each stands in (lines
// before the first section stand in none and are never found).
struct ProfileSnapshot::Parsed {
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries;
};

// The section list is ignored here: every section is loaded, so Int can answer for names that were
// not passed.
ProfileSnapshot::ProfileSnapshot(const char* const*, size_t) : parsed_(new Parsed) {
  const std::vector<std::string> lines = ReadLines(SettingsPath());
  bool in_any = false;
  std::string_view current;
  for (const std::string& line : lines) {
    std::string_view name, k, v;
    if (SectionOf(line, &name)) {
      // A view into `lines`, which outlives the loop; the entries store their own copies.
      current = name;
      in_any = true;
      continue;
    }
    if (!in_any || !KeyOf(line, &k, &v)) continue;
    parsed_->entries.push_back({std::string(current), std::string(k), std::string(v)});
  }
}

ProfileSnapshot::~ProfileSnapshot() { delete parsed_; }

// The first matching entry in file order wins, and sections repeated under one name are searched
// as one.
int ProfileSnapshot::Int(const char* section, const char* key, int def) const {
  for (const Parsed::Entry& e : parsed_->entries) {
    if (!SameName(e.section, section) || !SameName(e.key, key)) continue;
    // An empty value counts as unset. Otherwise "12ms" gives 12 and "abc" gives 0, not def.
    if (e.value.empty()) return def;
    // Signed decimal text; reading stops at the first character that is not a digit.
    return int(strtol(e.value.c_str(), nullptr, 10));
  }
  return def;
}

// Reads and parses the file at each call; for several keys, one snapshot does it once.
int ReadProfileInt(const char* section, const char* key, int def) {
  return ProfileSnapshot(&section, 1).Int(section, key, def);
}

// A null text removes the key. False means the file could not be replaced.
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
        // The next header ends the section, so a new key must go in before it.
        section_end = i;
        break;
      }
      in_section = SameName(name, section);
      found_section = found_section || in_section;
      continue;
    }
    if (in_section && KeyOf(lines[i], &k, &v) && SameName(k, key)) {
      if (text) {
        // The key keeps its spelling in the file. The new text is complete before the assignment
        // replaces the line k points into.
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
  // For "[a]", "x=1", "", "[b]", section_end is 3 and at stops at 2, so the key lands after "x=1"
  // and the blank line still parts the sections.
  lines.insert(lines.begin() + long(at), std::string(key) + "=" + text);
  return WriteAtomically(path, lines);
}

bool ExecutablePath(char* buf, size_t size) {
  if (size == 0) return false;
  // readlink adds no terminator, so one byte is held back for it.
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
  // Processors beyond the width of the mask are left out.
  for (int i = 0; i < int(8 * sizeof(AffinityMask)); ++i) {
    if (CPU_ISSET(i, &set)) mask |= AffinityMask(1) << i;
  }
  return mask;
}

int CurrentProcessor() { return sched_getcpu(); }

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* arg;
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

void* ThreadMain(void* p) {
  // Copied first so that the block can be freed before the entry runs, which may last as long as
  // the pool.
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  Pin(start.mask);
  // Named so that tools (and the tests) can tell the codec's threads apart.
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  start.entry(start.arg);
  return nullptr;
}

}  // namespace

bool StartThread(void (*entry)(void*), void* arg, AffinityMask mask, ThreadHandle* thread) {
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, arg, mask};
  if (!start) return false;
  pthread_t t;
  if (pthread_create(&t, nullptr, ThreadMain, start) != 0) {
    // No thread exists to take the block over, so it is still owned here.
    delete start;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));
  // Set after the thread has started, so the entry may already be running and must not read it.
  thread->value = uintptr_t(t);
  return true;
}

void JoinThread(ThreadHandle thread) { pthread_join(pthread_t(thread.value), nullptr); }

// Ask before JoinThread, which ends the life of the handle. A failure gives 0, so it adds nothing
// to a sum.
uint64_t ThreadCpuNanos(ThreadHandle thread) {
  clockid_t clock;
  timespec ts;
  if (pthread_getcpuclockid(pthread_t(thread.value), &clock) != 0 ||
      clock_gettime(clock, &ts) != 0) {
    return 0;
  }
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The kernel compares the word and goes to sleep as one step, so a change just before the call is
// not missed. The result is dropped: a wake-up, a signal and a changed value look alike, and
// callers read the word again.
void SleepWhileEqual(WaitWord& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word.value), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

// The futex needs only the address of the value; `system` stays unused here.
void WakeSleepers(WaitWord& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word.value), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

uint64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void ConsoleOpen() {}

void ConsoleWrite(const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = write(STDERR_FILENO, text, len);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the text without a report.
    if (n <= 0) return;
    text += n;
    len -= size_t(n);
  }
}

void AnsiToWide(const char* text, WCHAR* out, int capacity) {
  if (capacity <= 0) return;
  int i = 0;
  // Each byte becomes the character of the same number. Without the unsigned cast, byte 0xE9 could
  // turn into 0xFFE9 where char is signed.
  for (; i < capacity - 1 && text[i]; ++i) out[i] = WCHAR(uint8_t(text[i]));
  out[i] = 0;
}

// There is no system default handler to pass messages to, so each one is answered with 0.
LRESULT DefaultDriverProc(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM) { return 0; }

namespace {
HINSTANCE g_module = nullptr;
}  // namespace

// Null until SetModuleHandle has been called.
HINSTANCE ModuleHandle() { return g_module; }
void SetModuleHandle(HINSTANCE module) { g_module = module; }

}  // namespace platform
