#pragma once
// The progress line of a run on a terminal, and the clock it and the runs'
// timings read.

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvx {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A progress line on a terminal: frames, speed, time left, bytes written.
// It fits the terminal's width as it is at each update (the least telling
// parts go first when it is narrow) and is rewritten in place, the rest of
// the line cleared, so a shorter line leaves nothing of a longer one.
class Progress {
 public:
  Progress(bool quiet, uint64_t total) : on_(!quiet && isatty(2)), total_(total) {}
  ~Progress() { Done(); }
  void Update(uint64_t frames, uint64_t bytes, bool last = false, const char* verb = "written") {
    frames_ = frames;
    bytes_ = bytes;
    verb_ = verb;
    if (!on_) return;
    const double t = done_ ? elapsed_ : Since(start_);
    if (t - last_ < 0.25 && !last) return;
    last_ = t;
    const double fps = t > 0 ? double(frames) / t : 0;
    char part[4][64] = {};
    std::snprintf(part[0], sizeof(part[0]), "frame %llu", (unsigned long long)frames);
    if (total_) {
      std::snprintf(part[1], sizeof(part[1]), "/%llu (%d%%)", (unsigned long long)total_,
                    int(100.0 * double(frames) / double(total_)));
    }
    std::snprintf(part[2], sizeof(part[2]), ", %.1f fps", fps);
    if (total_ && fps > 0 && frames < total_) {
      const int left = int(double(total_ - frames) / fps);
      std::snprintf(part[3], sizeof(part[3]), ", ETA %d:%02d", left / 60, left % 60);
    }
    char mb[64];
    std::snprintf(mb, sizeof(mb), ", %.1f MB %s", double(bytes) / 1e6, verb_);
    // The parts in order of what they tell; the line takes as many as fit.
    const std::string order[] = {part[0], part[1], part[2], part[3], mb};
    const size_t width = Columns() - 1;
    std::string line;
    for (const std::string& p : order) {
      if (line.size() + p.size() <= width) line += p;
    }
    if (line.size() > width) line.resize(width);
    std::fputs(("\r" + line + "\x1b[K").c_str(), stderr);
    shown_ = true;
  }
  // Shows the final counts and ends the line.
  void Done() {
    if (!done_) elapsed_ = Since(start_);
    done_ = true;
    if (shown_) {
      Update(frames_, bytes_, true, verb_);
      std::fputs("\n", stderr);
    }
    shown_ = false;
  }
  // The seconds from the start to Done, over which the line gives its rate.
  double elapsed() const { return done_ ? elapsed_ : Since(start_); }

 private:
  static size_t Columns() {
    winsize w{};
    return ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20 ? w.ws_col : 80;
  }

  bool on_;
  uint64_t total_;
  Clock::time_point start_ = Clock::now();
  double last_ = -1, elapsed_ = 0;
  bool shown_ = false, done_ = false;
  uint64_t frames_ = 0, bytes_ = 0;
  const char* verb_ = "written";
};

}  // namespace orvx
