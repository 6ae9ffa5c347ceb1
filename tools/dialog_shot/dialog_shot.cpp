// Holds one of the codec's dialogs open for a screenshot, opened the way a
// host opens it (ICConfigure or ICAbout through the compression manager):
//
//   orvx_dialog_shot.exe configure|about RECT_FILE DONE_FILE
//
// Once the dialog shows, writes its screen rectangle as "left top right
// bottom" to RECT_FILE, then waits (at most a minute) until DONE_FILE exists
// and closes the dialog. scripts/dialog_screenshots.sh drives it.

#include <windows.h>
// After windows.h, which it needs.
#include <vfw.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kFourCCOrvx = mmioFOURCC('O', 'R', 'V', 'X');
bool g_configure = true;

DWORD WINAPI ShowDialog(void*) {
  const HIC hic = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, ICMODE_QUERY);
  if (!hic) return 1;
  if (g_configure) {
    ICConfigure(hic, nullptr);
  } else {
    ICAbout(hic, nullptr);
  }
  ICClose(hic);
  return 0;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpA(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "configure") != 0 && std::strcmp(argv[1], "about") != 0)) {
    std::fprintf(stderr, "usage: %s configure|about RECT_FILE DONE_FILE\n", argv[0]);
    return 2;
  }
  g_configure = std::strcmp(argv[1], "configure") == 0;
  SetCursorPos(0, 0);  // away from the dialog: no tooltip in the picture
  DWORD thread_id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, ShowDialog, nullptr, 0, &thread_id);
  if (!thread) return 1;
  HWND dialog = nullptr;
  for (int waited = 0; !dialog && waited < 10000; waited += 50) {
    Sleep(50);
    EnumThreadWindows(thread_id, FindDialog, LPARAM(&dialog));
  }
  if (!dialog) {
    std::fprintf(stderr, "orvx_dialog_shot: the %s dialog did not show\n", argv[1]);
    return 1;
  }
  Sleep(500);  // let it paint
  RECT r = {};
  GetWindowRect(dialog, &r);
  if (FILE* f = std::fopen(argv[2], "w")) {
    std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    std::fclose(f);
  }
  for (int waited = 0; waited < 60000; waited += 100) {
    if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  WaitForSingleObject(thread, 10000);
  return 0;
}
