// The driver as the compression manager sees it: found through its
// registration, opened in every mode, and the answers of its message table.
#include <windows.h>
#include <vfw.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Codec;
using icm_test::kFourCCOrvx;
using icm_test::kICINFOSize;

namespace {

DWORD UpperFourCC(DWORD fcc) {
  DWORD upper = 0;
  for (int i = 0; i < 4; ++i) {
    const char ch = char(fcc >> (8 * i));
    upper |= DWORD(uint8_t(ch >= 'a' && ch <= 'z' ? ch - 32 : ch)) << (8 * i);
  }
  return upper;
}

}  // namespace

WINE_CASE(open_in_every_mode) {
  // Each open is an instance of its own; closing one leaves the others working.
  const UINT kModes[] = {ICMODE_QUERY, ICMODE_COMPRESS, ICMODE_DECOMPRESS, ICMODE_FASTCOMPRESS,
                         ICMODE_FASTDECOMPRESS};
  constexpr int kCount = sizeof kModes / sizeof kModes[0];
  HIC open[kCount] = {};
  for (int i = 0; i < kCount; ++i) {
    wine_test::ScopedTrace trace("mode " + std::to_string(kModes[i]));
    open[i] = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, kModes[i]);
    REQUIRE(open[i] != nullptr);
    for (int j = 0; j < i; ++j) CHECK(open[j] != open[i]);
  }
  for (int i = 0; i < kCount; ++i) {
    CHECK_EQ(ICClose(open[i]), ICERR_OK);
    for (int j = i + 1; j < kCount; ++j) {
      wine_test::ScopedTrace trace("mode " + std::to_string(kModes[j]) + " after a close");
      CHECK_EQ(ICSendMessage(open[j], ICM_GETINFO, 0, 0), kICINFOSize);
    }
  }
}

WINE_CASE(get_info) {
  Codec codec;
  ICINFO info;
  std::memset(&info, 0xA5, sizeof info);
  CHECK_EQ(ICGetInfo(codec.hic(), &info, sizeof info), kICINFOSize);
  CHECK_EQ(info.dwSize, kICINFOSize);
  CHECK_EQ(info.fccType, ICTYPE_VIDEO);
  CHECK_EQ(info.fccHandler, kFourCCOrvx);
  CHECK_EQ(info.dwFlags, 0);
  CHECK_EQ(info.dwVersion, 0x00020001);
  CHECK_EQ(info.dwVersionICM, ICVERSION);
  CHECK_EQ(std::wstring(info.szName), std::wstring(L"Orvalix"));
  CHECK_EQ(std::wstring(info.szDescription),
           std::wstring(L"Orvalix v2.1.1 - Multi-Threading Patch v1.0"));
  // The codec leaves szDriver alone; the manager fills it from the registration.
  CHECK_EQ(_wcsicmp(info.szDriver, L"orvalix.dll"), 0);

  CHECK_EQ(ICSendMessage(codec.hic(), ICM_GETINFO, 0, 0), kICINFOSize);

  // One byte short: nothing written.
  ICINFO small;
  std::memset(&small, 0xA5, sizeof small);
  CHECK_EQ(ICGetInfo(codec.hic(), &small, sizeof small - 1), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&small);
  size_t changed = 0;
  for (size_t i = 0; i < sizeof small; ++i) changed += bytes[i] != 0xA5;
  CHECK_EQ(changed, 0);
}

WINE_CASE(find_through_manager) {
  // Hosts list the installed compressors with ICInfo and pick a decompressor
  // for a stream with ICLocate; both go through the registration.
  bool listed = false;
  ICINFO info = {};
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    listed = listed || UpperFourCC(info.fccHandler) == kFourCCOrvx;
  }
  CHECK(listed);
  CHECK(ICInfo(ICTYPE_VIDEO, kFourCCOrvx, &info));

  std::vector<uint8_t> stream;
  {
    Codec codec;
    stream =
        icm_test::ProposedStream(codec, icm_test::FrameHeader({icm_test::kFourCCYUY2, 16, 64, 32}));
  }
  HIC found = ICLocate(ICTYPE_VIDEO, 0, icm_test::AsHeader(stream), nullptr, ICMODE_DECOMPRESS);
  REQUIRE(found != nullptr);
  ICINFO found_info = {};
  CHECK_EQ(ICGetInfo(found, &found_info, sizeof found_info), kICINFOSize);
  CHECK_EQ(found_info.fccHandler, kFourCCOrvx);
  ICClose(found);
}

WINE_CASE(message_answers) {
  // Answers that need no format: every message here is sent through the
  // manager to an open instance.
  constexpr DWORD_PTR kQuery = DWORD_PTR(-1);
  const struct {
    const char* name;
    UINT msg;
    DWORD_PTR p1, p2;
    LRESULT result;
  } kCases[] = {
      {"DRV_QUERYCONFIGURE", DRV_QUERYCONFIGURE, 0, 0, 1},
      // Unlisted driver messages get the default driver procedure's 0.
      {"message 0", 0, 0, 0, 0},
      {"message 11", 11, 0, 0, 0},
      {"DRV_USER", DRV_USER, 0, 0, ICERR_UNSUPPORTED},
      {"0x4001", 0x4001, 0, 0, ICERR_UNSUPPORTED},
      {"0x4003", 0x4003, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_GETQUALITY", ICM_GETQUALITY, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_SETQUALITY", ICM_SETQUALITY, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_DECOMPRESSEX_BEGIN", ICM_DECOMPRESSEX_BEGIN, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_DECOMPRESSEX", ICM_DECOMPRESSEX, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_DECOMPRESSEX_END", ICM_DECOMPRESSEX_END, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_DECOMPRESS_SET_PALETTE", ICM_DECOMPRESS_SET_PALETTE, 0, 0, ICERR_UNSUPPORTED},
      {"ICM_DECOMPRESS_GET_PALETTE", ICM_DECOMPRESS_GET_PALETTE, 0, 0, ICERR_BADFORMAT},
      {"ICM_GETSTATE size", ICM_GETSTATE, 0, 0, 0},
      {"ICM_SETSTATE", ICM_SETSTATE, 0, 0, 0},
      {"ICM_CONFIGURE query", ICM_CONFIGURE, kQuery, ICMF_CONFIGURE_QUERY, ICERR_OK},
      {"ICM_ABOUT query", ICM_ABOUT, kQuery, ICMF_ABOUT_QUERY, ICERR_OK},
      {"ICM_GETDEFAULTQUALITY null", ICM_GETDEFAULTQUALITY, 0, 0, ICERR_UNSUPPORTED},
  };
  Codec codec;
  for (const auto& c : kCases) {
    wine_test::ScopedTrace trace(c.name);
    CHECK_EQ(codec.Send(c.msg, c.p1, c.p2), c.result);
  }

  DWORD quality = 0;
  CHECK_EQ(codec.Send(ICM_GETDEFAULTQUALITY, DWORD_PTR(&quality)), ICERR_OK);
  CHECK_EQ(quality, 7500);

  uint8_t state[16];
  std::memset(state, 0xA5, sizeof state);
  CHECK_EQ(ICGetState(codec.hic(), state, sizeof state), 0);
  CHECK_EQ(ICSetState(codec.hic(), state, sizeof state), 0);
  CHECK_EQ(state[0], 0xA5);

  CHECK(ICQueryConfigure(codec.hic()));
  CHECK(ICQueryAbout(codec.hic()));
}

WINE_CASE(open_checks_type_only) {
  // winmm's OpenDriver, the call under ICOpen, hands the ICOPEN record to
  // DRV_OPEN as it is: a foreign type is refused without touching dwError, any
  // handler is taken, and an open without a record (a control panel's) works.
  ICOPEN audio = {sizeof(ICOPEN), ICTYPE_AUDIO, kFourCCOrvx, 0, ICMODE_QUERY,
                  12345,          nullptr,      nullptr,     0};
  {
    // Held open: Wine frees a record twice when a freshly loaded module
    // refuses DRV_OPEN (see CheckAudioOpenRefused).
    Codec held;
    HDRVR refused = OpenDriver(L"vidc.ORVX", L"Drivers32", LPARAM(&audio));
    CHECK(refused == nullptr);
    CHECK_EQ(audio.dwError, 12345);
    if (refused) CloseDriver(refused, 0, 0);
  }

  ICOPEN other = {sizeof(ICOPEN),
                  ICTYPE_VIDEO,
                  mmioFOURCC('W', 'X', 'Y', 'Z'),
                  0,
                  ICMODE_QUERY,
                  12345,
                  nullptr,
                  nullptr,
                  0};
  HDRVR taken = OpenDriver(L"vidc.ORVX", L"Drivers32", LPARAM(&other));
  CHECK(taken != nullptr);
  CHECK_EQ(other.dwError, ICERR_OK);
  if (taken) CloseDriver(taken, 0, 0);

  HDRVR bare = OpenDriver(L"vidc.ORVX", L"Drivers32", 0);
  REQUIRE(bare != nullptr);
  CHECK_EQ(SendDriverMessage(bare, DRV_QUERYCONFIGURE, 0, 0), 1);
  CloseDriver(bare, 0, 0);
}

WINE_CASE(decompressex_query_agrees) {
  // ICM_DECOMPRESSEX_QUERY answers as ICM_DECOMPRESS_QUERY for the same pair.
  Codec codec;
  const BITMAPINFOHEADER input = icm_test::FrameHeader({icm_test::kFourCCYUY2, 16, 320, 240});
  std::vector<uint8_t> stream = icm_test::ProposedStream(codec, input);
  const struct {
    const char* name;
    icm_test::FrameFormat output;
    LRESULT expected;
  } kOutputs[] = {
      {"yuy2", {icm_test::kFourCCYUY2, 16, 320, 240}, ICERR_OK},
      {"rgb24", {BI_RGB, 24, 320, 240}, ICERR_OK},
      {"rgb32", {BI_RGB, 32, 320, 240}, ICERR_OK},
      {"uyvy", {icm_test::kFourCCUYVY, 16, 320, 240}, ICERR_BADFORMAT},
      {"wider", {BI_RGB, 24, 322, 240}, ICERR_BADFORMAT},
      {"top_down", {BI_RGB, 24, 320, -240}, ICERR_BADFORMAT},
  };
  for (const auto& o : kOutputs) {
    wine_test::ScopedTrace trace(o.name);
    BITMAPINFOHEADER plain = icm_test::FrameHeader(o.output);
    BITMAPINFOHEADER ex = plain;
    CHECK_EQ(ICDecompressQuery(codec.hic(), icm_test::AsHeader(stream), &plain), o.expected);
    CHECK_EQ(ICDecompressExQuery(codec.hic(), 0, icm_test::AsHeader(stream), nullptr, 0, 0, 320,
                                 240, &ex, nullptr, 0, 0, 320, 240),
             o.expected);
  }
}

WINE_CASE(huge_frames_refused) {
  // Dimensions whose 64-bit pixel products overflow once multiplied by the
  // bits per pixel: refused by every query, and the size answer saturates
  // instead of wrapping to a small buffer.
  const LONG kSides[][2] = {{500000000, 500000000}, {0x7FFFFFFE, 0x7FFFFFFF}, {65536, 65536}};
  Codec codec;
  for (const auto& side : kSides) {
    wine_test::ScopedTrace trace(std::to_string(side[0]) + "x" + std::to_string(side[1]));
    BITMAPINFOHEADER yuy2 = icm_test::FrameHeader({icm_test::kFourCCYUY2, 16, 2, 2});
    BITMAPINFOHEADER rgb24 = icm_test::FrameHeader({BI_RGB, 24, 2, 2});
    BITMAPINFOHEADER classic = icm_test::FrameHeader({kFourCCOrvx, 24, 2, 2});
    for (BITMAPINFOHEADER* h : {&yuy2, &rgb24, &classic}) {
      h->biWidth = side[0];
      h->biHeight = side[1];
      h->biSizeImage = 0;
    }
    CHECK_EQ(ICCompressQuery(codec.hic(), &yuy2, nullptr), ICERR_BADFORMAT);
    CHECK_EQ(ICCompressQuery(codec.hic(), &rgb24, nullptr), ICERR_BADFORMAT);
    CHECK_EQ(DWORD(ICCompressGetSize(codec.hic(), &rgb24, nullptr)), DWORD(0xFFFFFFFF));
    CHECK_EQ(ICDecompressQuery(codec.hic(), &classic, nullptr), ICERR_BADFORMAT);
    CHECK_EQ(ICDecompressQuery(codec.hic(), &yuy2, nullptr), ICERR_BADFORMAT);
    BITMAPINFOHEADER out = {};
    CHECK_EQ(ICDecompressGetFormat(codec.hic(), &classic, &out), ICERR_BADFORMAT);
  }
}

namespace {

bool DriverLoaded() { return GetModuleHandleW(L"orvalix.dll") != nullptr; }

// ICOpen of the audio type for 'ORVX', which the manager routes to the DLL
// through an audc.ORVX registration: refused by DRV_OPEN.
//
// Wine's winmm frees the record of a freshly loaded driver module twice when
// the module refuses DRV_OPEN (it closes the module's first driver, then
// frees that driver's record again on its failure path; a +heap trace shows
// "delayed freed block" for it, with both DLLs). The heap usually absorbs
// it, but now and then the block has been handed out again and the process
// dies in the heap code later, often at exit. A video open held meanwhile
// keeps the module loaded, and the manager then fails the open cleanly.
void CheckAudioOpenRefused() {
  HKEY key = nullptr;
  REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", 0,
                        KEY_SET_VALUE, &key) == ERROR_SUCCESS);
  const wchar_t kDll[] = L"orvalix.dll";
  CHECK_EQ(RegSetValueExW(key, L"audc.ORVX", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDll),
                          sizeof kDll),
           ERROR_SUCCESS);
  {
    Codec held;
    HIC audio = ICOpen(ICTYPE_AUDIO, kFourCCOrvx, ICMODE_QUERY);
    CHECK(audio == nullptr);
    if (audio) ICClose(audio);
  }
  CHECK_EQ(RegDeleteValueW(key, L"audc.ORVX"), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

WINE_CASE(load_and_unload_with_a_refused_audio_open) {
  // Four rounds of a host's session, each open loading the DLL afresh: a
  // query, a compression in strips (worker threads) and a decompression,
  // then the refused audio open. After every close nothing of the driver
  // stays: no worker thread holds the DLL, so the manager unloads it
  // (DllMain, DRV_FREE and the runtime's exit code run each time). The
  // process must then end cleanly.
  REQUIRE(!DriverLoaded());
  icm_test::WriteSetting({"general", "multi_mode", "1"});
  icm_test::WriteSetting({"general", "compress_num", "3"});
  for (int round = 0; round < 4; ++round) {
    wine_test::ScopedTrace trace("round " + std::to_string(round));
    {
      Codec query;
      CHECK_EQ(query.Send(ICM_GETINFO, 0, 0), kICINFOSize);
    }
    CHECK(!DriverLoaded());
    {
      icm_test::Stream stream({icm_test::kFourCCYUY2, 16, 64, 48});
      const icm_test::Bytes frame = icm_test::MakeFrame(stream.input(), uint32_t(round));
      CHECK(stream.Decompress(stream.Compress(frame, 0)) == frame);
    }
    CHECK(!DriverLoaded());
    CheckAudioOpenRefused();
    CHECK(!DriverLoaded());
  }
}
