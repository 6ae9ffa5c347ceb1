#pragma once
// Drives the codec through DriverProc as a host does.

#include "driver/driver.h"

inline LRESULT SendDriver(DWORD_PTR id, UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) {
  return DriverProc(id, nullptr, msg, p1, p2);
}

// One open of the driver for the life of the object.
class DriverInstance {
 public:
  DriverInstance() {
    ICOPEN open{};
    open.dwSize = sizeof(open);
    open.fccType = kFourCCVideo;
    open.fccHandler = kFourCCOrvx;
    id_ = DWORD_PTR(SendDriver(0, DRV_OPEN, 0, LPARAM(&open)));
  }
  ~DriverInstance() { SendDriver(id_, DRV_CLOSE); }
  DriverInstance(const DriverInstance&) = delete;
  DriverInstance& operator=(const DriverInstance&) = delete;

  DWORD_PTR id() const { return id_; }
  LRESULT Send(UINT msg, const void* p1 = nullptr, const void* p2 = nullptr) const {
    return SendDriver(id_, msg, LPARAM(p1), LPARAM(p2));
  }

 private:
  DWORD_PTR id_ = 0;
};
