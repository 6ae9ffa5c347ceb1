/*
 * Writes an output through a buffer into a hidden temporary file beside its target, and gives it
 * the target's name only in Commit; standard output, devices and pipes are written in place. Open
 * comes first, then Write and WriteAt, then Commit or Abandon, and the destructor abandons what
 * was not committed. A failed write is kept in errno_ and makes later calls fail too. The
 * temporary paths are also in a fixed table that the signal handler reads, and TellLeftovers looks
 * for files whose process is gone.
 */
#include "tools/orvx/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace orvx {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

volatile sig_atomic_t g_stop_signal = 0;

// Paths the handler may unlink: fixed arrays, as a handler cannot allocate.
constexpr int kMaxTemporary = 4;
char g_temporary[kMaxTemporary][PATH_MAX];
volatile sig_atomic_t g_temporary_used[kMaxTemporary];

pthread_t g_main_thread;

void OnStopSignal(int sig) {
  // The signal may land in any thread (the codec's workers, the read-ahead);
  // the main thread gets it, so that a read it is blocked in returns.
  if (!pthread_equal(pthread_self(), g_main_thread)) {
    pthread_kill(g_main_thread, sig);
    return;
  }
  // The first signal is only recorded, so the run can notice it through StopSignal and clean up
  // itself. A second one ends the process here, with unlink and _exit because both may be called
  // in a handler. SIGINT, number 2, gives exit status 130.
  if (g_stop_signal) {
    for (int i = 0; i < kMaxTemporary; ++i) {
      if (g_temporary_used[i]) unlink(g_temporary[i]);
    }
    _exit(128 + sig);
  }
  g_stop_signal = sig;
}

// "out.avi" gives ".", "/out.avi" gives "/" and "/a/out.avi" gives "/a".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A write may take only part of the data, or be interrupted by a stop signal, so it is repeated
// for the rest. A result of 0 counts as failure, or the loop could spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

}  // namespace

void InstallStopHandlers() {
  // Must run in the main thread, and before the handlers are installed, since the handler compares
  // against this value.
  g_main_thread = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read of a pipe returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a closed pipe then fails with EPIPE and is reported like other write errors,
  // instead of killing the process before it can clean up.
  signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return g_stop_signal; }

void RegisterTemporaryFile(const std::string& path) {
  // A path that does not fit, or one that finds all four slots taken, is left out; the handler
  // then does not unlink it, but Abandon still does.
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kMaxTemporary; ++i) {
    if (!g_temporary_used[i]) {
      std::memcpy(g_temporary[i], path.c_str(), path.size() + 1);
      // Set after the path is copied, so a handler that runs in between skips the slot instead of
      // using half a path.
      g_temporary_used[i] = 1;
      return;
    }
  }
}

void UnregisterTemporaryFile(const std::string& path) {
  for (int i = 0; i < kMaxTemporary; ++i) {
    if (g_temporary_used[i] && path == g_temporary[i]) g_temporary_used[i] = 0;
  }
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, bool force, const std::vector<std::string>& inputs,
                      std::string* error) {
  Abandon();
  written_ = 0;
  buffer_.clear();
  buffer_.reserve(kBufferBytes);
  struct stat out {};
  const bool to_stdout = path == "-";
  const bool exists = to_stdout ? fstat(1, &out) == 0 : stat(path.c_str(), &out) == 0;
  if (exists) {
    for (const std::string& in : inputs) {
      struct stat st {};
      const bool ok = in == "-" ? fstat(0, &st) == 0 : stat(in.c_str(), &st) == 0;
      // Device and inode are compared, not names, so hard links, symbolic links and redirects to
      // the input are caught. The test is limited to regular files, so one terminal can serve as
      // both input and output.
      if (ok && st.st_dev == out.st_dev && st.st_ino == out.st_ino && S_ISREG(st.st_mode)) {
        *error = "is the input file " + in + " (the output must be another file)";
        return false;
      }
    }
  }
  if (to_stdout || (exists && !S_ISREG(out.st_mode))) {
    // Standard output, a device or a pipe: written in place, never removed.
    if (to_stdout) {
      fd_ = 1;
      own_fd_ = false;
    } else {
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
      }
      own_fd_ = true;
    }
    const int flags = fcntl(fd_, F_GETFL);
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    // With O_APPEND, Linux puts pwrite data at the end whatever the offset, so WriteAt has to be
    // refused there.
    seekable_ = S_ISREG(out.st_mode) && at >= 0 && flags >= 0 && !(flags & O_APPEND);
    // Output redirected into a file may start behind existing bytes: if 100 are there, WriteAt(0)
    // must go to byte 100.
    base_ = seekable_ ? uint64_t(at) : 0;
    target_.clear();
    return true;
  }
  struct stat link {};
  // stat follows links and lstat does not, so a name only lstat finds is a dangling link or
  // something that cannot be reached.
  if (!exists && lstat(path.c_str(), &link) == 0) {
    *error = S_ISLNK(link.st_mode) ? "is a symbolic link to nothing" : "cannot be written";
    return false;
  }
  if (exists && !force) {
    *error = "exists (use -f to overwrite)";
    return false;
  }
  target_ = path;
  if (exists) {
    char resolved[PATH_MAX];
    // The rename in Commit would replace a symbolic link itself; resolving it first replaces the
    // file it points to, and puts the temporary file in that file's directory.
    if (!realpath(path.c_str(), resolved)) {
      *error = std::string("cannot resolve: ") + std::strerror(errno);
      return false;
    }
    target_ = resolved;
  }
  replace_ = exists;
  const std::string dir = DirectoryOf(target_);
  const std::string base = BaseOf(target_);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    // The process's number in the name tells a later run whether the file
    // is of a run that is still going (TellLeftovers).
    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), "%d-%06x", int(getpid()),
                  unsigned(rand() ^ getpid() ^ attempt * 7919 ^ time(nullptr)) & 0xFFFFFF);
    const std::string name = dir + "/." + base + ".orvx-" + suffix;
    // O_EXCL makes an existing name fail rather than be opened, so the file of another run is
    // never written to. Only EEXIST leads to another attempt with a new suffix.
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = name;
      RegisterTemporaryFile(temp_);
    } else if (errno != EEXIST) {
      *error = "cannot create a file in " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  if (fd_ < 0) {
    *error = "cannot create a temporary file in " + dir;
    return false;
  }
  own_fd_ = true;
  // A replaced file passes on its permission bits; a new one keeps 0666 less the umask.
  if (exists) fchmod(fd_, out.st_mode & 07777);
  seekable_ = true;
  base_ = 0;
  return true;
}

bool OutputFile::Flush() {
  if (buffer_.empty()) return true;
  const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size());
  if (!ok) errno_ = errno;
  // The buffer is emptied on failure too, as part of it may already be written; errno_ then stops
  // further writes.
  buffer_.clear();
  return ok;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || errno_) {
    errno = errno_ ? errno_ : EBADF;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  written_ += size;
  // With 1000000 bytes buffered, 100000 more would pass 1048576, so the buffer is written out
  // first and the new bytes start it afresh. A block of the buffer's size or more goes straight to
  // the file after that flush, which keeps the bytes in order.
  if (buffer_.size() + size > kBufferBytes) {
    if (!Flush()) return false;
    if (size >= kBufferBytes) {
      if (!WriteAll(fd_, p, size)) {
        errno_ = errno;
        return false;
      }
      return true;
    }
  }
  buffer_.insert(buffer_.end(), p, p + size);
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (fd_ < 0 || !seekable_ || errno_) {
    errno = errno_ ? errno_ : ESPIPE;
    return false;
  }
  // Buffered bytes may cover this offset, and flushing them later would overwrite the change.
  // pwrite does not move the file position, so Write goes on at the end.
  if (!Flush()) return false;
  if (!PwriteAll(fd_, static_cast<const uint8_t*>(data), size, off_t(base_ + offset))) {
    errno_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = "not open";
    return false;
  }
  bool ok = Flush();
  if (!ok) {
    *error = std::string("write error: ") + std::strerror(errno_);
  } else if (errno_) {
    ok = false;
    *error = std::string("write error: ") + std::strerror(errno_);
  }
  // Synced before the rename, so that after a crash the target's name does not stand for data that
  // never reached the disk.
  if (ok && !temp_.empty() && fsync(fd_) != 0) {
    ok = false;
    *error = std::string("cannot sync: ") + std::strerror(errno);
  }
  const int fd = fd_;
  // Cleared before the close so that Abandon below cannot close the descriptor a second time.
  // close itself can report a delayed write error, which counts unless an earlier one is already
  // told.
  fd_ = -1;
  if (own_fd_ && close(fd) != 0 && ok) {
    ok = false;
    *error = std::string("write error: ") + std::strerror(errno);
  }
  // An output written in place is finished here. After a failure, Abandon also removes the
  // temporary file, and an existing target stays as it was.
  if (!ok || temp_.empty()) {
    Abandon();
    return ok;
  }
  int r;
  if (replace_) {
    r = rename(temp_.c_str(), target_.c_str());
  } else {
    // Another program may have created the target meanwhile: it is kept.
    r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    // EINVAL means the file system does not know RENAME_NOREPLACE. link also refuses an existing
    // target, so the guarantee holds, and the temporary name is removed afterwards.
    if (r != 0 && errno == EINVAL) {
      r = link(temp_.c_str(), target_.c_str());
      if (r == 0) unlink(temp_.c_str());
    }
  }
  if (r != 0) {
    *error = std::string("cannot put the file in place: ") + std::strerror(errno);
    Abandon();
    return false;
  }
  UnregisterTemporaryFile(temp_);
  // The file now lives under its target name; with temp_ empty, the destructor's Abandon has
  // nothing to unlink.
  temp_.clear();
  // The rename is an entry in the directory, which needs a sync of its own. Its result is not
  // checked, as the output is already in place.
  const int dir = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// Works in any state and may be repeated: a closed descriptor and an empty temp_ are skipped.
// Standard output is let go without being closed.
void OutputFile::Abandon() {
  if (fd_ >= 0) {
    if (own_fd_) close(fd_);
    fd_ = -1;
  }
  buffer_.clear();
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    UnregisterTemporaryFile(temp_);
  }
  temp_.clear();
}

namespace {

// The process number a temporary file's name gives after `prefix`
// ("PID-XXXXXX..."), when that process no longer runs; 0 otherwise.
int DeadOwner(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* digits = name.c_str() + prefix.size();
  char* end = nullptr;
  const long pid = std::strtol(digits, &end, 10);
  // For the prefix ".out.avi.orvx-", the name ".out.avi.orvx-1234-00ab3f" gives 1234. The dash
  // must follow the digits directly.
  if (end == digits || *end != '-' || pid <= 0 || pid > INT_MAX) return 0;
  // Signal 0 sends nothing and only tests whether the process exists. EPERM means it runs under
  // another user, so only ESRCH counts as gone.
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH ? int(pid) : 0;
}

void TellLeftoversIn(const std::string& dir, const std::string& prefix, const char* what,
                     bool force) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!DeadOwner(name, prefix)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name is passed over.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    char size[32];
    std::snprintf(size, sizeof(size), "%.1f MB", double(st.st_size) / 1e6);
    if (force && unlink(path.c_str()) == 0) {
      std::fprintf(stderr, "orvx: removed %s (%s), %s of an earlier run that was killed\n",
                   path.c_str(), size, what);
    } else {
      std::fprintf(stderr,
                   "orvx: %s (%s) is %s of an earlier run that was killed; -f removes it\n",
                   path.c_str(), size, what);
    }
  }
  closedir(d);
}

}  // namespace

void TellLeftovers(const std::string& out, bool force) {
  if (!out.empty() && out != "-") {
    // Has to match the name that OutputFile::Open builds, up to the process number.
    std::string prefix = ".";
    prefix += BaseOf(out);
    prefix += ".orvx-";
    TellLeftoversIn(DirectoryOf(out), prefix, "the unfinished output", force);
  }
  // An unset or empty TMPDIR means /tmp.
  const char* tmpdir = getenv("TMPDIR");
  TellLeftoversIn(tmpdir && *tmpdir ? tmpdir : "/tmp", "orvx-", "the settings copy", force);
}

}  // namespace orvx
