/*
 * Moves the dialog's choices between the stored settings and a ConfigState. Loading turns each
 * stored number into a list position, and saving turns the position back into its number. The
 * field threshold travels as text instead, formatted on load and parsed again on save, because the
 * user can type into its box.
 */
#include "ui/config_settings.h"

#include <cstdio>

using namespace config;

namespace ui {

namespace {

bool IsLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool EndsNumber(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An item of -1, as ItemForValue gives for a stored value not in the list, writes nothing, so
// saving leaves that setting as it was.
void WriteItemValue(const char* key, std::span<const ComboItem> items, int item) {
  if (item < 0 || size_t(item) >= items.size()) return;
  char text[16];
  snprintf(text, sizeof(text), "%d", items[item].value);
  WriteSetting(kSectionGeneral, key, text);
}

}  // namespace

int ItemForValue(std::span<const ComboItem> items, int value) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].value == value) return int(i);
  }
  return -1;
}

void FormatFieldThreshold(int lines, char (&text)[kFieldThresholdTextLimit + 1]) {
  snprintf(text, sizeof(text), "%3d", lines);
}

// Accepts leading white space and a plus sign, and ignores what follows a blank after the digits:
// "+240 x" reads as 240, while "240x" is refused. On failure *lines is left untouched.
bool ParseFieldThreshold(const char* text, int* lines) {
  const char* p = text;
  const char* const end = text + kFieldThresholdReadLength;
  // Reads past the limit give a terminator, so each loop below stops there.
  auto at = [&](const char* q) { return q < end ? *q : '\0'; };
  while (at(p) != '\0' && IsLeadingSpace(at(p))) ++p;
  if (at(p) == '-') return false;
  if (at(p) == '+') ++p;
  if (at(p) < '0' || at(p) > '9') return false;
  // Ten digits at most fit in the characters read; a long value only needs to
  // stay above the range, so it saturates instead of wrapping.
  long long value = 0;
  for (; at(p) >= '0' && at(p) <= '9'; ++p) {
    if (value <= kMaxFieldThreshold) value = value * 10 + (at(p) - '0');
  }
  if (!EndsNumber(at(p)) || value < 1 || value > kMaxFieldThreshold) return false;
  *lines = int(value);
  return true;
}

ConfigState LoadConfigState() {
  ConfigState state;
  state.yuy2_item = ItemForValue(kYUY2MethodItems,
                                 ReadSetting(kSectionGeneral, "yuy2method", kDefaultYUY2Method));
  state.rgb_item =
      ItemForValue(kRGBMethodItems, ReadSetting(kSectionGeneral, "rgbmethod", kDefaultRGBMethod));
  FormatFieldThreshold(ReadSetting(kSectionGeneral, "field_threshold", kDefaultFieldThreshold),
                       state.field_threshold);
  for (size_t i = 0; i < kCheckCount; ++i) {
    state.checked[i] = ReadSetting(kCheckSettings[i].section, kCheckSettings[i].key, 0) != 0;
  }
  state.thread_item = ItemForValue(kThreadItems, ReadSetting(kSectionGeneral, "compress_num", 0));
  return state;
}

void SaveConfigState(const ConfigState& state) {
  WriteItemValue("yuy2method", kYUY2MethodItems, state.yuy2_item);
  WriteItemValue("rgbmethod", kRGBMethodItems, state.rgb_item);
  for (size_t i = 0; i < kCheckCount; ++i) {
    const CheckSetting& c = kCheckSettings[i];
    // An unchecked box writes "0" only for kOneOrZero; otherwise a null text is passed on.
    const char* text = state.checked[i] ? "1" : c.write == CheckWrite::kOneOrZero ? "0" : nullptr;
    WriteSetting(c.section, c.key, text);
  }
  WriteItemValue("compress_num", kThreadItems, state.thread_item);
  int lines = 0;
  // Text that does not parse leaves the stored threshold alone, while the other settings are
  // already written.
  if (ParseFieldThreshold(state.field_threshold, &lines)) {
    char text[16];
    // Padded with zeros here, but with spaces for display: 50 is stored as "050".
    snprintf(text, sizeof(text), "%03d", lines);
    WriteSetting(kSectionGeneral, "field_threshold", text);
  }
}

}  // namespace ui
