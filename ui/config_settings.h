#pragma once
// What the configuration dialog shows and saves, apart from the window
// system: the items of its lists, the state of its controls as loaded from the
// settings store, and the writes that OK makes. The Windows dialog moves this
// state in and out of its controls; the tests drive it directly.

#include <array>
#include <cstddef>
#include <span>

#include "config/settings.h"
#include "ui/resource_ids.h"

namespace ui {

// An item of a drop-down list and the setting value it stands for. Its text is
// string `text_id` of the module's string table (in the user interface
// language), or the value as a decimal number when `text_id` is 0.
struct ComboItem {
  unsigned text_id;
  int value;
};

inline constexpr ComboItem kYUY2MethodItems[] = {
    {IDS_ITEM_YUY2_LEFT, 0},
    {IDS_ITEM_YUY2_GRADIENT, 1},
    {IDS_ITEM_YUY2_MEDIAN, 2},
};
inline constexpr ComboItem kRGBMethodItems[] = {
    {IDS_ITEM_RGB_LEFT_PLAIN, 0},
    {IDS_ITEM_RGB_LEFT, 64},
    {IDS_ITEM_RGB_GRADIENT, 65},
    {IDS_ITEM_RGB_TO_YUY2, -1},
};
// The thread box is a drop-down list of every value the strip coder takes:
// "Auto" (0, one strip per processor), then 1 to kMaxThreadSetting threads.
inline constexpr int kMaxThreadSetting = 32;
inline constexpr auto kThreadItems = [] {
  std::array<ComboItem, kMaxThreadSetting + 1> items{};
  items[0] = {IDS_ITEM_THREADS_AUTO, 0};
  for (int n = 1; n <= kMaxThreadSetting; ++n) items[size_t(n)] = {0, n};
  return items;
}();
// The field threshold box always offers these; a stored value that is none of
// them is added as a further item.
inline constexpr int kFieldThresholdChoices[] = {240, 288, 480, 576};

// The threshold box takes at most this many typed characters; OK reads at most
// kFieldThresholdReadLength of them.
inline constexpr int kFieldThresholdTextLimit = 11;
inline constexpr int kFieldThresholdReadLength = 10;
inline constexpr int kMaxFieldThreshold = 16384;

// How OK writes a check box's key.
enum class CheckWrite {
  kOneOrZero,    // "1" or "0"
  kOneOrRemove,  // "1", or the key is removed so that the host profile decides again
};

struct CheckSetting {
  int control;
  const char* section;
  const char* key;
  CheckWrite write;
};

// The check boxes, in the order OK writes them.
inline constexpr CheckSetting kCheckSettings[] = {
    {IDC_RGB_OUTPUT, config::kSectionDebug, "rgboutput", CheckWrite::kOneOrRemove},
    {IDC_ENABLE_RGBA, config::kSectionGeneral, "enable_rgba", CheckWrite::kOneOrRemove},
    {IDC_SWAP_FIELDS, config::kSectionDebug, "decomp_swap_fields", CheckWrite::kOneOrZero},
    {IDC_LOG, config::kSectionDebug, "log", CheckWrite::kOneOrZero},
    {IDC_FULL_SIZE_BUFFER, config::kSectionDebug, "full_size_buffer", CheckWrite::kOneOrZero},
    {IDC_IGNORE_IFLAG, config::kSectionGeneral, "ignore_iflag", CheckWrite::kOneOrZero},
    {IDC_MULTI_MODE, config::kSectionGeneral, "multi_mode", CheckWrite::kOneOrZero},
    {IDC_NOISY_SOURCE, config::kSectionGeneral, "noisy_source", CheckWrite::kOneOrZero},
};
inline constexpr size_t kCheckCount = sizeof(kCheckSettings) / sizeof(kCheckSettings[0]);

// The state of the dialog's controls. A list index of -1 means no selection.
struct ConfigState {
  int yuy2_item = -1;                                       // into kYUY2MethodItems
  int rgb_item = -1;                                        // into kRGBMethodItems
  int thread_item = -1;                                     // into kThreadItems
  char field_threshold[kFieldThresholdTextLimit + 1] = {};  // text of the threshold box
  bool checked[kCheckCount] = {};                           // by kCheckSettings' order
};

// The index of the item whose value is `value`; -1 when no item has it.
int ItemForValue(std::span<const ComboItem> items, int value);

// The text the threshold box shows for a stored value: "%3d" (50 gives " 50").
void FormatFieldThreshold(int lines, char (&text)[kFieldThresholdTextLimit + 1]);

// The threshold OK stores for the box's text: the first kFieldThresholdReadLength
// characters are read as an unsigned decimal number after optional white space.
// False, leaving *lines alone, unless the number is followed by a blank, tab,
// CR, LF or the end of those characters and lies in 1..kMaxFieldThreshold
// (a minus sign counts as out of range).
bool ParseFieldThreshold(const char* text, int* lines);

// Reads every key the dialog shows with its default; the check boxes show the
// stored value with default 0 (not the host profile's default).
ConfigState LoadConfigState();

// Writes the state the way OK does, in this order: yuy2method, rgbmethod, the
// check boxes, compress_num, field_threshold ("%03d"). A list without selection
// and a threshold that ParseFieldThreshold refuses leave their keys unchanged.
void SaveConfigState(const ConfigState& state);

}  // namespace ui
