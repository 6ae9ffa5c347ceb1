#pragma once
// The codec's settings, kept in the private INI file "orvalix_mt.ini" with
// the sections "general" and "debug". Each operation reads the keys it needs
// when it runs, with the key's default; nothing is cached except the host
// profile (and the log switch, see log.h).

inline constexpr const char kSectionGeneral[] = "general";
inline constexpr const char kSectionDebug[] = "debug";

// Defaults of the keys whose default does not depend on the host.
inline constexpr int kDefaultYUY2Method = 2;
inline constexpr int kDefaultRGBMethod = 65;
inline constexpr int kDefaultFieldThreshold = 288;

// HostProfile bits.
inline constexpr int kProfileRgbOutput = 1;
inline constexpr int kProfileEnableRgba = 2;
inline constexpr int kProfileIgnoreTopdown = 4;

// Reads a key as a signed int; `def` when the file, section or key is missing.
int ReadSetting(const char* section, const char* key, int def);

// Writes a key's text; a null text removes the key. False when it failed.
bool WriteSetting(const char* section, const char* key, const char* text);

// The HostProfile bits derived once per process from the executable's file
// name (logged at the first computation); 0 for hosts without a profile.
int GetHostProfile();

// The profile that an executable path gives: its file name (the part after the
// last backslash; on Linux also after the last slash) compared case-insensitively
// with the known hosts.
int HostProfileForPath(const char* path);

// debug/rgboutput, default the profile's RGB-output bit.
bool ReadRgbOutput();
// general/enable_rgba, default the profile's RGBA bit.
bool ReadEnableRgba();
// debug/ignore_topdown, default the profile's top-down bit.
bool ReadIgnoreTopdown();
