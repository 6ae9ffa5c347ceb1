#pragma once
// GoogleTest's Notification on Windows events, for the MinGW compilers whose
// C++ library (Windows threads) has no std::mutex or std::condition_variable,
// on which GoogleTest's own form rests. Included ahead of every file that
// builds or uses GoogleTest in the Windows builds (tests/wine/CMakeLists.txt).

#include <windows.h>

namespace testing {
namespace internal {

// Lets a controller thread hold newly created threads until it notifies them.
class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1
