#pragma once
// A settings file of the tool's own: the codec reads its settings from the
// file named by $ORVALIX_INI, so the tool writes the method and mode the user
// chose into a temporary copy and points $ORVALIX_INI at it for its own
// process. The user's file is only ever read.

#include <string>

namespace orvx {

class PrivateSettings {
 public:
  PrivateSettings() = default;
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;
  // Restores $ORVALIX_INI as it was and removes the temporary file.
  ~PrivateSettings();

  // Creates the temporary file, starting from a copy of the user's settings
  // when `inherit` is set (and the file exists), else empty, and points
  // $ORVALIX_INI at it.
  bool Create(bool inherit, std::string* error);

  // Writes one key (section "general" or "debug").
  bool Set(const char* section, const char* key, const std::string& value, std::string* error);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string saved_env_;
  bool had_env_ = false;
};

}  // namespace orvx
