#pragma once
// Output that never costs the user a file. A regular file is written to a
// temporary file in the target's own directory and renamed over the target
// only when the run succeeded, after fsync; a failed or interrupted run
// removes the temporary file and nothing else. The target is refused when it
// is one of the inputs (the same device and inode, so also through hard and
// symbolic links) and, unless forced, when it exists. A symbolic link to an
// existing file is followed: the file it points at is replaced and the link
// stays. Standard output ("-") and devices or pipes (/dev/null, a FIFO) are
// written in place and never removed.
//
// Also the stop request of SIGINT and SIGTERM: the handler only notes the
// signal, and the commands look at it between frames.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvx/avi_file.h"

namespace orvx {

class OutputFile : public avi::ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;  // Abandon()

  // Prepares `path` ("-": standard output). `inputs` are the files the run
  // reads ("-": standard input). False with *error ("exists (use -f to
  // overwrite)", "is the input file", ...) and nothing created.
  bool Open(const std::string& path, bool force, const std::vector<std::string>& inputs,
            std::string* error);

  bool Write(const void* data, size_t size) override;
  bool WriteAt(uint64_t offset, const void* data, size_t size) override;
  bool seekable() const override { return seekable_; }

  // Flushes and syncs the data and puts the file in place. False with *error
  // (the temporary file then removed, the target untouched).
  bool Commit(std::string* error);
  // Removes the temporary file (if any); the target is never touched.
  void Abandon();

  // The temporary file being written ("" when writing in place).
  const std::string& temp_path() const { return temp_; }
  // Bytes written so far.
  uint64_t size() const { return written_; }
  // True when Commit replaces a file that exists.
  bool replaces() const { return replace_; }

 private:
  bool Flush();

  int fd_ = -1;
  bool own_fd_ = false;  // fd_ is ours to close
  bool seekable_ = false;
  bool replace_ = false;  // the target exists and is replaced
  uint64_t base_ = 0;     // offset of our first byte in fd_ (in-place output)
  std::string target_;    // where the file goes (symbolic links resolved)
  std::string temp_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  int errno_ = 0;
};

// Installs the SIGINT and SIGTERM handlers (and ignores SIGPIPE, so that a
// closed pipe is a write error, not a silent death that leaves files behind).
// The first signal asks the run to stop at the next frame; a second one ends
// the process at once, after removing the files registered below.
void InstallStopHandlers();
// The signal that asked the run to stop, or 0.
int StopSignal();

// Files of the tool's own (temporary output, private settings) that a
// forced exit removes; up to four at a time.
void RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(const std::string& path);

// Temporary files of an earlier run that was killed (SIGKILL, a crash)
// and so could not remove them: the unfinished output beside `out`
// (".NAME.orvx-PID-XXXXXX") and settings copies in $TMPDIR
// ("orvx-PID-XXXXXX.ini"), their process gone. Each is named on stderr, and
// removed when `force` is set.
void TellLeftovers(const std::string& out, bool force);

}  // namespace orvx
