// What a Windows host finds of the codec after the installer ran or after it
// was uninstalled, asked the way hosts ask: the manager's list of compressors
// (ICInfo), ICOpen of the ORVX handler and its ICGetInfo answer.
//
//   orvx_install_host.exe installed   exit 0 if the codec is listed, opens and
//                                     describes itself as this build
//   orvx_install_host.exe absent      exit 0 if none of that finds it

#include <windows.h>
// After windows.h, which it needs.
#include <vfw.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "orvalix_version.h"

namespace {

constexpr DWORD kFourCCOrvx = mmioFOURCC('O', 'R', 'V', 'X');

// The manager may hand back the handler in the case it was registered with.
DWORD UpperFourCC(DWORD fcc) {
  DWORD upper = 0;
  for (int i = 3; i >= 0; --i) {
    const char c = char(fcc >> (8 * i));
    upper = (upper << 8) | BYTE(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return upper;
}

bool Listed() {
  ICINFO info = {};
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    if (UpperFourCC(info.fccHandler) == kFourCCOrvx) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool want_installed = argc == 2 && std::strcmp(argv[1], "installed") == 0;
  if (argc != 2 || (!want_installed && std::strcmp(argv[1], "absent") != 0)) {
    std::printf("usage: %s installed|absent\n", argv[0]);
    return 2;
  }
  const char* bits = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  int failures = 0;
  auto expect = [&](bool found, const char* what) {
    std::printf("%s host: %s %s\n", bits, what, found ? "finds the codec" : "finds no codec");
    if (found != want_installed) ++failures;
  };

  expect(Listed(), "ICInfo enumeration");
  ICINFO info = {};
  expect(ICInfo(ICTYPE_VIDEO, kFourCCOrvx, &info) != FALSE, "ICInfo of ORVX");
  const HIC hic = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, ICMODE_QUERY);
  expect(hic != nullptr, "ICOpen");
  if (hic) {
    ICINFO got = {};
    const LRESULT size = ICGetInfo(hic, &got, sizeof got);
    wchar_t expected[128] = {};
    MultiByteToWideChar(CP_ACP, 0, ORVX_CODEC_DESCRIPTION, -1, expected, 128);
    const bool same = size == LRESULT(sizeof got) && std::wcscmp(got.szDescription, expected) == 0;
    std::printf("%s host: ICGetInfo %s this build's description\n", bits,
                same ? "gives" : "does not give");
    if (!same) ++failures;
    ICClose(hic);
  }
  return failures == 0 ? 0 : 1;
}
