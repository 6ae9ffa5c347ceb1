#pragma once
// The codec's settings, kept in the private INI file "orvalix_mt.ini" with
// the sections "general" and "debug". Each operation reads the keys once when
// it starts (ReadSettings) and passes the value down; nothing is cached
// except the host profile (and the log switch, see log.h).

#include "config/settings_store.h"

namespace config {

// Defaults of the keys whose default does not depend on the host.
inline constexpr int kDefaultYUY2Method = 2;
inline constexpr int kDefaultRGBMethod = 65;
inline constexpr int kDefaultFieldThreshold = 288;

// HostProfile bits.
inline constexpr int kProfileRgbOutput = 1;
inline constexpr int kProfileEnableRgba = 2;
inline constexpr int kProfileIgnoreTopdown = 4;

// The HostProfile bits derived once per process from the executable's file
// name (logged at the first computation); 0 for hosts without a profile.
int GetHostProfile();

// The profile that an executable path gives: its file name (the part after the
// last backslash; on Linux also after the last slash) compared case-insensitively
// with the known hosts.
int HostProfileForPath(const char* path);

// Every key an operation of the codec reads, read once at the start of the
// operation and handed down, so that the operation sees one state of the file
// from start to end. The member defaults are those of a missing file on a
// host without a profile; debug/log is not here (read once per process).
struct Settings {
  int yuy2method = kDefaultYUY2Method;           // general
  int rgbmethod = kDefaultRGBMethod;             // general
  int field_threshold = kDefaultFieldThreshold;  // general, lines
  bool enable_rgba = false;                      // general, default the profile's RGBA bit
  bool ignore_iflag = false;                     // general
  bool multi_mode = false;                       // general
  int compress_num = 0;                          // general, 0: one strip per processor
  bool noisy_source = false;                     // general: propose the noisy-source tables
  bool rgboutput = false;                        // debug, default the profile's RGB-output bit
  bool decomp_swap_fields = false;               // debug
  bool full_size_buffer = false;                 // debug
  bool ignore_topdown = false;                   // debug, default the profile's top-down bit
  bool spin_wait = true;  // debug: strip workers may spin between frames sent back to back
};

// Reads every key of Settings from one reading of the file (opened and parsed
// once), each with its default (the three host-dependent ones with the host
// profile's, which this computes on the first call).
Settings ReadSettings();

}  // namespace config
