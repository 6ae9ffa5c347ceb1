// orvxdec: video/x-orvx to video/x-raw through the codec's DriverProc, as
// `orvx decompress` drives it. The layouts offered are those the codec
// decodes the stream to, the coded one first: YUY2, BGR or BGRx for a
// YUY2-coded stream, BGR or BGRx for an RGB24-coded one, BGRA or BGRx for
// RGB32 with alpha. Strip containers are decoded in parallel by the codec.
// A damaged frame is a decoder error under the max-errors rule: dropped and
// counted while the pipeline goes on.

#include <cstring>
#include <string>
#include <vector>

#include <gst/video/video.h>

#include "gst/codec_settings.h"
#include "gst/elements.h"
#include "tools/orvx/codec_host.h"

#define GST_CAT_DEFAULT orvx_debug

namespace {

struct Layout {
  GstVideoFormat format;
  WORD bits;
  DWORD compression;
  bool bottom_up;  // rows as the codec hands them
};

constexpr Layout kYUY2 = {GST_VIDEO_FORMAT_YUY2, 16, kFourCCYUY2, false};
constexpr Layout kBGR = {GST_VIDEO_FORMAT_BGR, 24, BI_RGB, true};
constexpr Layout kBGRx = {GST_VIDEO_FORMAT_BGRx, 32, BI_RGB, true};
constexpr Layout kBGRA = {GST_VIDEO_FORMAT_BGRA, 32, BI_RGB, true};

struct DecState {
  orvx::Decompressor codec;
  GstVideoCodecState* input = nullptr;
  std::vector<Layout> layouts;         // those the codec decodes the stream to
  Layout layout = kYUY2;               // the one it has begun for
  bool begun = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> record;
};

}  // namespace

struct OrvxDec {
  GstVideoDecoder parent;
  DecState* s;
};

struct OrvxDecClass {
  GstVideoDecoderClass parent_class;
};

G_DEFINE_TYPE(OrvxDec, orvx_dec, GST_TYPE_VIDEO_DECODER)

namespace {

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(ORVX_VIDEO_MEDIA_TYPE ", width = (int) [ 1, MAX ], "
                                                                  "height = (int) [ 1, MAX ]"));
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ YUY2, BGR, BGRx, BGRA }")));

// The layouts the codec decodes this record to, the coded one first.
std::vector<Layout> Layouts(const std::vector<uint8_t>& record, int width, int height) {
  std::vector<Layout> out;
  orvx::DriverOpen driver;
  std::string error;
  if (!driver.Open(orvx::kModeDecompress, &error)) return out;
  std::vector<uint64_t> aligned((record.size() + 7) / 8, 0);
  std::memcpy(aligned.data(), record.data(), record.size());
  const LPARAM in = reinterpret_cast<LPARAM>(aligned.data());
  auto accepts = [&](const Layout& l) {
    BITMAPINFOHEADER want = orvx::PackedHeader(width, height, l.bits, l.compression);
    return driver.Send(ICM_DECOMPRESS_QUERY, in, reinterpret_cast<LPARAM>(&want)) == ICERR_OK;
  };
  if (accepts(kYUY2)) {
    out = {kYUY2, kBGR, kBGRx};
  } else if (accepts(kBGR)) {
    out = {kBGR, kBGRx};
  } else if (accepts(kBGRA)) {
    out = {kBGRA, kBGRx};
  }
  return out;
}

gboolean SetFormat(GstVideoDecoder* decoder, GstVideoCodecState* state) {
  OrvxDec* dec = reinterpret_cast<OrvxDec*>(decoder);
  DecState* s = dec->s;
  const GstStructure* st = gst_caps_get_structure(state->caps, 0);
  const GValue* data = gst_structure_get_value(st, "codec_data");
  int width = 0, height = 0;
  if (!data || !GST_VALUE_HOLDS_BUFFER(data) || !gst_structure_get_int(st, "width", &width) ||
      !gst_structure_get_int(st, "height", &height)) {
    GST_ELEMENT_ERROR(dec, STREAM, FORMAT, (nullptr),
                      ("the caps carry no stream format record (codec_data) or size"));
    return FALSE;
  }
  GstBuffer* buf = gst_value_get_buffer(data);
  std::vector<uint8_t> record(gst_buffer_get_size(buf));
  gst_buffer_extract(buf, 0, record.data(), record.size());
  if (record.size() < sizeof(BITMAPINFOHEADER)) {
    GST_ELEMENT_ERROR(dec, STREAM, FORMAT, (nullptr),
                      ("stream format record of %zu bytes", record.size()));
    return FALSE;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, record.data(), sizeof(h));
  // The codec works on the record's size; the caps must agree with it.
  const int rec_height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biWidth != width || rec_height != height) {
    GST_ELEMENT_ERROR(dec, STREAM, FORMAT, (nullptr),
                      ("caps of %dx%d for a stream of %dx%d", width, height, int(h.biWidth),
                       rec_height));
    return FALSE;
  }
  std::vector<Layout> layouts;
  {
    const orvx_gst::CodecSettings settings({});
    layouts = Layouts(record, h.biWidth, h.biHeight);
  }
  if (layouts.empty()) {
    GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE, (nullptr),
                      ("the codec cannot decompress this stream format record"));
    return FALSE;
  }
  s->codec.End();
  s->begun = false;
  s->layouts = std::move(layouts);
  s->width = width;
  s->height = height;
  s->record = std::move(record);
  if (s->input) gst_video_codec_state_unref(s->input);
  s->input = gst_video_codec_state_ref(state);
  return gst_video_decoder_negotiate(decoder);
}

// Picks the first layout downstream takes and begins the codec for it; again
// when downstream asks for another layout mid-stream.
gboolean Negotiate(GstVideoDecoder* decoder) {
  OrvxDec* dec = reinterpret_cast<OrvxDec*>(decoder);
  DecState* s = dec->s;
  if (s->layouts.empty() || !s->input) return FALSE;
  const Layout* chosen = &s->layouts[0];
  if (GstCaps* allowed = gst_pad_get_allowed_caps(GST_VIDEO_DECODER_SRC_PAD(decoder))) {
    chosen = nullptr;
    for (const Layout& l : s->layouts) {
      GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                       gst_video_format_to_string(l.format), nullptr);
      const bool ok = gst_caps_can_intersect(c, allowed);
      gst_caps_unref(c);
      if (ok) {
        chosen = &l;
        break;
      }
    }
    gst_caps_unref(allowed);
    if (!chosen) {
      GST_ELEMENT_ERROR(dec, CORE, NEGOTIATION, (nullptr),
                        ("downstream takes none of the layouts this stream decodes to"));
      return FALSE;
    }
  }
  if (!s->begun || chosen->format != s->layout.format) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, s->record.data(), sizeof(h));
    BITMAPINFOHEADER want = orvx::PackedHeader(h.biWidth, h.biHeight, chosen->bits,
                                               chosen->compression);
    std::string error;
    bool begun = false;
    {
      const orvx_gst::CodecSettings settings({});
      begun = s->codec.Begin(s->record, &want, &error);
    }
    if (!begun) {
      GST_ELEMENT_ERROR(dec, STREAM, DECODE, (nullptr), ("%s", error.c_str()));
      return FALSE;
    }
    s->layout = *chosen;
    s->begun = true;
    GstVideoCodecState* out =
        gst_video_decoder_set_output_state(decoder, chosen->format, s->width, s->height, s->input);
    gst_video_codec_state_unref(out);
  }
  return GST_VIDEO_DECODER_CLASS(orvx_dec_parent_class)->negotiate(decoder);
}

GstFlowReturn HandleFrame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
  OrvxDec* dec = reinterpret_cast<OrvxDec*>(decoder);
  DecState* s = dec->s;
  // The output frame first: a renegotiation it brings changes the layout
  // the codec decodes to.
  GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  GstMapInfo map;
  if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  const uint8_t* pixels = nullptr;
  double seconds = 0;
  std::string error;
  const bool ok = s->begun && s->codec.Decompress(map.data, map.size, &pixels, &seconds, &error);
  gst_buffer_unmap(frame->input_buffer, &map);
  if (!ok) {
    GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("a frame is damaged"),
                            ("frame %u: %s", frame->system_frame_number, error.c_str()), ret);
    if (ret == GST_FLOW_OK) {
      // Under the limit: the application hears of each dropped frame.
      GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("a frame is damaged: dropped"),
                          ("frame %u: %s", frame->system_frame_number, error.c_str()));
    }
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  GstVideoCodecState* out = gst_video_decoder_get_output_state(decoder);
  GstVideoFrame vf;
  if (!out || !gst_video_frame_map(&vf, &out->info, frame->output_buffer, GST_MAP_WRITE)) {
    if (out) gst_video_codec_state_unref(out);
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  // Packed rows from the codec, RGB bottom-up, into the frame's top-down
  // rows with their stride.
  const size_t line = size_t(s->width) * (s->layout.bits / 8);
  uint8_t* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
  for (int y = 0; y < s->height; ++y) {
    const int row = s->layout.bottom_up ? s->height - 1 - y : y;
    std::memcpy(dst + size_t(y) * stride, pixels + size_t(row) * line, line);
  }
  gst_video_frame_unmap(&vf);
  gst_video_codec_state_unref(out);
  return gst_video_decoder_finish_frame(decoder, frame);
}

gboolean Start(GstVideoDecoder*) { return TRUE; }

gboolean Stop(GstVideoDecoder* decoder) {
  DecState* s = reinterpret_cast<OrvxDec*>(decoder)->s;
  s->codec.End();
  s->begun = false;
  s->layouts.clear();
  if (s->input) gst_video_codec_state_unref(s->input);
  s->input = nullptr;
  return TRUE;
}

void Finalize(GObject* object) {
  OrvxDec* dec = reinterpret_cast<OrvxDec*>(object);
  if (dec->s->input) gst_video_codec_state_unref(dec->s->input);
  delete dec->s;
  G_OBJECT_CLASS(orvx_dec_parent_class)->finalize(object);
}

}  // namespace

static void orvx_dec_class_init(OrvxDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
  object_class->finalize = Finalize;
  gst_element_class_add_static_pad_template(element_class, &kSinkTemplate);
  gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
  gst_element_class_set_static_metadata(element_class, "ORVX decoder", "Codec/Decoder/Video",
                                        "Decodes lossless ORVX video", "Orvalix developers");
  decoder_class->start = Start;
  decoder_class->stop = Stop;
  decoder_class->set_format = SetFormat;
  decoder_class->handle_frame = HandleFrame;
  decoder_class->negotiate = Negotiate;
}

static void orvx_dec_init(OrvxDec* dec) {
  dec->s = new DecState();
  GstVideoDecoder* decoder = GST_VIDEO_DECODER(dec);
  gst_video_decoder_set_packetized(decoder, TRUE);
  // Every frame is a key frame and complete in itself.
  gst_video_decoder_set_needs_format(decoder, TRUE);
}
