#pragma once
// The codec reads its settings (method, strips, field threshold, ...) from a
// settings file whenever a negotiation or a begin needs them. The elements
// give it a file of the plugin's own: a copy of the user's settings with the
// keys an element's properties set written over it, made afresh for every
// begin. The file is named once per process in $ORVALIX_INI; a process-wide
// lock keeps one element's keys in place from the file's writing to the end
// of that element's begin.

#include <mutex>
#include <string>
#include <vector>

namespace orvx_gst {

struct SettingKey {
  const char* section;  // "general" or "debug"
  const char* key;
  std::string value;    // empty: the key is removed
};

class CodecSettings {
 public:
  // Takes the lock and writes the user's settings with `keys` over them.
  // ok() tells whether the file could be written (else the codec sees the
  // user's settings or its defaults) and error() why not.
  explicit CodecSettings(const std::vector<SettingKey>& keys);
  CodecSettings(const CodecSettings&) = delete;
  CodecSettings& operator=(const CodecSettings&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::lock_guard<std::mutex> lock_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace orvx_gst
