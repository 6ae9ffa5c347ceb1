// orvxenc: video/x-raw to video/x-orvx through the codec's DriverProc, as
// `orvx compress` drives it. YUY2 and UYVY are coded as they are, BGR as
// RGB24, BGRx as RGB24 (the fourth byte carries nothing), BGRA as RGB32 with
// its alpha. The stream's format record goes out as codec_data; every frame
// is a key frame and keeps its timestamps. With fitted tables the element
// holds the first frames, fits the stream's code tables to them (as `orvx
// compress --tables` does over a file) and begins with a record that carries
// them; the caps go out then.

#include <cstring>
#include <string>
#include <vector>

#include <gst/video/video.h>

#include "format/stream_format.h"
#include "gst/codec_settings.h"
#include "gst/elements.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/table_fit.h"

#define GST_CAT_DEFAULT orvx_debug

namespace {

enum Method {
  kMethodSettings = -1,  // the settings file's
  kLeft,
  kGradient,
  kMedian,
  kRgbLeft,
  kRgbLeftG,
  kRgbGradientG,
  kToYuy2,
};

// The settings file's key and value of each method.
struct MethodKey {
  const char* key;
  const char* value;
};
constexpr MethodKey kMethodKeys[] = {
    {"yuy2method", "0"},  {"yuy2method", "1"}, {"yuy2method", "2"}, {"rgbmethod", "0"},
    {"rgbmethod", "64"},  {"rgbmethod", "65"}, {"rgbmethod", "-1"},
};

enum Fields { kFieldsAuto, kFieldsOn, kFieldsOff };

enum Property { kPropMethod = 1, kPropFields, kPropThreads, kPropTables, kPropTuneFrames };

constexpr int kDefaultTuneFrames = 8;

GType MethodType() {
  static GType type = [] {
    static const GEnumValue values[] = {
        {kMethodSettings, "As the codec's settings file says", "settings"},
        {kLeft, "Left (YUY2 and UYVY input)", "left"},
        {kGradient, "Gradient (YUY2 and UYVY input)", "gradient"},
        {kMedian, "Median (YUY2 and UYVY input)", "median"},
        {kRgbLeft, "Left (RGB input)", "rgb-left"},
        {kRgbLeftG, "Left, green subtracted (RGB input)", "rgb-left-g"},
        {kRgbGradientG, "Gradient, green subtracted (RGB input)", "rgb-gradient-g"},
        {kToYuy2, "RGB coded as YUY2 (lossy)", "to-yuy2"},
        {0, nullptr, nullptr},
    };
    return g_enum_register_static("OrvxEncMethod", values);
  }();
  return type;
}

GType FieldsType() {
  static GType type = [] {
    static const GEnumValue values[] = {
        {kFieldsAuto, "Two fields when the caps say the video is interlaced", "auto"},
        {kFieldsOn, "Always two fields (predict from the line two above)", "on"},
        {kFieldsOff, "Always progressive (predict from the line above)", "off"},
        {0, nullptr, nullptr},
    };
    return g_enum_register_static("OrvxEncFields", values);
  }();
  return type;
}

GType TablesType() {
  static GType type = [] {
    static const GEnumValue values[] = {
        {int(orvx::TableChoice::kBuiltin), "The codec's built-in tables", "builtin"},
        {int(orvx::TableChoice::kFitted), "Tables fitted to the first frames", "fitted"},
        {int(orvx::TableChoice::kAuto),
         "Tables fitted to the first frames when they code them clearly smaller", "auto"},
        {0, nullptr, nullptr},
    };
    return g_enum_register_static("OrvxEncTables", values);
  }();
  return type;
}

// The frames held for the fitting, as the table code reads them: all in
// order, or a probe spread over them.
class HeldFrames : public orvx::FrameSequence {
 public:
  explicit HeldFrames(const std::vector<std::vector<uint8_t>>& frames) : frames_(frames) {}
  bool Rewind(long probe, std::string*) override {
    const size_t n = frames_.size();
    probe_ = probe > 0 && size_t(probe) < n ? size_t(probe) : 0;
    next_ = 0;
    return true;
  }
  bool Next(const uint8_t** frame, std::string*) override {
    *frame = nullptr;
    const size_t n = frames_.size();
    if (probe_ ? next_ >= probe_ : next_ >= n) return true;
    // Frame k of a probe: the middle one of the k-th of `probe_` equal parts.
    const size_t i = probe_ ? (2 * next_ + 1) * n / (2 * probe_) : next_;
    ++next_;
    *frame = frames_[i].data();
    return true;
  }

 private:
  const std::vector<std::vector<uint8_t>>& frames_;
  size_t probe_ = 0, next_ = 0;
};

struct EncState {
  // Properties.
  int method = kMethodSettings;
  int fields = kFieldsAuto;
  int threads = -1;  // -1: the settings file's; 0: one strip per processor
  int tables = int(orvx::TableChoice::kBuiltin);
  int tune_frames = kDefaultTuneFrames;
  // The stream.
  orvx::Compressor codec;
  GstVideoInfo info;
  bool begun = false;
  bool drop_alpha = false;        // BGRx coded as RGB24
  bool bottom_up = false;         // RGB rows go to the codec bottom row first
  size_t row = 0;                 // packed row of the codec's input
  std::vector<uint8_t> packed;    // one frame in the codec's input layout
  // Until the tables are settled: the settings of the begin, the input
  // state, and the frames held (packed) with the base class's frames.
  bool settled = true;
  std::vector<orvx_gst::SettingKey> keys;
  BITMAPINFOHEADER header{};
  GstVideoCodecState* input_state = nullptr;
  std::vector<std::vector<uint8_t>> held;
  std::vector<GstVideoCodecFrame*> held_frames;

  void DropHeld() {
    for (GstVideoCodecFrame* f : held_frames) gst_video_codec_frame_unref(f);
    held_frames.clear();
    held.clear();
  }
  void ClearInput() {
    DropHeld();
    if (input_state) gst_video_codec_state_unref(input_state);
    input_state = nullptr;
  }
};

}  // namespace

struct OrvxEnc {
  GstVideoEncoder parent;
  EncState* s;
};

struct OrvxEncClass {
  GstVideoEncoderClass parent_class;
};

G_DEFINE_TYPE(OrvxEnc, orvx_enc, GST_TYPE_VIDEO_ENCODER)

namespace {

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ YUY2, UYVY, BGR, BGRx, BGRA }")));
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ORVX_VIDEO_MEDIA_TYPE ", width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                                          "framerate = (fraction) [ 0/1, MAX ]"));

GstFlowReturn Settle(OrvxEnc* enc);

// The stream's record as codec_data of the output caps.
gboolean SetOutput(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  EncState* s = reinterpret_cast<OrvxEnc*>(encoder)->s;
  GstCaps* caps = gst_caps_new_empty_simple(ORVX_VIDEO_MEDIA_TYPE);
  GstBuffer* record = gst_buffer_new_memdup(s->codec.format().data(), s->codec.format().size());
  gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, record, nullptr);
  gst_buffer_unref(record);
  GstVideoCodecState* out = gst_video_encoder_set_output_state(encoder, caps, state);
  gst_video_codec_state_unref(out);
  return gst_video_encoder_negotiate(encoder);
}

gboolean SetFormat(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  OrvxEnc* enc = reinterpret_cast<OrvxEnc*>(encoder);
  EncState* s = enc->s;
  // Frames held under the old format are coded with it first.
  if (!s->settled && Settle(enc) != GST_FLOW_OK) return FALSE;
  const GstVideoInfo& info = state->info;
  const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
  int bits = 16;
  DWORD compression = kFourCCYUY2;
  bool rgba = false;
  s->drop_alpha = false;
  switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_YUY2: break;
    case GST_VIDEO_FORMAT_UYVY: compression = kFourCCUYVY; break;
    case GST_VIDEO_FORMAT_BGR: bits = 24, compression = BI_RGB; break;
    case GST_VIDEO_FORMAT_BGRx: bits = 24, compression = BI_RGB, s->drop_alpha = true; break;
    case GST_VIDEO_FORMAT_BGRA: bits = 32, compression = BI_RGB, rgba = true; break;
    default: return FALSE;
  }
  s->bottom_up = compression == BI_RGB;
  s->row = size_t(w) * bits / 8;
  s->packed.assign(s->row * size_t(h), 0);

  std::vector<orvx_gst::SettingKey> keys;
  if (s->method != kMethodSettings) {
    const MethodKey& m = kMethodKeys[s->method];
    keys.push_back({"general", m.key, m.value});
  }
  if (s->threads >= 0) {
    keys.push_back({"general", "multi_mode", s->threads == 1 ? "0" : "1"});
    keys.push_back({"general", "compress_num", s->threads <= 1 ? "0" : std::to_string(s->threads)});
  }
  keys.push_back({"general", "enable_rgba", rgba ? "1" : "0"});
  // The room the codec announces for a frame is less than a frame of noise
  // takes; the worst case's room keeps such a frame from failing.
  keys.push_back({"debug", "full_size_buffer", "1"});
  uint8_t interlace = format::kInterlaceProgressive;
  if (s->fields == kFieldsOn ||
      (s->fields == kFieldsAuto &&
       GST_VIDEO_INFO_INTERLACE_MODE(&info) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE)) {
    interlace = format::kInterlaceFields;
  }

  s->codec.End();
  s->begun = false;
  std::string error;
  bool begun = false;
  {
    const orvx_gst::CodecSettings settings(keys);
    if (!settings.ok()) {
      GST_ELEMENT_ERROR(enc, RESOURCE, WRITE, (nullptr), ("%s", settings.error().c_str()));
      return FALSE;
    }
    begun = s->codec.Begin(orvx::PackedHeader(w, h, bits, compression), &error, {}, interlace);
  }
  if (!begun) {
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, (nullptr), ("%dx%d %s: %s", w, h,
                      gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), error.c_str()));
    return FALSE;
  }
  s->begun = true;
  s->info = info;
  s->ClearInput();
  s->settled = s->tables == int(orvx::TableChoice::kBuiltin);
  if (s->settled) return SetOutput(encoder, state);
  // The record with fitted tables is known once the first frames are in:
  // until then the stream begun with the built-in tables gives the proposal.
  s->keys = keys;
  s->header = orvx::PackedHeader(w, h, bits, compression);
  s->input_state = gst_video_codec_state_ref(state);
  if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0) {
    const GstClockTime latency = gst_util_uint64_scale(
        GstClockTime(s->tune_frames) * GST_SECOND, GST_VIDEO_INFO_FPS_D(&info),
        GST_VIDEO_INFO_FPS_N(&info));
    gst_video_encoder_set_latency(encoder, latency, latency);
  }
  return TRUE;
}

// Codes `packed`, the frame in the codec's input layout, and hands it on.
GstFlowReturn CodeFrame(OrvxEnc* enc, GstVideoCodecFrame* frame, const uint8_t* packed) {
  GstVideoEncoder* encoder = GST_VIDEO_ENCODER(enc);
  EncState* s = enc->s;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool keyframe = false;
  double seconds = 0;
  std::string error;
  if (!s->codec.Compress(packed, long(frame->system_frame_number), &data, &size, &keyframe,
                         &seconds, &error)) {
    gst_video_codec_frame_unref(frame);
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, (nullptr),
                      ("frame %u: %s", frame->system_frame_number, error.c_str()));
    return GST_FLOW_ERROR;
  }
  const GstFlowReturn ret = gst_video_encoder_allocate_output_frame(encoder, frame, size);
  if (ret != GST_FLOW_OK) {
    gst_video_codec_frame_unref(frame);
    return ret;
  }
  gst_buffer_fill(frame->output_buffer, 0, data, size);
  GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(encoder, frame);
}

// Fits the tables to the frames held, begins the stream with them (or with
// the built-in ones, as the choice decides), sets the caps and codes the
// frames held.
GstFlowReturn Settle(OrvxEnc* enc) {
  GstVideoEncoder* encoder = GST_VIDEO_ENCODER(enc);
  EncState* s = enc->s;
  s->settled = true;
  if (s->held.empty()) {
    s->ClearInput();
    return GST_FLOW_OK;
  }
  std::string error, summary;
  bool ok = false;
  {
    const orvx_gst::CodecSettings settings(s->keys);
    HeldFrames frames(s->held);
    std::vector<uint8_t> record;
    const std::vector<uint8_t> proposal = s->codec.format();
    ok = settings.ok() &&
         orvx::ChooseTables(&frames, s->header, proposal, orvx::TableChoice(s->tables), 0,
                            &record, &summary, &error);
    if (ok && !record.empty()) ok = s->codec.Begin(s->header, &error, record);
    if (!settings.ok()) error = settings.error();
  }
  if (!ok) {
    s->begun = false;
    s->ClearInput();
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, (nullptr), ("tables: %s", error.c_str()));
    return GST_FLOW_ERROR;
  }
  GST_INFO_OBJECT(enc, "%zu frames held%s", s->held.size(), summary.c_str());
  if (!SetOutput(encoder, s->input_state)) {
    s->ClearInput();
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstFlowReturn ret = GST_FLOW_OK;
  for (size_t i = 0; i < s->held_frames.size(); ++i) {
    GstVideoCodecFrame* frame = s->held_frames[i];
    s->held_frames[i] = nullptr;
    if (ret == GST_FLOW_OK) {
      ret = CodeFrame(enc, frame, s->held[i].data());
    } else {
      gst_video_codec_frame_unref(frame);
    }
  }
  s->held_frames.clear();
  s->ClearInput();
  return ret;
}

GstFlowReturn HandleFrame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
  OrvxEnc* enc = reinterpret_cast<OrvxEnc*>(encoder);
  EncState* s = enc->s;
  if (!s->begun) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame vf;
  if (!gst_video_frame_map(&vf, &s->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_codec_frame_unref(frame);
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, (nullptr), ("cannot read an input frame"));
    return GST_FLOW_ERROR;
  }
  // The frame's rows, with their stride, into packed rows in the codec's
  // order.
  const int h = GST_VIDEO_INFO_HEIGHT(&s->info);
  const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = src + size_t(y) * stride;
    uint8_t* out = s->packed.data() + size_t(s->bottom_up ? h - 1 - y : y) * s->row;
    if (s->drop_alpha) {
      for (size_t x = 0; x < s->row / 3; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
      }
    } else {
      std::memcpy(out, in, s->row);
    }
  }
  gst_video_frame_unmap(&vf);

  if (!s->settled) {
    s->held.push_back(s->packed);
    s->held_frames.push_back(frame);
    return int(s->held.size()) < s->tune_frames ? GST_FLOW_OK : Settle(enc);
  }
  return CodeFrame(enc, frame, s->packed.data());
}

// At the end of the stream (or a drain) fewer frames than tune-frames may
// be held: the tables are fitted to those.
GstFlowReturn Finish(GstVideoEncoder* encoder) {
  OrvxEnc* enc = reinterpret_cast<OrvxEnc*>(encoder);
  return enc->s->settled ? GST_FLOW_OK : Settle(enc);
}

// A flush drops the frames held; the tables are fitted to the frames after it.
gboolean Flush(GstVideoEncoder* encoder) {
  reinterpret_cast<OrvxEnc*>(encoder)->s->DropHeld();
  return TRUE;
}

gboolean Stop(GstVideoEncoder* encoder) {
  EncState* s = reinterpret_cast<OrvxEnc*>(encoder)->s;
  s->ClearInput();
  s->settled = true;
  s->codec.End();
  s->begun = false;
  return TRUE;
}

gboolean ProposeAllocation(GstVideoEncoder* encoder, GstQuery* query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_VIDEO_ENCODER_CLASS(orvx_enc_parent_class)->propose_allocation(encoder, query);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  EncState* s = reinterpret_cast<OrvxEnc*>(object)->s;
  switch (id) {
    case kPropMethod: s->method = g_value_get_enum(value); break;
    case kPropFields: s->fields = g_value_get_enum(value); break;
    case kPropThreads: s->threads = g_value_get_int(value); break;
    case kPropTables: s->tables = g_value_get_enum(value); break;
    case kPropTuneFrames: s->tune_frames = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  EncState* s = reinterpret_cast<OrvxEnc*>(object)->s;
  switch (id) {
    case kPropMethod: g_value_set_enum(value, s->method); break;
    case kPropFields: g_value_set_enum(value, s->fields); break;
    case kPropThreads: g_value_set_int(value, s->threads); break;
    case kPropTables: g_value_set_enum(value, s->tables); break;
    case kPropTuneFrames: g_value_set_int(value, s->tune_frames); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void Finalize(GObject* object) {
  EncState* s = reinterpret_cast<OrvxEnc*>(object)->s;
  s->ClearInput();
  delete s;
  G_OBJECT_CLASS(orvx_enc_parent_class)->finalize(object);
}

}  // namespace

static void orvx_enc_class_init(OrvxEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  const GParamFlags flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                        GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, kPropMethod,
      g_param_spec_enum("method", "Method",
                        "Prediction method; the one for the other kind of input is not touched",
                        MethodType(), kMethodSettings, flags));
  g_object_class_install_property(
      object_class, kPropFields,
      g_param_spec_enum("fields", "Fields", "Field processing of gradient and median",
                        FieldsType(), kFieldsAuto, flags));
  g_object_class_install_property(
      object_class, kPropThreads,
      g_param_spec_int("threads", "Threads",
                       "Strips coded in parallel (1 to 32; 0: one per processor; -1: as the "
                       "codec's settings file says)",
                       -1, 32, -1, flags));
  g_object_class_install_property(
      object_class, kPropTables,
      g_param_spec_enum("tables", "Tables",
                        "Code tables: the built-in ones, or tables fitted to the first frames "
                        "(held until then), always or when they save",
                        TablesType(), int(orvx::TableChoice::kBuiltin), flags));
  g_object_class_install_property(
      object_class, kPropTuneFrames,
      g_param_spec_int("tune-frames", "Tune frames",
                       "Frames held and fitted on with fitted or auto tables", 1, 1000,
                       kDefaultTuneFrames, flags));
  gst_element_class_add_static_pad_template(element_class, &kSinkTemplate);
  gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
  gst_element_class_set_static_metadata(element_class, "ORVX encoder", "Codec/Encoder/Video",
                                        "Codes video as lossless ORVX", "Orvalix developers");
  encoder_class->stop = Stop;
  encoder_class->set_format = SetFormat;
  encoder_class->handle_frame = HandleFrame;
  encoder_class->finish = Finish;
  encoder_class->flush = Flush;
  encoder_class->propose_allocation = ProposeAllocation;
  gst_type_mark_as_plugin_api(MethodType(), GstPluginAPIFlags(0));
  gst_type_mark_as_plugin_api(FieldsType(), GstPluginAPIFlags(0));
  gst_type_mark_as_plugin_api(TablesType(), GstPluginAPIFlags(0));
}

static void orvx_enc_init(OrvxEnc* enc) { enc->s = new EncState(); }
