// The GStreamer plugin in GStreamer: files written by orvx played through
// type finding, orvxdemux and orvxdec (uridecodebin as players use it),
// compared with what `orvx decompress` gives and with the audio of the input;
// seeks; GStreamer's own tools over the plugin and its files.

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "tests/gst/orvxmux_files.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tools/orvx/avi_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// GStreamer finds the plugin of the build tree through a registry of the
// tests' own, scanned in process. The GStreamer tools the tests run are not
// built with ASan: under an ASan build its runtime is loaded into them first.
// GLib and GStreamer keep their type system and caches to the end of a
// process; leaks of GStreamer objects are the leak tracer test's.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("GST_PLUGIN_PATH", ORVX_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", ORVX_GST_REGISTRY, 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    if (*ORVX_LIBASAN) {
      setenv("LD_PRELOAD", ORVX_LIBASAN, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
  }
};
#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops at GLib's and GStreamer's own threads and
// caches (it fails in its tracer over them); leaks of GStreamer objects are
// the leak tracer test's, and ASan checks every access here as everywhere.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

const ::testing::Environment* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

void InitGst() {
  static bool done = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// The uncompressed layouts an input file can have.
struct RawLayout {
  const char* name;
  int bits;
  DWORD compression;
  bool bottom_up;  // as in AVI files
};
constexpr RawLayout kYUY2 = {"YUY2", 16, kFourCCYUY2, false};
constexpr RawLayout kUYVY = {"UYVY", 16, kFourCCUYVY, false};
constexpr RawLayout kRGB24 = {"RGB24", 24, BI_RGB, true};
constexpr RawLayout kRGB32 = {"RGB32", 32, BI_RGB, true};

// A picture with detail and change from frame to frame, in file order.
Bytes Picture(const RawLayout& l, int w, int h, int index) {
  Bytes b(size_t(w) * h * l.bits / 8);
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t x = i % (size_t(w) * l.bits / 8), y = i / (size_t(w) * l.bits / 8);
    b[i] = uint8_t(x * 3 + y * 5 + index * 7 + (x * y) % 13 + ((x ^ y) & 8) * 4);
  }
  return b;
}

// AVI chunks keep DIB rows padded to 4 bytes.
size_t StoredRow(int bits, int w) { return (size_t(w) * bits / 8 + 3) & ~size_t(3); }

Bytes StoreRows(const Bytes& packed, int bits, int w, int h) {
  const size_t line = size_t(w) * bits / 8, stored = StoredRow(bits, w);
  Bytes b(stored * h, 0);
  for (int y = 0; y < h; ++y) std::memcpy(&b[stored * y], &packed[line * y], line);
  return b;
}

constexpr int kAudioBytesPerFrame = 1280;  // 320 stereo 16-bit samples at 8000 Hz, 25 frames/s

Bytes AudioOf(int frame) {
  Bytes a(kAudioBytesPerFrame);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + frame * 31 + (i >> 5));
  return a;
}

avi::StreamInfo AudioStream() {
  avi::StreamInfo a;
  a.type = avi::kAuds;
  a.rate = 8000;
  a.scale = 1;
  a.sample_size = 4;
  // WAVEFORMATEX: PCM, 2 channels, 8000 Hz, 32000 bytes/s, block 4, 16 bits.
  a.format = {1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0x00, 0x7D, 0, 0, 4, 0, 16, 0, 0, 0};
  return a;
}

// An uncompressed AVI file of `frames` pictures, with PCM audio beside them
// when `audio` is set, and a chunk of each of the `extra` streams per frame.
void WriteRawAvi(const std::string& path, const RawLayout& l, int w, int h, int frames,
                 bool audio, const std::vector<avi::StreamInfo>& extra = {}) {
  avi::StreamInfo v;
  v.rate = 25;
  v.scale = 1;
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = WORD(l.bits);
  bi.biCompression = l.compression;
  bi.biSizeImage = DWORD(StoredRow(l.bits, w) * h);
  v.format.resize(40);
  std::memcpy(v.format.data(), &bi, 40);
  std::vector<avi::StreamInfo> streams = {v};
  if (audio) streams.push_back(AudioStream());
  streams.insert(streams.end(), extra.begin(), extra.end());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  avi::StdioSink sink(f, true);
  avi::WriterOptions options;
  options.super_index_entries = 4;
  avi::Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(&sink, streams, options, &error)) << error;
  for (int i = 0; i < frames; ++i) {
    const Bytes p = StoreRows(Picture(l, w, h, i), l.bits, w, h);
    ASSERT_TRUE(writer.WriteFrame(p.data(), p.size(), true, &error)) << error;
    if (audio) {
      const Bytes a = AudioOf(i);
      ASSERT_TRUE(writer.WriteChunk(1, 'w' | 'b' << 8, a.data(), a.size(), true, &error));
    }
    for (size_t k = 0; k < extra.size(); ++k) {
      const Bytes a = AudioOf(i);
      const int number = int(k) + (audio ? 2 : 1);
      const uint16_t kind = extra[k].type == avi::kAuds ? ('w' | 'b' << 8) : ('t' | 'x' << 8);
      ASSERT_TRUE(writer.WriteChunk(number, kind, a.data(), 417, true, &error)) << error;
    }
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  fclose(f);
}

Bytes AllAudio(int frames) {
  Bytes all;
  for (int i = 0; i < frames; ++i) {
    const Bytes a = AudioOf(i);
    all.insert(all.end(), a.begin(), a.end());
  }
  return all;
}

// The frames of the uncompressed video stream of an AVI file, in file order,
// as packed rows.
std::vector<Bytes> AviFrames(const std::string& path) {
  avi::Reader reader;
  std::string error;
  std::vector<Bytes> frames;
  EXPECT_TRUE(reader.Open(path, &error)) << path << ": " << error;
  if (reader.streams().empty()) return frames;
  const BITMAPINFOHEADER bi = reader.stream().Header();
  const int h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
  const size_t line = size_t(bi.biWidth) * bi.biBitCount / 8;
  const size_t stored = StoredRow(bi.biBitCount, bi.biWidth);
  for (size_t i = 0; i < reader.frames().size(); ++i) {
    Bytes b;
    EXPECT_TRUE(reader.ReadFrame(i, &b, &error)) << error;
    Bytes packed(line * h);
    if (b.size() >= stored * h) {
      for (int y = 0; y < h; ++y) std::memcpy(&packed[line * y], &b[stored * y], line);
    }
    frames.push_back(packed);
  }
  return frames;
}

std::string Orvx(const std::string& args) { return std::string(ORVX_TOOL) + " " + args; }

struct Played {
  std::string format;            // of the video caps
  std::vector<Bytes> frames;     // packed rows in file order (RGB bottom-up)
  std::vector<GstClockTime> pts;
  Bytes audio;
  std::vector<GstClockTime> audio_pts;
  std::string error;             // the first error message, if any
  std::string debug;             // and its details
  int warnings = 0;
};

// A sample's picture as packed rows in the order an AVI file keeps them.
Bytes PackedRows(GstSample* sample, std::string* format) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return {};
  *format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return {};
  const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
  const size_t line = size_t(w) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
  const bool bottom_up = !GST_VIDEO_INFO_IS_YUV(&info);
  Bytes b(line * h);
  const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  for (int y = 0; y < h; ++y) {
    const int row = bottom_up ? h - 1 - y : y;
    std::memcpy(&b[line * row], src + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), line);
  }
  gst_video_frame_unmap(&frame);
  return b;
}

void TakeVideo(GstSample* sample, Played* p) {
  p->frames.push_back(PackedRows(sample, &p->format));
  p->pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
}

void TakeAudio(GstSample* sample, Played* p) {
  GstBuffer* buf = gst_sample_get_buffer(sample);
  const size_t at = p->audio.size();
  p->audio.resize(at + gst_buffer_get_size(buf));
  gst_buffer_extract(buf, 0, p->audio.data() + at, gst_buffer_get_size(buf));
  p->audio_pts.push_back(GST_BUFFER_PTS(buf));
}

// Runs a pipeline with appsinks named "v" (video) and, optionally, "a"
// (audio) to its end, and collects what they got. `feed` goes in through an
// appsrc named "src" in pieces, as from a pipe.
Played Play(const std::string& description, const Bytes& feed = {}) {
  InitGst();
  Played p;
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    p.error = err ? err->message : "no pipeline";
    if (err) g_error_free(err);
    return p;
  }
  GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src")) {
    for (size_t at = 0; at < feed.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, feed.size() - at);
      gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(&feed[at], n));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND,
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    if (!msg) {
      p.error = "timed out";
      break;
    }
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &e, &debug);
      p.error = e->message;
      p.debug = debug ? debug : "";
      g_error_free(e);
      g_free(debug);
    } else if (type == GST_MESSAGE_WARNING) {
      p.warnings++;
    }
    gst_message_unref(msg);
    if (type != GST_MESSAGE_WARNING) break;
  }
  // The sinks keep every sample (no limit); what they hold is what played.
  while (GstSample* s = v ? gst_app_sink_try_pull_sample(GST_APP_SINK(v), 0) : nullptr) {
    TakeVideo(s, &p);
    gst_sample_unref(s);
  }
  while (GstSample* s = a ? gst_app_sink_try_pull_sample(GST_APP_SINK(a), 0) : nullptr) {
    TakeAudio(s, &p);
    gst_sample_unref(s);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  if (v) gst_object_unref(v);
  if (a) gst_object_unref(a);
  gst_object_unref(pipeline);
  return p;
}

const char kVideoSink[] = "appsink name=v sync=false wait-on-eos=false";
const char kAudioSink[] = "appsink name=a sync=false wait-on-eos=false";

std::string UriOf(const std::string& path) { return "file://" + path; }

// Played as a player plays it: type finding and decodebin's choice of
// elements.
Played PlayUri(const std::string& path, bool audio) {
  std::string d = "uridecodebin uri=" + UriOf(path) + " name=d d. ! video/x-raw ! queue ! " +
                  kVideoSink;
  if (audio) d += std::string(" d. ! audio/x-raw ! queue ! ") + kAudioSink;
  return Play(d);
}

struct Case {
  const char* name;
  RawLayout input;
  const char* options;  // of orvx compress
  const char* format;   // the decoder's output in GStreamer's name
};

// Every method and coded layout, fields on and off, one and several strips.
const Case kCases[] = {
    {"yuy2_left", kYUY2, "-m left --fields off", "YUY2"},
    {"yuy2_gradient_fields", kYUY2, "-m gradient --fields on", "YUY2"},
    {"yuy2_median_strips", kYUY2, "-m median --fields off -t 3", "YUY2"},
    {"yuy2_median_fields_strips", kYUY2, "-m median --fields on -t 4", "YUY2"},
    {"uyvy_median", kUYVY, "-m median", "YUY2"},
    {"rgb_left", kRGB24, "-m rgb-left", "BGR"},
    {"rgb_left_g_strips", kRGB24, "-m rgb-left-g -t 2", "BGR"},
    {"rgb_gradient_g_fields", kRGB24, "-m rgb-gradient-g --fields on", "BGR"},
    {"rgb_to_yuy2", kRGB24, "-m to-yuy2", "YUY2"},
    {"rgba_gradient_g_strips", kRGB32, "-m rgb-gradient-g --rgba -t 3", "BGRA"},
    {"rgba_left", kRGB32, "-m rgb-left --rgba", "BGRA"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, PlaysTheFramesOrvxDecompressGivesAndTheAudioOfTheInput) {
  const Case& c = GetParam();
  TempFolder dir("orvx_gst_", c.name);
  const int w = 64, h = 40, frames = 6;
  WriteRawAvi(dir / "raw.avi", c.input, w, h, frames, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + c.options + " " + (dir / "raw.avi") + " " +
                     (dir / "orvx.avi")),
            0);
  ASSERT_EQ(RunShell(Orvx("decompress -q -f ") + (dir / "orvx.avi") + " " + (dir / "dec.avi")), 0);
  const std::vector<Bytes> expected = AviFrames(dir / "dec.avi");
  ASSERT_EQ(expected.size(), size_t(frames));

  const Played p = PlayUri(dir / "orvx.avi", true);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.format, c.format);
  ASSERT_EQ(p.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(p.frames[i] == expected[i]) << "frame " << i;
    EXPECT_EQ(p.pts[i], GstClockTime(i * GST_SECOND / 25)) << "frame " << i;
  }
  EXPECT_TRUE(p.audio == AllAudio(frames));
  // The lossless methods give the input back.
  if (std::string(c.options).find("to-yuy2") == std::string::npos &&
      c.input.compression != kFourCCUYVY) {
    EXPECT_TRUE(p.frames[frames - 1] == Picture(c.input, w, h, frames - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(GstPlugin, Decode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The other layouts a stream decodes to, asked for by downstream, are those
// `orvx decompress --format` gives; an odd width has GStreamer's row padding.
TEST(GstPlugin, DecodesToEveryLayoutDownstreamAsksFor) {
  struct Want {
    RawLayout input;
    const char* compress;
    const char* gst_format;
    const char* orvx_format;
  };
  const Want wants[] = {
      {kYUY2, "-m median", "BGR", "rgb24"},     {kYUY2, "-m gradient", "BGRx", "rgb32"},
      {kRGB24, "-m rgb-gradient-g", "BGRx", "rgb32"}, {kRGB32, "--rgba", "BGRx", "rgb32"},
  };
  for (const Want& want : wants) {
    SCOPED_TRACE(want.gst_format);
    TempFolder dir("orvx_gst_", "layouts");
    WriteRawAvi(dir / "raw.avi", want.input, 66, 19, 3, false);
    ASSERT_EQ(RunShell(Orvx("compress -q -f ") + want.compress + " " + (dir / "raw.avi") + " " +
                       (dir / "orvx.avi")),
              0);
    ASSERT_EQ(RunShell(Orvx("decompress -q -f -F ") + want.orvx_format + " " + (dir / "orvx.avi") +
                       " " + (dir / "dec.avi")),
              0);
    const Played p = Play("filesrc location=" + (dir / "orvx.avi") +
                          " ! orvxdemux ! orvxdec ! video/x-raw,format=" + want.gst_format + " ! " +
                          kVideoSink);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.format, want.gst_format);
    const std::vector<Bytes> expected = AviFrames(dir / "dec.avi");
    ASSERT_EQ(p.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      if (std::string(want.gst_format) == "BGRx") {
        // The fourth byte of BGRx carries nothing.
        ASSERT_EQ(p.frames[i].size(), expected[i].size());
        for (size_t k = 0; k < expected[i].size(); ++k) {
          if (k % 4 == 3) continue;
          ASSERT_EQ(p.frames[i][k], expected[i][k]) << "frame " << i << " byte " << k;
        }
      } else {
        EXPECT_TRUE(p.frames[i] == expected[i]) << "frame " << i;
      }
    }
  }
}

// Type finding claims ORVX files and leaves other AVI files to avidemux.
TEST(GstPlugin, TypeFindingTakesOrvxFilesOnly) {
  TempFolder dir("orvx_gst_", "typefind");
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 16, 2, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")), 0);
  std::string out;
  ASSERT_EQ(RunShell("gst-typefind-1.0 " + (dir / "orvx.avi") + " " + (dir / "raw.avi"), &out), 0);
  EXPECT_NE(out.find("orvx.avi - video/x-orvx-avi"), std::string::npos) << out;
  EXPECT_NE(out.find("raw.avi - video/x-msvideo"), std::string::npos) << out;
  // The uncompressed file still plays through the standard demuxer.
  const Played p = PlayUri(dir / "raw.avi", true);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.frames.size(), 2u);
}

// gst-inspect-1.0 loads every element; gst-discoverer-1.0 tells the
// duration and the caps of a file.
TEST(GstPlugin, GStreamerToolsSeeThePluginAndItsFiles) {
  std::string out;
  ASSERT_EQ(RunShell("gst-inspect-1.0 orvx 2>&1", &out), 0) << out;
  for (const char* element : {"orvxdemux", "orvxdec", "orvxenc", "orvxmux"}) {
    EXPECT_NE(out.find(element), std::string::npos) << out;
    EXPECT_EQ(RunShell(std::string("gst-inspect-1.0 ") + element + " > /dev/null 2>&1"), 0)
        << element;
  }
  TempFolder dir("orvx_gst_", "discover");
  WriteRawAvi(dir / "raw.avi", kYUY2, 48, 32, 30, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")), 0);
  ASSERT_EQ(RunShell("gst-discoverer-1.0 -v " + (dir / "orvx.avi") + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Duration: 0:00:01.200000000"), std::string::npos) << out;
  EXPECT_NE(out.find("Seekable: yes"), std::string::npos) << out;
  EXPECT_NE(out.find("video/x-orvx, width=(int)48, height=(int)32, framerate=(fraction)25/1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("audio/x-raw, format=(string)S16LE"), std::string::npos) << out;
  EXPECT_NE(out.find("rate=(int)8000"), std::string::npos) << out;
}

// Seeks to random frames, in time and in frames, accurate and to key
// units: the first picture after each is frame N, the audio in step.
TEST(GstPlugin, SeeksLandOnTheFrameAskedFor) {
  InitGst();
  TempFolder dir("orvx_gst_", "seek");
  const int frames = 40;
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 16, frames, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f -t 2 ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")),
            0);
  GstElement* pipeline = gst_parse_launch(
      ("filesrc location=" + (dir / "orvx.avi") +
       " ! orvxdemux name=d d.video_0 ! queue ! orvxdec ! appsink name=v sync=false d.audio_0 ! "
       "queue ! appsink name=a sync=false wait-on-eos=false")
          .c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  gint64 duration = 0;
  EXPECT_TRUE(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration));
  EXPECT_EQ(duration, gint64(frames) * GST_SECOND / 25);
  std::mt19937 random(7);
  const GstClockTime frame_time = GST_SECOND / 25;
  for (int round = 0; round < 24; ++round) {
    const int n = int(random() % frames);
    const int kind = round % 4;
    SCOPED_TRACE("frame " + std::to_string(n) + ", kind " + std::to_string(kind));
    // The time asked for lies inside frame N, except for frame seeks.
    const GstClockTime inside = n * frame_time + GstClockTime(random() % frame_time);
    gboolean ok = FALSE;
    GstClockTime segment_start = n * frame_time;
    switch (kind) {
      case 0:
        ok = gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
            gint64(inside));
        break;
      case 1:
        ok = gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
            gint64(inside));
        segment_start = inside;
        break;
      case 2:
        // Frames are units of the video: the seek goes to its sink.
        ok = gst_element_seek_simple(v, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH, n);
        break;
      case 3:
        ok = gst_element_seek_simple(
            v, GST_FORMAT_DEFAULT, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), n);
        break;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstSample* vs = gst_app_sink_try_pull_preroll(GST_APP_SINK(v), 10 * GST_SECOND);
    GstSample* as = gst_app_sink_try_pull_preroll(GST_APP_SINK(a), 10 * GST_SECOND);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(as, nullptr);
    Played p;
    TakeVideo(vs, &p);
    TakeAudio(as, &p);
    // An accurate seek into a frame clips the frame to the segment.
    EXPECT_EQ(p.pts[0], segment_start);
    EXPECT_TRUE(p.frames[0] == Picture(kYUY2, 32, 16, n));
    // The audio chunk that holds the segment's start comes first.
    EXPECT_LE(p.audio_pts[0], segment_start);
    EXPECT_GT(p.audio_pts[0] + frame_time, segment_start);
    const Bytes all = AllAudio(frames);
    const size_t at = size_t(p.audio_pts[0] / frame_time) * kAudioBytesPerFrame;
    ASSERT_LE(at + p.audio.size(), all.size());
    EXPECT_TRUE(Bytes(all.begin() + at, all.begin() + at + p.audio.size()) == p.audio);
    gint64 position = -1;
    EXPECT_TRUE(gst_element_query_position(pipeline, GST_FORMAT_TIME, &position));
    gst_sample_unref(vs);
    gst_sample_unref(as);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(v);
  gst_object_unref(a);
  gst_object_unref(pipeline);
}

}  // namespace

namespace {

// From a pipe the demuxer takes the chunks as they come: a file that orvx
// streams to its standard output, and a finished file, play in full through
// decodebin; a file cut short plays to its last whole frame.
TEST(GstPlugin, PlaysFromAPipe) {
  TempFolder dir("orvx_gst_", "push");
  const int frames = 8;
  WriteRawAvi(dir / "raw.avi", kYUY2, 64, 24, frames, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f -t 2 ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")),
            0);
  ASSERT_EQ(RunShell(Orvx("decompress -q -f ") + (dir / "orvx.avi") + " " + (dir / "dec.avi")), 0);
  Bytes video;
  for (const Bytes& f : AviFrames(dir / "dec.avi")) video.insert(video.end(), f.begin(), f.end());
  ASSERT_EQ(video.size(), size_t(frames) * 64 * 24 * 2);
  uint64_t cut = 0;  // inside the last frame
  {
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "orvx.avi", &error)) << error;
    cut = reader.frames().back().offset + reader.frames().back().size / 2;
  }
  const std::string sinks = " ! decodebin name=d d. ! video/x-raw ! queue ! filesink location=" +
                            (dir / "v.raw") + " d. ! audio/x-raw ! queue ! filesink location=" +
                            (dir / "a.raw");
  struct Source {
    const char* name;
    std::string command;
    size_t frames;
  };
  const Source sources[] = {
      {"streamed by orvx", Orvx("compress -q -t 2 ") + (dir / "raw.avi") + " -", size_t(frames)},
      {"a finished file", "cat " + (dir / "orvx.avi"), size_t(frames)},
      // Cut inside the last frame's chunk: the audio chunk after it goes too.
      {"a file cut short", "head -c " + std::to_string(cut) + " " + (dir / "orvx.avi"),
       size_t(frames - 1)},
  };
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    std::remove((dir / "v.raw").c_str());
    std::remove((dir / "a.raw").c_str());
    std::string out;
    EXPECT_EQ(RunShell(src.command + " | gst-launch-1.0 -q fdsrc fd=0" + sinks + " 2>&1", &out), 0)
        << out;
    const Bytes v = ReadFile(dir / "v.raw");
    ASSERT_EQ(v.size(), src.frames * 64 * 24 * 2);
    EXPECT_TRUE(std::equal(v.begin(), v.end(), video.begin()));
    const Bytes a = ReadFile(dir / "a.raw");
    const Bytes all = AllAudio(frames);
    EXPECT_GE(a.size(), (src.frames - 1) * kAudioBytesPerFrame);
    ASSERT_LE(a.size(), all.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), all.begin()));
  }
}

}  // namespace

namespace {

// Encode, mux, demux and decode give back every input layout byte for byte
// (UYVY as the YUY2 it is coded as, BGRx without its fourth byte), the audio
// as it went in, and the files orvx reads the same.
TEST(GstPlugin, EncodeMuxDemuxDecodeGiveTheInputBack) {
  struct Layout {
    const char* input;
    const char* encoder;  // properties
    const char* output;   // of the decoder
  };
  const Layout layouts[] = {
      {"YUY2", "method=median fields=on threads=3", "YUY2"},
      {"UYVY", "method=gradient fields=off", "YUY2"},
      {"BGR", "method=rgb-gradient-g threads=2", "BGR"},
      {"BGRx", "method=rgb-left", "BGRx"},
      {"BGRA", "method=rgb-left-g threads=4", "BGRA"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.input);
    TempFolder dir("orvx_gst_", std::string("roundtrip_") + l.input);
    const Played in = Play(
        std::string("videotestsrc num-buffers=9 pattern=snow ! video/x-raw,format=") + l.input +
        ",width=66,height=20,framerate=25/1 ! tee name=t t. ! queue ! " + kVideoSink +
        " t. ! queue ! orvxenc " + l.encoder +
        " ! m.video_0 audiotestsrc num-buffers=6 samplesperbuffer=400 wave=white-noise ! "
        "audio/x-raw,format=S16LE,rate=8000,channels=2 ! tee name=u u. ! queue ! " +
        kAudioSink + " u. ! queue ! m.audio_0 orvxmux name=m ! filesink location=" +
        (dir / "enc.avi"));
    ASSERT_EQ(in.error, "");
    ASSERT_EQ(in.frames.size(), 9u);
    const Played out = Play("filesrc location=" + (dir / "enc.avi") +
                            " ! orvxdemux name=d d.video_0 ! queue ! orvxdec ! video/x-raw,format=" +
                            l.output + " ! " + kVideoSink + " d.audio_0 ! queue ! " + kAudioSink);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.frames.size(), in.frames.size());
    for (size_t i = 0; i < in.frames.size(); ++i) {
      Bytes want = in.frames[i];
      if (std::string(l.input) == "UYVY") {
        for (size_t k = 0; k + 1 < want.size(); k += 2) std::swap(want[k], want[k + 1]);
      }
      Bytes got = out.frames[i];
      if (std::string(l.input) == "BGRx") {
        for (size_t k = 3; k < want.size(); k += 4) want[k] = got[k] = 0;
      }
      EXPECT_TRUE(got == want) << "frame " << i;
      EXPECT_EQ(out.pts[i], in.pts[i]) << "frame " << i;
    }
    EXPECT_EQ(out.audio.size(), 6u * 400 * 4);
    EXPECT_TRUE(out.audio == in.audio);
    // orvx reads the file as the demuxer does.
    if (std::string(l.input) != "BGRx") {
      ASSERT_EQ(RunShell(Orvx("decompress -q -f ") + (dir / "enc.avi") + " " + (dir / "dec.avi")),
                0);
      const std::vector<Bytes> dec = AviFrames(dir / "dec.avi");
      ASSERT_EQ(dec.size(), out.frames.size());
      for (size_t i = 0; i < dec.size(); ++i) EXPECT_TRUE(dec[i] == out.frames[i]) << i;
    }
  }
}

// To a pipe the muxer streams one RIFF, which orvx and the demuxer read.
TEST(GstPlugin, MuxerStreamsToAPipe) {
  TempFolder dir("orvx_gst_", "mux_pipe");
  std::string out;
  ASSERT_EQ(
      RunShell("gst-launch-1.0 -q videotestsrc num-buffers=12 pattern=ball ! "
               "video/x-raw,format=YUY2,width=32,height=16,framerate=25/1 ! orvxenc ! orvxmux "
               "name=m ! fdsink fd=1 audiotestsrc num-buffers=4 ! "
               "audio/x-raw,format=S16LE,rate=8000,channels=1 ! m. 2>&1 | cat > " +
                   (dir / "streamed.avi"),
               &out),
      0)
      << out;
  ASSERT_EQ(RunShell(Orvx("verify ") + (dir / "streamed.avi") + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("12 frames OK"), std::string::npos) << out;
  const Played p = PlayUri(dir / "streamed.avi", true);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.frames.size(), 12u);
  EXPECT_EQ(p.audio.size(), 4u * 1024 * 2);
}

}  // namespace

namespace {

// Files cut short, without an index or with a damaged header: the frames
// before the damage play, or the demuxer ends with an error that says what
// is wrong, from a file and from a pipe; never a crash.
TEST(GstPlugin, DamagedFilesPlayToTheDamageOrEndInAnError) {
  struct Fixture {
    const char* file;
    const char* message;
  };
  const Fixture fixtures[] = {
      {"huge_frame_rate.avi", "frame rate"},
      {"orvx_scale0_rate2000000.avi", "frame rate"},
      {"strf_40_bytes_bisize_224.avi", "biSize 224"},
      {"strf_bisize_beyond_chunk.avi", "biSize 266"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    const std::string path = std::string(ORVX_FIXTURE_DIR) + "/orvx/" + f.file;
    // The demuxer by name: decodebin can lose an error of an element it is
    // setting up (GStreamer 1.22 does, now and then, for avidemux too).
    const Played p = Play("filesrc location=" + path + " ! orvxdemux ! orvxdec ! " + kVideoSink);
    EXPECT_NE(p.error, "");
    EXPECT_NE(p.debug.find(f.message), std::string::npos) << p.debug;
    EXPECT_TRUE(p.frames.empty());
    const Played pushed = Play("appsrc name=src ! orvxdemux ! orvxdec ! " + std::string(kVideoSink),
                               ReadFile(path));
    EXPECT_NE(pushed.error, "");
    EXPECT_NE(pushed.debug.find(f.message), std::string::npos) << pushed.debug;
  }

  TempFolder dir("orvx_gst_", "damaged");
  const int frames = 10;
  WriteRawAvi(dir / "raw.avi", kRGB24, 40, 24, frames, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f -t 2 ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")),
            0);
  const std::vector<Bytes> expected = AviFrames(dir / "raw.avi");
  Bytes file = ReadFile(dir / "orvx.avi");
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "orvx.avi", &error)) << error;
  const avi::FrameEntry cut_in = reader.frames()[6];
  // Cut inside frame 6: frames 0 to 5 play.
  Bytes cut(file.begin(), file.begin() + long(cut_in.offset + cut_in.size / 2));
  WriteFile(dir / "cut.avi", cut);
  // No idx1: the movi list is walked.
  Bytes walked = file;
  for (size_t at = 0; at + 4 <= walked.size(); ++at) {
    if (std::memcmp(&walked[at], "idx1", 4) == 0) std::memcpy(&walked[at], "JUNK", 4);
  }
  WriteFile(dir / "walked.avi", walked);
  struct Case {
    const char* file;
    size_t frames;
  };
  for (const Case& c : {Case{"cut.avi", 6}, Case{"walked.avi", size_t(frames)}}) {
    SCOPED_TRACE(c.file);
    const Played p = PlayUri(dir / c.file, true);
    EXPECT_EQ(p.error, "");
    ASSERT_EQ(p.frames.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_TRUE(p.frames[i] == expected[i]) << i;
    const Bytes audio = AllAudio(int(c.frames));
    ASSERT_GE(p.audio.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), p.audio.begin()));
  }
}

// A frame the codec refuses is a decoder error under max-errors: dropped and
// counted with a warning while the frames after it play, or the end of the
// stream once the errors pass the limit.
TEST(GstPlugin, TheDecoderDropsAFrameTheCodecRefuses) {
  InitGst();
  TempFolder dir("orvx_gst_", "refused");
  const int frames = 6;
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 8, frames, false);
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")), 0);
  avi::Reader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "orvx.avi", &error)) << error;
  std::vector<Bytes> coded(frames);
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(reader.ReadFrame(size_t(i), &coded[size_t(i)], &error)) << error;
  }
  for (const int max_errors : {-1, 0}) {
    SCOPED_TRACE("max-errors " + std::to_string(max_errors));
    GstElement* pipeline = gst_parse_launch(
        ("appsrc name=src format=time ! orvxdec max-errors=" + std::to_string(max_errors) + " ! " +
         kVideoSink)
            .c_str(),
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    const avi::StreamInfo& info = reader.stream();
    GstBuffer* record = gst_buffer_new_memdup(info.format.data(), info.format.size());
    GstCaps* caps = gst_caps_new_simple("video/x-orvx", "width", G_TYPE_INT, 32, "height",
                                        G_TYPE_INT, 8, "framerate", GST_TYPE_FRACTION, 25, 1,
                                        "codec_data", GST_TYPE_BUFFER, record, nullptr);
    gst_buffer_unref(record);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int i = 0; i < frames; ++i) {
      // Frame 2 has no bytes.
      GstBuffer* b = i == 2 ? gst_buffer_new()
                            : gst_buffer_new_memdup(coded[size_t(i)].data(), coded[size_t(i)].size());
      GST_BUFFER_PTS(b) = i * GST_SECOND / 25;
      GST_BUFFER_DURATION(b) = GST_SECOND / 25;
      gst_app_src_push_buffer(GST_APP_SRC(src), b);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    int warnings = 0;
    std::string failed;
    for (;;) {
      GstMessage* msg = gst_bus_timed_pop_filtered(
          bus, 30 * GST_SECOND,
          GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
      ASSERT_NE(msg, nullptr);
      const GstMessageType type = GST_MESSAGE_TYPE(msg);
      if (type == GST_MESSAGE_WARNING) warnings++;
      if (type == GST_MESSAGE_ERROR) failed = "error";
      gst_message_unref(msg);
      if (type != GST_MESSAGE_WARNING) break;
    }
    std::vector<GstClockTime> pts;
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(v), 0)) {
      pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(s)));
      gst_sample_unref(s);
    }
    if (max_errors < 0) {
      EXPECT_EQ(failed, "");
      EXPECT_EQ(warnings, 1);
      EXPECT_EQ(pts, (std::vector<GstClockTime>{0, 40 * GST_MSECOND, 120 * GST_MSECOND,
                                                160 * GST_MSECOND, 200 * GST_MSECOND}));
    } else {
      EXPECT_EQ(failed, "error");
      EXPECT_EQ(pts, (std::vector<GstClockTime>{0, 40 * GST_MSECOND}));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(v);
    gst_object_unref(pipeline);
  }
}

}  // namespace

namespace {

// GStreamer's leak tracer finds no object of the plugin's, nor any it handed
// on, alive at the end: playback from a file and from a pipe, an encode and
// mux with audio, an encode with fitted tables. (gst-launch-1.0 of 1.22 now
// and then waits for ever on a pipeline that fails before it prerolls,
// whoever fails: no error case here.)
TEST(GstPlugin, TheLeakTracerFindsNothingAlive) {
  TempFolder dir("orvx_gst_", "leaks");
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 16, 5, true);
  ASSERT_EQ(RunShell(Orvx("compress -q -f -t 2 ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")),
            0);
  const std::string file = dir / "orvx.avi";
  const std::string pipelines[] = {
      "filesrc location=" + file + " ! decodebin name=d d. ! queue ! fakesink d. ! queue ! fakesink",
      "fdsrc fd=0 ! decodebin name=d d. ! queue ! fakesink d. ! queue ! fakesink < " + file,
      "videotestsrc num-buffers=5 ! video/x-raw,format=BGRA,width=32,height=16 ! orvxenc ! "
      "orvxmux name=m ! filesink location=" + (dir / "enc.avi") + " audiotestsrc num-buffers=3 ! "
      "audio/x-raw,format=S16LE ! m.",
      // Frames held for the fitted tables, the stream ending before they are fitted.
      "videotestsrc num-buffers=5 ! video/x-raw,format=YUY2,width=32,height=16 ! orvxenc "
      "tables=auto tune-frames=8 ! orvxmux ! filesink location=" + (dir / "fitted.avi"),
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    std::string out;
    RunShell(
        "GST_TRACERS=leaks GST_DEBUG=leaks:7 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -q " + p + " 2>&1",
        &out);
    EXPECT_NE(out.find("listed 0 alive objects"), std::string::npos) << out.substr(0, 4000);
  }
}

}  // namespace

namespace {

// Past 1 GB the muxer goes on in a RIFF 'AVIX'; the demuxer plays such a
// file to its last frame and seeks into the extension. About five seconds of
// a release build; the sanitized build would take minutes.
TEST(GstPluginLarge, AFileOver1GBIsWrittenAndPlaysToTheEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "runs in the release preset";
#endif
  TempFolder dir("orvx_gst_", "over1g");
  const uint64_t needed = (uint64_t(3) << 30) / 2;
  if (std::filesystem::space(dir / "").available < needed) {
    GTEST_SKIP() << "needs " << (needed >> 20) << " MiB of free disk";
  }
  // One frame of noise (about 4.3 MB coded), many times.
  const int frames = 262;
  const Played in = Play("videotestsrc pattern=snow num-buffers=1 ! "
                         "video/x-raw,format=YUY2,width=1920,height=1080,framerate=25/1 ! tee name=t "
                         "t. ! queue ! " + std::string(kVideoSink) + " t. ! queue ! imagefreeze "
                         "num-buffers=" + std::to_string(frames) + " ! orvxenc threads=8 ! orvxmux ! "
                         "filesink location=" + (dir / "big.avi"));
  ASSERT_EQ(in.error, "");
  ASSERT_EQ(in.frames.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(dir / "big.avi"), uint64_t(1) << 30);
  {
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "big.avi", &error)) << error;
    EXPECT_TRUE(reader.extended());
    EXPECT_EQ(reader.frames().size(), size_t(frames));
  }
  InitGst();
  GstElement* pipeline = gst_parse_launch(
      ("filesrc location=" + (dir / "big.avi") + " ! orvxdemux ! orvxdec ! " + kVideoSink).c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  g_object_set(v, "max-buffers", 4, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  // Into the second RIFF first, then from the start to the end.
  ASSERT_TRUE(gst_element_seek_simple(v, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH, frames - 3));
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  GstSample* preroll = gst_app_sink_try_pull_preroll(GST_APP_SINK(v), 10 * GST_SECOND);
  ASSERT_NE(preroll, nullptr);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(preroll)), (frames - 3) * GST_SECOND / 25);
  gst_sample_unref(preroll);
  ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  int played = 0;
  GstClockTime last = GST_CLOCK_TIME_NONE;
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(v), 30 * GST_SECOND)) {
    std::string format;
    if (PackedRows(s, &format) != in.frames[0]) ADD_FAILURE() << "frame " << played;
    last = GST_BUFFER_PTS(gst_sample_get_buffer(s));
    gst_sample_unref(s);
    played++;
  }
  EXPECT_EQ(played, frames);
  EXPECT_EQ(last, (frames - 1) * GST_SECOND / 25);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(v);
  gst_object_unref(pipeline);
  std::filesystem::remove(dir / "big.avi");
}

}  // namespace

namespace {

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The file's INFO list (title, artist) reaches applications as tags.
TEST(GstPlugin, InfoTagsReachTheApplication) {
  TempFolder dir("orvx_gst_", "tags");
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 16, 3, false);
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")), 0);
  Bytes file = ReadFile(dir / "orvx.avi");
  // A LIST INFO before the movi list; the index's offsets are relative to
  // the movi list and stay right.
  Bytes info = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"INAM", "Harbour at dawn"},
                                 std::pair<std::string, std::string>{"IART", "Second unit"}}) {
    const size_t at = info.size();
    info.insert(info.end(), id.begin(), id.end());
    info.resize(info.size() + 4);
    info.insert(info.end(), text.begin(), text.end());
    info.push_back(0);
    Put32(&info, at + 4, uint32_t(text.size() + 1));
    if (info.size() & 1) info.push_back(0);
  }
  Put32(&info, 4, uint32_t(info.size() - 8));
  size_t movi = 0;
  for (size_t at = 12; at + 12 <= file.size(); ++at) {
    if (std::memcmp(&file[at], "LIST", 4) == 0 && std::memcmp(&file[at + 8], "movi", 4) == 0) {
      movi = at;
      break;
    }
  }
  ASSERT_NE(movi, 0u);
  file.insert(file.begin() + long(movi), info.begin(), info.end());
  Put32(&file, 4, uint32_t(file.size() - 8));
  WriteFile(dir / "tagged.avi", file);
  std::string out;
  ASSERT_EQ(RunShell("gst-discoverer-1.0 -v " + (dir / "tagged.avi") + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Harbour at dawn"), std::string::npos) << out;
  EXPECT_NE(out.find("Second unit"), std::string::npos) << out;
}

}  // namespace

namespace {

// The encoder's field decision follows its property, and in auto the
// interlace mode of the caps; the method property reaches the record.
TEST(GstPlugin, TheEncoderTakesFieldsAndMethodFromItsPropertiesAndCaps) {
  struct Case {
    const char* interlace;
    const char* properties;
    const char* described;  // by orvx info
  };
  const Case cases[] = {
      {"interleaved", "method=median fields=auto", "method 2, bit depth 16, two fields"},
      {"progressive", "method=median fields=auto", "method 2, bit depth 16, progressive"},
      {"interleaved", "method=gradient fields=off", "method 1, bit depth 16, progressive"},
      {"progressive", "method=gradient fields=on", "method 1, bit depth 16, two fields"},
  };
  TempFolder dir("orvx_gst_", "fields");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interlace) + " " + c.properties);
    std::string out;
    ASSERT_EQ(RunShell("gst-launch-1.0 -q videotestsrc num-buffers=2 ! "
                       "video/x-raw,format=YUY2,width=32,height=16,interlace-mode=" +
                           std::string(c.interlace) + " ! orvxenc " + c.properties +
                           " ! orvxmux ! filesink location=" + (dir / "f.avi") + " 2>&1",
                       &out),
              0)
        << out;
    ASSERT_EQ(RunShell(Orvx("info ") + (dir / "f.avi"), &out), 0);
    EXPECT_NE(out.find(c.described), std::string::npos) << out;
  }
}

}  // namespace

namespace {

// Audio other than PCM goes out with the caps the riff library gives its
// WAVEFORMATEX (so decodebin plugs a decoder for it); a stream that is
// neither video nor audio is dropped with a warning while the rest plays.
TEST(GstPlugin, OtherStreamsGoOutByTheirCapsOrAreDropped) {
  TempFolder dir("orvx_gst_", "streams");
  avi::StreamInfo mp3;
  mp3.type = avi::kAuds;
  mp3.rate = 16000;  // bytes a second
  mp3.scale = 1;
  mp3.sample_size = 1;
  // MPEGLAYER3WAVEFORMAT: 2 channels, 44100 Hz, 16000 bytes/s, block 1.
  mp3.format = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 0, 0,
                12,   0, 1, 0, 2,    0,    0, 0, 0xA1, 1,    1, 0, 0, 0};
  avi::StreamInfo text;
  text.type = avi::FourCC("txts");
  WriteRawAvi(dir / "raw.avi", kYUY2, 32, 16, 4, true, {mp3, text});
  ASSERT_EQ(RunShell(Orvx("compress -q -f ") + (dir / "raw.avi") + " " + (dir / "orvx.avi")), 0);
  // The caps of the demuxer's pads once it has prerolled (the MP3 stream's
  // bytes are no real MP3: nothing decodes them here).
  InitGst();
  GstElement* pipeline = gst_parse_launch(
      ("filesrc location=" + (dir / "orvx.avi") +
       " ! orvxdemux name=d d.video_0 ! queue ! fakesink d.audio_0 ! queue ! fakesink d.audio_1 ! "
       "queue ! fakesink")
          .c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  GstElement* d = gst_bin_get_by_name(GST_BIN(pipeline), "d");
  std::vector<std::string> caps;
  for (const char* name : {"audio_0", "audio_1"}) {
    GstPad* pad = gst_element_get_static_pad(d, name);
    ASSERT_NE(pad, nullptr) << name;
    GstCaps* c = gst_pad_get_current_caps(pad);
    ASSERT_NE(c, nullptr) << name;
    gchar* text = gst_caps_to_string(c);
    caps.push_back(text);
    g_free(text);
    gst_caps_unref(c);
    gst_object_unref(pad);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(d);
  gst_object_unref(pipeline);
  EXPECT_EQ(caps[0].rfind("audio/x-raw, format=(string)S16LE", 0), 0u) << caps[0];
  EXPECT_EQ(caps[1].rfind("audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)44100", 0), 0u)
      << caps[1];
  const Played p = Play("filesrc location=" + (dir / "orvx.avi") +
                        " ! orvxdemux name=d d.video_0 ! queue ! orvxdec ! " + kVideoSink +
                        " d.audio_0 ! queue ! " + kAudioSink + " d.audio_1 ! queue ! fakesink");
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.warnings, 1);  // the text stream
  EXPECT_EQ(p.frames.size(), 4u);
  EXPECT_TRUE(p.audio == AllAudio(4));
}

}  // namespace

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
  return text;
}

// The files the Wine tests open are what the muxer writes today, and decode
// in orvx to the pictures the Wine tests expect from the DLL.
TEST(GstPlugin, TheMuxedFilesOfTheWineTestsAreWhatTheMuxerWrites) {
  for (const orvxmux_files::File& f : orvxmux_files::kFiles) {
    SCOPED_TRACE(f.file);
    TempFolder dir("orvx_gst_", "wine_files");
    const std::string fixture = std::string(ORVX_FIXTURE_DIR) + "/orvx/" + f.file;
    std::string out;
    ASSERT_EQ(RunShell("gst-launch-1.0 -q " +
                           Replace(Replace(f.pipeline, "{avi}", dir / f.file), "{audio}",
                                   dir / "audio.raw") +
                           " 2>&1",
                       &out),
              0)
        << out;
    EXPECT_TRUE(ReadFile(dir / f.file) == ReadFile(fixture))
        << "the muxer now writes " << (dir / f.file) << "; if that is meant, it replaces "
        << fixture;
    const Bytes audio = ReadFile(dir / "audio.raw");
    EXPECT_EQ(audio.size(), f.audio_bytes);
    EXPECT_EQ(Hex(orvxmux_files::Hash(audio.data(), audio.size())), Hex(f.audio)) << "audio";

    // The new file's pictures (the fixture's when the two are the same).
    ASSERT_EQ(RunShell(Orvx("decompress -q -f ") + (dir / f.file) + " " + (dir / "dec.avi")), 0);
    avi::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "dec.avi", &error)) << error;
    const BITMAPINFOHEADER bi = reader.stream().Header();
    EXPECT_EQ(bi.biCompression, f.compression);
    EXPECT_EQ(int(bi.biBitCount), f.bits);
    EXPECT_EQ(int(bi.biWidth), f.width);
    EXPECT_EQ(int(bi.biHeight), f.height);
    ASSERT_EQ(reader.frames().size(), size_t(orvxmux_files::kFrames));
    std::string got, want;
    for (size_t i = 0; i < reader.frames().size(); ++i) {
      Bytes picture;
      ASSERT_TRUE(reader.ReadFrame(i, &picture, &error)) << error;
      got += Hex(orvxmux_files::Hash(picture.data(), picture.size())) + ", ";
      want += Hex(f.pictures[i]) + ", ";
    }
    EXPECT_EQ(got, want) << "pictures";
  }
}

}  // namespace

namespace {

// With fitted tables the encoder holds the first frames and begins with a
// record that carries tables fitted to them: on noise the stream is smaller
// than with the built-in tables, and it decodes to the input byte for byte,
// in the demuxer and in orvx. A stream shorter than tune-frames is fitted at
// its end.
TEST(GstPlugin, FittedTablesCodeNoiseSmallerAndDecodeExactly) {
  struct Case {
    const char* format;
    int frames;
  };
  for (const Case& c : {Case{"YUY2", 10}, Case{"BGR", 3}}) {
    uint64_t builtin_bytes = 0;
    Bytes builtin_record;
    for (const char* tables : {"builtin", "fitted", "auto"}) {
      SCOPED_TRACE(std::string(c.format) + " tables=" + tables);
      TempFolder dir("orvx_gst_", std::string("tables_") + tables);
      const Played in = Play(
          "videotestsrc num-buffers=" + std::to_string(c.frames) +
          " pattern=snow ! video/x-raw,format=" + c.format +
          ",width=64,height=32,framerate=25/1 ! tee name=t t. ! queue ! " + kVideoSink +
          " t. ! queue ! orvxenc tune-frames=4 tables=" + tables +
          " ! orvxmux ! filesink location=" + (dir / "enc.avi"));
      ASSERT_EQ(in.error, "");
      ASSERT_EQ(in.frames.size(), size_t(c.frames));
      const Played out = Play("filesrc location=" + (dir / "enc.avi") +
                              " ! orvxdemux ! orvxdec ! " + kVideoSink);
      ASSERT_EQ(out.error, "");
      ASSERT_EQ(out.frames.size(), in.frames.size());
      for (size_t i = 0; i < in.frames.size(); ++i) {
        EXPECT_TRUE(out.frames[i] == in.frames[i]) << "frame " << i;
        EXPECT_EQ(out.pts[i], in.pts[i]) << "frame " << i;
      }
      ASSERT_EQ(RunShell(Orvx("decompress -q -f ") + (dir / "enc.avi") + " " + (dir / "dec.avi")),
                0);
      const std::vector<Bytes> dec = AviFrames(dir / "dec.avi");
      ASSERT_EQ(dec.size(), in.frames.size());
      for (size_t i = 0; i < dec.size(); ++i) EXPECT_TRUE(dec[i] == in.frames[i]) << i;

      avi::Reader reader;
      std::string error;
      ASSERT_TRUE(reader.Open(dir / "enc.avi", &error)) << error;
      uint64_t bytes = 0;
      for (const avi::FrameEntry& f : reader.frames()) bytes += f.size;
      if (std::string(tables) == "builtin") {
        builtin_bytes = bytes;
        builtin_record = reader.stream().format;
      } else {
        // Snow gains far more than the automatic choice asks for.
        EXPECT_LT(double(bytes), 0.8 * double(builtin_bytes));
        EXPECT_FALSE(reader.stream().format == builtin_record);
      }
    }
  }
}

}  // namespace
