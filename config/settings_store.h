#pragma once
// The settings store: the private INI file "orvalix_mt.ini" with the
// sections "general" and "debug", one key at a time. config/settings.h reads
// the codec's keys from it; the log reads its switch here.

namespace config {

inline constexpr const char kSectionGeneral[] = "general";
inline constexpr const char kSectionDebug[] = "debug";

// Reads a key as a signed int; `def` when the file, section or key is missing.
int ReadSetting(const char* section, const char* key, int def);

// Writes a key's text; a null text removes the key. False when it failed.
bool WriteSetting(const char* section, const char* key, const char* text);

}  // namespace config
