#pragma once
// Points the settings store at a private file for the life of the object.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& contents = "") {
    char dir[] = "/tmp/orvx_settings_XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "/tmp";
    path_ = dir_ + "/orvalix_mt.ini";
    if (!contents.empty()) std::ofstream(path_) << contents;
    setenv("ORVALIX_INI", path_.c_str(), 1);
  }
  ~ScopedSettings() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    unsetenv("ORVALIX_INI");
  }
  const std::string& path() const { return path_; }
  std::string Contents() const {
    std::ifstream f(path_);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& contents) const { std::ofstream(path_) << contents; }

 private:
  std::string dir_, path_;
};
