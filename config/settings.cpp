/*
 * Builds one Settings value from a single snapshot of the INI file, with the host executable's
 * name supplying the defaults of three keys. ReadSettings takes the snapshot first and then asks
 * GetHostProfile for the bits, which matches the file name against a fixed table and keeps the
 * result in an atomic for later calls.
 */
#include "config/settings.h"

#include <atomic>

#include "config/log.h"
#include "platform/platform.h"

namespace config {

namespace {

// -1 until computed; 0 cannot mark that state because it is the valid result for a host not in the
// table.
std::atomic<int> g_host_profile{-1};

struct HostEntry {
  const char* name;
  int profile;
};

constexpr HostEntry kHosts[] = {
    {"premiere.exe", kProfileRgbOutput},     {"veditor.exe", kProfileRgbOutput},
    {"avi2mpg2_vfw.exe", kProfileRgbOutput}, {"bink.exe", kProfileRgbOutput},
    {"afterfx.exe", kProfileEnableRgba},     {"cctsp.exe", kProfileIgnoreTopdown},
    {"cctspt.exe", kProfileIgnoreTopdown},
};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  // The loop ends when either name does, so this holds only if both ended together: "bink.exe"
  // does not match "bink.exe2".
  return *a == *b;
}

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
#ifdef _WIN32
    if (*p == '\\') name = p + 1;
#else
    if (*p == '\\' || *p == '/') name = p + 1;
#endif
  }
  return name;
}

}  // namespace

int HostProfileForPath(const char* path) {
  const char* name = FileNameOf(path);
  for (const HostEntry& e : kHosts) {
    if (SameNameIgnoringCase(name, e.name)) return e.profile;
  }
  return 0;
}

int GetHostProfile() {
  const int cached = g_host_profile.load(std::memory_order_relaxed);
  if (cached >= 0) return cached;
  // Stored before the lookup, so a failed ExecutablePath leaves 0 cached and later calls return it
  // without trying again.
  g_host_profile.store(0, std::memory_order_relaxed);
  char path[1024];
  if (!platform::ExecutablePath(path, sizeof(path))) return 0;
  LogPrintf("App name is %s; ", FileNameOf(path));
  const int profile = HostProfileForPath(path);
  g_host_profile.store(profile, std::memory_order_relaxed);
  LogPrintf("flags=%d\n", profile);
  return profile;
}

Settings ReadSettings() {
  const char* const sections[] = {kSectionGeneral, kSectionDebug};
  const platform::ProfileSnapshot file(sections, 2);
  const auto read = [&file](const char* section, const char* key, int def) {
    return file.Int(section, key, def);
  };
  Settings s;
  s.yuy2method = read(kSectionGeneral, "yuy2method", kDefaultYUY2Method);
  s.rgbmethod = read(kSectionGeneral, "rgbmethod", kDefaultRGBMethod);
  s.field_threshold = read(kSectionGeneral, "field_threshold", kDefaultFieldThreshold);
  s.ignore_iflag = read(kSectionGeneral, "ignore_iflag", 0) != 0;
  s.multi_mode = read(kSectionGeneral, "multi_mode", 0) != 0;
  s.compress_num = read(kSectionGeneral, "compress_num", 0);
  s.noisy_source = read(kSectionGeneral, "noisy_source", 0) != 0;
  s.decomp_swap_fields = read(kSectionDebug, "decomp_swap_fields", 0) != 0;
  s.full_size_buffer = read(kSectionDebug, "full_size_buffer", 0) != 0;
  s.spin_wait = read(kSectionDebug, "spin_wait", 1) != 0;
  // Each mask below yields the bit's own value, not 1, as the default. For afterfx.exe the profile
  // is 2, so a missing enable_rgba reads as 2 and becomes true, while rgboutput gets 2 & 1 = 0 and
  // stays false.
  const int profile = GetHostProfile();
  s.enable_rgba = read(kSectionGeneral, "enable_rgba", profile & kProfileEnableRgba) != 0;
  s.rgboutput = read(kSectionDebug, "rgboutput", profile & kProfileRgbOutput) != 0;
  s.ignore_topdown = read(kSectionDebug, "ignore_topdown", profile & kProfileIgnoreTopdown) != 0;
  return s;
}

}  // namespace config
