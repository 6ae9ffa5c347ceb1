/*
 * Reads uncompressed frames, raw or YUV4MPEG2, from a file or standard input, and writes
 * YUV4MPEG2. Open() settles the layout from the caller's raw format or from the stream's header,
 * and must succeed before any frame is read. Next() then takes frames in order from the
 * descriptor's offset, which also works on a pipe. FrameAt() reads a frame by its number, but only
 * where Open() could work out from the file's length where the frames lie. Both hand out packed
 * frames and share the buffer raw_, so they must not run at once on one object.
 */
#include "tools/orvx/frame_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <numeric>

#include "tools/orvx/output_file.h"

namespace orvx {
namespace {

// The space at the end belongs to the 10 bytes compared; the terminating zero does not.
constexpr char kY4mMagic[] = "YUV4MPEG2 ";
constexpr size_t kMaxLine = 4096;

// Takes digits only, with no sign or space. At most 12 digits keep the sum below 10^12, so it
// cannot overflow before the test against `max`. *value is untouched on failure.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// Planar 4:2:2 (Y, then U and V at half width) to YUY2 and back.
void PlanesToYuy2(const uint8_t* planes, int width, int height, uint8_t* yuy2) {
  const size_t w = size_t(width), h = size_t(height);
  const uint8_t* y = planes;
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + w / 2 * h;
  for (size_t i = 0; i < w * h / 2; ++i) {
    yuy2[4 * i + 0] = y[2 * i];
    yuy2[4 * i + 1] = u[i];
    yuy2[4 * i + 2] = y[2 * i + 1];
    yuy2[4 * i + 3] = v[i];
  }
}

void Yuy2ToPlanes(const uint8_t* yuy2, int width, int height, uint8_t* planes) {
  const size_t w = size_t(width), h = size_t(height);
  uint8_t* y = planes;
  uint8_t* u = y + w * h;
  uint8_t* v = u + w / 2 * h;
  for (size_t i = 0; i < w * h / 2; ++i) {
    y[2 * i] = yuy2[4 * i + 0];
    u[i] = yuy2[4 * i + 1];
    y[2 * i + 1] = yuy2[4 * i + 2];
    v[i] = yuy2[4 * i + 3];
  }
}

// The bytes left to read of a regular file from its current offset, or -1
// for a pipe, a terminal or a device, whose length is not known.
int64_t BytesLeft(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // Counts from the current offset, since redirected standard input may already have been read in
  // part.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  return st.st_size > at ? int64_t(st.st_size - at) : 0;
}

}  // namespace

// Splits at the first 'x', so "720x576" gives 720 and 576; a second 'x' fails as a non-digit. The
// outputs are set only on success.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  uint64_t w = 0, h = 0;
  if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), 32768, &w) ||
      !ParseUnsigned(text.substr(x + 1), 32768, &h) || w == 0 || h == 0) {
    return false;
  }
  *width = int(w);
  *height = int(h);
  return true;
}

bool ParsePixelFormat(const std::string& text, PixelKind* kind) {
  if (text == "yuy2") {
    *kind = PixelKind::kYUY2;
  } else if (text == "uyvy") {
    *kind = PixelKind::kUYVY;
  } else if (text == "bgr24") {
    *kind = PixelKind::kRGB24;
  } else if (text == "bgra") {
    *kind = PixelKind::kRGB32;
  } else {
    return false;
  }
  return true;
}

bool ParseRate(const std::string& text, uint32_t* rate, uint32_t* scale) {
  const size_t slash = text.find_first_of("/:");
  const size_t point = text.find('.');
  uint64_t n = 0, d = 1;
  if (point != std::string::npos && slash == std::string::npos) {
    // A decimal rate. The rates of NTSC video, N*1000/1001, are what
    // their usual decimals (29.97, 23.976, 59.94) mean; any other decimal
    // is taken exactly (12.5 is 25/2).
    const std::string whole = text.substr(0, point), fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 6 ||
        (!whole.empty() && !ParseUnsigned(whole, 1000000, &n)) ||
        !ParseUnsigned(fraction, 999999, &d)) {
      return false;
    }
    uint64_t ten = 1;
    for (size_t i = 0; i < fraction.size(); ++i) ten *= 10;
    // Makes one fraction of the decimal: "12.5" becomes 125/10, and the common divisor 5 later
    // reduces it to 25/2.
    n = n * ten + d;
    d = ten;
    const double value = double(n) / double(d);
    const double ntsc_base = std::round(value * 1.001);
    // For 29.97, value * 1.001 rounds to 30, and 30000/1001 is within 0.005 of it, so the rate
    // becomes 30000/1001. For 12.5 the base is 13, whose rate of about 12.987 is too far off.
    // Whole rates such as "30.0" are left out by n % d.
    if (n % d != 0 && ntsc_base >= 1 && std::fabs(value - ntsc_base * 1000 / 1001) < 0.005) {
      n = uint64_t(ntsc_base) * 1000;
      d = 1001;
    }
    const uint64_t common = std::gcd(n, d);
    if (common > 1) {
      n /= common;
      d /= common;
    }
  } else if (!ParseUnsigned(text.substr(0, slash), 0xFFFFFFFFu, &n) ||
             (slash != std::string::npos &&
              !ParseUnsigned(text.substr(slash + 1), 0xFFFFFFFFu, &d))) {
    return false;
  }
  if (n == 0 || d == 0 || n > 0xFFFFFFFFu || d > 0xFFFFFFFFu ||
      double(n) / double(d) > avi::kMaxFrameRate) {
    return false;
  }
  *rate = uint32_t(n);
  *scale = uint32_t(d);
  return true;
}

bool LooksLikeY4m(const std::string& path) {
  // Standard input is not probed.
  if (path == "-") return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[10] = {};
  const bool y4m = read(fd, head, sizeof(head)) == ssize_t(sizeof(head)) &&
                   std::memcmp(head, kY4mMagic, sizeof(head)) == 0;
  close(fd);
  return y4m;
}

FrameInput::~FrameInput() {
  // Standard input belongs to the process and stays open.
  if (own_fd_ && fd_ >= 0) close(fd_);
}

// Loops because a read from a pipe may return fewer bytes than asked. False means either the end,
// with *eof set, or a failure, with *error set. A read error leaves *eof alone, so callers start
// it as false.
bool FrameInput::ReadExact(uint8_t* data, size_t size, bool* eof, std::string* error) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd_, data + got, size - got);
    if (n < 0 && errno == EINTR) {
      if (StopSignal()) break;
      continue;
    }
    if (n < 0) {
      *error = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  if (got == size) return true;
  // Nothing read, or a stop signal: the input ends here (a frame cut by the
  // signal is dropped); part of a frame: damage.
  *eof = got == 0 || StopSignal();
  if (!*eof) {
    *error = "truncated (" + std::to_string(got) + " of " + std::to_string(size) + " bytes)";
  }
  return false;
}

// Takes one byte per read so that nothing past the newline leaves the descriptor. Open() and
// Next() rely on this: the offset then stands exactly at the first byte after the line. The end
// counts as clean only before the line's first byte.
bool FrameInput::ReadLine(std::string* line, bool* eof, std::string* error) {
  line->clear();
  for (;;) {
    uint8_t c;
    bool end = false;
    if (!ReadExact(&c, 1, &end, error)) {
      *eof = end && line->empty();
      if (end && !line->empty() && error->empty()) *error = "truncated header line";
      return false;
    }
    if (c == '\n') return true;
    // Bounds the memory taken by input that has no newline, such as binary data.
    if (line->size() == kMaxLine) {
      *error = "header line too long";
      return false;
    }
    line->push_back(char(c));
  }
}

bool FrameInput::Open(const std::string& path, const RawFormat& raw, std::string* error) {
  if (path == "-") {
    fd_ = 0;
    own_fd_ = false;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    own_fd_ = true;
  }
  // A width of 0 means no raw format was given, and the header must supply it.
  if (raw.width) {
    if ((raw.kind == PixelKind::kYUY2 || raw.kind == PixelKind::kUYVY) && (raw.width & 1)) {
      *error = "YUY2/UYVY frames need an even width";
      return false;
    }
    // Raw frames have no header; a file that begins with one is not raw
    // (its bytes would be coded as pictures). Read where that can be done
    // without taking the bytes: from a file, also on standard input.
    char head[12] = {};
    // On a pipe lseek fails and the test is skipped. pread leaves the offset where it is, so
    // Next() still starts at the first byte.
    const off_t here = lseek(fd_, 0, SEEK_CUR);
    if (here >= 0 && pread(fd_, head, sizeof(head), here) == ssize_t(sizeof(head))) {
      if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        *error = "an AVI file, not raw frames: leave out --size and --pix-fmt (its headers give "
                 "them)";
        return false;
      }
      if (std::memcmp(head, kY4mMagic, 10) == 0) {
        *error = "a YUV4MPEG2 stream, not raw frames: leave out --size and --pix-fmt (its header "
                 "gives them)";
        return false;
      }
    }
    layout_ = LayoutOf(raw.kind, raw.width, raw.height);
    // Raw rows follow each other without padding, so a frame takes exactly packed_bytes(), the
    // amount Next() and FrameAt() read.
    layout_.stored_row = layout_.row_bytes;
    layout_.top_down = raw.kind == PixelKind::kRGB24 || raw.kind == PixelKind::kRGB32;
    rate_ = raw.rate;
    scale_ = raw.scale;
    // A file shorter than one frame is refused before the frame buffers are
    // allocated (a mistyped size would have them take gigabytes).
    const int64_t left = BytesLeft(fd_);
    if (left >= 0 && uint64_t(left) < layout_.packed_bytes()) {
      // Indexed by the value of raw.kind, so the order must follow that of PixelKind.
      static const char* const kNames[] = {"yuy2", "uyvy", "bgr24", "bgra"};
      *error = "a " + std::to_string(raw.width) + "x" + std::to_string(raw.height) + " " +
               kNames[int(raw.kind)] + " frame takes " + std::to_string(layout_.packed_bytes()) +
               " bytes; the file holds " + std::to_string(left) +
               (left ? " (check --size and --pix-fmt)" : "");
      return false;
    }
    // Only a whole number of frames makes their places certain. A 720x576 yuy2 frame takes 829440
    // bytes, so 8294400 bytes left make 10 frames. Otherwise FrameAt() is not given a count, and
    // Next() reports the cut frame when it gets there.
    if (left >= 0 && uint64_t(left) % layout_.packed_bytes() == 0) {
      expected_frames_ = uint64_t(left) / layout_.packed_bytes();
      first_frame_at_ = uint64_t(lseek(fd_, 0, SEEK_CUR));
    }
    return true;
  }
  std::string line;
  bool eof = false;
  // A failed read still leaves the bytes it took in `line`, so an AVI file on a pipe can be told
  // by its first four.
  if (!ReadLine(&line, &eof, error) || line.compare(0, 10, kY4mMagic) != 0) {
    *error = line.compare(0, 4, "RIFF") == 0
                 ? "an AVI file is read through its index: give it as a file or a redirect "
                   "(< file.avi), not a pipe"
                 : "neither an AVI nor a YUV4MPEG2 file (for raw frames give --size and --pix-fmt)";
    return false;
  }
  y4m_ = true;
  uint64_t w = 0, h = 0;
  // Stands for a header without a C parameter, which is therefore refused below.
  std::string colour = "420jpeg";
  size_t pos = 10;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string p = line.substr(pos, end - pos);
    pos = end + 1;
    if (p.empty()) continue;
    const std::string v = p.substr(1);
    switch (p[0]) {
      case 'W':
        // A bad number becomes 0 and is refused after the loop, together with a missing one.
        if (!ParseUnsigned(v, 32768, &w)) w = 0;
        break;
      case 'H':
        if (!ParseUnsigned(v, 32768, &h)) h = 0;
        break;
      case 'F':
        if (!ParseRate(v, &rate_, &scale_)) {
          *error = "YUV4MPEG2 frame rate " + v + " out of range";
          return false;
        }
        break;
      // Other values become 0, which Y4mWriter writes as '?'.
      case 'I': interlace_ = v == "p" ? 'p' : v == "t" ? 't' : v == "b" ? 'b' : 0; break;
      case 'A': {
        const size_t colon = v.find(':');
        uint64_t n = 0, d = 0;
        // A ratio with a zero in it, such as 0:0, leaves the aspect fields as they were.
        if (colon != std::string::npos && ParseUnsigned(v.substr(0, colon), 0xFFFFFFFFu, &n) &&
            ParseUnsigned(v.substr(colon + 1), 0xFFFFFFFFu, &d) && n && d) {
          aspect_num_ = uint32_t(n);
          aspect_den_ = uint32_t(d);
        }
        break;
      }
      case 'C': colour = v; break;
      default: break;
    }
  }
  if (w == 0 || h == 0) {
    *error = "YUV4MPEG2 header without a valid frame size";
    return false;
  }
  // Only exactly "422" passes; "422p10", for instance, has the prefix but samples of more than 8
  // bits.
  if (colour.compare(0, 3, "422") != 0 || (colour.size() > 3 && colour != "422")) {
    *error = "YUV4MPEG2 colour space C" + colour +
             " is not taken; the codec takes 4:2:2 with 8 bits (C422)";
    return false;
  }
  if (w & 1) {
    *error = "YUV4MPEG2 4:2:2 with an odd width";
    return false;
  }
  layout_ = LayoutOf(PixelKind::kYUY2, int(w), int(h));
  // The frame buffers are sized from the header: a file that cannot hold a
  // frame of that size is refused before anything is allocated. A frame
  // takes its planes and at least "FRAME\n".
  const uint64_t frame = layout_.packed_bytes() + 6;
  const int64_t left = BytesLeft(fd_);
  if (left >= 0 && uint64_t(left) < frame) {
    *error = "YUV4MPEG2 frames of " + std::to_string(w) + "x" + std::to_string(h) + " take " +
             std::to_string(frame) + " bytes each; " + std::to_string(left) +
             " bytes follow the header";
    return false;
  }
  // Frames without parameters of their own all take the same bytes.
  if (left >= 0 && uint64_t(left) % frame == 0) {
    expected_frames_ = uint64_t(left) / frame;
    first_frame_at_ = uint64_t(lseek(fd_, 0, SEEK_CUR));
  }
  return true;
}

// Reads with pread, so the offset Next() works from does not move. Frame i lies at first_frame_at_
// + i * step, where step includes the 6 bytes of "FRAME\n" in a YUV4MPEG2 file.
bool FrameInput::FrameAt(uint64_t i, std::vector<uint8_t>* packed, std::string* error) {
  const size_t size = layout_.packed_bytes();
  const uint64_t step = size + (y4m_ ? 6 : 0);
  if (i >= expected_frames_) {
    *error = "no frame " + std::to_string(i);
    return false;
  }
  raw_.resize(step);
  // Frame lines with parameters shift what follows, even where the file's length happens to divide
  // evenly. Finding "FRAME\n" at the computed place guards against taking bytes from the wrong
  // spot.
  if (pread(fd_, raw_.data(), step, off_t(first_frame_at_ + i * step)) != ssize_t(step) ||
      (y4m_ && std::memcmp(raw_.data(), "FRAME\n", 6) != 0)) {
    *error = "frame " + std::to_string(i) + " cannot be read where it lies";
    return false;
  }
  const uint8_t* data = raw_.data() + (y4m_ ? 6 : 0);
  packed->resize(size);
  if (y4m_) {
    PlanesToYuy2(data, layout_.width, layout_.height, packed->data());
  } else {
    PackFrame(layout_, data, packed->data());
  }
  return true;
}

// False with an empty *error is the normal end or a stop signal; false with text in it is a
// failure. Clearing *error first is what lets callers tell them apart.
bool FrameInput::Next(std::vector<uint8_t>* packed, std::string* error) {
  error->clear();
  if (StopSignal()) return false;
  bool eof = false;
  if (y4m_) {
    std::string line;
    if (!ReadLine(&line, &eof, error)) {
      if (eof) error->clear();
      return false;
    }
    // Parameters after FRAME are accepted and ignored.
    if (line.compare(0, 5, "FRAME") != 0) {
      *error = "damaged YUV4MPEG2 stream (no FRAME header)";
      return false;
    }
  }
  const size_t size = layout_.packed_bytes();
  raw_.resize(size);
  if (!ReadExact(raw_.data(), size, &eof, error)) {
    // ReadExact() calls it a clean end when no byte was read, but after a FRAME line the picture
    // is still owed. For raw input the same result is the regular end.
    if (eof && y4m_ && !StopSignal()) *error = "truncated frame";
    return false;
  }
  packed->resize(size);
  if (y4m_) {
    PlanesToYuy2(raw_.data(), layout_.width, layout_.height, packed->data());
  } else {
    PackFrame(layout_, raw_.data(), packed->data());
  }
  return true;
}

// Keeps the pointer to `sink`, which must stay valid for as long as frames are written. A 720x576
// stream at 25/1 with interlace 't' and no aspect begins "YUV4MPEG2 W720 H576 F25:1 It A1:1 C422".
bool Y4mWriter::Open(avi::ByteSink* sink, int width, int height, uint32_t rate, uint32_t scale,
                     char interlace, std::string* error, uint32_t aspect_num,
                     uint32_t aspect_den) {
  if (!aspect_num || !aspect_den) aspect_num = aspect_den = 1;
  sink_ = sink;
  width_ = width;
  height_ = height;
  // Two bytes per pixel: a full Y plane plus U and V at half width each.
  planes_.resize(size_t(width) * size_t(height) * 2);
  std::string head = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                     std::to_string(rate) + ":" + std::to_string(scale) + " I" +
                     std::string(1, interlace ? interlace : '?') + " A" +
                     std::to_string(aspect_num) + ":" + std::to_string(aspect_den) + " C422\n";
  if (!sink_->Write(head.data(), head.size())) {
    *error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// `yuy2` must hold width * height * 2 bytes in packed rows, as Next() delivers them. Open() has to
// come first, since it sizes planes_ and writes the stream header.
bool Y4mWriter::WriteFrame(const uint8_t* yuy2, std::string* error) {
  Yuy2ToPlanes(yuy2, width_, height_, planes_.data());
  static const char kFrame[] = "FRAME\n";
  if (!sink_->Write(kFrame, 6) || !sink_->Write(planes_.data(), planes_.size())) {
    *error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace orvx
