// main() of the GoogleTest programs run under Wine. GoogleTest built by MinGW
// cannot turn a fault in a test into a failure (it has no structured exception
// handling there), and Wine would start its debugger and wait: a fault instead
// ends the program at once, naming the exception, its address and the test.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

LONG WINAPI ReportFault(EXCEPTION_POINTERS* e) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::fflush(stdout);
  std::fprintf(stderr, "exception 0x%08lX at %p in %s.%s\n",
               static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
               e->ExceptionRecord->ExceptionAddress, test ? test->test_suite_name() : "(no test)",
               test ? test->name() : "");
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;  // ends the process with the exception's code
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportFault);
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest watches each thread that uses its per-thread state with a
  // thread of its own, started at the first use (a SCOPED_TRACE, say).
  // Starting it here for this thread keeps the process's thread count steady
  // during the tests: the worker tests count the process's threads.
  { SCOPED_TRACE("start"); }
  const int result = RUN_ALL_TESTS();
  // The 32-bit Wine sometimes faults while it takes a process down, after
  // every test has passed. The program ends itself here (no DLL detach, no
  // static destructors: nothing of ours runs after this line) and says its
  // result first, so that orvx_wine.sh can tell such a fault from one of a
  // test.
  std::fflush(stderr);
  std::printf("orvx-wine: exit %d\n", result);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), UINT(result));
  return result;
}
