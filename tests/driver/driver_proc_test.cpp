/*
 * Sends raw driver messages through SendDriver and checks the returned numbers and the records
 * they fill. Most tests use DriverInstance, which provides an open instance and its id; the open
 * test sends DRV_OPEN and DRV_CLOSE itself. Records are filled with marker values beforehand, so
 * that a refused request can be shown to leave them untouched.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "tests/support/driver_client.h"
#include "tests/support/records.h"

namespace {

LRESULT Send(DWORD_PTR id, UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) {
  return SendDriver(id, msg, p1, p2);
}

TEST(DriverProc, FixedAnswers) {
  DriverInstance drv;
  ASSERT_NE(drv.id(), 0u);
  // The rows run in order on one instance, so the ICM messages must still be answered after the
  // DRV_DISABLE, DRV_FREE and DRV_REMOVE rows. The -1 for configure and about only asks whether a
  // dialog exists, without opening one.
  const struct {
    const char* name;
    UINT msg;
    LPARAM p1, p2;
    LRESULT result;
  } kCases[] = {
      {"load", DRV_LOAD, 0, 0, 1},
      {"enable", DRV_ENABLE, 0, 0, 1},
      {"disable", DRV_DISABLE, 0, 0, 1},
      {"free", DRV_FREE, 0, 0, 1},
      {"queryconfigure", DRV_QUERYCONFIGURE, 0, 0, 1},
      {"install", DRV_INSTALL, 0, 0, 1},
      {"remove", DRV_REMOVE, 0, 0, 1},
      {"getstate", ICM_GETSTATE, 1234, 5678, 0},
      {"setstate", ICM_SETSTATE, 1234, 5678, 0},
      {"configure_query", ICM_CONFIGURE, -1, 0, ICERR_OK},
      {"about_query", ICM_ABOUT, -1, 0, ICERR_OK},
      {"palette", ICM_DECOMPRESS_GET_PALETTE, 0, 0, ICERR_BADFORMAT},
      {"quality_null", ICM_GETDEFAULTQUALITY, 0, 0, ICERR_UNSUPPORTED},
      {"drv_user", DRV_USER, 0, 0, ICERR_UNSUPPORTED},
      {"icm_user_1", DRV_USER + 1, 0, 0, ICERR_UNSUPPORTED},
      {"decompressex_begin", ICM_DECOMPRESSEX_BEGIN, 0, 0, ICERR_UNSUPPORTED},
      {"decompressex", ICM_DECOMPRESSEX, 0, 0, ICERR_UNSUPPORTED},
      {"set_palette", ICM_DECOMPRESS_SET_PALETTE, 0, 0, ICERR_UNSUPPORTED},
      {"getquality", ICM_GETQUALITY, 0, 0, ICERR_UNSUPPORTED},
      {"setquality", ICM_SETQUALITY, 0, 0, ICERR_UNSUPPORTED},
      // Unlisted driver messages go to the default driver procedure.
      {"message_0", 0, 0, 0, 0},
      {"message_11", 11, 0, 0, 0},
      {"compress_end_twice", ICM_COMPRESS_END, 0, 0, ICERR_OK},
      {"decompress_end_twice", ICM_DECOMPRESS_END, 0, 0, ICERR_OK},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(drv.id(), c.msg, c.p1, c.p2), c.result);
  }
  // The second end of each kind, after the one in the table: ending without a begin, and ending
  // again, both succeed.
  EXPECT_EQ(Send(drv.id(), ICM_COMPRESS_END), ICERR_OK);
  EXPECT_EQ(Send(drv.id(), ICM_DECOMPRESS_END), ICERR_OK);
}

TEST(DriverProc, OpenChecksTheTypeOnly) {
  ICOPEN open{};
  open.fccType = MakeFourCC('a', 'u', 'd', 'c');
  // A marker: a refused type returns 0 and does not touch the error field.
  open.dwError = 77;
  EXPECT_EQ(Send(0, DRV_OPEN, 0, LPARAM(&open)), 0);
  EXPECT_EQ(open.dwError, 77);

  open.fccType = kFourCCVideo;
  // An unknown handler code is accepted, since only the type decides.
  open.fccHandler = MakeFourCC('a', 'b', 'c', 'd');
  const LRESULT id = Send(0, DRV_OPEN, 0, LPARAM(&open));
  EXPECT_NE(id, 0);
  EXPECT_EQ(open.dwError, ICERR_OK);
  EXPECT_EQ(Send(DWORD_PTR(id), DRV_CLOSE), 1);

  // Without an ICOPEN record (a control panel opening for configuration).
  const LRESULT bare = Send(0, DRV_OPEN, 0, 0);
  EXPECT_NE(bare, 0);
  EXPECT_EQ(Send(DWORD_PTR(bare), DRV_CLOSE), 1);
  // Closing with id 0, which names no instance, also answers 1.
  EXPECT_EQ(Send(0, DRV_CLOSE), 1);
}

TEST(DriverProc, GetInfoFillsTheRecordOnlyWhenItFits) {
  DriverInstance drv;
  // A null record asks for the size needed: six 4-byte fields, then 16, 128 and 128 two-byte
  // characters, so 24 + 32 + 256 + 256 = 568.
  EXPECT_EQ(Send(drv.id(), ICM_GETINFO, 0, 0), 568);

  ICINFO info;
  std::memset(&info, 0xAB, sizeof(info));
  // One byte too few is refused with 0, and the 0xAB fill must survive.
  EXPECT_EQ(Send(drv.id(), ICM_GETINFO, LPARAM(&info), 567), 0);
  EXPECT_EQ(info.dwSize, 0xABABABABu);

  EXPECT_EQ(Send(drv.id(), ICM_GETINFO, LPARAM(&info), 568), 568);
  EXPECT_EQ(info.dwSize, 568u);
  EXPECT_EQ(info.fccType, kFourCCVideo);
  EXPECT_EQ(info.fccHandler, kFourCCOrvx);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.dwVersion, 0x00020001u);
  EXPECT_EQ(info.dwVersionICM, 0x0104u);
  // The string is read up to its zero terminator, which the driver has to write itself, as the
  // fill holds none.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.szName)), u"Orvalix");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.szDescription)),
            u"Orvalix v2.1.1 - Multi-Threading Patch v1.0");
  EXPECT_EQ(info.szDriver[0], 0xABAB);  // the manager fills szDriver
}

TEST(DriverProc, DefaultQuality) {
  DriverInstance drv;
  // Starts at 0 so that the 7500, on a scale up to 10000, must come from the driver.
  DWORD quality = 0;
  EXPECT_EQ(Send(drv.id(), ICM_GETDEFAULTQUALITY, LPARAM(&quality)), ICERR_OK);
  EXPECT_EQ(quality, 7500u);
}

}  // namespace
