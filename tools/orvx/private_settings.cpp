/*
 * Gives the process its own settings file for as long as a PrivateSettings object lives. Create
 * makes the file, optionally fills it, saves the environment variable and redirects it. Set passes
 * no path to platform::WriteProfileString, so Create must have succeeded first.
 */
#include "tools/orvx/private_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/orvx/output_file.h"

namespace orvx {

PrivateSettings::~PrivateSettings() {
  // An empty path_ means Create made no file and left the environment alone.
  if (path_.empty()) return;
  if (had_env_) {
    setenv("ORVALIX_INI", saved_env_.c_str(), 1);
  } else {
    unsetenv("ORVALIX_INI");
  }
  unlink(path_.c_str());
  UnregisterTemporaryFile(path_);
}

bool PrivateSettings::Create(bool inherit, std::string* error) {
  const char* tmpdir = getenv("TMPDIR");
  // The process's number in the name tells a later run whether the file
  // is of a run that is still going (TellLeftovers).
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/orvx-" +
                        std::to_string(getpid()) + "-XXXXXX.ini";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The 4 is the length of ".ini", which mkstemps keeps while it replaces the X's before it in the
  // writable buffer.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    *error = "cannot create a temporary settings file: " + std::string(std::strerror(errno));
    return false;
  }
  const std::string user = platform::SettingsPath();
  bool ok = true;
  if (inherit) {
    // A user file that cannot be opened is no error: the copy stays empty.
    if (FILE* in = fopen(user.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), in)) > 0) {
        if (write(fd, buf, n) != ssize_t(n)) ok = false;
      }
      fclose(in);
    }
  }
  close(fd);
  path_ = name.data();
  RegisterTemporaryFile(path_);
  if (!ok) {
    *error = "cannot copy the settings file " + user;
    return false;
  }
  const char* env = getenv("ORVALIX_INI");
  // Unset and set to empty are different states, so a flag goes with the saved text.
  had_env_ = env != nullptr;
  if (env) saved_env_ = env;
  setenv("ORVALIX_INI", path_.c_str(), 1);
  return true;
}

bool PrivateSettings::Set(const char* section, const char* key, const std::string& value,
                          std::string* error) {
  if (!platform::WriteProfileString(section, key, value.c_str())) {
    *error = "cannot write the temporary settings file " + path_;
    return false;
  }
  return true;
}

}  // namespace orvx
