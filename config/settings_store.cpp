#include "config/settings_store.h"

#include "platform/platform.h"

namespace config {

int ReadSetting(const char* section, const char* key, int def) {
  return platform::ReadProfileInt(section, key, def);
}

bool WriteSetting(const char* section, const char* key, const char* text) {
  return platform::WriteProfileString(section, key, text);
}

}  // namespace config
