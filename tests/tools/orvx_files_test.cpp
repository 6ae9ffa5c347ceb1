// The orvx tool run as a program, as a user runs it: what it does to files
// that were there before (never a byte changed or a file lost), signals,
// pipes, other streams, and files read and written by tools no one here
// wrote (GStreamer's AVI demuxer, vpxenc/vpxdec).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

std::string Sample(const char* name) { return std::string(ORVX_SAMPLE_DIR) + "/" + name; }

// A fresh folder for one case, with tmp/ for the tool's $TMPDIR; removed at
// the end when the test passed.
class Folder : public TempFolder {
 public:
  explicit Folder(const std::string& name) : TempFolder("orvx_files_", name) {
    mkdir((*this / "tmp").c_str(), 0700);
  }
};

// Every entry of a folder: a file's bytes, or a link's target prefixed "->".
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  std::map<std::string, Bytes> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (e.is_symlink()) {
      const std::string target = "->" + std::filesystem::read_symlink(e.path()).string();
      entries[name] = Bytes(target.begin(), target.end());
    } else if (e.is_regular_file()) {
      entries[name] = ReadFile(e.path());
    }
  }
  return entries;
}

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // the write end of the child's standard input, when piped
};

// Starts the tool with `args`, $TMPDIR set to `tmpdir`, standard output to
// `out_path` (or /dev/null) and standard input from a pipe when asked.
Child Start(const std::vector<std::string>& args, const std::string& tmpdir, bool pipe_stdin,
            const std::string& out_path = "/dev/null") {
  Child c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2] = {-1, -1};
  if (pipe_stdin) {
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  c.pid = SpawnProgram(ORVX_TOOL, args, EnvironmentWith({"TMPDIR=" + tmpdir}), &fa);
  EXPECT_NE(c.pid, -1) << "cannot start " << ORVX_TOOL;
  posix_spawn_file_actions_destroy(&fa);
  if (pipe_stdin) {
    close(fds[0]);
    c.stdin_fd = fds[1];
  }
  return c;
}

// The exit code, or 128 + the signal that ended the child.
int Wait(const Child& c) {
  if (c.stdin_fd >= 0) close(c.stdin_fd);
  return WaitForExit(c.pid);
}

int RunTool(const std::vector<std::string>& args, const std::string& tmpdir,
            const std::string& out_path = "/dev/null") {
  return Wait(Start(args, tmpdir, false, out_path));
}

bool WriteAllTo(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = write(fd, b.data() + done, b.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Frames of a file as the tool decodes them (YUY2 AVI), or empty.
Frames Decoded(const std::string& coded, const std::string& tmpdir) {
  const std::string back = coded + ".back.avi";
  if (RunTool({"decompress", "-q", "-f", "--format", "yuy2", coded, back}, tmpdir) != 0) return {};
  orvx::Layout layout;
  Frames frames;
  std::string error;
  orvx::LoadFrames(back, &layout, &frames, &error);
  std::remove(back.c_str());
  return frames;
}

Frames SampleFrames(const char* name) {
  orvx::Layout layout;
  Frames frames;
  std::string error;
  EXPECT_TRUE(orvx::LoadFrames(Sample(name), &layout, &frames, &error)) << error;
  return frames;
}

// The video stream of the sample clip (448x320 YUY2), for files written here
// with its frames.
avi::StreamInfo SampleVideo() {
  avi::StreamInfo video;
  BITMAPINFOHEADER h = orvx::CodecHeader(orvx::LayoutOf(orvx::PixelKind::kYUY2, 448, 320));
  video.format.assign(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
  video.handler = kFourCCYUY2;
  return video;
}

// PCM, 48 kHz, stereo, 16 bits.
avi::StreamInfo Pcm48kStereo() {
  avi::StreamInfo pcm;
  pcm.type = avi::kAuds;
  pcm.rate = 48000;
  pcm.sample_size = 4;
  pcm.format = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 2, 0, 4, 0, 16, 0, 0, 0};
  return pcm;
}

// An audio stream of whole chunks (format 0x55) of 20 ms each (rate 50),
// the first at `start` chunks, `length` chunks long, as its stream header
// says.
avi::StreamInfo ChunkedAudio(uint32_t start, uint32_t length) {
  avi::StreamInfo chunked;
  chunked.type = avi::kAuds;
  chunked.format = {0x55, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  chunked.header.assign(56, 0);
  const uint32_t fields[] = {avi::kAuds, 0, 0, 0, 0, 1, 50, start, length};  // ... scale, rate
  for (size_t k = 0; k < 9; ++k) std::memcpy(&chunked.header[4 * k], &fields[k], 4);
  return chunked;
}

// Names in `dir` that the tool's temporary files would have.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.find(".orvx-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Every case: the files there before keep every byte (apart from the one a
// successful forced run replaces), no temporary file is left, neither in
// the output's folder nor the private settings in $TMPDIR.
TEST(OrvxFileSafety, NoCaseChangesOrRemovesAPreExistingFile) {
  const Bytes input = ReadFile(Sample("sample_yuy2.avi"));
  const Bytes old_output = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  // A copy of the input whose frame 2 is cut short: the run fails after the
  // output was opened.
  Bytes damaged = input;
  {
    const std::string text(damaged.begin(), damaged.end());
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = text.find("00dc", at + 1);
    const uint32_t short_size = 100;
    std::memcpy(&damaged[at + 4], &short_size, 4);
    damaged.resize(text.find("idx1"));  // and no index, so movi is walked
    const uint32_t riff_size = uint32_t(damaged.size() - 8);
    std::memcpy(&damaged[4], &riff_size, 4);
  }
  // A capture cut short in frame 2, as a crash of the capturing program
  // leaves it: kept by default up to the cut.
  Bytes cut = input;
  {
    const std::string text(cut.begin(), cut.end());
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = text.find("00dc", at + 1);
    cut.resize(at + 5000);
  }
  struct Case {
    const char* name;
    std::function<void(const Folder&)> setup;
    std::vector<std::string> args;  // file names relative to the folder
    int status;
    const char* replaced;  // the file a successful run writes, or null
    bool interrupt;        // SIGINT mid-run (raw frames through a pipe)
  };
  auto none = [](const Folder&) {};
  auto existing = [&](const Folder& d) { WriteFile(d / "out.avi", old_output); };
  const Case kCases[] = {
      {"same_file", none, {"compress", "in.avi", "in.avi"}, 1, nullptr, false},
      {"same_file_forced", none, {"compress", "-f", "in.avi", "in.avi"}, 1, nullptr, false},
      {"hard_link",
       [](const Folder& d) { link((d / "in.avi").c_str(), (d / "hard.avi").c_str()); },
       {"compress", "-f", "in.avi", "hard.avi"},
       1,
       nullptr,
       false},
      {"symlink_to_input",
       [](const Folder& d) { symlink("in.avi", (d / "link.avi").c_str()); },
       {"compress", "-f", "in.avi", "link.avi"},
       1,
       nullptr,
       false},
      {"symlink_to_existing",
       [&](const Folder& d) {
         existing(d);
         symlink("out.avi", (d / "link.avi").c_str());
       },
       {"compress", "in.avi", "link.avi"},
       1,
       nullptr,
       false},
      {"symlink_to_existing_forced",
       [&](const Folder& d) {
         existing(d);
         symlink("out.avi", (d / "link.avi").c_str());
       },
       {"compress", "-f", "in.avi", "link.avi"},
       0,
       "out.avi",
       false},
      {"dangling_symlink",
       [](const Folder& d) { symlink("nowhere.avi", (d / "link.avi").c_str()); },
       {"compress", "-f", "in.avi", "link.avi"},
       1,
       nullptr,
       false},
      {"existing_output", existing, {"compress", "in.avi", "out.avi"}, 1, nullptr, false},
      {"existing_output_forced",
       existing,
       {"compress", "--force", "in.avi", "out.avi"},
       0,
       "out.avi",
       false},
      {"new_output", none, {"compress", "in.avi", "out.avi"}, 0, "out.avi", false},
      {"failure_after_opening",
       [&](const Folder& d) {
         existing(d);
         WriteFile(d / "damaged.avi", damaged);
       },
       {"compress", "-f", "damaged.avi", "out.avi"},
       1,
       nullptr,
       false},
      {"failure_after_opening_keep_partial",
       [&](const Folder& d) { WriteFile(d / "damaged.avi", damaged); },
       {"compress", "--keep-partial", "damaged.avi", "out.avi"},
       1,
       "out.avi",
       false},
      {"cut_short_capture",
       [&](const Folder& d) { WriteFile(d / "cut.avi", cut); },
       {"compress", "cut.avi", "out.avi"},
       1,
       "out.avi",
       false},
      {"cut_short_capture_no_keep_partial",
       [&](const Folder& d) { WriteFile(d / "cut.avi", cut); },
       {"compress", "--no-keep-partial", "cut.avi", "out.avi"},
       1,
       nullptr,
       false},
      {"disk_full", none, {"compress", "in.avi", "/dev/full"}, 1, nullptr, false},
      {"sigint",
       existing,
       {"compress", "-f", "-s", "448x320", "-p", "yuy2", "-", "out.avi"},
       130,
       nullptr,
       true},
      {"sigint_with_worker_threads",
       existing,
       {"compress", "-f", "--threads", "4", "-s", "448x320", "-p", "yuy2", "-", "out.avi"},
       130,
       nullptr,
       true},
      {"sigint_keep_partial",
       none,
       {"compress", "--keep-partial", "-s", "448x320", "-p", "yuy2", "-", "out.avi"},
       130,
       "out.avi",
       true},
  };
  const Frames frames = SampleFrames("sample_yuy2.avi");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder dir(c.name);
    WriteFile(dir / "in.avi", input);
    c.setup(dir);
    const auto before = Snapshot(dir.path());
    std::vector<std::string> args = c.args;
    // A method forces a private settings file, which must be cleaned up too;
    // a fixed field choice keeps the damaged frame from being met before the
    // output is opened.
    args.insert(args.begin() + 1, {"--method", "median", "--fields", "on", "-q"});
    for (std::string& a : args) {
      if (a.find(".avi") != std::string::npos && a[0] != '/') a = dir / a;
    }
    int status;
    if (c.interrupt) {
      Child child = Start(args, dir / "tmp", true);
      // Two frames: written once the tool has read them (the pipe holds
      // less than one), then the pipe is drained before the signal.
      ASSERT_TRUE(WriteAllTo(child.stdin_fd, frames[0]));
      ASSERT_TRUE(WriteAllTo(child.stdin_fd, frames[1]));
      for (int queued = 1; queued > 0;) {
        ASSERT_EQ(ioctl(child.stdin_fd, FIONREAD, &queued), 0);
        if (queued > 0) usleep(1000);
      }
      kill(child.pid, SIGINT);
      status = Wait(child);
    } else {
      status = RunTool(args, dir / "tmp");
    }
    EXPECT_EQ(status, c.status);
    const auto after = Snapshot(dir.path());
    for (const auto& [name, bytes] : before) {
      if (c.replaced && name == c.replaced) continue;
      ASSERT_TRUE(after.count(name)) << name << " was removed";
      EXPECT_TRUE(after.at(name) == bytes) << name << " was changed";
    }
    EXPECT_TRUE(Leftovers(dir.path()).empty()) << Leftovers(dir.path())[0];
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "private settings left in $TMPDIR";
    if (c.replaced) {
      const Frames back = Decoded(dir / c.replaced, dir / "tmp");
      const std::string name = c.name;
      const size_t expect =
          c.interrupt || name.find("failure") == 0 || name.find("cut_short") == 0 ? 2 : 4;
      ASSERT_EQ(back.size(), expect) << "a valid file with the frames done";
      for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == frames[i]) << "frame " << i;
    } else {
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(before.count(name)) << name << " was created";
      }
    }
  }
}

// Raw frames through a pipe in, the ORVX AVI through a pipe out (streamed,
// as nothing can be sought), then y4m through a pipe out: every frame back.
TEST(OrvxPipes, RawFramesInAndFilesOutThroughPipes) {
  Folder dir("pipes");
  const Frames frames = SampleFrames("sample_yuy2.avi");
  Child child = Start({"compress", "-q", "-s", "448x320", "-p", "yuy2", "-", "-"}, dir / "tmp",
                      true, dir / "streamed.avi");
  for (const Bytes& f : frames) ASSERT_TRUE(WriteAllTo(child.stdin_fd, f));
  ASSERT_EQ(Wait(child), 0);
  // GStreamer reads the streamed file too, fed through a pipe as well.
  ASSERT_TRUE(ShellSucceeds("cat '" + (dir / "streamed.avi") +
                            "' | gst-launch-1.0 -q fdsrc fd=0 ! avidemux ! filesink location='" +
                            (dir / "streamed.raw") + "'"));
  {
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "streamed.avi", &error)) << error;
    Bytes coded, chunk;
    for (size_t i = 0; i < reader.frames().size(); ++i) {
      ASSERT_TRUE(reader.ReadFrame(i, &chunk, &error)) << error;
      coded.insert(coded.end(), chunk.begin(), chunk.end());
    }
    EXPECT_TRUE(ReadFile(dir / "streamed.raw") == coded)
        << "the coded frames as GStreamer reads them";
  }
  const Frames back = Decoded(dir / "streamed.avi", dir / "tmp");
  ASSERT_EQ(back.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(back[i] == frames[i]) << "frame " << i;

  // y4m out to a pipe (cat writes it to a file), read back as input.
  const std::string command = std::string(ORVX_TOOL) + " decompress -q --format y4m '" +
                              (dir / "streamed.avi") + "' - | cat > '" + (dir / "piped.y4m") + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  ASSERT_EQ(RunTool({"compress", "-q", dir / "piped.y4m", dir / "again.avi"}, dir / "tmp"), 0);
  const Frames again = Decoded(dir / "again.avi", dir / "tmp");
  ASSERT_EQ(again.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(again[i] == frames[i]) << "frame " << i;

  // Standard input redirected from a file is bounded by the file's length
  // as a named file is: a size it cannot hold is refused at once.
  WriteFile(dir / "ten.raw", Bytes(10, 7));
  EXPECT_TRUE(ShellSucceeds("! " + std::string(ORVX_TOOL) +
                            " compress -q -s 16384x16384 -p yuy2 - '" + (dir / "none.avi") +
                            "' < '" + (dir / "ten.raw") + "' 2> '" + (dir / "err.txt") +
                            "' && grep -q 'the file holds 10' '" + (dir / "err.txt") +
                            "' && test ! -e '" + (dir / "none.avi") + "'"));
}

// The frame planes of a YUV4MPEG2 file (headers dropped), for comparing
// files of different writers.
Bytes Y4mPlanes(const std::string& path) {
  const Bytes b = ReadFile(path);
  Bytes planes;
  size_t at = 0;
  auto line_end = [&](size_t from) {
    while (from < b.size() && b[from] != '\n') ++from;
    return from;
  };
  at = line_end(0) + 1;
  // Frame size from W and H of the stream header, 4:2:2.
  const std::string head(b.begin(), b.begin() + ptrdiff_t(at));
  const size_t w = std::stoul(head.substr(head.find(" W") + 2));
  const size_t h = std::stoul(head.substr(head.find(" H") + 2));
  while (at < b.size()) {
    at = line_end(at) + 1;  // FRAME line
    const size_t n = std::min(w * h * 2, b.size() - std::min(at, b.size()));
    planes.insert(planes.end(), b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
    at += w * h * 2;
  }
  return planes;
}

// A y4m written by orvx goes through vpxenc --lossless and back out of
// vpxdec with the same planes; that y4m of another writer compresses and
// decompresses to the original frames.
TEST(OrvxInterop, Y4mRoundTripsThroughVpxencAndVpxdec) {
  Folder dir("vpx");
  // Progressive coding: vpxenc takes progressive y4m only.
  WriteFile(dir / "settings.ini",
            {'[', 'g', 'e', 'n', 'e', 'r', 'a', 'l', ']', '\n', 'f', 'i', 'e', 'l', 'd', '_',
             't', 'h', 'r', 'e', 's', 'h', 'o', 'l', 'd', '=',  '9', '9', '9', '9', '\n'});
  setenv("ORVALIX_INI", (dir / "settings.ini").c_str(), 1);
  const std::string tool = ORVX_TOOL;
  ASSERT_EQ(
      RunTool({"compress", "-q", "--fields", "off", Sample("sample_yuy2.avi"), dir / "coded.avi"},
              dir / "tmp"),
      0);
  ASSERT_EQ(RunTool({"decompress", "-q", "--format", "y4m", dir / "coded.avi", dir / "orvx.y4m"},
                    dir / "tmp"),
            0);
  ASSERT_TRUE(
      ShellSucceeds("vpxenc --codec=vp9 --profile=1 --lossless=1 --good --cpu-used=8 -q -o '" +
                    (dir / "clip.webm") + "' '" + (dir / "orvx.y4m") + "'"));
  ASSERT_TRUE(ShellSucceeds("vpxdec -o '" + (dir / "vpx.y4m") + "' '" + (dir / "clip.webm") + "'"));
  const Bytes ours = Y4mPlanes(dir / "orvx.y4m");
  EXPECT_FALSE(ours.empty());
  EXPECT_TRUE(Y4mPlanes(dir / "vpx.y4m") == ours) << "vpxdec gives back the planes orvx wrote";

  ASSERT_EQ(RunTool({"compress", "-q", dir / "vpx.y4m", dir / "again.avi"}, dir / "tmp"), 0);
  const Frames frames = SampleFrames("sample_yuy2.avi");
  const Frames back = Decoded(dir / "again.avi", dir / "tmp");
  ASSERT_EQ(back.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(back[i] == frames[i]) << "frame " << i;
  unsetenv("ORVALIX_INI");

  // RGB streams and y4m other than 4:2:2 are refused with a reason.
  ASSERT_EQ(RunTool({"compress", "-q", Sample("sample_rgb24.avi"), dir / "rgb.avi"}, dir / "tmp"),
            0);
  EXPECT_EQ(RunTool({"decompress", "-q", "--format", "y4m", dir / "rgb.avi", dir / "rgb.y4m"},
                    dir / "tmp"),
            1);
  EXPECT_FALSE(std::filesystem::exists(dir / "rgb.y4m"));
  WriteFile(dir / "c420.y4m", {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2', ' ', 'W',
                               '2', ' ', 'H', '2', ' ', 'C', '4', '2', '0', '\n'});
  EXPECT_EQ(RunTool({"compress", "-q", dir / "c420.y4m", dir / "c420.avi"}, dir / "tmp"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "c420.avi"));
}

// An AVI with a PCM audio stream beside the video: compress and decompress
// copy the audio unchanged, in its interleaving, and GStreamer's demuxer
// reads the same audio and the same frames from every file.
TEST(OrvxInterop, AudioIsCopiedUnchangedAndFilesPlayInGStreamer) {
  Folder dir("audio");
  const Frames frames = SampleFrames("sample_yuy2.avi");
  const avi::StreamInfo video = SampleVideo();
  avi::StreamInfo audio = Pcm48kStereo();
  audio.extra = {1, 2, 3};
  audio.name = {'m', 'i', 'c', 0};
  std::vector<Bytes> sound;
  {
    FILE* f = fopen((dir / "in.avi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    avi::StdioSink sink(f, true);
    avi::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open(&sink, {audio, video}, avi::WriterOptions{}, &error)) << error;
    for (size_t i = 0; i < frames.size(); ++i) {
      sound.push_back(Bytes(7680));
      for (size_t k = 0; k < sound.back().size(); ++k) sound.back()[k] = uint8_t(k * 31 + i);
      ASSERT_TRUE(writer.WriteChunk(0, 'w' | 'b' << 8, sound.back().data(), sound.back().size(),
                                    true, &error));
      ASSERT_TRUE(writer.WriteFrame(frames[i].data(), frames[i].size(), true, &error)) << error;
    }
    ASSERT_TRUE(writer.Finish(&error)) << error;
    fclose(f);
  }
  ASSERT_EQ(RunTool({"compress", "-q", dir / "in.avi", dir / "coded.avi"}, dir / "tmp"), 0);
  ASSERT_EQ(RunTool({"decompress", "-q", "--format", "yuy2", dir / "coded.avi", dir / "back.avi"},
                    dir / "tmp"),
            0);
  Bytes all_sound, all_frames;
  for (const Bytes& s : sound) all_sound.insert(all_sound.end(), s.begin(), s.end());
  for (const Bytes& f : frames) all_frames.insert(all_frames.end(), f.begin(), f.end());
  for (const char* name : {"coded.avi", "back.avi"}) {
    SCOPED_TRACE(name);
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / name, &error)) << error;
    ASSERT_EQ(reader.streams().size(), 2u);
    EXPECT_EQ(reader.video_stream(), 1);
    EXPECT_EQ(reader.streams()[0].format, audio.format);
    EXPECT_EQ(reader.streams()[0].extra, audio.extra);
    EXPECT_EQ(reader.streams()[0].name, audio.name);
    ASSERT_EQ(reader.chunks().size(), 2 * frames.size());
    for (size_t i = 0; i < reader.chunks().size(); ++i) {
      EXPECT_EQ(reader.chunks()[i].stream, i % 2 ? 1 : 0) << "interleaving kept";
    }
    const std::string pipeline = "gst-launch-1.0 -q filesrc location='" + (dir / name) +
                                 "' ! avidemux name=d d.audio_0 ! queue ! filesink location='" +
                                 (dir / "audio.raw") + "' d.video_0 ! queue ! filesink location='" +
                                 (dir / "video.raw") + "'";
    ASSERT_TRUE(ShellSucceeds(pipeline));
    EXPECT_TRUE(ReadFile(dir / "audio.raw") == all_sound) << "audio as GStreamer reads it";
    if (std::string(name) == "back.avi") {
      EXPECT_TRUE(ReadFile(dir / "video.raw") == all_frames) << "frames as GStreamer reads them";
    } else {
      EXPECT_EQ(ReadFile(dir / "video.raw").size(),
                uint64_t(reader.frames()[0].size) + reader.frames()[1].size +
                    reader.frames()[2].size + reader.frames()[3].size);
    }
  }
  // info lists both streams.
  ASSERT_EQ(RunTool({"info", "--json", dir / "coded.avi"}, dir / "tmp", dir / "info.json"), 0);
  const Bytes json = ReadFile(dir / "info.json");
  const std::string text(json.begin(), json.end());
  EXPECT_NE(text.find("\"type\": \"audio\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"channels\": 2"), std::string::npos) << text;
  EXPECT_NE(text.find("\"coding\": \"YUY2-coded\""), std::string::npos) << text;
}

uint64_t Fnv1a64(const Bytes& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// --start/--frames take a part of the clip and of the other streams in step
// with it, by the time of the stream headers: PCM audio (interleaved ahead of
// the video, in chunks that do not line up with frames) to the sample, a
// stream of whole chunks (starting later than the video) by the chunks that
// begin in the range. verify decodes every frame, prints the hashes of the
// pictures and names a damaged frame by number.
TEST(OrvxCommands, FrameRangeCutsEveryStreamInStepAndVerify) {
  Folder dir("range");
  const Frames frames = SampleFrames("sample_yuy2.avi");
  const avi::StreamInfo video = SampleVideo();
  // 48 kHz stereo: 1920 sample frames of 4 bytes to a video frame of 1/25 s.
  const avi::StreamInfo pcm = Pcm48kStereo();
  // Chunks of 20 ms each (rate 50), the first at 60 ms (dwStart 3).
  const avi::StreamInfo chunked = ChunkedAudio(3, 8);
  Bytes sound(4 * 8000);
  for (size_t k = 0; k < sound.size(); ++k) sound[k] = uint8_t(k * 7 + k / 251);
  {
    FILE* f = fopen((dir / "in.avi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    avi::StdioSink sink(f, true);
    avi::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open(&sink, {video, pcm, chunked}, avi::WriterOptions{}, &error)) << error;
    // Two chunks of 1000 samples ahead of frame 0, then two after each frame.
    size_t pcm_at = 0, chunk = 0;
    auto put_sound = [&](int n) {
      for (int k = 0; k < n; ++k, pcm_at += 4000) {
        ASSERT_TRUE(writer.WriteChunk(1, 'w' | 'b' << 8, &sound[pcm_at], 4000, true, &error));
      }
    };
    put_sound(2);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(writer.WriteFrame(frames[i].data(), frames[i].size(), true, &error)) << error;
      if (i < 3) put_sound(2);
      for (int k = 0; k < 2; ++k, ++chunk) {
        const Bytes c(10 + chunk, uint8_t(chunk));
        ASSERT_TRUE(writer.WriteChunk(2, 'w' | 'b' << 8, c.data(), c.size(), true, &error));
      }
    }
    ASSERT_TRUE(writer.Finish(&error)) << error;
    fclose(f);
  }
  // What a cut file holds: its frames, the PCM bytes as GStreamer's demuxer
  // reads them, and the chunked stream's chunks with its start and length.
  auto check = [&](const std::string& name, size_t first, size_t count, size_t chunk_first,
                   size_t chunk_count, uint32_t chunk_start) {
    SCOPED_TRACE(name);
    Frames back;
    orvx::Layout plain;
    std::string error;
    if (!orvx::LoadFrames(dir / name, &plain, &back, &error))
      back = Decoded(dir / name, dir / "tmp");
    ASSERT_EQ(back.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(back[i] == frames[first + i]) << "frame " << i;
    // (A file without the audio stream would have the pipeline wait for it.)
    ASSERT_TRUE(ShellSucceeds("timeout 60 gst-launch-1.0 -q filesrc location='" + (dir / name) +
                              "' ! avidemux name=d d.audio_0 ! queue ! filesink location='" +
                              (dir / "pcm.raw") + "' d.video_0 ! queue ! fakesink"));
    const Bytes expect(sound.begin() + ptrdiff_t(first * 1920 * 4),
                       sound.begin() + ptrdiff_t((first + count) * 1920 * 4));
    EXPECT_TRUE(ReadFile(dir / "pcm.raw") == expect) << "the samples of the frames kept";
    avi::Reader reader;
    ASSERT_TRUE(reader.Open(dir / name, &error)) << error;
    ASSERT_EQ(reader.streams().size(), 3u);
    const Bytes& strh = reader.streams()[2].header;
    EXPECT_EQ(Le32(strh, 28), chunk_start) << "dwStart";
    EXPECT_EQ(Le32(strh, 32), chunk_count) << "dwLength";
    EXPECT_EQ(Le32(reader.streams()[1].header, 32), count * 1920) << "PCM dwLength";
    size_t k = 0;
    for (const avi::ChunkEntry& c : reader.chunks()) {
      if (c.stream != 2) continue;
      Bytes data;
      ASSERT_TRUE(reader.ReadChunk(c, &data, &error)) << error;
      EXPECT_EQ(data, Bytes(10 + chunk_first + k, uint8_t(chunk_first + k))) << "chunk " << k;
      ++k;
    }
    EXPECT_EQ(k, chunk_count);
  };
  // Frames 1-2 are 40-120 ms: chunks at 60, 80, 100 ms (the stream's first
  // three), starting 20 ms after the first frame.
  ASSERT_EQ(
      RunTool({"compress", "-q", "--start=1", "--frames", "2", dir / "in.avi", dir / "part.avi"},
              dir / "tmp"),
      0);
  check("part.avi", 1, 2, 0, 3, 1);
  // Its frame 1 (the original frame 2, 40-80 ms in part.avi): the chunks at
  // 40 and 60 ms there, at once.
  ASSERT_EQ(RunTool({"decompress", "-q", "--start", "1", "--format", "yuy2", dir / "part.avi",
                     dir / "frame2.avi"},
                    dir / "tmp"),
            0);
  check("frame2.avi", 2, 1, 1, 2, 0);
  for (const char* start : {"4", "9"}) {
    EXPECT_EQ(RunTool({"compress", "-q", "--start", start, dir / "in.avi", dir / "none.avi"},
                      dir / "tmp"),
              1)
        << "--start " << start << " is past the last frame";
    EXPECT_FALSE(std::filesystem::exists(dir / "none.avi"));
  }

  ASSERT_EQ(RunTool({"verify", "-q", "--hash", dir / "part.avi"}, dir / "tmp", dir / "hashes.txt"),
            0);
  const Bytes text = ReadFile(dir / "hashes.txt");
  char expect[80];
  std::snprintf(expect, sizeof(expect), "0 %016llx\n1 %016llx\n",
                (unsigned long long)Fnv1a64(frames[1]), (unsigned long long)Fnv1a64(frames[2]));
  EXPECT_EQ(std::string(text.begin(), text.end()), expect);
  // Over several files each line names its file.
  std::filesystem::copy_file(dir / "part.avi", dir / "copy.avi");
  ASSERT_EQ(RunTool({"verify", "-q", "--hash", dir / "part.avi", dir / "copy.avi"}, dir / "tmp",
                    dir / "hashes.txt"),
            0);
  std::string named;
  for (const char* name : {"part.avi", "copy.avi"}) {
    for (int i = 0; i < 2; ++i) {
      std::snprintf(expect, sizeof(expect), " %d %016llx\n", i,
                    (unsigned long long)Fnv1a64(frames[size_t(i) + 1]));
      named += dir / name + expect;
    }
  }
  const Bytes both = ReadFile(dir / "hashes.txt");
  EXPECT_EQ(std::string(both.begin(), both.end()), named);

  // Frame 1's index entry made to disagree with its chunk.
  Bytes file = ReadFile(dir / "part.avi");
  const std::string raw(file.begin(), file.end());
  size_t entry = raw.rfind("idx1") + 8;
  for (int seen = 0; seen < 2; entry += 16) {
    if (std::memcmp(&file[entry], "00dc", 4) == 0 && ++seen == 2) break;
  }
  file[entry + 12] ^= 0x01;
  WriteFile(dir / "damaged.avi", file);
  const std::string command = std::string(ORVX_TOOL) + " verify '" + (dir / "damaged.avi") +
                              "' 2>&1 | grep -q 'damaged.avi: the index (idx1) damaged'";
  EXPECT_EQ(system(command.c_str()), 0) << "the damaged index named";
  EXPECT_EQ(RunTool({"verify", "-q", dir / "damaged.avi"}, dir / "tmp"), 1);

  // A capture cut short in frame 2 keeps frames 0 and 1 by default, and says
  // so, also when the pass before coding meets the cut first.
  avi::Reader whole;
  std::string error;
  ASSERT_TRUE(whole.Open(dir / "in.avi", &error)) << error;
  Bytes cut = ReadFile(dir / "in.avi");
  cut.resize(whole.frames()[2].offset + 5000);
  WriteFile(dir / "cut.avi", cut);
  for (const char* options : {"--fields auto", "--tune"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove(dir / "salvaged.avi");
    EXPECT_EQ(
        system((std::string(ORVX_TOOL) + " compress " + options + " '" + (dir / "cut.avi") + "' '" +
                (dir / "salvaged.avi") + "' 2>&1 | grep -q 'salvaged.avi holds the 2 frames'")
                   .c_str()),
        0);
    EXPECT_EQ(Decoded(dir / "salvaged.avi", dir / "tmp").size(), 2u);
  }
}

// A video stream that starts late (dwStart 2: at 80 ms) keeps its start when
// copied, so the other streams stay in step; a cut starts at its first frame
// and takes the other streams from that frame's time.
TEST(OrvxCommands, TheVideoStartIsKeptAndCountedInACut) {
  Folder dir("video_start");
  const Frames frames = SampleFrames("sample_yuy2.avi");
  avi::StreamInfo video = SampleVideo();
  video.header.assign(56, 0);
  const uint32_t video_fields[] = {avi::kVids, kFourCCYUY2, 0, 0, 0, 1, 25, 2};
  for (size_t k = 0; k < 8; ++k) std::memcpy(&video.header[4 * k], &video_fields[k], 4);
  const avi::StreamInfo chunked = ChunkedAudio(0, 16);  // 20 ms chunks from 0 ms on
  {
    FILE* f = fopen((dir / "in.avi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    avi::StdioSink sink(f, true);
    avi::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open(&sink, {video, chunked}, avi::WriterOptions{}, &error)) << error;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(writer.WriteFrame(frames[i].data(), frames[i].size(), true, &error)) << error;
      for (size_t k = 4 * i; k < 4 * i + 4; ++k) {
        const Bytes c(10, uint8_t(k));
        ASSERT_TRUE(writer.WriteChunk(1, 'w' | 'b' << 8, c.data(), c.size(), true, &error));
      }
    }
    ASSERT_TRUE(writer.Finish(&error)) << error;
    fclose(f);
  }
  // Frames 1-2 play from 120 to 200 ms: the chunks at 120, 140, 160, 180 ms.
  const struct {
    std::vector<std::string> range;
    uint32_t video_start;
    std::vector<int> chunks;
  } kCases[] = {
      {{}, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {{"--start", "1", "--frames", "2"}, 0, {6, 7, 8, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.range.empty() ? "whole" : "cut");
    std::vector<std::string> args = {"compress", "-q", "-f"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    args.insert(args.end(), {dir / "in.avi", dir / "out.avi"});
    ASSERT_EQ(RunTool(args, dir / "tmp"), 0);
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "out.avi", &error)) << error;
    ASSERT_EQ(reader.streams().size(), 2u);
    EXPECT_EQ(Le32(reader.streams()[0].header, 28), c.video_start) << "video dwStart";
    std::vector<int> chunks;
    for (const avi::ChunkEntry& e : reader.chunks()) {
      Bytes data;
      if (e.stream != 1) continue;
      ASSERT_TRUE(reader.ReadChunk(e, &data, &error)) << error;
      chunks.push_back(data.empty() ? -1 : data[0]);
    }
    EXPECT_EQ(chunks, c.chunks);
  }
}

// Black 1080p frames through a pipe into compress, decompressed to YUY2:
// an OpenDML file of more than `bytes` that this reader and GStreamer's
// demuxer read to the last frame.
void BigFileRoundTrip(const char* name, uint64_t bytes) {
  Folder dir(name);
  // The coded file and the decoded one exist together for a moment.
  const uint64_t needed = bytes + bytes / 2 + (uint64_t(256) << 20);
  if (std::filesystem::space(dir / "").available < needed) {
    GTEST_SKIP() << "needs " << (needed >> 20) << " MiB of free disk";
  }
  const size_t frame = 1920 * 1080 * 2;
  const size_t count = size_t(bytes / frame) + 4;
  Child child = Start({"compress", "-q", "-s", "1920x1080", "-p", "yuy2", "-", dir / "coded.avi"},
                      dir / "tmp", true);
  Bytes black(frame);
  for (size_t i = 0; i < frame; i += 2) {
    black[i] = 16;
    black[i + 1] = 128;
  }
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(WriteAllTo(child.stdin_fd, black));
  ASSERT_EQ(Wait(child), 0);
  ASSERT_EQ(RunTool({"decompress", "-q", "--format", "yuy2", dir / "coded.avi", dir / "big.avi"},
                    dir / "tmp"),
            0);
  std::filesystem::remove(dir / "coded.avi");
  EXPECT_GT(std::filesystem::file_size(dir / "big.avi"), bytes);
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "big.avi", &error)) << error;
  EXPECT_TRUE(reader.extended());
  EXPECT_EQ(reader.frames().size(), count);
  Bytes last;
  ASSERT_TRUE(reader.ReadFrame(count - 1, &last, &error)) << error;
  EXPECT_TRUE(last == black);
  // GStreamer delivers every frame: the count of its buffers from identity's
  // last message is not printed by gst-launch, so the bytes are counted.
  ASSERT_TRUE(
      ShellSucceeds("test \"$(gst-launch-1.0 -q filesrc location='" + (dir / "big.avi") +
                    "' ! avidemux ! fdsink fd=1 | wc -c)\" = " + std::to_string(count * frame)));
  // Each RIFF carries the hashes of its frames, and verify checks them all.
  ASSERT_TRUE(ShellSucceeds("'" + std::string(ORVX_TOOL) + "' verify '" + (dir / "big.avi") +
                            "' | grep -q ' frames OK, " + std::to_string(count) +
                            " checked against the file.s hashes,'"));
  std::filesystem::remove(dir / "big.avi");
}

// Past 1 GB: a second RIFF, in about ten seconds of a release build (the
// sanitized build would take minutes, and the release preset covers it).
TEST(OrvxLarge, FileOver1GBIsWrittenAndPlaysToTheEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "runs in the release preset";
#endif
  BigFileRoundTrip("over1g", uint64_t(1) << 30);
}

// Past 4 GB, where a plain AVI ends: 10 GB of disk at the peak and half a
// minute or more, so only when asked (ORVX_LARGE_TESTS=1).
TEST(OrvxLarge, FileOver4GBIsWrittenAndPlaysToTheEnd) {
  const char* large = getenv("ORVX_LARGE_TESTS");
  if (!large || std::string(large) != "1") GTEST_SKIP() << "set ORVX_LARGE_TESTS=1";
  BigFileRoundTrip("over4g", uint64_t(4) << 30);
}

}  // namespace
