// The configuration and about dialogs as a host opens them (ICConfigure,
// ICAbout). The modal dialog runs on a thread of its own; the case finds it,
// reads and works its controls from the main thread as a user would, presses
// OK or Cancel and reads what reached the settings file. The resources are
// also read directly, in both languages.

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <vfw.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

#ifndef ORVX_HOME_PAGE_URL
#define ORVX_HOME_PAGE_URL ""
#endif
#ifndef ORVX_AUTHOR_MAIL
#define ORVX_AUTHOR_MAIL ""
#endif

namespace {

using namespace icm_test;

constexpr WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);   // 1041
constexpr DWORD kWaitMs = 10000;
// The dialogs' sizes in dialog units.
constexpr int kAboutWidth = 167, kAboutHeight = 82;
constexpr int kConfigWidth = 265, kConfigHeight = 211, kConfigHeightJapanese = 241;
// RT_STRING and RT_DIALOG as wide names: the headers give them as ANSI names.
const LPCWSTR kStringTable = MAKEINTRESOURCEW(6);
const LPCWSTR kDialogTemplate = MAKEINTRESOURCEW(5);

// A modal dialog of the codec, opened with ICConfigure or ICAbout (no parent
// window) on a thread of its own. The destructor cancels it if still open.
class CodecDialog {
 public:
  enum Kind { kConfigure, kAbout };

  explicit CodecDialog(Kind kind) : kind_(kind) {
    thread_ = CreateThread(nullptr, 0, &CodecDialog::Run, this, 0, &thread_id_);
    REQUIRE(thread_ != nullptr);
    // Visible once WM_INITDIALOG has returned and the controls are filled.
    for (DWORD waited = 0; !dialog_ && waited < kWaitMs; waited += 20) {
      Sleep(20);
      EnumThreadWindows(thread_id_, &CodecDialog::FindDialog, LPARAM(this));
    }
    if (!dialog_) Close();
    REQUIRE(dialog_ != nullptr);
  }

  ~CodecDialog() { Close(); }
  CodecDialog(const CodecDialog&) = delete;
  CodecDialog& operator=(const CodecDialog&) = delete;

  HWND dialog() const { return dialog_; }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  // A button press as the button reports it to the dialog.
  void Press(int id) const {
    SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(Item(id)));
  }
  // A click on a check box: toggles it and notifies the dialog.
  void Click(int id) const { SendMessageA(Item(id), BM_CLICK, 0, 0); }

  bool Checked(int id) const { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
  int Selected(int id) const { return int(SendMessageA(Item(id), CB_GETCURSEL, 0, 0)); }
  void Select(int id, int item) const { SendMessageA(Item(id), CB_SETCURSEL, WPARAM(item), 0); }

  std::vector<std::string> ListItems(int id) const {
    std::vector<std::string> items;
    const int count = int(SendMessageA(Item(id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[64] = {};
      if (SendMessageA(Item(id), CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof text)) {
        SendMessageA(Item(id), CB_GETLBTEXT, WPARAM(i), LPARAM(text));
      }
      items.push_back(text);
    }
    return items;
  }

  std::vector<std::wstring> ListItemsW(int id) const {
    std::vector<std::wstring> items;
    const int count = int(SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      wchar_t text[64] = {};
      if (SendMessageW(Item(id), CB_GETLBTEXTLEN, WPARAM(i), 0) < 64) {
        SendMessageW(Item(id), CB_GETLBTEXT, WPARAM(i), LPARAM(text));
      }
      items.push_back(text);
    }
    return items;
  }

  std::wstring Text(HWND window) const {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
  }

  // The tooltip window the dialog owns, or null.
  HWND Tooltip() const {
    tooltip_ = nullptr;
    EnumThreadWindows(thread_id_, &CodecDialog::FindTooltip, LPARAM(this));
    return tooltip_;
  }

  // True when the dialog has closed and its thread ended, within `ms`.
  bool Closed(DWORD ms = kWaitMs) const {
    return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
  }

  // The dialog call's answer; meaningful once Closed().
  LRESULT result() const { return result_; }

 private:
  static DWORD WINAPI Run(void* self_ptr) {
    CodecDialog* self = static_cast<CodecDialog*>(self_ptr);
    const HIC hic = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, ICMODE_QUERY);
    if (!hic) return 1;
    self->result_ = self->kind_ == kConfigure ? ICConfigure(hic, nullptr) : ICAbout(hic, nullptr);
    ICClose(hic);
    return 0;
  }

  static BOOL CALLBACK FindDialog(HWND window, LPARAM self_ptr) {
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    reinterpret_cast<CodecDialog*>(self_ptr)->dialog_ = window;
    return FALSE;
  }

  static BOOL CALLBACK FindTooltip(HWND window, LPARAM self_ptr) {
    const CodecDialog* self = reinterpret_cast<const CodecDialog*>(self_ptr);
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, TOOLTIPS_CLASSA) != 0 || GetWindow(window, GW_OWNER) != self->dialog_) {
      return TRUE;
    }
    self->tooltip_ = window;
    return FALSE;
  }

  void Close() {
    if (!thread_) return;
    if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) {
      if (dialog_) PostMessageA(dialog_, WM_COMMAND, IDCANCEL, 0);
      if (WaitForSingleObject(thread_, kWaitMs) != WAIT_OBJECT_0) TerminateThread(thread_, 2);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }

  Kind kind_;
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  HWND dialog_ = nullptr;
  mutable HWND tooltip_ = nullptr;
  LRESULT result_ = -100;
};

// The settings file's text, "" when there is none.
std::string SettingsText() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, MAX_PATH);
  const std::string path = std::string(dir) + "\\orvalix_mt.ini";
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text(65536, '\0');
  DWORD got = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &got, nullptr);
  CloseHandle(file);
  text.resize(got);
  return text;
}

// A key's stored text, or "(absent)".
std::string Stored(const char* section, const char* key) {
  char text[64] = {};
  GetPrivateProfileStringA(section, key, "(absent)", text, sizeof text, "orvalix_mt.ini");
  return text;
}

HMODULE CodecModule() {
  static const HMODULE module = LoadLibraryA("orvalix.dll");
  REQUIRE(module != nullptr);
  return module;
}

// String `id` of the codec in `language`, read from the string table block
// (sixteen counted UTF-16 strings per block) so that no language is guessed.
std::wstring ResourceString(UINT id, WORD language) {
  const HRSRC found =
      FindResourceExW(CodecModule(), kStringTable, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!found) return L"(no block)";
  const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(CodecModule(), found)));
  for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
  return std::wstring(reinterpret_cast<const wchar_t*>(p + 1), *p);
}

// Printable ASCII and line feeds: tooltips draw a tab as a box.
bool IsPlainAscii(const std::wstring& text) {
  for (wchar_t c : text) {
    if ((c < 0x20 || c > 0x7E) && c != L'\n') return false;
  }
  return true;
}

// What a dialog template of the codec declares.
struct Template {
  std::wstring title, font;
  int width = 0, height = 0, points = 0;
};

// Skips a zero-terminated UTF-16 string or a 0xFFFF-prefixed ordinal.
const WORD* SkipNameOrOrdinal(const WORD* p) {
  if (*p == 0xFFFF) return p + 2;
  while (*p) ++p;
  return p + 1;
}

Template ReadTemplate(UINT id, WORD language) {
  Template t;
  const HRSRC found =
      FindResourceExW(CodecModule(), kDialogTemplate, MAKEINTRESOURCEW(id), language);
  if (!found) return t;
  const auto* dlg =
      static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(CodecModule(), found)));
  t.width = dlg->cx;
  t.height = dlg->cy;
  const WORD* p = reinterpret_cast<const WORD*>(dlg + 1);  // menu, class, title
  p = SkipNameOrOrdinal(SkipNameOrOrdinal(p));
  t.title = reinterpret_cast<const wchar_t*>(p);
  p += t.title.size() + 1;
  if (dlg->style & DS_SETFONT) {
    t.points = *p++;
    t.font = reinterpret_cast<const wchar_t*>(p);
  }
  return t;
}

// The "vN.N" words of a text, in order.
std::vector<std::wstring> VersionsIn(const std::wstring& text) {
  std::vector<std::wstring> versions;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'v' || !iswdigit(text[i + 1]) || (i > 0 && iswalnum(text[i - 1]))) continue;
    size_t end = i + 1;
    while (end < text.size() && (iswdigit(text[end]) || text[end] == L'.')) ++end;
    versions.push_back(text.substr(i, end - i));
    i = end;
  }
  return versions;
}

BOOL CALLBACK AppendText(HWND window, LPARAM text) {
  wchar_t part[512] = {};
  GetWindowTextW(window, part, 512);
  *reinterpret_cast<std::wstring*>(text) += std::wstring(L"\n") + part;
  return TRUE;
}

// The tool the tooltip window shows for a mouse resting at `screen`, found as
// the system finds it: the window under the point (disabled and hidden
// windows pass the mouse on to their parent), then that window's tools.
std::wstring TipAt(HWND tooltip, POINT screen) {
  const HWND window = WindowFromPoint(screen);
  if (!window) return L"(no window)";
  static wchar_t text[4096];
  text[0] = 0;
  TTHITTESTINFOW hit = {};
  hit.hwnd = window;
  hit.pt = screen;
  ScreenToClient(window, &hit.pt);
  hit.ti.cbSize = TTTOOLINFOW_V2_SIZE;
  hit.ti.lpszText = text;
  if (!SendMessageW(tooltip, TTM_HITTESTW, 0, LPARAM(&hit))) return L"(no tool)";
  return text;
}

// Over every part of each control (its edit field, its arrow, while enabled
// and disabled) the tooltip shows the control's string.
void CheckTooltipsCoverControls(const CodecDialog& d, HWND tooltip, WORD language) {
  const struct {
    int control;
    UINT string_id;
  } kTips[] = {{1002, 1}, {1003, 2},  {1018, 12}, {1008, 3},  {1013, 3},
               {1004, 4}, {1007, 5},  {1005, 6},   {1006, 7},  {1014, 8},
               {1015, 9}, {1016, 10}, {1009, 11},  {1017, 11}};
  for (bool threads_enabled : {false, true}) {
    if (bool(IsWindowEnabled(d.Item(1009))) != threads_enabled) d.Click(1016);
    for (const auto& t : kTips) {
      RECT r = {};
      GetWindowRect(d.Item(t.control), &r);
      // Near the left edge (the edit text of a combo box), the middle, near
      // the right edge (its arrow).
      for (LONG x : {r.left + 3, (r.left + r.right) / 2, r.right - 3}) {
        wine_test::ScopedTrace trace(
            "tooltip of " + std::to_string(t.control) + " at x " + std::to_string(x - r.left) +
            (threads_enabled ? ", threads enabled" : ", threads disabled"));
        CHECK(TipAt(tooltip, {x, (r.top + r.bottom) / 2}) == ResourceString(t.string_id, language));
      }
    }
  }
}

// The room a control gives its text, in pixels, and the text's own size drawn
// with the control's font; a control that draws no text of its own is left out.
struct TextFit {
  std::wstring what;
  SIZE text = {}, room = {};
  LONG margin = 0;     // free width the text must leave
  bool glyphs = true;  // the font has a glyph for every character
};

// The size of `text` drawn with `font` as the control draws it: line breaks
// kept, & prefixes hidden unless `no_prefix`.
SIZE DrawnSize(HDC dc, const std::wstring& text, bool no_prefix) {
  RECT r = {0, 0, 10000, 10000};
  DrawTextW(dc, text.c_str(), int(text.size()), &r,
            DT_CALCRECT | DT_LEFT | DT_TOP | (no_prefix ? DT_NOPREFIX : 0));
  return {r.right - r.left, r.bottom - r.top};
}

bool HasGlyphs(HDC dc, const std::wstring& text) {
  std::wstring shown;
  for (wchar_t c : text) {
    if (c != L'\n' && c != L'&') shown += c;
  }
  if (shown.empty()) return true;
  std::vector<WORD> glyphs(shown.size());
  if (GetGlyphIndicesW(dc, shown.c_str(), int(shown.size()), glyphs.data(),
                       GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) {
    return false;
  }
  return std::find(glyphs.begin(), glyphs.end(), WORD(0xFFFF)) == glyphs.end();
}

// Every text a control of `dialog` shows against its room: static texts
// against their client rectangle, check boxes against what the box leaves,
// push buttons against their face less the frame, and each item of a
// drop-down list against the box less its arrow.
// UTF-8 for the log.
std::string Utf8(const std::wstring& text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(),
                                        int(out.size()), nullptr, nullptr)));
  return out;
}

std::vector<TextFit> MeasureTexts(HWND dialog) {
  std::vector<TextFit> fits;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    wchar_t cls[32] = {};
    GetClassNameW(c, cls, 32);
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    RECT client = {};
    GetClientRect(c, &client);
    const HDC dc = GetDC(c);
    const HGDIOBJ old = SelectObject(dc, HFONT(SendMessageW(c, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    wchar_t face[64] = {};
    GetTextFaceW(dc, 64, face);
    const std::wstring name = std::wstring(face) + L" " + std::wstring(cls) + L" " +
                              std::to_wstring(GetDlgCtrlID(c)) + L" ";
    auto add = [&](const std::wstring& text, LONG room_width, bool no_prefix) {
      TextFit f;
      f.what = name + L"\"" + text + L"\"";
      f.text = DrawnSize(dc, text, no_prefix);
      f.room = {room_width, client.bottom};
      f.margin = tm.tmAveCharWidth;
      f.glyphs = HasGlyphs(dc, text);
      fits.push_back(f);
    };
    wchar_t text[512] = {};
    GetWindowTextW(c, text, 512);
    if (lstrcmpiW(cls, L"Static") == 0) {
      const LONG type = style & SS_TYPEMASK;
      if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP) {
        add(text, client.right, (style & SS_NOPREFIX) != 0);
      }
    } else if (lstrcmpiW(cls, L"Button") == 0) {
      const LONG type = style & BS_TYPEMASK;
      if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
        // The box, then a gap of half a character before the text.
        add(text, client.right - GetSystemMetrics(SM_CXMENUCHECK) - tm.tmAveCharWidth / 2, false);
      } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        add(text, client.right - 2 * (GetSystemMetrics(SM_CXEDGE) + 1), false);
      }
    } else if (lstrcmpiW(cls, L"ComboBox") == 0) {
      const LONG room =
          client.right - GetSystemMetrics(SM_CXVSCROLL) - 2 * GetSystemMetrics(SM_CXEDGE);
      const int count = int(SendMessageW(c, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        wchar_t item[128] = {};
        if (SendMessageW(c, CB_GETLBTEXTLEN, WPARAM(i), 0) < 128) {
          SendMessageW(c, CB_GETLBTEXT, WPARAM(i), LPARAM(item));
        }
        add(item, room, true);
      }
    }
    SelectObject(dc, old);
    ReleaseDC(c, dc);
  }
  return fits;
}

// Opens the dialog with every optional control shown and checks that each
// text fits with a margin of one average character and that the controls
// neither overlap nor cross the dialog's edge, in the language the process
// runs in.
void CheckTextsFit(CodecDialog::Kind kind, WORD language) {
  REQUIRE(GetUserDefaultUILanguage() == language);
  CodecDialog d(kind);
  // The address buttons are hidden without an address in the build; their
  // captions must fit all the same.
  ShowWindow(d.Item(1000), SW_SHOWNA);
  ShowWindow(d.Item(1001), SW_SHOWNA);
  const std::vector<TextFit> fits = MeasureTexts(d.dialog());
  CHECK(fits.size() > (kind == CodecDialog::kConfigure ? 20u : 3u));
  for (const TextFit& f : fits) {
    std::printf("text %3ldx%-3ld room %3ldx%-3ld %s\n", f.text.cx, f.text.cy, f.room.cx, f.room.cy,
                Utf8(f.what).c_str());
    wine_test::ScopedTrace trace(Utf8(f.what));
    CHECK(f.glyphs);
    CHECK(f.text.cx + f.margin <= f.room.cx);
    CHECK(f.text.cy <= f.room.cy);
  }
  // Every control lies inside the dialog, and no two of them overlap.
  RECT client = {};
  GetClientRect(d.dialog(), &client);
  std::vector<std::pair<int, RECT>> placed;
  for (HWND c = GetWindow(d.dialog(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT r = {};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, d.dialog(), reinterpret_cast<POINT*>(&r), 2);
    wine_test::ScopedTrace trace("control " + std::to_string(GetDlgCtrlID(c)) + " at " +
                                 std::to_string(r.left) + "," + std::to_string(r.top));
    RECT inside = {};
    CHECK(IntersectRect(&inside, &r, &client) && EqualRect(&inside, &r));
    for (const auto& [id, other] : placed) {
      wine_test::ScopedTrace with("and control " + std::to_string(id));
      CHECK(!IntersectRect(&inside, &r, &other));
    }
    placed.push_back({GetDlgCtrlID(c), r});
  }
  d.Press(IDCANCEL);
  CHECK(d.Closed());
}

WINE_CASE(resources_in_both_languages) {
  const struct {
    UINT id;
    WORD language;
    const wchar_t* title;
    int width, height, points;
    const wchar_t* font;
  } kTemplates[] = {
      {101, kEnglish, L"Orvalix v2.1.1", kAboutWidth, kAboutHeight, 8, L"MS Sans Serif"},
      {101, kJapanese, L"Orvalix v2.1.1", kAboutWidth, kAboutHeight, 9, L"MS UI Gothic"},
      {102, kEnglish, L"Orvalix configuration dialog", kConfigWidth, kConfigHeight, 8,
       L"MS Sans Serif"},
      {102, kJapanese, L"Orvalix設定", kConfigWidth, kConfigHeightJapanese, 9, L"MS UI Gothic"},
  };
  for (const auto& c : kTemplates) {
    std::printf("dialog %u, language %u\n", c.id, c.language);
    const Template t = ReadTemplate(c.id, c.language);
    CHECK(t.title == c.title);
    CHECK_EQ(t.width, c.width);
    CHECK_EQ(t.height, c.height);
    CHECK_EQ(t.points, c.points);
    CHECK(t.font == c.font);
  }
  // Strings 1 to 12 in both languages, the Japanese ones translated.
  for (UINT id = 0; id < 16; ++id) {
    const std::wstring english = ResourceString(id, kEnglish);
    const std::wstring japanese = ResourceString(id, kJapanese);
    std::printf("string %u\n", id);
    if (id >= 1 && id <= 12) {
      CHECK(english.size() > 100);
      CHECK(japanese.size() > 40);
      CHECK(IsPlainAscii(english));
      CHECK(japanese.find_first_of(L"\x3002\x3001") != std::wstring::npos);  // 。or 、
      CHECK(japanese.find(L'\t') == std::wstring::npos);
    } else {
      CHECK(english.empty());
      CHECK(japanese.empty());
    }
  }
  // The list items, translated.
  for (UINT id = 100; id <= 107; ++id) {
    std::printf("string %u\n", id);
    CHECK(!ResourceString(id, kEnglish).empty() && IsPlainAscii(ResourceString(id, kEnglish)));
    CHECK(!ResourceString(id, kJapanese).empty() && !IsPlainAscii(ResourceString(id, kJapanese)));
  }
  CHECK(ResourceString(10, kEnglish).find(L"\"Number of threads\"") != std::wstring::npos);
  CHECK(ResourceString(10, kJapanese).find(L"「スレッド数」") != std::wstring::npos);
}

WINE_CASE(configure_shows_settings) {
  WriteSetting({"general", "yuy2method", "0"});
  WriteSetting({"general", "rgbmethod", "-1"});
  WriteSetting({"general", "field_threshold", "50"});
  WriteSetting({"general", "compress_num", "4"});
  WriteSetting({"general", "enable_rgba", "1"});
  WriteSetting({"general", "ignore_iflag", "0"});
  WriteSetting({"debug", "rgboutput", "1"});
  WriteSetting({"debug", "decomp_swap_fields", "1"});
  const std::string before = SettingsText();

  CodecDialog d(CodecDialog::kConfigure);
  CHECK(d.Text(d.dialog()) == L"Orvalix configuration dialog");
  CHECK(d.ListItems(1002) == (std::vector<std::string>{"Predict left (fastest)", "Predict gradient",
                                                       "Predict median (best)"}));
  CHECK_EQ(d.Selected(1002), 0);
  CHECK(d.ListItems(1003) ==
        (std::vector<std::string>{"Predict left/no decorr. (fastest)", "Predict left",
                                  "Predict gradient (best)", "<-- Convert to YUY2"}));
  CHECK_EQ(d.Selected(1003), 3);
  // The stored 50 shows as " 50", sorted before the fixed choices.
  CHECK(d.ListItems(1008) == (std::vector<std::string>{" 50", "240", "288", "480", "576"}));
  CHECK_EQ(d.Selected(1008), 0);
  CHECK(d.Text(d.Item(1008)) == L" 50");
  // Auto and every thread count from 1 to 32, nothing else, nothing typed.
  std::vector<std::string> threads = {"Auto"};
  for (int n = 1; n <= 32; ++n) threads.push_back(std::to_string(n));
  CHECK(d.ListItems(1009) == threads);
  CHECK_EQ(d.Selected(1009), 4);
  CHECK_EQ(GetWindowLongW(d.Item(1009), GWL_STYLE) & 3, CBS_DROPDOWNLIST);

  const struct {
    int id;
    bool checked;
  } kBoxes[] = {{1004, true},  {1007, true},  {1005, true},  {1006, false},
                {1014, false}, {1015, false}, {1016, false}, {1018, false}};
  for (const auto& b : kBoxes) {
    std::printf("check box %d\n", b.id);
    CHECK_EQ(d.Checked(b.id), b.checked);
  }

  // The thread box follows the multi-threading box at once.
  CHECK(!IsWindowEnabled(d.Item(1009)));
  d.Click(1016);
  CHECK(IsWindowEnabled(d.Item(1009)));
  d.Click(1016);
  CHECK(!IsWindowEnabled(d.Item(1009)));

  // Every control's tooltip is its string; the labels share their box's text.
  const HWND tooltip = d.Tooltip();
  REQUIRE(tooltip != nullptr);
  CHECK_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 16);
  CheckTooltipsCoverControls(d, tooltip, kEnglish);

  // Cancel after changes writes nothing.
  d.Click(1004);
  d.Select(1002, 2);
  SetWindowTextA(d.Item(1008), "300");
  d.Press(IDCANCEL);
  REQUIRE(d.Closed());
  CHECK_EQ(d.result(), ICERR_OK);
  CHECK(SettingsText() == before);
}

WINE_CASE(configure_ok_writes_settings) {
  WriteSetting({"general", "rgbmethod", "1"});  // no item: the list stays unselected
  WriteSetting({"general", "field_threshold", "576"});
  WriteSetting({"general", "enable_rgba", "1"});
  WriteSetting({"general", "multi_mode", "1"});
  WriteSetting({"general", "compress_num", "8"});
  WriteSetting({"debug", "rgboutput", "1"});

  CodecDialog d(CodecDialog::kConfigure);
  CHECK_EQ(d.Selected(1003), -1);
  CHECK(IsWindowEnabled(d.Item(1009)));
  d.Select(1002, 1);
  d.Select(1009, 0);
  d.Click(1004);  // off: the key goes, the host profile decides again
  d.Click(1005);
  d.Click(1014);
  d.Click(1018);
  SetWindowTextA(d.Item(1008), "300 ");
  d.Press(IDOK);
  REQUIRE(d.Closed());

  const struct {
    const char* section;
    const char* key;
    const char* text;
  } kStored[] = {
      {"general", "yuy2method", "1"},        {"general", "rgbmethod", "1"},
      {"debug", "rgboutput", "(absent)"},    {"general", "enable_rgba", "1"},
      {"debug", "decomp_swap_fields", "1"},  {"debug", "log", "0"},
      {"debug", "full_size_buffer", "1"},    {"general", "ignore_iflag", "0"},
      {"general", "multi_mode", "1"},        {"general", "noisy_source", "1"},
      {"general", "compress_num", "0"},      {"general", "field_threshold", "300"},
  };
  for (const auto& s : kStored) CHECK_EQ(Stored(s.section, s.key), std::string(s.text));
}

// The threshold box's text through OK: stored only when valid, always "%03d".
WINE_CASE(configure_field_threshold_text) {
  const struct {
    const char* typed;  // null: leave the box as loaded
    const char* stored;
  } kCases[] = {{nullptr, "050"}, {"16384", "16384"}, {"300x", "50"}, {"16385", "50"}, {"", "50"}};
  for (const auto& c : kCases) {
    std::printf("typed \"%s\"\n", c.typed ? c.typed : "(nothing)");
    WriteSetting({"general", "field_threshold", "50"});
    CodecDialog d(CodecDialog::kConfigure);
    if (c.typed) SetWindowTextA(d.Item(1008), c.typed);
    d.Press(IDOK);
    REQUIRE(d.Closed());
    CHECK_EQ(Stored("general", "field_threshold"), std::string(c.stored));
  }
}

// ctest runs this case with LC_ALL=ja_JP.UTF-8, which gives Wine a Japanese
// user interface language.
WINE_CASE(configure_japanese) {
  REQUIRE(GetUserDefaultUILanguage() == kJapanese);
  CodecDialog d(CodecDialog::kConfigure);
  CHECK(d.Text(d.dialog()) == L"Orvalix設定");
  CHECK(
      d.Text(d.Item(1005)) ==
      L"展開時にフィールドオーダーを反転する\n（キャプチャ機器のドライバが壊れている人向け）(&S)");
  CHECK(d.Text(d.Item(1006)) ==
        L"コンソールウィンドウでログ取りを有効にする\n（デバッグ時に役立ちます）(&E)");
  CHECK(d.Text(d.Item(IDCANCEL)) == L"キャンセル");
  CHECK(d.Text(d.Item(IDOK)) == L"OK");
  CHECK(d.ListItemsW(1002) ==
        (std::vector<std::wstring>{L"左予測(最速)", L"勾配予測", L"メディアン予測(最高圧縮)"}));
  CHECK_EQ(d.ListItemsW(1009).front(), std::wstring(L"自動"));
  RECT size = {0, 0, kConfigWidth, kConfigHeightJapanese};
  MapDialogRect(d.dialog(), &size);
  RECT client = {};
  GetClientRect(d.dialog(), &client);
  CHECK_EQ(client.bottom, size.bottom);
  const HWND tooltip = d.Tooltip();
  REQUIRE(tooltip != nullptr);
  CheckTooltipsCoverControls(d, tooltip, kJapanese);
  d.Press(IDCANCEL);
  CHECK(d.Closed());
}

WINE_CASE(about_box) {
  CodecDialog d(CodecDialog::kAbout);
  CHECK(d.Text(d.dialog()) == L"Orvalix v2.1.1");
  // The box names exactly the versions of the driver description.
  ICINFO info = {};
  {
    Codec codec;
    REQUIRE(ICGetInfo(codec.hic(), &info, sizeof info) == kICINFOSize);
  }
  std::wstring about = d.Text(d.dialog());
  EnumChildWindows(d.dialog(), &AppendText, LPARAM(&about));
  const std::vector<std::wstring> versions = VersionsIn(info.szDescription);
  CHECK_EQ(versions.size(), size_t(2));
  for (const std::wstring& v : VersionsIn(about)) {
    CHECK(std::find(versions.begin(), versions.end(), v) != versions.end());
  }
  for (const std::wstring& v : versions) CHECK(about.find(v) != std::wstring::npos);
  // Without an address in the build, its button is hidden.
  CHECK_EQ(bool(IsWindowVisible(d.Item(1000))), ORVX_HOME_PAGE_URL[0] != '\0');
  CHECK_EQ(bool(IsWindowVisible(d.Item(1001))), ORVX_AUTHOR_MAIL[0] != '\0');
  if (ORVX_HOME_PAGE_URL[0] == '\0') {
    d.Press(1000);
    d.Press(1001);
    CHECK(!d.Closed(300));  // only OK (or Esc) closes the box
  }
  d.Press(IDOK);
  REQUIRE(d.Closed());
  CHECK_EQ(d.result(), ICERR_OK);
}

// ctest runs the Japanese cases with LC_ALL=ja_JP.UTF-8.
WINE_CASE(configure_text_fits_english) { CheckTextsFit(CodecDialog::kConfigure, kEnglish); }
WINE_CASE(configure_text_fits_japanese) { CheckTextsFit(CodecDialog::kConfigure, kJapanese); }
WINE_CASE(about_text_fits_english) { CheckTextsFit(CodecDialog::kAbout, kEnglish); }
WINE_CASE(about_text_fits_japanese) { CheckTextsFit(CodecDialog::kAbout, kJapanese); }

}  // namespace
