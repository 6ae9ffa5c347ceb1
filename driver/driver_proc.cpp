#include "driver/driver.h"

#include <cstring>

#include "config/settings.h"
#include "format/stream_format.h"
#include "pipeline/codec_instance.h"
#include "pipeline/frame_pipeline.h"
#include "platform/platform.h"
#include "ui/dialogs.h"

using namespace config;
using namespace format;
using namespace pipeline;
using namespace ui;

namespace driver {
namespace {

// A null `info` asks for the size. A buffer that is too small gets 0 and is left untouched, so the
// structure is filled completely or not at all.
LRESULT GetInfo(ICINFO* info, LPARAM size) {
  if (!info) return sizeof(ICINFO);
  if (size < LPARAM(sizeof(ICINFO))) return 0;
  info->dwSize = sizeof(ICINFO);
  info->fccType = kFourCCVideo;
  info->fccHandler = kFourCCOrvx;
  // No capability bits: the host is not promised optional features such as quality control or
  // temporal compression.
  info->dwFlags = 0;
  info->dwVersion = kDriverVersion;
  info->dwVersionICM = ICVERSION;
  // 16 and 128 are the capacities of the two ICINFO arrays in wide characters, not bytes.
  platform::AnsiToWide(kCodecName, info->szName, 16);
  platform::AnsiToWide(kCodecDescription, info->szDescription, 128);
  return sizeof(ICINFO);
}

// A zero parameter becomes a null header, which several handlers take as a question of its own,
// such as the size of the record they would write.
BITMAPINFOHEADER* Header(LPARAM p) { return reinterpret_cast<BITMAPINFOHEADER*>(p); }

// lparam1 of ICM_CONFIGURE and ICM_ABOUT: -1 asks whether the dialog exists.
bool IsDialogQuery(LPARAM lparam1) { return lparam1 == LPARAM(-1); }

LRESULT Dispatch(DWORD_PTR driver_id, HDRVR hdrvr, UINT msg, LPARAM lparam1, LPARAM lparam2) {
  CodecInstance* inst = reinterpret_cast<CodecInstance*>(driver_id);
  switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_QUERYCONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE: return 1;
    case DRV_OPEN: return LRESULT(CreateInstance(reinterpret_cast<ICOPEN*>(lparam2)));
    case DRV_CLOSE: ReleaseInstance(inst); return 1;
    case DRV_CONFIGURE: ShowConfigureDialog(reinterpret_cast<HWND>(lparam1)); return 1;

    // Each negotiation and begin reads the settings once, here, and hands
    // them down.
    case ICM_COMPRESS_GET_FORMAT:
      return CompressGetFormat(Header(lparam1), Header(lparam2), ReadSettings());
    case ICM_COMPRESS_GET_SIZE:
      return CompressGetSize(Header(lparam1), Header(lparam2), ReadSettings());
    case ICM_COMPRESS_QUERY: return CompressQuery(Header(lparam1), Header(lparam2), ReadSettings());
    case ICM_COMPRESS_BEGIN:
      // Begin and the frame calls work on an instance, so without one they are refused before
      // anything is dereferenced.
      return inst ? CompressBegin(inst, Header(lparam1), Header(lparam2), ReadSettings())
                  : ICERR_BADFORMAT;
    case ICM_COMPRESS:
      return inst ? Compress(inst, reinterpret_cast<ICCOMPRESS*>(lparam1), size_t(lparam2))
                  : ICERR_BADFORMAT;
    // With no instance there is nothing to end, which counts as success.
    case ICM_COMPRESS_END: return inst ? CompressEnd(inst) : ICERR_OK;
    case ICM_DECOMPRESS_BEGIN:
      return inst ? DecompressBegin(inst, Header(lparam1), Header(lparam2), ReadSettings())
                  : ICERR_BADFORMAT;
    case ICM_DECOMPRESS:
      return inst ? Decompress(inst, reinterpret_cast<ICDECOMPRESS*>(lparam1), size_t(lparam2))
                  : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_END: return inst ? DecompressEnd(inst) : ICERR_OK;
    case ICM_DECOMPRESS_GET_FORMAT:
      return DecompressGetFormat(Header(lparam1), Header(lparam2), ReadSettings());
    case ICM_DECOMPRESS_QUERY:
      return DecompressQuery(Header(lparam1), Header(lparam2), ReadSettings());
    case ICM_DECOMPRESSEX_QUERY: {
      const ICDECOMPRESSEX* ex = reinterpret_cast<const ICDECOMPRESSEX*>(lparam1);
      // Both headers come inside one structure, so the structure itself is tested here; a null
      // source header in it is refused by CanDecompress.
      return ex ? DecompressQuery(ex->lpbiSrc, ex->lpbiDst, ReadSettings()) : ICERR_BADFORMAT;
    }
    case ICM_DECOMPRESS_GET_PALETTE: return ICERR_BADFORMAT;

    case ICM_GETSTATE:
    case ICM_SETSTATE: return 0;
    case ICM_GETINFO: return GetInfo(reinterpret_cast<ICINFO*>(lparam1), lparam2);
    case ICM_CONFIGURE:
      if (!IsDialogQuery(lparam1)) ShowConfigureDialog(reinterpret_cast<HWND>(lparam1));
      return ICERR_OK;
    case ICM_ABOUT:
      if (!IsDialogQuery(lparam1)) ShowAboutDialog(reinterpret_cast<HWND>(lparam1));
      return ICERR_OK;
    case ICM_GETDEFAULTQUALITY:
      if (!lparam1) return ICERR_UNSUPPORTED;
      *reinterpret_cast<DWORD*>(lparam1) = kDefaultQuality;
      return ICERR_OK;
  }
  // Reached only by messages without a case, as each case returns. Those below DRV_USER are
  // general driver messages and get the system's default handling; an unhandled codec message such
  // as ICM_DRAW_BEGIN is reported as unsupported.
  if (msg < DRV_USER) return platform::DefaultDriverProc(driver_id, hdrvr, msg, lparam1, lparam2);
  return ICERR_UNSUPPORTED;
}

}  // namespace
}  // namespace driver

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driver_id, HDRVR hdrvr, UINT msg, LPARAM lparam1,
                                     LPARAM lparam2) {
  try {
    return driver::Dispatch(driver_id, hdrvr, msg, lparam1, lparam2);
  } catch (...) {
    // The core does not throw; this only keeps a fault of the C++ runtime
    // from unwinding into the host.
    return msg < DRV_USER ? 0 : ICERR_MEMORY;
  }
}
