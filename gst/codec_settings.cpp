#include "gst/codec_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace orvx_gst {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

struct Files {
  std::string user;     // the user's settings file, only ever read
  std::string private_;  // the plugin's copy the codec reads
  std::string error;     // why there is no copy
};

void RemovePrivate();

// Names the plugin's file once per process, under the lock. The names stay
// to the end of the process (the file is removed at exit).
Files& TheFiles() {
  static Files& files = *[] {
    Files& f = *new Files;
    f.user = platform::SettingsPath();
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern =
        std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/orvx-gst-XXXXXX.ini";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
      f.error = "cannot create a settings file: " + std::string(std::strerror(errno));
      return &f;
    }
    close(fd);
    f.private_ = name.data();
    setenv("ORVALIX_INI", f.private_.c_str(), 1);
    atexit(RemovePrivate);
    return &f;
  }();
  return files;
}

void RemovePrivate() { unlink(TheFiles().private_.c_str()); }

bool CopyFile(const std::string& from, const std::string& to) {
  FILE* out = fopen(to.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  if (FILE* in = fopen(from.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0) ok = ok && fwrite(buf, 1, n, out) == n;
    fclose(in);
  }
  return fclose(out) == 0 && ok;
}

}  // namespace

CodecSettings::CodecSettings(const std::vector<SettingKey>& keys) : lock_(Lock()) {
  Files& files = TheFiles();
  if (files.private_.empty()) {
    error_ = files.error;
    return;
  }
  if (!CopyFile(files.user, files.private_)) {
    error_ = "cannot write the settings file " + files.private_;
    return;
  }
  for (const SettingKey& k : keys) {
    if (!platform::WriteProfileString(k.section, k.key,
                                      k.value.empty() ? nullptr : k.value.c_str())) {
      error_ = "cannot write the settings file " + files.private_;
      return;
    }
  }
  ok_ = true;
}

}  // namespace orvx_gst
