#pragma once
// The driver's entry point: every driver message (DRV_*) and compressor
// message (ICM_*) the compression manager forwards reaches DriverProc, which
// answers with the manager's conventions (ICERR_OK, a negative ICERR code, or
// a byte count) and never lets an exception or error escape.

#include "orvalix_version.h"
#include "platform/vfw.h"

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driver_id, HDRVR hdrvr, UINT msg, LPARAM lparam1,
                                     LPARAM lparam2);

namespace driver {

inline constexpr DWORD kDriverVersion = 0x00020001;
inline constexpr DWORD kDefaultQuality = 7500;
inline constexpr const char kCodecName[] = "Orvalix";
inline constexpr const char kCodecDescription[] = ORVX_CODEC_DESCRIPTION;

}  // namespace driver
