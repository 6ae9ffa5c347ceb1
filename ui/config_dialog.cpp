#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <atomic>
#include <cstddef>
#include <span>

#include "platform/platform.h"
#include "ui/config_settings.h"
#include "ui/dialog_procs.h"
#include "ui/dialogs.h"
#include "ui/resource_ids.h"

namespace ui {

namespace {

// The tooltip record as version 5 of the common controls knows it (44 bytes on
// i686): a larger size makes that version refuse the tool.
constexpr UINT kToolInfoSize = offsetof(TTTOOLINFOW, lParam) + sizeof(LPARAM);
static_assert(sizeof(void*) != 4 || kToolInfoSize == 44);

constexpr int kTooltipWidth = 350;  // pixels; longer lines wrap
constexpr int kTooltipTextChars = 2000;

std::atomic<int> g_next_tool_id{0};

struct TooltipEntry {
  int control;
  UINT string_id;
};

constexpr TooltipEntry kTooltips[] = {
    {IDC_YUY2_METHOD, IDS_TIP_YUY2_METHOD},
    {IDC_RGB_METHOD, IDS_TIP_RGB_METHOD},
    {IDC_FIELD_THRESHOLD, IDS_TIP_FIELD_THRESHOLD},
    {IDC_FIELD_THRESHOLD_LABEL, IDS_TIP_FIELD_THRESHOLD},
    {IDC_RGB_OUTPUT, IDS_TIP_RGB_OUTPUT},
    {IDC_ENABLE_RGBA, IDS_TIP_ENABLE_RGBA},
    {IDC_SWAP_FIELDS, IDS_TIP_SWAP_FIELDS},
    {IDC_LOG, IDS_TIP_LOG},
    {IDC_FULL_SIZE_BUFFER, IDS_TIP_FULL_SIZE_BUFFER},
    {IDC_IGNORE_IFLAG, IDS_TIP_IGNORE_IFLAG},
    {IDC_MULTI_MODE, IDS_TIP_MULTI_MODE},
    {IDC_THREADS, IDS_TIP_THREADS},
    {IDC_THREADS_LABEL, IDS_TIP_THREADS},
    {IDC_NOISY_SOURCE, IDS_TIP_NOISY_SOURCE},
};

// Fills a drop-down list with the items' texts in the user interface language
// and selects item `selected` (-1: none).
void FillList(HWND dialog, int control, std::span<const ComboItem> items, int selected) {
  const HINSTANCE module = HINSTANCE(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  for (const ComboItem& item : items) {
    wchar_t text[64] = {};
    if (item.text_id == 0 || LoadStringW(module, item.text_id, text, 64) == 0) {
      wsprintfW(text, L"%d", item.value);
    }
    SendDlgItemMessageW(dialog, control, CB_ADDSTRING, 0, LPARAM(text));
  }
  SendDlgItemMessageW(dialog, control, CB_SETCURSEL, WPARAM(selected), 0);
}

int SelectedItem(HWND dialog, int control) {
  const LRESULT item = SendDlgItemMessageA(dialog, control, CB_GETCURSEL, 0, 0);
  return item == CB_ERR ? -1 : int(item);
}

bool IsChecked(HWND dialog, int control) {
  return IsDlgButtonChecked(dialog, control) == BST_CHECKED;
}

// The threshold box is sorted as text, so a stored 50 (" 50") or 1080 lands
// before "240".
void FillFieldThreshold(HWND dialog, const char* text) {
  SendDlgItemMessageA(dialog, IDC_FIELD_THRESHOLD, CB_LIMITTEXT, kFieldThresholdTextLimit, 0);
  char choice[kFieldThresholdTextLimit + 1];
  bool is_choice = false;
  for (int lines : kFieldThresholdChoices) {
    FormatFieldThreshold(lines, choice);
    SendDlgItemMessageA(dialog, IDC_FIELD_THRESHOLD, CB_ADDSTRING, 0, LPARAM(choice));
    if (lstrcmpA(choice, text) == 0) is_choice = true;
  }
  if (!is_choice) SendDlgItemMessageA(dialog, IDC_FIELD_THRESHOLD, CB_ADDSTRING, 0, LPARAM(text));
  const LRESULT item = SendDlgItemMessageA(dialog, IDC_FIELD_THRESHOLD, CB_FINDSTRINGEXACT,
                                           WPARAM(-1), LPARAM(text));
  SendDlgItemMessageA(dialog, IDC_FIELD_THRESHOLD, CB_SETCURSEL, WPARAM(item), 0);
}

void EnableThreadBox(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, IDC_THREADS), IsChecked(dialog, IDC_MULTI_MODE));
}

void InitDialog(HWND dialog) {
  const ConfigState state = LoadConfigState();
  FillList(dialog, IDC_YUY2_METHOD, kYUY2MethodItems, state.yuy2_item);
  FillList(dialog, IDC_RGB_METHOD, kRGBMethodItems, state.rgb_item);
  FillFieldThreshold(dialog, state.field_threshold);
  for (size_t i = 0; i < kCheckCount; ++i) {
    CheckDlgButton(dialog, kCheckSettings[i].control,
                   state.checked[i] ? BST_CHECKED : BST_UNCHECKED);
  }
  FillList(dialog, IDC_THREADS, kThreadItems, state.thread_item);
  EnableThreadBox(dialog);
  ShowAddressButtons(dialog);

  const HWND tooltip = CreateTooltipWindow(dialog);
  for (const TooltipEntry& t : kTooltips) {
    AddTooltip(tooltip, GetDlgItem(dialog, t.control), t.string_id);
  }
  // The edit field of the editable threshold box takes the mouse over its
  // text, so it carries the box's tip too.
  const HWND threshold_edit = GetWindow(GetDlgItem(dialog, IDC_FIELD_THRESHOLD), GW_CHILD);
  if (threshold_edit) AddTooltip(tooltip, threshold_edit, IDS_TIP_FIELD_THRESHOLD);
  // A disabled control takes no mouse input; the dialog beneath it does. The
  // thread box's tip is therefore also a tool of the dialog over the box.
  const HWND threads = GetDlgItem(dialog, IDC_THREADS);
  RECT area = {};
  GetWindowRect(threads, &area);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
  AddTooltip(tooltip, dialog, IDS_TIP_THREADS, area);
  SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, kTooltipWidth);
}

void Save(HWND dialog) {
  ConfigState state;
  state.yuy2_item = SelectedItem(dialog, IDC_YUY2_METHOD);
  state.rgb_item = SelectedItem(dialog, IDC_RGB_METHOD);
  state.thread_item = SelectedItem(dialog, IDC_THREADS);
  GetDlgItemTextA(dialog, IDC_FIELD_THRESHOLD, state.field_threshold,
                  int(sizeof(state.field_threshold)));
  for (size_t i = 0; i < kCheckCount; ++i) {
    state.checked[i] = IsChecked(dialog, kCheckSettings[i].control);
  }
  SaveConfigState(state);
}

}  // namespace

HWND CreateTooltipWindow(HWND dialog) {
  const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  const HINSTANCE module = HINSTANCE(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  const HWND tooltip = CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, module, nullptr);
  SetWindowPos(tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(10, 0));
  SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
  return tooltip;
}

int AddTooltip(HWND tooltip, HWND control, UINT string_id) {
  RECT client = {};
  GetClientRect(control, &client);
  return AddTooltip(tooltip, control, string_id, client);
}

// The text is loaded and registered as UTF-16: the Japanese strings then show
// whatever the system's ANSI code page is.
int AddTooltip(HWND tooltip, HWND window, UINT string_id, const RECT& area) {
  const HINSTANCE module = HINSTANCE(GetWindowLongPtrW(tooltip, GWLP_HINSTANCE));
  wchar_t text[kTooltipTextChars];
  if (LoadStringW(module, string_id, text, kTooltipTextChars) == 0) return -1;
  const int id = g_next_tool_id.fetch_add(1, std::memory_order_relaxed);
  TTTOOLINFOW tool = {};
  tool.cbSize = kToolInfoSize;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = window;
  tool.uId = UINT_PTR(id);
  tool.rect = area;
  tool.hinst = module;
  tool.lpszText = text;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, LPARAM(&tool));
  return id;
}

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    InitDialog(dialog);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wparam)) {
    case IDOK:
      Save(dialog);
      EndDialog(dialog, 0);
      return 0;
    case IDCANCEL: EndDialog(dialog, 0); return 0;
    case IDC_MULTI_MODE: EnableThreadBox(dialog); return 0;
  }
  return AboutDialogProc(dialog, msg, wparam, lparam);
}

void ShowConfigureDialog(HWND parent) {
  // A Unicode dialog: its Japanese texts show whatever the ANSI code page is.
  DialogBoxParamW(platform::ModuleHandle(), MAKEINTRESOURCEW(IDD_CONFIGURE), parent,
                  ConfigDialogProc, 0);
}

}  // namespace ui
