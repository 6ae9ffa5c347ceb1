#pragma once
// Points the settings store at a private file for the life of the object.
// On Windows the codec reads its file from the Windows directory (a test
// prefix's own under Wine): the object writes that file, and removes it at
// the end.

#include <cstdio>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& contents = "") {
#ifdef _WIN32
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    path_ = std::string(dir) + "\\" + platform::kSettingsFileName;
    DeleteFileA(path_.c_str());
    if (!contents.empty()) std::ofstream(path_) << contents;
    DropCachedCopy();
#else
    char dir[] = "/tmp/orvx_settings_XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "/tmp";
    path_ = dir_ + "/" + platform::kSettingsFileName;
    if (!contents.empty()) std::ofstream(path_) << contents;
    setenv("ORVALIX_INI", path_.c_str(), 1);
#endif
  }
  ~ScopedSettings() {
#ifdef _WIN32
    DeleteFileA(path_.c_str());
    DropCachedCopy();
#else
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    unsetenv("ORVALIX_INI");
#endif
  }
  const std::string& path() const { return path_; }
  std::string Contents() const {
    std::ifstream f(path_);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& contents) const {
    std::ofstream(path_) << contents;
#ifdef _WIN32
    DropCachedCopy();
#endif
  }

 private:
#ifdef _WIN32
  // The system keeps a parsed copy of a settings file it has read and may
  // take a rewrite within one tick of the file clock for that copy; this
  // documented call drops it, so the next read sees the file.
  static void DropCachedCopy() {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, platform::kSettingsFileName);
  }
#endif
  std::string dir_, path_;
};
