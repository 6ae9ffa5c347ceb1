// The orvx tool as a new user meets it: one table of command lines over small
// files made here (by GStreamer, or by the AVI writer where GStreamer cannot
// make the damage), each case checking the exit status, what was said and
// the bytes of what was written.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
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

// One finished run. Both streams are held as text read after the process ended, so a Result stays
// valid when a later run in the same folder overwrites the capture files.
struct Result {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

// Runs the tool in `dir` (so that cases name files relative to it), with
// standard input from `in` (or /dev/null) and $TMPDIR inside the folder.
Result RunIn(const std::string& dir, const std::vector<std::string>& args,
             const std::string& in = "/dev/null") {
  // The file actions run in the child in the order they are added. The change of folder comes
  // first, so the relative names .stdout and .stderr below are created inside `dir` while the test
  // process keeps its own working directory.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // This open also happens after the change of folder, so a relative `in` would be looked up
  // inside `dir`. The test body passes a path built from the folder's own path, or /dev/null.
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  // The leading dot keeps the capture files out of Names(). O_TRUNC matters because checks run the
  // tool again in the same folder: without it the tail of a longer earlier output would show up in
  // a shorter later one.
  posix_spawn_file_actions_addopen(&fa, 1, ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, ".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The result is ignored on purpose: a second run in the folder, or a setup that made .tmp
  // itself, gives EEXIST, and the existing folder serves as well. The test body relies on .tmp
  // being there when it checks that it is empty.
  mkdir((dir + "/.tmp").c_str(), 0700);
  // .none.ini does not exist unless a case writes it, so settings on the machine running the tests
  // stay out of the results. The case about decomp_swap_fields creates exactly this file to supply
  // settings.
  const std::vector<std::string> env =
      EnvironmentWith({"TMPDIR=" + dir + "/.tmp", "ORVALIX_INI=" + dir + "/.none.ini"});
  Result r;
  // The wait has to finish before the capture files are read below; earlier they could be
  // incomplete.
  r.status = WaitForExit(SpawnProgram(ORVX_TOOL, args, env, &fa));
  posix_spawn_file_actions_destroy(&fa);
  r.out = ReadText(dir + "/.stdout");
  r.err = ReadText(dir + "/.stderr");
  return r;
}

// A shell command in `dir`; true when it exits with 0.
bool Shell(const std::string& dir, const std::string& command) {
  // The parentheses make the whole command depend on the cd: with "a; b" and no parentheses, b
  // would still run in the wrong folder after a failed cd. `dir` stands in single quotes and so
  // must not contain one. For a pipeline, the status is that of its last command unless the shell
  // is told otherwise.
  return ShellSucceeds("cd '" + dir + "' && (" + command + ")");
}

// The frames of a file of uncompressed video, packed.
Frames FramesOf(const std::string& path) {
  // EXPECT is used because ASSERT needs a function returning void. A failed load is therefore
  // recorded and the function still returns whatever `frames` holds, so callers that index the
  // result have to check its size first.
  orvx::Layout layout;
  Frames frames;
  std::string error;
  EXPECT_TRUE(orvx::LoadFrames(path, &layout, &frames, &error)) << error;
  return frames;
}

// Reads four bytes, least significant first: 00 1E 00 00 gives 0x1E00 = 7680. The casts come
// before the shifts because a byte of 0x80 or more shifted by 24 as an int would not fit. At least
// four bytes must remain from `at`.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The data offsets of the chunks with id `id` in the movi list of `b`, in
// order, read from idx1 (whose offsets count from the 'movi' FourCC, or in
// some writers' files from the start of the file).
std::vector<size_t> ChunksWithId(const Bytes& b, const char* id) {
  // `b` must contain both a movi list and an idx1 chunk, because the two searches are not checked.
  // The first "movi" and the last "idx1" are taken: the index follows the frames, so the same
  // letters occurring by chance in frame data before it are passed over.
  const std::string text(b.begin(), b.end());
  const size_t movi = text.find("movi");
  const size_t idx1 = text.rfind("idx1");
  std::vector<size_t> found;
  // Starts from the usual reading, where offsets count from the 'movi' FourCC. The first chunk
  // follows those four letters, so its offset is 4, its header sits at movi + 4 and its data at
  // movi + 12.
  size_t base = movi;
  // An entry is 16 bytes: id, flags, offset and size, four bytes apiece. The loop starts after the
  // id and size of idx1 itself and stops before an entry that would reach past the stated size.
  for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + Le32(b, idx1 + 4); e += 16) {
    if (std::memcmp(&b[e], id, 4) != 0) continue;
    const size_t offset = Le32(b, e + 8);
    // The base is settled once, at the first matching entry: if the id is not found at movi +
    // offset, the offsets are taken as counted from the start of the file. Later entries use the
    // same base unchecked, so a chunk whose own id is damaged is still located through the index.
    if (found.empty() && std::memcmp(&b[movi + offset], id, 4) != 0) base = 0;
    // The 8 skips the chunk's id and size. Callers that want to damage the id subtract the 8
    // again.
    found.push_back(base + offset + 8);
  }
  return found;
}

// Copies the AVI file `in` to `out` through the tool's writer, every chunk as
// it is except the video frames `edit` changes (by their number).
void Rewrite(const std::string& in, const std::string& out,
             const std::function<void(size_t frame, Bytes* data)>& edit,
             const avi::WriterOptions& options = {}) {
  // The ASSERTs below return from this function alone. The failure is recorded, but the caller
  // goes on and may find `out` missing or incomplete.
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(in, &error)) << error;
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  avi::StdioSink sink(f, true);
  avi::Writer writer;
  // The writer is given the reader's own stream list, so stream numbers mean the same on both
  // sides and c.stream can be passed straight through in the loop.
  ASSERT_TRUE(writer.Open(&sink, reader.streams(), options, &error)) << error;
  size_t frame = 0;
  for (const avi::ChunkEntry& c : reader.chunks()) {
    Bytes data;
    ASSERT_TRUE(reader.ReadChunk(c, &data, &error)) << error;
    // The counter moves on video chunks alone, so `edit` sees frame numbers from 0 whatever audio
    // lies between them. An edit that empties `data` still leads to a chunk being written, of
    // length 0, which is how a dropped frame is stored and why the frames after it keep their
    // numbers and times.
    if (c.stream == reader.video_stream()) edit(frame++, &data);
    ASSERT_TRUE(writer.WriteChunk(c.stream, c.kind, data.data(), data.size(), true, &error))
        << error;
  }
  // Finish has to come before fclose, since the writer's sink works on `f`.
  ASSERT_TRUE(writer.Finish(&error)) << error;
  fclose(f);
}

// The bytes of stream `stream`'s chunks in the AVI file `path`.
uint64_t StreamBytes(const std::string& path, int stream) {
  // Adds up the sizes the reader reports, without reading the data. Cases use it to check that
  // audio kept its length: 10 chunks of 7680 bytes give 76800. A stream number that does not occur
  // gives 0.
  avi::Reader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(path, &error)) << error;
  uint64_t bytes = 0;
  for (const avi::ChunkEntry& c : reader.chunks()) bytes += c.stream == stream ? c.size : 0;
  return bytes;
}

// The bytes of audio and the video buffers that GStreamer's AVI demuxer
// reads from `name` in `dir` (the video not decoded).
std::pair<uint64_t, uint64_t> GstReadBack(const std::string& dir, const std::string& name) {
  // A demuxer feeds both branches, and the queues give each its own thread; without them one
  // branch waiting for data could hold up the other. multifilesink writes one file per buffer, so
  // the number of .gst.video files is the number of video buffers.
  const bool ok = Shell(dir, "gst-launch-1.0 -q filesrc location='" + name +
                                 "' ! avidemux name=d d.audio_0 ! queue ! filesink "
                                 "location=.gst.audio d.video_0 ! queue ! multifilesink "
                                 "location=.gst.video.%05d");
  uint64_t video = 0;
  // The counted files are deleted as they are found, so a second call in the same folder does not
  // count the first call's buffers.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n.rfind(".gst.video.", 0) == 0) {
      ++video;
      std::filesystem::remove(e.path());
    }
  }
  // A failed pipeline reports 0 audio bytes even if part of the audio was written, so a comparison
  // with the expected total fails.
  const uint64_t audio = ok ? ReadFile(dir + "/.gst.audio").size() : 0;
  return {audio, video};
}

// The sizes of the video frames of the AVI file `path`.
std::vector<uint32_t> FrameSizes(const std::string& path) {
  // Goes through frames(), the video stream's entries, where StreamBytes goes through the chunks
  // of all streams. A size of 0 marks a dropped frame, and its place in the list is the frame's
  // number.
  avi::Reader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(path, &error)) << error;
  std::vector<uint32_t> sizes;
  for (const avi::FrameEntry& f : reader.frames()) sizes.push_back(f.size);
  return sizes;
}

// The files every case may use, made once: plain.avi (16 frames of 64x48
// YUY2 and 16 chunks of PCM audio, by GStreamer), coded.avi (plain.avi
// compressed), damaged.avi (coded.avi with the chunk id of frame 3 and of an
// audio chunk broken, its index intact), dropped.avi (plain.avi with frames
// 5 and 6 dropped, as a capture drops them), cut.avi (plain.avi cut inside
// frame 10), shifted.avi (coded.avi with every idx1 offset off by 2),
// badsize.avi (coded.avi with an audio idx1 entry's size damaged) and
// audio.avi (no video).
class Fixtures {
 public:
  // The static is built on the first call and destroyed when the process exits normally. The files
  // are therefore made when a test first needs them, and not merely when the tests are listed.
  static const Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  // Initialised before the constructor's body, which builds every fixture inside it.
  std::string dir;
  // The frames of plain.avi as loaded, kept as the reference: coding is expected to be lossless,
  // so cases compare decoded frames with these byte for byte.
  Frames plain_frames;

  // The folder goes with the process (each case may run in one of its own).
  ~Fixtures() {
    // The overload with an error code is used so that a failed removal does not throw out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Copies the fixture files into a case's folder.
  void CopyInto(const std::string& to) const {
    // This list and kFixtureNames must name the same files, because cases compare a folder's
    // contents with the latter. Each case works on copies, so one that writes over coded.avi
    // leaves the shared file alone.
    for (const char* name : {"plain.avi", "coded.avi", "damaged.avi", "plain.yuv", "dropped.avi",
                             "cut.avi", "shifted.avi", "badsize.avi", "audio.avi"}) {
      // This form of copy_file throws when the target exists, so the case's folder must not hold
      // these names yet. That is why the test body copies first and runs the setup afterwards.
      std::filesystem::copy_file(dir + "/" + name, to + "/" + name);
    }
  }

 private:
  // The steps depend on one another: plain.avi comes first, coded.avi is compressed from it, and
  // the damaged variants are edited copies of those two. A failure early on shows up again in the
  // later files.
  Fixtures() : dir(MakeTempDir("orvx_cases_fixtures")) {
    // The numbers are chosen so that one audio buffer lasts as long as one frame. 1920 samples at
    // 48 kHz are 40 ms, as is a frame at 25 per second, and take 1920 x 4 = 7680 bytes in 16-bit
    // stereo. Sixteen of them make 122880 bytes and 0.64 s; the totals expected in the table
    // follow from this.
    Shell(dir,
          "gst-launch-1.0 -q videotestsrc num-buffers=16 pattern=smpte ! "
          "video/x-raw,format=YUY2,width=64,height=48,framerate=25/1 ! mux. "
          "audiotestsrc num-buffers=16 samplesperbuffer=1920 ! "
          "audio/x-raw,format=S16LE,rate=48000,channels=2 ! mux. avimux name=mux ! "
          "filesink location=plain.avi");
    plain_frames = FramesOf(dir + "/plain.avi");
    // The frames one after another with no header: 16 times 64 x 48 x 2 = 6144 bytes, or 98304 in
    // all. A command reading plain.yuv has to be told the size and pixel format.
    Bytes raw;
    for (const Bytes& f : plain_frames) raw.insert(raw.end(), f.begin(), f.end());
    WriteFile(dir + "/plain.yuv", raw);
    // The tool under test makes this file itself, so a broken compress disturbs the cases that
    // start from coded.avi too.
    const Result r = RunIn(dir, {"compress", "-q", "plain.avi", "coded.avi"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes coded = ReadFile(dir + "/coded.avi");
    const std::vector<size_t> video = ChunksWithId(coded, "00dc");
    const std::vector<size_t> audio = ChunksWithId(coded, "01wb");
    EXPECT_EQ(video.size(), 16u);
    EXPECT_GE(audio.size(), 8u);
    // The EXPECTs above do not stop the constructor, so the counts are tested again before
    // video[3] and audio[5] are used.
    if (video.size() == 16 && audio.size() >= 8) {
      // Eight bytes before the data is the chunk's id. Changing it there and leaving idx1 alone
      // makes the two disagree: the index still says 00dc while the chunk says 0?dc. Sizes and
      // positions stay as they were, so the neighbouring chunks can still be found.
      std::memcpy(&coded[video[3] - 8], "0?dc", 4);
      std::memcpy(&coded[audio[5] - 8], "0?wb", 4);
    }
    WriteFile(dir + "/damaged.avi", coded);

    // Clearing the data leaves chunks of length 0 for frames 5 and 6, so the file still has 16
    // frames.
    Rewrite(dir + "/plain.avi", dir + "/dropped.avi",
            [](size_t frame, Bytes* data) {
              if (frame == 5 || frame == 6) data->clear();
            });
    Bytes cut = ReadFile(dir + "/plain.avi");
    // The id is 00db here because these frames are uncompressed; in coded.avi the video chunks are
    // 00dc.
    const std::vector<size_t> plain_video = ChunksWithId(cut, "00db");
    EXPECT_EQ(plain_video.size(), 16u);
    // Keeps frames 0 to 9 whole and 100 of the 6144 bytes of frame 10. The rest goes, including
    // the idx1 at the end, so a reader has to find the chunks without an index.
    if (plain_video.size() == 16) cut.resize(plain_video[10] + 100);
    WriteFile(dir + "/cut.avi", cut);

    Bytes shifted = ReadFile(dir + "/coded.avi");
    const std::string text(shifted.begin(), shifted.end());
    const size_t idx1 = text.rfind("idx1");
    // Goes over the entries of both streams, so no offset in the index is left pointing at its
    // chunk. The change touches the low byte of the offset and leaves the chunks themselves
    // intact.
    for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + Le32(shifted, idx1 + 4); e += 16) {
      shifted[e + 8] += 2;
    }
    WriteFile(dir + "/shifted.avi", shifted);
    Bytes badsize = ReadFile(dir + "/coded.avi");
    // `idx1` was found in shifted.avi's bytes, but holds here too: both start as copies of
    // coded.avi, and the edits replace bytes without moving them.
    for (size_t e = idx1 + 8, seen = 0; e + 16 <= idx1 + 8 + Le32(badsize, idx1 + 4); e += 16) {
      // Byte 15 of an entry is the top byte of its size, so 7680 (0x1E00) becomes 0x90001E00, over
      // 2 GB and far past the end of the file. `seen` goes up on audio entries alone, because the
      // && stops at a failed id comparison, so this hits the fourth audio entry.
      if (std::memcmp(&badsize[e], "01wb", 4) == 0 && ++seen == 4) badsize[e + 15] = 0x90;
    }
    WriteFile(dir + "/badsize.avi", badsize);

    // With no video in the file the audio becomes stream 0, where the other fixtures have it as
    // stream 1.
    Shell(dir,
          "gst-launch-1.0 -q audiotestsrc num-buffers=4 samplesperbuffer=4800 ! "
          "audio/x-raw,format=S16LE,rate=48000,channels=2 ! avimux ! filesink location=audio.avi");
  }
};

// One row of the table. Rows are filled in by position, so a row that needs `setup` but no
// standard input has to give nullptr for `stdin_file`, and one without checks gives nullptr for
// `check`.
struct Case {
  // It also becomes part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;  // also the folder's
  std::vector<std::string> args;
  int status;
  // Searched for as a substring, and an empty string is found in any text. It must not be null,
  // since it goes straight to std::string::find; the same holds for `err_has`.
  const char* out_has;  // a part of standard output ("" for anything)
  const char* err_has;  // a part of standard error
  // Checks of the bytes written and of the folder, run in the case's folder.
  std::function<void(const std::string& dir, const Result& r)> check;
  // With null here the command reads /dev/null, so a command that turns to standard input by
  // mistake gets an immediate end of file and does not hang.
  const char* stdin_file = nullptr;  // in the folder
  // Run in the case's folder before the command.
  std::function<void(const std::string& dir)> setup = nullptr;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name;
// otherwise a failure would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Fixtures& F() { return Fixtures::Get(); }

// bad.avi in `dir`: plain.avi with the chunk id of frame 3 broken (its
// index intact).
void BreakFrame3(const std::string& dir) {
  // Starts from the uncompressed plain.avi, so it is an input for compress, and its audio is
  // whole. damaged.avi is the counterpart for decompress and verify, with an audio chunk broken as
  // well.
  Bytes b = ReadFile(dir + "/plain.avi");
  std::memcpy(&b[ChunksWithId(b, "00db")[3] - 8], "0?db", 4);
  WriteFile(dir + "/bad.avi", b);
}

// A chunk as it sits in a file: id, size, data, pad byte.
Bytes Chunk(const char* id, const Bytes& data) {
  Bytes b(id, id + 4);
  // The size is written low byte first and counts the data without the pad byte. "side A" with its
  // NUL is 7 bytes: the size field says 7, one pad byte follows, and the chunk takes 16 bytes in
  // the file.
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(data.size() >> (8 * k)));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

// Includes the terminating NUL, which INFO strings carry and count in their size; c_str()
// guarantees that it is there.
Bytes Text(const std::string& t) { return Bytes(t.c_str(), t.c_str() + t.size() + 1); }

// tagged.avi in `dir`: plain.avi with a LIST INFO (title and comment) and a
// JUNK chunk between the headers and the frames.
void SaveTagged(const std::string& dir) {
  // A LIST chunk's data begins with its type, here INFO, followed by whole chunks. With the title
  // (16 bytes of data) and the comment (7 and a pad byte) the list holds 4 + 24 + 16 = 44 bytes.
  Bytes info = {'I', 'N', 'F', 'O'};
  for (const Bytes& c : {Chunk("INAM", Text("Holiday tape \xc3\xa4")), Chunk("ICMT", Text("side A"))})
    info.insert(info.end(), c.begin(), c.end());
  avi::WriterOptions options;
  options.file_lists = {Chunk("LIST", info), Chunk("JUNK", Bytes(100, 0))};
  // The edit does nothing, so tagged.avi differs from plain.avi in the lists passed through
  // `options` and in whatever the tool's writer lays out differently from GStreamer's.
  Rewrite(dir + "/plain.avi", dir + "/tagged.avi", [](size_t, Bytes*) {}, options);
}

// `name` in `dir`: the frames of plain.avi as YUV4MPEG2 with `params` in
// its header.
void SaveY4m(const std::string& dir, const std::string& name, const std::string& params) {
  // Size and C422 are fixed because the frames are those of plain.avi. 4:2:2 planar has the same
  // samples as YUY2 in another order, so the conversion loses nothing and cases can compare the
  // result with plain_frames.
  std::string text = "YUV4MPEG2 W64 H48 " + params + " C422\n";
  Bytes b(text.begin(), text.end());
  for (const Bytes& f : F().plain_frames) {
    const std::string frame = "FRAME\n";
    b.insert(b.end(), frame.begin(), frame.end());
    // Three passes over the frame pick out one plane after another. For the four bytes Y0 U0 Y1
    // V0, the Y pass starts at 0 and steps by 2, the U pass starts at 1 and the V pass at 3, both
    // stepping by 4. This gives 3072 + 1536 + 1536 = 6144 bytes, and needs rows without padding.
    for (size_t plane = 0; plane < 3; ++plane) {
      // Y at every even byte of the YUY2 row, U at 1 mod 4, V at 3 mod 4.
      for (size_t i = plane == 0 ? 0 : plane == 1 ? 1 : 3; i < f.size(); i += plane ? 4 : 2) {
        b.push_back(f[i]);
      }
    }
  }
  WriteFile(dir + "/" + name, b);
}

// The number of a process that has ended.
int DeadPid() {
  const pid_t pid = fork();
  // _exit skips exit handlers and static destructors. With a plain exit the child would run the
  // destructor of its copy of Fixtures and delete the folder the parent still uses.
  if (pid == 0) _exit(0);
  // Until it is waited for, an ended child remains as a zombie whose number still counts as a
  // process. Reaping it makes the number one that no longer exists.
  waitpid(pid, nullptr, 0);
  return int(pid);
}

// What a run killed with SIGKILL leaves in `dir`: its unfinished out.avi
// and its settings copy in .tmp.
void SaveLeftovers(const std::string& dir) {
  // Both names carry the number of an ended process, so the files do not look like those of a run
  // still in progress.
  const std::string pid = std::to_string(DeadPid());
  // 2000000 bytes is what the case expects to see reported as "2.0 MB". The name is tied to
  // out.avi, the output of the run that is to find it.
  WriteFile(dir + "/.out.avi.orvx-" + pid + "-a1b2c3", Bytes(2000000, 7));
  // .tmp must exist by now. The setup that calls this makes it first, because RunIn does so only
  // when the command starts.
  WriteFile(dir + "/.tmp/orvx-" + pid + "-Xy12Ab.ini", Bytes(10, 'x'));
}

// interlaced.avi in `dir`: 10 black frames of 64x48 YUY2, then 16 of two
// fields that share nothing (even lines one picture, odd lines another).
void SaveInterlaced(const std::string& dir) {
  const orvx::Layout layout = orvx::LayoutOf(orvx::PixelKind::kYUY2, 64, 48);
  Frames frames;
  for (int f = 0; f < 26; ++f) {
    // 64 x 48 x 2 = 6144 bytes, with rows of 128 bytes and no padding, which the index y * 128 + x
    // below depends on.
    Bytes frame(layout.packed_bytes());
    for (size_t y = 0; y < 48; ++y) {
      for (size_t x = 0; x < 128; ++x) {
        // In YUY2 the even bytes of a row are luma and the odd ones chroma. The starting values 16
        // and 128 are black and neutral colour.
        const bool luma = x % 2 == 0;
        uint8_t v = luma ? 16 : 128;
        if (f >= 10) {
          v = y % 2 ? uint8_t(200 - x - 3 * y + f) : uint8_t(30 + 2 * x + y * y / 4 + f);
          // Brings chroma into 64 to 191, so the two fields differ in colour as well without
          // extreme values.
          if (!luma) v = uint8_t(v / 2 + 64);
        }
        frame[y * 128 + x] = v;
      }
    }
    frames.push_back(frame);
  }
  std::string error;
  ASSERT_TRUE(orvx::SaveFrames(dir + "/interlaced.avi", layout, frames, &error)) << error;
}

// `name` in `dir`: 4 frames of `kind` at width x 8 with a pattern, by the
// tool's writer.
void SavePattern(const std::string& dir, const std::string& name, orvx::PixelKind kind,
                 int width) {
  const orvx::Layout layout = orvx::LayoutOf(kind, width, 8);
  Frames frames(4, Bytes(layout.packed_bytes()));
  for (size_t f = 0; f < frames.size(); ++f) {
    // The sum wraps modulo 256. The f * 13 makes the frames differ, and i / 5 keeps a row from
    // being a plain ramp. Byte 10 of frame 1 is 70 + 13 + 2 = 85.
    for (size_t i = 0; i < frames[f].size(); ++i) frames[f][i] = uint8_t(i * 7 + f * 13 + i / 5);
  }
  std::string error;
  ASSERT_TRUE(orvx::SaveFrames(dir + "/" + name, layout, frames, &error)) << error;
}

// `name` in `dir`: 2 frames of 8x4 RGB32 in a BI_BITFIELDS stream with
// the given masks.
void SaveBitfields(const std::string& dir, const std::string& name, uint32_t red, uint32_t green,
                   uint32_t blue) {
  avi::StreamInfo s;
  BITMAPINFOHEADER h = orvx::CodecHeader(orvx::LayoutOf(orvx::PixelKind::kRGB32, 8, 4));
  // With BI_BITFIELDS the header alone does not say where the colours lie: three masks have to
  // follow it in the format record, which the loop below appends.
  h.biCompression = BI_BITFIELDS;
  s.handler = 0;
  // The 40 bytes of the header are copied as they lie in memory; with the three 4-byte masks the
  // record comes to 52 bytes.
  s.format.assign(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
  // The order red, green, blue is fixed by the format, and each mask goes low byte first: 0xFF0000
  // is written as 00 00 FF 00.
  for (uint32_t m : {red, green, blue}) {
    for (int k = 0; k < 4; ++k) s.format.push_back(uint8_t(m >> (8 * k)));
  }
  avi::Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(dir + "/" + name, s, &error)) << error;
  for (int f = 0; f < 2; ++f) {
    Bytes frame(8 * 4 * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 3 + f);
    ASSERT_TRUE(writer.WriteFrame(frame.data(), frame.size(), true, &error)) << error;
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
}

// Frames of the ORVX file `coded` in `dir` decoded to YUY2 by the tool.
Frames Decoded(const std::string& dir, const std::string& coded) {
  // The -f lets a check decode more than once into the same .check.avi, whose dot keeps it out of
  // Names(). This run overwrites .stdout and .stderr, so a check that reads those files has to do
  // so before calling this.
  const Result r = RunIn(dir, {"decompress", "-q", "-f", "-F", "yuy2", coded, ".check.avi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A failed decode gives no frames, so a comparison with the expected ones fails as well instead
  // of comparing an old or partial file.
  return r.status == 0 ? FramesOf(dir + "/.check.avi") : Frames{};
}

// Lists a folder for comparison with FixturesAnd. Names starting with a dot are left out, since
// the helpers keep their own files under such names. The sort is needed because directory order is
// unspecified.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n[0] != '.') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files CopyInto puts into a case's folder. A fixture added in one place has to be added in
// the other, or the comparisons with Names() fail.
const std::vector<std::string> kFixtureNames = {
    "audio.avi",   "badsize.avi", "coded.avi",   "cut.avi",    "damaged.avi",
    "dropped.avi", "plain.avi",   "plain.yuv",   "shifted.avi"};

// The contents a folder should have after a case: the fixtures and `more`. Sorted as Names()
// sorts, so that the two can be compared with ==. An empty `more` states that the command left no
// new visible file.
std::vector<std::string> FixturesAnd(std::vector<std::string> more) {
  more.insert(more.end(), kFixtureNames.begin(), kFixtureNames.end());
  std::sort(more.begin(), more.end());
  return more;
}

// The table is built before main, but F() is called only inside lambdas, so building it makes no
// fixtures. An ASSERT in a lambda ends that lambda alone; the test body goes on after it.
const Case kCases[] = {
    // Options after the file names are options, in any position.
    {"force_after_names",
     {"decompress", "coded.avi", "out.avi", "-f"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_EQ(Names(d), FixturesAnd({"out.avi"})) << "no file named -f";
       EXPECT_TRUE(FramesOf(d + "/out.avi").size() == F().plain_frames.size());
     }},
    {"verify_hash_after_names",
     {"verify", "coded.avi", "damaged.avi", "--hash"},
     1,
     "coded.avi 15 ",
     "damaged.avi: frame 3: damaged",
     [](const std::string&, const Result& r) {
       // The row's expected output already shows frame 15 of coded.avi. With several files, the
       // file's name comes before the frame number, and the intact file is reported in full
       // although the run ends with 1.
       EXPECT_NE(r.out.find("coded.avi 0 "), std::string::npos) << "the first file was checked";
       EXPECT_NE(r.err.find("coded.avi: 16 frames OK"), std::string::npos);
     }},
    {"quiet_after_names",
     {"compress", "plain.avi", "again.avi", "-q"},
     0,
     "",
     "",
     [](const std::string& d, const Result& r) {
       EXPECT_EQ(r.out, "") << "quiet";
       // Decoding runs the tool again, which is possible here because `r` already holds the text
       // of the first run.
       EXPECT_TRUE(Decoded(d, "again.avi") == F().plain_frames);
     }},
    {"format_after_names",
     {"decompress", "-q", "coded.avi", "rgb.avi", "--format", "rgb24"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       avi::Reader reader;
       std::string error;
       ASSERT_TRUE(reader.Open(d + "/rgb.avi", &error)) << error;
       EXPECT_EQ(reader.stream().Header().biBitCount, 24);
       EXPECT_EQ(reader.frames().size(), 16u);
     }},
    {"double_dash_ends_options",
     {"decompress", "-q", "coded.avi", "--", "-f"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) { EXPECT_TRUE(Exists(d + "/-f")); }},
    {"global_option_before_command",
     {"-q", "verify", "coded.avi"},
     0,
     "",
     "",
     [](const std::string&, const Result& r) { EXPECT_EQ(r.out, ""); }},
    {"version_abbreviated", {"--versio"}, 0, "orvx ", "", nullptr},
    {"version_short_in_command", {"info", "-V"}, 0, "orvx ", "", nullptr},
    {"help_documents_conventions",
     {"help"},
     0,
     "help [COMMAND]",
     "",
     [](const std::string&, const Result& r) {
       EXPECT_NE(r.out.find("-V, --version"), std::string::npos);
       EXPECT_NE(r.out.find("\"--\" ends the options"), std::string::npos);
     }},
    {"help_of_a_command", {"help", "verify"}, 0, "usage: orvx verify", "", nullptr},
    {"ambiguous_abbreviation",
     {"compress", "--t", "plain.avi", "x.avi"},
     2,
     "",
     "ambiguous option --t (--",
     [](const std::string& d, const Result& r) {
       // The comma in "--tune," matters: without it the search would also succeed on
       // "--tune-frames" alone, and a missing --tune would go unnoticed.
       for (const char* name : {"--threads", "--tune,", "--tune-frames"})
         EXPECT_NE(r.err.find(name), std::string::npos) << name;
       EXPECT_FALSE(Exists(d + "/x.avi"));
     }},
    {"flag_given_a_value",
     {"verify", "--quiet=yes", "coded.avi"},
     2,
     "",
     "no value is taken by --quiet",
     nullptr},
    {"too_many_names",
     {"compress", "plain.avi", "a.avi", "b.avi"},
     2,
     "",
     "takes an input and an output file (given: plain.avi a.avi b.avi)",
     [](const std::string& d, const Result&) { EXPECT_EQ(Names(d), FixturesAnd({})); }},
    {"decimal_rate_is_ntsc",
     {"compress", "-q", "-s", "64x48", "-p", "yuy2", "-r", "29.97", "-", "raw.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       avi::Reader reader;
       std::string error;
       ASSERT_TRUE(reader.Open(d + "/raw.avi", &error)) << error;
       // 29.97 typed as a decimal is to be stored as 30000/1001 = 29.97003, the exact NTSC rate,
       // and not as 2997/100.
       EXPECT_EQ(reader.stream().rate, 30000u);
       EXPECT_EQ(reader.stream().scale, 1001u);
       EXPECT_TRUE(Decoded(d, "raw.avi") == F().plain_frames);
     },
     "plain.yuv"},
    {"decimal_rate_exact",
     {"compress", "-q", "-s", "64x48", "-p", "yuy2", "-r", "12.5", "-", "raw.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       avi::Reader reader;
       std::string error;
       ASSERT_TRUE(reader.Open(d + "/raw.avi", &error)) << error;
       // 12.5 is no NTSC rate, so it stays exact and comes out in lowest terms: 25/2.
       EXPECT_EQ(reader.stream().rate, 25u);
       EXPECT_EQ(reader.stream().scale, 2u);
     },
     "plain.yuv"},

    // verify checks what decompress reads: damage in any stream's chunks is
    // reported, with a non-zero exit, never "OK".
    {"verify_damaged_video_and_audio",
     {"verify", "damaged.avi"},
     1,
     "",
     "damaged.avi: 1 of 16 frames and 1 chunk of other streams damaged",
     [](const std::string& d, const Result& r) {
       EXPECT_EQ(r.out.find("OK"), std::string::npos);
       EXPECT_NE(r.err.find("frame 3: damaged"), std::string::npos);
       EXPECT_NE(r.err.find("stream 1: damaged"), std::string::npos);
       // A second run of its own: both commands must refuse the file, or a file verify rejects
       // could still be decompressed with status 0.
       EXPECT_NE(RunIn(d, {"decompress", "-q", "damaged.avi", "out.avi"}).status, 0)
           << "decompress refuses what verify refuses";
     }},
    {"verify_intact", {"verify", "coded.avi"}, 0, "coded.avi: 16 frames OK", "", nullptr},

    // One reading of a file for every command: frame counts, dropped and
    // cut frames, damage and audio totals agree.
    {"cut_in_dropped_frames_starts_with_a_picture",
     {"compress", "-q", "--start", "5", "--frames", "4", "dropped.avi", "part.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       // --start 5 --frames 4 takes frames 5 to 8 of dropped.avi, of which 5 and 6 are empty. A
       // file cannot begin with a dropped frame, as there is no picture before it to repeat, so
       // the first place gets a real picture and the second stays empty.
       const std::vector<uint32_t> sizes = FrameSizes(d + "/part.avi");
       ASSERT_EQ(sizes.size(), 4u);
       EXPECT_GT(sizes[0], 0u) << "the picture of frame 4 in place of dropped frame 5";
       EXPECT_EQ(sizes[1], 0u) << "frame 6 stays dropped";
       // The hashes go to standard output and the summary to standard error, so v.out can be
       // searched for hashes while v.err is checked for the counts.
       const Result v = RunIn(d, {"verify", "--hash", "part.avi"});
       EXPECT_EQ(v.status, 0) << v.err;
       EXPECT_NE(v.err.find("4 frames OK (1 of them dropped, empty)"), std::string::npos) << v.err;
       EXPECT_NE(RunIn(d, {"info", "part.avi"}).out.find("frames: 4 (3 key, 1 dropped)"),
                 std::string::npos);
       // Frames 0, 2 and 3 of the cut are frames 4, 7 and 8 of the capture.
       const Result again = RunIn(d, {"verify", "--hash", "-q", "coded.avi"});
       // Finds the 16 hex digits of a frame's 64-bit hash in lines of the form "number hash".
       // Looking for the number after a newline keeps frame 4 from matching inside "14 ". The
       // first line has no newline before it, so a plain search serves for that one.
       auto hash_of = [](const std::string& out, int frame) {
         const std::string key = std::to_string(frame) + " ";
         const size_t at = out.find("\n" + key) != std::string::npos ? out.find("\n" + key) + 1
                                                                     : out.find(key);
         return out.substr(at + key.size(), 16);
       };
       // coded.avi holds the same pictures as plain.avi, from which dropped.avi was made, so equal
       // hashes show that the right pictures were taken. Frame 1 of the cut is the dropped one and
       // is not compared.
       EXPECT_EQ(hash_of(v.out, 0), hash_of(again.out, 4));
       EXPECT_EQ(hash_of(v.out, 2), hash_of(again.out, 7));
       EXPECT_EQ(hash_of(v.out, 3), hash_of(again.out, 8));
     }},
    {"info_does_not_count_a_cut_frame",
     {"info", "cut.avi"},
     1,
     "frames: 10 (10 key, 0 dropped)",
     "cut.avi: damaged: cut short",
     [](const std::string&, const Result& r) {
       EXPECT_NE(r.out.find("cut short inside its last frame, which is not counted"),
                 std::string::npos);
     }},
    {"compress_keeps_what_info_counts_and_audio_to_the_last_frame",
     {"compress", "-q", "cut.avi", "out.avi"},
     1,
     "",
     "out.avi holds the 10 frames that could be read",
     [](const std::string& d, const Result& r) {
       EXPECT_NE(r.err.find("cut.avi: the file was cut short inside its last frame"),
                 std::string::npos);
       const Frames back = Decoded(d, "out.avi");
       ASSERT_EQ(back.size(), 10u);
       // The size was asserted to be 10 above, so this reads 10 of the 16 reference frames and
       // does not run past them.
       EXPECT_TRUE(std::equal(back.begin(), back.end(), F().plain_frames.begin()));
       // 10 frames of 40 ms: 0.4 s of 48 kHz 16-bit stereo, also as
       // GStreamer reads it.
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), 76800u);
       // A reading by a demuxer that is not the tool's own, so an error shared by the tool's
       // writer and reader would still show.
       EXPECT_EQ(GstReadBack(d, "out.avi"), std::make_pair(uint64_t(76800), uint64_t(10)));
     }},
    {"verify_refuses_a_cut_file",
     {"verify", "cutcoded.avi"},
     1,
     "",
     "the end of the file (cut short) damaged",
     [](const std::string&, const Result& r) { EXPECT_EQ(r.out.find("OK"), std::string::npos); },
     nullptr,
     [](const std::string& d) {
       Bytes b = ReadFile(d + "/coded.avi");
       // The offset is looked up while `b` still has its idx1; the resize then cuts the index
       // away. Frames 0 to 11 remain whole, and frame 12 keeps 10 bytes.
       b.resize(ChunksWithId(b, "00dc")[12] + 10);
       WriteFile(d + "/cutcoded.avi", b);
     }},
    {"info_totals_are_of_the_chunks_not_of_a_damaged_index",
     {"info", "badsize.avi"},
     1,
     "1 of 32 index (idx1) entries do not match their chunks; the chunks were found by walking",
     "badsize.avi: damaged: an index (idx1) that does not match the chunks",
     [](const std::string& d, const Result& r) {
       // 16 x 7680 = 122880 bytes, the true total. Had the damaged entry's size been added, the
       // sum would be over 2 GB.
       EXPECT_NE(r.out.find("16 chunks, 122880 bytes, 0.64 s"), std::string::npos) << r.out;
       const Result v = RunIn(d, {"verify", "badsize.avi"});
       EXPECT_EQ(v.status, 1);
       EXPECT_NE(v.err.find("the index (idx1) damaged"), std::string::npos) << v.err;
     }},
    {"info_leaves_damaged_chunks_out_of_the_totals",
     {"info", "damaged.avi"},
     1,
     "frames: 16 (15 key, 0 dropped, 1 damaged)",
     "damaged.avi: damaged: 2 chunks where the index and the chunk header disagree",
     [](const std::string&, const Result& r) {
       // 15 of the 16 audio chunks of 7680 bytes.
       EXPECT_NE(r.out.find("16 chunks (1 damaged), 115200 bytes"), std::string::npos) << r.out;
     }},
    {"index_off_falls_back_to_the_movi_walk",
     {"decompress", "-q", "-F", "yuy2", "shifted.avi", "out.avi"},
     0,
     "",
     "shifted.avi: the index (idx1) does not match the movi list; the chunks were found by "
     "walking the movi list",
     [](const std::string& d, const Result&) {
       EXPECT_TRUE(FramesOf(d + "/out.avi") == F().plain_frames);
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), StreamBytes(d + "/coded.avi", 1));
       EXPECT_EQ(GstReadBack(d, "out.avi"), std::make_pair(uint64_t(122880), uint64_t(16)));
       // The decompress run ends with 0 because walking the list recovered every chunk. info and
       // verify are asked about the file itself, so for them the bad index is damage and the
       // status is 1.
       const Result i = RunIn(d, {"info", "shifted.avi"});
       EXPECT_EQ(i.status, 1);
       EXPECT_NE(i.out.find("frames: 16"), std::string::npos) << i.out;
       const Result v = RunIn(d, {"verify", "shifted.avi"});
       EXPECT_EQ(v.status, 1) << "a damaged index is damage";
       EXPECT_NE(v.err.find("the index (idx1) damaged"), std::string::npos) << v.err;
     }},
    {"info_describes_an_audio_only_file",
     {"info", "audio.avi"},
     0,
     "no video stream: there is nothing for orvx to code",
     "",
     [](const std::string& d, const Result& r) {
       EXPECT_NE(r.out.find("stream 0, audio"), std::string::npos) << r.out;
       const Result c = RunIn(d, {"compress", "audio.avi", "out.avi"});
       // info can describe such a file and ends with 0, while compress has nothing to code and
       // must fail.
       EXPECT_EQ(c.status, 1);
       EXPECT_NE(c.err.find("audio.avi: no video stream"), std::string::npos) << c.err;
     }},
    // Salvage: a damaged chunk is skipped, its time kept, and the run goes
    // on; it ends with 1 and a summary, its file kept.
    {"decompress_skips_damaged_chunks_and_keeps_their_time",
     {"decompress", "-q", "-F", "yuy2", "damaged.avi", "out.avi"},
     1,
     "",
     "damaged.avi: damaged input: frame 3 written as a dropped frame; 1 chunk of other streams "
     "skipped (PCM audio as silence)",
     [](const std::string& d, const Result& r) {
       EXPECT_NE(r.err.find("damaged.avi: frame 3: damaged (index and chunk disagree) (skipped)"),
                 std::string::npos);
       EXPECT_NE(r.err.find("out.avi holds the 15 frames that could be read"), std::string::npos);
       // Still 16 entries, with an empty one at 3: if the damaged frame were left out, the
       // pictures after it would move 40 ms earlier against the sound.
       const std::vector<uint32_t> sizes = FrameSizes(d + "/out.avi");
       ASSERT_EQ(sizes.size(), 16u);
       EXPECT_EQ(sizes[3], 0u);
       // damaged.avi lacks one readable audio chunk of 7680 bytes, so equal totals show that as
       // many bytes of silence were put in its place.
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), StreamBytes(d + "/coded.avi", 1))
           << "the audio keeps its length";
     }},
    {"compress_skips_a_damaged_frame",
     {"compress", "-q", "bad.avi", "out.avi"},
     1,
     "",
     "bad.avi: damaged input: frame 3 written as a dropped frame",
     [](const std::string& d, const Result&) {
       const std::vector<uint32_t> sizes = FrameSizes(d + "/out.avi");
       ASSERT_EQ(sizes.size(), 16u);
       EXPECT_EQ(sizes[3], 0u);
       // In bad.avi the audio is intact, so it has to come through in full: 122880 bytes.
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), StreamBytes(d + "/plain.avi", 1));
     },
     nullptr, [](const std::string& d) { BreakFrame3(d); }},
    {"compress_repeats_the_picture_before",
     {"compress", "-q", "--on-damage=repeat", "bad.avi", "out.avi"},
     1,
     "",
     "frame 3 written as the picture before",
     [](const std::string& d, const Result&) {
       Frames back = Decoded(d, "out.avi");
       ASSERT_EQ(back.size(), 16u);
       Frames expect = F().plain_frames;
       // Frame 3 is the broken one, and with repeat the output should hold the picture of frame 2
       // there. The other frames must be unchanged.
       expect[3] = expect[2];
       EXPECT_TRUE(back == expect);
     },
     nullptr, [](const std::string& d) { BreakFrame3(d); }},
    {"stop_on_damage_keeps_the_audio_of_the_frames_kept",
     {"compress", "-q", "--on-damage", "stop", "--keep-partial", "bad.avi", "out.avi"},
     1,
     "",
     "bad.avi: frame 3: damaged (index and chunk disagree)",
     [](const std::string& d, const Result& r) {
       EXPECT_NE(r.err.find("out.avi holds the 3 frames before the failure"), std::string::npos);
       const Frames back = Decoded(d, "out.avi");
       ASSERT_EQ(back.size(), 3u);
       // 3 frames of 40 ms: 0.12 s of 48 kHz 16-bit stereo, not what the
       // file interleaves ahead of them.
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), 23040u);
       // Three chunks of 7680 bytes for frames 0 to 2, which GStreamer must find as well.
       EXPECT_EQ(GstReadBack(d, "out.avi"), std::make_pair(uint64_t(23040), uint64_t(3)));
     },
     nullptr, [](const std::string& d) { BreakFrame3(d); }},
    {"stop_on_damage_leaves_nothing_by_default",
     {"compress", "-q", "--on-damage=stop", "bad.avi", "out.avi"},
     1,
     "",
     "bad.avi: frame 3: damaged",
     [](const std::string& d, const Result&) { EXPECT_FALSE(Exists(d + "/out.avi")); },
     nullptr, [](const std::string& d) { BreakFrame3(d); }},
    {"a_salvage_does_not_replace_an_existing_file",
     {"compress", "-q", "-f", "bad.avi", "coded.avi"},
     1,
     "",
     "coded.avi exists and was not replaced; --keep-partial replaces it",
     [](const std::string& d, const Result&) {
       // -f allows replacing a file, but not by an incomplete result. Decoding the old file in
       // full shows that it was neither replaced nor cut.
       EXPECT_TRUE(Decoded(d, "coded.avi") == F().plain_frames) << "coded.avi as it was";
     },
     nullptr, [](const std::string& d) { BreakFrame3(d); }},
    {"on_damage_takes_three_words",
     {"compress", "--on-damage=ignore", "plain.avi", "out.avi"},
     2,
     "",
     "--on-damage takes skip, repeat or stop, not ignore",
     nullptr},
    // Messages: what does not fit is refused before any work, saying what
    // would work (and that works).
    {"raw_size_on_an_avi_file",
     {"compress", "-s", "4x6959", "-p", "yuy2", "plain.avi", "out.avi"},
     1,
     "",
     "plain.avi: an AVI file, not raw frames: leave out --size and --pix-fmt",
     [](const std::string& d, const Result&) { EXPECT_FALSE(Exists(d + "/out.avi")); }},
    {"raw_size_on_an_avi_redirect",
     {"compress", "-s", "64x48", "-p", "yuy2", "-", "out.avi"},
     1,
     "",
     "an AVI file, not raw frames",
     nullptr,
     "plain.avi"},
    {"rgb_method_on_yuy2_input",
     {"compress", "-m", "rgb:65", "plain.avi", "out.avi"},
     2,
     "",
     "-m rgb:65 is a method for RGB input; plain.avi is yuy2: left, gradient or median",
     nullptr},
    {"yuy2_method_on_rgb_input_names_what_works",
     {"compress", "-m", "median", "rgb.avi", "out.avi"},
     2,
     "",
     "-m median is a method for YUY2 input; rgb.avi is rgb24: rgb-left, rgb-left-g, "
     "rgb-gradient-g, or to-yuy2 with it (-m to-yuy2 -m median)",
     [](const std::string& d, const Result&) {
       // Runs the command the message proposes, on the same input, so the advice cannot drift away
       // from what the tool accepts.
       EXPECT_EQ(RunIn(d, {"compress", "-q", "-m", "to-yuy2", "-m", "median", "rgb.avi", "out.avi"})
                     .status,
                 0)
           << "the suggestion works";
     },
     nullptr, [](const std::string& d) { SavePattern(d, "rgb.avi", orvx::PixelKind::kRGB24, 16); }},
    {"to_yuy2_on_an_odd_width",
     {"compress", "-m", "to-yuy2", "odd.avi", "out.avi"},
     2,
     "",
     "-m to-yuy2 codes pixel pairs and needs an even width; odd.avi is 17 wide",
     nullptr,
     nullptr,
     [](const std::string& d) { SavePattern(d, "odd.avi", orvx::PixelKind::kRGB24, 17); }},
    {"rgba_on_yuy2_input",
     {"compress", "--rgba", "plain.avi", "out.avi"},
     2,
     "",
     "--rgba keeps the alpha of RGB32 input; plain.avi is yuy2",
     nullptr},
    {"to_yuy2_with_rgba",
     {"compress", "--rgba", "-m", "to-yuy2", "rgba.avi", "out.avi"},
     2,
     "",
     "-m to-yuy2 does not apply to RGBA (--rgba)",
     nullptr,
     nullptr, [](const std::string& d) { SavePattern(d, "rgba.avi", orvx::PixelKind::kRGB32, 16); }},
    {"rate_on_avi_input",
     {"compress", "-r", "50", "plain.avi", "out.avi"},
     2,
     "",
     "--rate is for raw frames",
     nullptr},
    {"y4m_of_an_rgba_stream_suggests_what_decodes",
     {"decompress", "-F", "y4m", "rgbacoded.avi", "x.y4m"},
     1,
     "",
     "only YUY2-coded streams can be written as y4m (this one is RGB32-coded); it decodes to "
     "--format ",
     [](const std::string& d, const Result& r) {
       // The 9 is the length of "--format ", so `at` is where the suggested word begins, and the
       // word ends at the next space or line end. The row's expected text already requires the
       // phrase to be there.
       const size_t at = r.err.find("--format ") + 9;
       const std::string suggested = r.err.substr(at, r.err.find_first_of(" \n", at) - at);
       const Result again = RunIn(d, {"decompress", "-q", "-F", suggested, "rgbacoded.avi", "x.avi"});
       EXPECT_EQ(again.status, 0) << suggested << ": " << again.err;
       const Result wrong = RunIn(d, {"decompress", "-q", "-F", "rgb24", "rgbacoded.avi", "y.avi"});
       // The refusal of rgb24 is checked only when rgb24 is not itself the suggestion, so the case
       // does not depend on which format the tool names first.
       if (suggested != "rgb24") {
         EXPECT_NE(wrong.err.find("does not decode to --format rgb24; it decodes to --format"),
                   std::string::npos)
             << wrong.err;
       }
     },
     nullptr,
     [](const std::string& d) {
       // The input has to be made by the tool, since no fixture is RGBA-coded. The setup therefore
       // does two steps, a pattern and then a compress with --rgba.
       SavePattern(d, "rgba.avi", orvx::PixelKind::kRGB32, 16);
       EXPECT_EQ(RunIn(d, {"compress", "-q", "--rgba", "rgba.avi", "rgbacoded.avi"}).status, 0);
     }},
    {"bitfields_with_the_rgb32_masks",
     {"compress", "-q", "bf.avi", "out.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       avi::Reader reader;
       std::string error;
       ASSERT_TRUE(reader.Open(d + "/out.avi", &error)) << error;
       EXPECT_EQ(reader.frames().size(), 2u);
       EXPECT_EQ(RunIn(d, {"verify", "out.avi"}).status, 0);
     },
     nullptr, [](const std::string& d) { SaveBitfields(d, "bf.avi", 0xFF0000, 0xFF00, 0xFF); }},
    {"bitfields_with_other_masks_named",
     {"compress", "-q", "bf.avi", "out.avi"},
     1,
     "",
     "32-bit BI_BITFIELDS with masks red 000000ff green 0000ff00 blue 00ff0000",
     nullptr,
     nullptr, [](const std::string& d) { SaveBitfields(d, "bf.avi", 0xFF, 0xFF00, 0xFF0000); }},
    {"selftest_skips_what_cannot_apply",
     {"selftest", "odd.avi"},
     0,
     "skipped: to-yuy2 codes pixel pairs and needs an even width (17 is odd)",
     "",
     [](const std::string&, const Result& r) {
       EXPECT_NE(r.out.find("0 failed, 1 skipped"), std::string::npos) << r.out;
     },
     nullptr, [](const std::string& d) { SavePattern(d, "odd.avi", orvx::PixelKind::kRGB24, 17); }},
    {"compress_to_a_y4m_name",
     {"compress", "plain.avi", "x.y4m"},
     2,
     "",
     "writes an ORVX AVI file, and x.y4m ends in .y4m (decompress writes y4m)",
     [](const std::string& d, const Result&) { EXPECT_FALSE(Exists(d + "/x.y4m")); }},
    {"y4m_extension_in_any_case",
     {"decompress", "-q", "coded.avi", "X.Y4M"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       // The first 10 characters are the y4m signature with its space, which shows that an
       // upper-case extension selects y4m just as a lower-case one does.
       EXPECT_EQ(ReadText(d + "/X.Y4M").compare(0, 10, "YUV4MPEG2 "), 0);
     }},
    {"avi_format_to_a_y4m_name",
     {"decompress", "-F", "rgb24", "coded.avi", "a.y4m"},
     2,
     "",
     "--format rgb24 writes an AVI file, and a.y4m ends in .y4m",
     nullptr},
    {"empty_output_name",
     {"compress", "plain.avi", ""},
     2,
     "",
     "the output file name is empty",
     [](const std::string& d, const Result&) { EXPECT_EQ(Names(d), FixturesAnd({})); }},
    {"zero_frames",
     {"compress", "--frames", "0", "plain.avi", "out.avi"},
     2,
     "",
     "--frames 0 would give a file without frames",
     [](const std::string& d, const Result&) { EXPECT_FALSE(Exists(d + "/out.avi")); }},
    // Metadata kept: header lists copied, y4m field order and pixel aspect
    // carried through the AVI's video properties and back.
    {"info_list_and_junk_copied",
     {"compress", "-q", "tagged.avi", "coded2.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       ASSERT_EQ(RunIn(d, {"decompress", "-q", "coded2.avi", "back.avi"}).status, 0);
       // Both files are checked, so the lists must survive compress as well as decompress. The
       // text holds the two UTF-8 bytes of one letter, which must come back unchanged.
       for (const char* name : {"coded2.avi", "back.avi"}) {
         const Result i = RunIn(d, {"info", name});
         EXPECT_NE(i.out.find("INAM: Holiday tape \xc3\xa4\n"), std::string::npos) << i.out;
         EXPECT_NE(i.out.find("ICMT: side A\n"), std::string::npos) << i.out;
       }
       const Result j = RunIn(d, {"info", "--json", "back.avi"});
       EXPECT_NE(j.out.find("\"info\": {\"INAM\": \"Holiday tape \xc3\xa4\", \"ICMT\": \"side A\"}"),
                 std::string::npos)
           << j.out;
     },
     nullptr, [](const std::string& d) { SaveTagged(d); }},
    {"y4m_field_order_and_aspect_come_back",
     {"compress", "-q", "in.y4m", "c.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       const Result i = RunIn(d, {"info", "c.avi"});
       EXPECT_NE(i.out.find("picture: fields bottom first pixel aspect 10:11"), std::string::npos)
           << i.out;
       ASSERT_EQ(RunIn(d, {"decompress", "-q", "c.avi", "back.y4m"}).status, 0);
       const std::string back = ReadText(d + "/back.y4m");
       // Compared as a whole line: rate, field order and aspect passed through the AVI file and
       // must be rebuilt in this form and order.
       EXPECT_EQ(back.substr(0, back.find('\n')), "YUV4MPEG2 W64 H48 F30000:1001 Ib A10:11 C422");
       // Everything from the first line end on, the FRAME lines and the samples, must equal the
       // input byte for byte.
       EXPECT_EQ(back.substr(back.find('\n')), ReadText(d + "/in.y4m").substr(back.find('\n')))
           << "the frames as they were";
     },
     nullptr, [](const std::string& d) { SaveY4m(d, "in.y4m", "F30000:1001 Ib A10:11"); }},
    {"settings_that_change_decoding_are_named",
     {"decompress", "-q", "coded.avi", "out.avi"},
     0,
     "",
     "orvx: note: the codec's settings: [debug] decomp_swap_fields=1: the two fields of every "
     "frame are swapped",
     [](const std::string& d, const Result&) {
       const Result v = RunIn(d, {"verify", "coded.avi"});
       EXPECT_NE(v.err.find("decomp_swap_fields=1"), std::string::npos) << v.err;
     },
     nullptr,
     [](const std::string& d) {
       // Written to the path RunIn passes in ORVALIX_INI, so the runs in this case read it and no
       // other case does.
       const std::string ini = "[debug]\ndecomp_swap_fields=1\n";
       WriteFile(d + "/.none.ini", Bytes(ini.begin(), ini.end()));
     }},
    // The pass before coding reads files of every kind, over the run's
    // range, spread over it.
    {"fitted_tables_for_a_y4m_file",
     {"compress", "--tables", "fitted", "in.y4m", "c.avi"},
     0,
     "tables fitted on 16 frames",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_TRUE(Decoded(d, "c.avi") == F().plain_frames);
     },
     nullptr, [](const std::string& d) { SaveY4m(d, "in.y4m", "F25:1 Ip"); }},
    {"fitted_tables_for_raw_frames_in_a_file",
     {"compress", "--tune", "-s", "64x48", "-p", "yuy2", "plain.yuv", "c.avi"},
     0,
     "tables fitted on 16 frames",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_TRUE(Decoded(d, "c.avi") == F().plain_frames);
     }},
    {"fitted_tables_on_the_range",
     {"compress", "--tune", "--start", "9", "--frames", "4", "plain.avi", "c.avi"},
     0,
     "tables fitted on 4 frames",
     "",
     [](const std::string& d, const Result&) {
       const Frames back = Decoded(d, "c.avi");
       // The range is half open: --start 9 --frames 4 means frames 9, 10, 11 and 12, and the pass
       // that fits the tables must not change which frames are coded.
       EXPECT_TRUE(back == Frames(F().plain_frames.begin() + 9, F().plain_frames.begin() + 13));
     }},
    {"fitted_tables_need_a_file",
     {"compress", "--tune", "-", "c.avi"},
     2,
     "",
     "fitted tables read the frames twice: they need a file as input (AVI, y4m or raw frames), "
     "not a pipe",
     nullptr,
     "in.y4m",
     [](const std::string& d) { SaveY4m(d, "in.y4m", "F25:1 Ip"); }},
    {"field_probe_passes_over_black_frames",
     {"compress", "--tables", "builtin", "interlaced.avi", "c.avi"},
     0,
     "fields: two fields",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_NE(RunIn(d, {"info", "c.avi"}).out.find(", two fields"), std::string::npos);
     },
     nullptr, [](const std::string& d) { SaveInterlaced(d); }},
    // The progress line on a terminal of 50 columns: each rewrite fits and
    // clears what a longer one left; its rate is the summary's.
    {"progress_fits_a_narrow_terminal",
     {"verify", "-q", "coded.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       // Shell does not set the environment that RunIn does, so the variables are put before the
       // command. Such a prefix applies to one command, which is why a pipeline has to repeat it.
       const std::string tool = std::string("TMPDIR=.tmp ORVALIX_INI=.none.ini ") + ORVX_TOOL;
       // script gives the command a pseudo-terminal, without which no progress line would be
       // expected in a captured run; stty then sets its width to 50 columns. With -e, script
       // returns the command's exit status, so a failing compress fails this line.
       ASSERT_TRUE(Shell(d, "script -qec 'stty cols 50; " + tool +
                                " compress -s 64x48 -p yuy2 plain.yuv p.avi' /dev/null > .pty.txt"));
       const std::string text = ReadText(d + "/.pty.txt");
       std::string last;
       size_t lines = 0;
       // The progress line is redrawn by going back with a carriage return, so each "\rframe "
       // starts one rewrite, and it ends at the next carriage return or newline.
       for (size_t at = text.find("\rframe "); at != std::string::npos;
            at = text.find("\rframe ", at + 1)) {
         const size_t end = text.find_first_of("\r\n", at + 1);
         const std::string line = text.substr(at + 1, end - at - 1);
         ASSERT_GE(line.size(), 3u);
         // ESC [ K clears from the cursor to the end of the line. A rewrite without it would leave
         // the tail of a longer earlier one on the screen.
         EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K") << line;
         // The three bytes of the clear sequence take no room on the screen and are not counted.
         // 49 leaves the last of the 50 columns free, since a full line may wrap and then could
         // not be overwritten.
         EXPECT_LE(line.size() - 3, 49u) << line;
         last = line;
         ++lines;
       }
       ASSERT_GT(lines, 0u) << text;
       const size_t fps = last.find(" fps");
       ASSERT_NE(fps, std::string::npos) << last;
       // Takes the word before " fps": it starts after the last space ahead of it. In "x 123 fps"
       // that space is at 1 and " fps" at 5, so 5 - 1 - 1 = 3 characters are taken from position
       // 2, giving "123".
       const std::string rate = last.substr(last.rfind(' ', fps - 1) + 1, fps - last.rfind(' ', fps - 1) - 1);
       // The summary must state the same figure with the same digits, so the last progress line
       // and the summary cannot contradict each other.
       EXPECT_NE(text.find("(" + rate + " frames/s"), std::string::npos) << rate << "\n" << text;
     }},
    // Temporary files of a killed run are found: named, and removed with -f.
    {"leftovers_of_a_killed_run_removed_with_force",
     {"compress", "-q", "-f", "plain.avi", "out.avi"},
     0,
     "",
     "(2.0 MB), the unfinished output of an earlier run that was killed",
     [](const std::string& d, const Result& r) {
       EXPECT_NE(r.err.find("removed "), std::string::npos);
       EXPECT_NE(r.err.find("the settings copy of an earlier run that was killed"),
                 std::string::npos)
           << r.err;
       EXPECT_EQ(Names(d), FixturesAnd({"out.avi"})) << "the unfinished output removed";
       // Puts leftovers down again, now with another ended process, for a run without -f. That one
       // must name the settings copy and leave it in place.
       SaveLeftovers(d);
       const Result again = RunIn(d, {"compress", "-q", "plain.avi", "other.avi"});
       EXPECT_EQ(again.status, 0);
       EXPECT_NE(again.err.find("is the settings copy of an earlier run that was killed; -f "
                                "removes it"),
                 std::string::npos)
           << again.err;
       // The run without -f did not remove the settings copy, so it is removed here; the test body
       // ends by requiring .tmp to be empty.
       for (const auto& e : std::filesystem::directory_iterator(d + "/.tmp"))
         std::filesystem::remove(e.path());
     },
     nullptr,
     [](const std::string& d) {
       // Needed before SaveLeftovers can write into .tmp. RunIn's own mkdir then fails with EEXIST
       // and is ignored.
       mkdir((d + "/.tmp").c_str(), 0700);
       SaveLeftovers(d);
     }},
    // Standard input: a redirect is read as the file it is, a pipe through
    // a copy that nothing outlives.
    {"decompress_reads_a_redirect",
     {"decompress", "-q", "-F", "yuy2", "-", "out.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_TRUE(FramesOf(d + "/out.avi") == F().plain_frames);
       EXPECT_EQ(StreamBytes(d + "/out.avi", 1), StreamBytes(d + "/plain.avi", 1));
     },
     "coded.avi"},
    {"compress_reads_an_avi_redirect",
     {"compress", "-q", "-", "out.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       EXPECT_TRUE(Decoded(d, "out.avi") == F().plain_frames);
     },
     "plain.avi"},
    {"one_run_into_another_through_a_pipe",
     {"verify", "-q", "coded.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       const std::string tool = std::string("TMPDIR=.tmp ORVALIX_INI=.none.ini ") + ORVX_TOOL;
       // Neither end of the pipe can seek: compress has to write an AVI file it cannot go back
       // into, and decompress has to read one it cannot jump about in.
       ASSERT_TRUE(Shell(d, tool + " compress -q plain.avi - | " + tool +
                                " decompress -q -F yuy2 - piped.avi"));
       EXPECT_TRUE(FramesOf(d + "/piped.avi") == F().plain_frames);
       EXPECT_EQ(StreamBytes(d + "/piped.avi", 1), StreamBytes(d + "/plain.avi", 1));
       // The cat makes standard input a pipe; "< coded.avi" would be a redirect, which other cases
       // cover.
       ASSERT_TRUE(Shell(d, "cat coded.avi | " + tool + " verify - > .verify.txt"));
       // Position 0 means that the output starts with the summary, and that the file is named "-".
       EXPECT_EQ(ReadText(d + "/.verify.txt").find("-: 16 frames OK"), 0u);
     }},
    {"streamed_headers_count_the_frames_of_a_file",
     {"compress", "--help"},
     0,
     "streamed as one RIFF of at most\n4 GB",
     "",
     [](const std::string& d, const Result&) {
       const std::string tool = std::string("TMPDIR=.tmp ORVALIX_INI=.none.ini ") + ORVX_TOOL;
       // "| cat >" makes the output a pipe, so the header cannot be corrected once the frames are
       // written. The count must be known at the start, and for raw frames in a file it follows
       // from the size: 98304 / 6144 = 16.
       ASSERT_TRUE(Shell(d, tool + " compress -q -s 64x48 -p yuy2 plain.yuv - | cat > s.avi"));
       const Bytes b = ReadFile(d + "/s.avi");
       const std::string text(b.begin(), b.end());
       const size_t avih = text.find("avih");
       ASSERT_NE(avih, std::string::npos);
       // The first 8 skips the id and size of avih; dwTotalFrames is the fifth 32-bit field of the
       // header, 16 bytes in.
       EXPECT_EQ(Le32(b, avih + 8 + 16), 16u) << "dwTotalFrames of a stream to a pipe";
       EXPECT_TRUE(Decoded(d, "s.avi") == F().plain_frames);
     }},
    // Golden output: info, info --json (parsed), a command's help and the
    // error lines, as a user and a script read them.
    {"info_golden",
     {"info", "rgb.avi"},
     0,
     "",
     "",
     [](const std::string&, const Result& r) {
       // The whole output is compared, so a change of wording or spacing has to be made here too.
       // The figures follow from the pattern: 4 frames of 16 x 8 x 3 = 384 bytes are 1536 bytes,
       // and at 25 per second they last 0.16 s.
       EXPECT_EQ(r.out,
                 "rgb.avi\n"
                 "  stream 0, video: 16x8, 24-bit, RGB, 25.000 frames/s, handler DIB \n"
                 "    format record: 40 bytes (biSize 40)\n"
                 "    frames: 4 (4 key, 0 dropped), 1536 bytes, 0.16 s\n"
                 "    fixity: none (verify can only decode the frames)\n");
       EXPECT_EQ(r.err, "");
     },
     nullptr, [](const std::string& d) { SavePattern(d, "rgb.avi", orvx::PixelKind::kRGB24, 16); }},
    {"info_json_golden",
     {"info", "--json", "rgb.avi"},
     0,
     "",
     "",
     [](const std::string& d, const Result&) {
       // Reads the .stdout file left by the run, so the tool must not be run again before this.
       // The parsed value is compared as a whole: the order of keys and the spacing do not matter,
       // but a key added to the output fails the case until it is added here.
       EXPECT_TRUE(Shell(
           d, "python3 -c 'import json; got = json.load(open(\".stdout\")); want = {"
              "\"file\": \"rgb.avi\", \"opendml\": False, \"cut_short\": False, "
              "\"cut_chunks\": 0, \"damaged_chunks\": 0, \"fixity\": False, \"notes\": [], "
              "\"info\": {}, \"streams\": [{\"index\": 0, \"type\": \"video\", \"width\": 16, "
              "\"height\": 8, \"bit_count\": 24, \"compression\": \"RGB\", \"handler\": \"DIB \", "
              "\"rate\": 25, \"scale\": 1, \"frames_per_second\": 25, \"format_bytes\": 40, "
              "\"bi_size\": 40, \"frames\": 4, \"key_frames\": 4, \"dropped_frames\": 0, "
              "\"damaged_frames\": 0, \"bytes\": 1536, \"seconds\": 0.16}]}; "
              "assert got == want, got'"));
     },
     nullptr, [](const std::string& d) { SavePattern(d, "rgb.avi", orvx::PixelKind::kRGB24, 16); }},
    {"help_golden",
     {"verify", "--help"},
     0,
     "",
     "",
     [](const std::string&, const Result& r) {
       // Compared in full, including the column where the descriptions start, so a changed option
       // or help text has to be repeated here.
       EXPECT_EQ(r.out,
                 "usage: orvx verify [OPTIONS] FILE...\n"
                 "\n"
                 "Decodes every frame of each ORVX file, and reads every chunk of its other\n"
                 "streams, as decompress does; reports the damaged ones by number. A file orvx\n"
                 "wrote carries the hashes of its frames: each frame is checked against them\n"
                 "(also in an uncompressed file orvx wrote). The exit code is 0 only when\n"
                 "every frame decoded and matched its hashes and every chunk was read.\n"
                 "\n"
                 "options:\n"
                 "      --hash                     print each frame's number and FNV-1a 64 hash "
                 "of its pixels (after\n"
                 "                                 the file's name when several are given)\n"
                 "  -q, --quiet                    no progress line and no summary\n"
                 "  -h, --help                     this help\n"
                 "  -V, --version                  the version of orvx\n");
     }},
    {"error_line_golden_usage",
     {"compress"},
     2,
     "",
     "",
     [](const std::string&, const Result& r) {
       EXPECT_EQ(r.err,
                 "orvx compress: takes an input and an output file (none given)\n"
                 "(see 'orvx compress --help')\n");
       EXPECT_EQ(r.out, "");
     }},
    {"error_line_golden_missing_file",
     {"verify", "missing.avi"},
     1,
     "",
     "",
     [](const std::string&, const Result& r) {
       EXPECT_EQ(r.err, "orvx: missing.avi: cannot open: No such file or directory\n");
     }},
    {"info_json_keeps_utf8_names",
     {"info", "--json", "vhs capture \xc3\xa4.avi"},
     0,
     "\"file\": \"vhs capture \xc3\xa4.avi\"",
     "",
     [](const std::string& d, const Result&) {
       // Parsed by a JSON reader: the name comes back as it was.
       EXPECT_TRUE(Shell(d, "python3 -c 'import json; d = json.load(open(\".stdout\")); "
                            "assert d[\"file\"] == \"vhs capture \\u00e4.avi\", d[\"file\"]; "
                            "assert d[\"streams\"][0][\"frames\"] == 16'"));
     },
     nullptr,
     [](const std::string& d) {
       std::filesystem::copy_file(d + "/coded.avi", d + "/vhs capture \xc3\xa4.avi");
     }},
};

// Adds nothing to the GoogleTest base class: what a test needs is in its Case and in its own
// folder.
class OrvxCases : public ::testing::TestWithParam<Case> {};

// The body behind every row: fill a fresh folder, prepare it, run the command, compare status and
// texts, then run the row's own checks. The comparisons are EXPECTs, so a wrong status does not
// hide what the texts or the checks would show.
TEST_P(OrvxCases, ExitMessageAndBytes) {
  const Case& c = GetParam();
  const TempFolder folder("orvx_cases_", c.name);
  const std::string& dir = folder.path();
  F().CopyInto(dir);
  // Comes after the copying because setups read plain.avi and coded.avi from the case's folder.
  if (c.setup) c.setup(dir);
  // `stdin_file` is joined to the folder's path here, because RunIn takes a path for standard
  // input while the arguments stay relative to the folder.
  const Result r = RunIn(dir, c.args, c.stdin_file ? dir + "/" + c.stdin_file : "/dev/null");
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.out.find(c.out_has), std::string::npos) << "stdout: " << r.out;
  EXPECT_NE(r.err.find(c.err_has), std::string::npos) << "stderr: " << r.err;
  // Checks may run the tool again and overwrite the captured files; `r` was read before and is not
  // affected.
  if (c.check) c.check(dir, r);
  // Last, so that it also covers the runs made by the setup and the checks. Each run gets .tmp as
  // its TMPDIR, and a settings copy left behind by one of them would be found here.
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/.tmp")) << "private settings left";
}

// ValuesIn copies the rows, so kCases has to be initialised first; within one source file that
// follows from its standing above this line.
INSTANTIATE_TEST_SUITE_P(Table, OrvxCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Uses the row's name in place of a running number, so a single case
                           // can be picked with a filter and keeps its name when rows are added
                           // before it.
                           return std::string(info.param.name);
                         });

}  // namespace
