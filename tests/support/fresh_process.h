#pragma once
// Runs a test body in a process of its own, started afresh, for behaviour
// that depends on what a process has done before (state read once per
// process, such as the log switch and the host profile).

#include <gtest/gtest.h>

#include <cstdlib>

template <typename Body>
void RunInFreshProcess(Body body) {
  // "threadsafe" death tests start the test binary again for the body.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}
