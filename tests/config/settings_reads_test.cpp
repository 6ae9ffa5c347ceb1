// How often a message's reading of the settings opens the Linux store's file
// (the Windows build reads through the system's profile functions).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "config/settings.h"
#include "tests/support/scoped_settings.h"

using namespace config;

namespace {

// Every key of a message's settings comes from one opening of the file. The
// closings are watched too: the system folds an event into the one before it
// when they are the same, so only alternating events count every opening.
TEST(Settings, ReadOnceForAllKeys) {
  ScopedSettings settings("[general]\nyuy2method=1\n[debug]\nrgboutput=1\n");
  ReadSettings();  // the host profile and log switch, read once per process
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, settings.path().c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  const Settings s = ReadSettings();
  EXPECT_EQ(s.yuy2method, 1);
  EXPECT_TRUE(s.rgboutput);
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
    for (char* p = events; p < events + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
      opens += (e->mask & IN_OPEN) != 0;
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  EXPECT_EQ(opens, 1);
}

}  // namespace
