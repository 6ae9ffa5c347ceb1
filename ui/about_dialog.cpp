#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/platform.h"
#include "ui/dialog_procs.h"
#include "ui/dialogs.h"
#include "ui/resource_ids.h"

namespace ui {

// The addresses behind the home page and mail buttons are fixed when the
// codec is built (the CMake cache variables of the same names); without them
// the buttons are hidden.
#ifndef ORVX_HOME_PAGE_URL
#define ORVX_HOME_PAGE_URL ""
#endif
#ifndef ORVX_AUTHOR_MAIL
#define ORVX_AUTHOR_MAIL ""
#endif

namespace {

constexpr char kHomePageUrl[] = ORVX_HOME_PAGE_URL;
constexpr char kAuthorMail[] = ORVX_AUTHOR_MAIL;
constexpr char kAuthorMailTo[] = "mailto:" ORVX_AUTHOR_MAIL;

// Hands the address to the shell's default program; a failure is ignored.
void OpenAddress(const char* address) {
  ShellExecuteA(nullptr, nullptr, address, nullptr, nullptr, SW_SHOW);
}

}  // namespace

void ShowAddressButtons(HWND dialog) {
  ShowWindow(GetDlgItem(dialog, IDC_HOME_PAGE), kHomePageUrl[0] != '\0' ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(dialog, IDC_EMAIL_AUTHOR), kAuthorMail[0] != '\0' ? SW_SHOW : SW_HIDE);
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    ShowAddressButtons(dialog);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wparam)) {
    case IDOK:
    case IDCANCEL:  // Esc and the close box
      EndDialog(dialog, 0);
      break;
    case IDC_HOME_PAGE:
      if (kHomePageUrl[0] != '\0') OpenAddress(kHomePageUrl);
      break;
    case IDC_EMAIL_AUTHOR:
      if (kAuthorMail[0] != '\0') OpenAddress(kAuthorMailTo);
      break;
  }
  return 0;
}

void ShowAboutDialog(HWND parent) {
  DialogBoxParamW(platform::ModuleHandle(), MAKEINTRESOURCEW(IDD_ABOUT), parent, AboutDialogProc,
                  0);
}

}  // namespace ui
