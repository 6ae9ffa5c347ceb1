// orvxmux: an ORVX video stream and PCM audio streams into an OpenDML AVI
// file through the project's AVI writer, the chunks interleaved by their
// place in time. To a downstream element that seeks in bytes (filesink) the
// file is completed at the end (indexes, sizes, counts) and may grow past
// any size, one RIFF 'AVIX' after another; to one that does not (a pipe) a
// single RIFF is streamed, as `orvx` streams a file.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gst/audio/audio.h>
#include <gst/base/gstaggregator.h>

#include "gst/elements.h"
#include "tools/orvx/avi_file.h"

// Once the base class has input, Aggregate opens the file through Start on the first call, then
// moves one chunk per call from the pad that is earliest in time into the AVI writer. The writer
// knows nothing of GStreamer: it hands bytes to PadSink, which turns them into buffers and byte
// segments on the source pad. MuxState ties the calls together; its started flag closes the set of
// streams, and a stream's index there is its number in the file. PadSink remembers the first
// downstream failure, so callers ask it for the flow result before they blame the writer.
#define GST_CAT_DEFAULT orvx_debug

namespace {

// Writes the file downstream: bytes in order as buffers, and a new byte
// segment before bytes that go elsewhere (the sizes filled in at the end).
class PadSink : public avi::ByteSink {
 public:
  PadSink(GstAggregator* agg, bool seekable) : agg_(agg), seekable_(seekable) {}

  // Appends at the end of the file. After a WriteAt the position lies elsewhere, so a new segment
  // first leads downstream back to end_.
  bool Write(const void* data, size_t size) override {
    if (at_ != end_) {
      if (!Flush()) return false;
      Seek(end_);
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), p, p + size);
    end_ += size;
    at_ = end_;
    // Frames go out one by one; headers and indexes gather.
    return pending_.size() < (1u << 20) || Flush();
  }

  // Overwrites bytes at an offset without moving end_, so the next Write resumes where the file
  // ended. What is pending must leave first, because one buffer covers a single contiguous range.
  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    if (!Flush()) return false;
    Seek(offset);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    pending_.assign(p, p + size);
    at_ = offset + size;
    return Flush();
  }

  bool seekable() const override { return seekable_; }

  // Sends what has gathered.
  bool Flush() {
    if (pending_.empty()) return flow_ == GST_FLOW_OK;
    GstBuffer* buf = gst_buffer_new_memdup(pending_.data(), pending_.size());
    // at_ is the position after the pending bytes: with at_ at 100 and 20 bytes pending, the
    // buffer covers 80 to 100.
    GST_BUFFER_OFFSET(buf) = at_ - pending_.size();
    GST_BUFFER_OFFSET_END(buf) = at_;
    pending_.clear();
    // The first failure sticks: later bytes are dropped and Flush keeps returning false.
    // gst_aggregator_finish_buffer takes over the buffer, so the other branch has to release it.
    if (flow_ == GST_FLOW_OK) {
      flow_ = gst_aggregator_finish_buffer(agg_, buf);
    } else {
      gst_buffer_unref(buf);
    }
    return flow_ == GST_FLOW_OK;
  }

  GstFlowReturn flow() const { return flow_; }

  // Announces where the next buffer belongs. It leaves at_ and pending_ alone, so pending bytes
  // have to be flushed before the call and the caller keeps at_ in step.
  void Seek(uint64_t offset) {
    GstSegment seg;
    gst_segment_init(&seg, GST_FORMAT_BYTES);
    seg.start = offset;
    seg.time = offset;
    seg.position = offset;
    gst_aggregator_update_segment(agg_, &seg);
  }

 private:
  GstAggregator* agg_;
  bool seekable_;
  uint64_t end_ = 0;  // bytes written in order
  uint64_t at_ = 0;   // where the next pending byte goes
  std::vector<uint8_t> pending_;
  GstFlowReturn flow_ = GST_FLOW_OK;
};

struct InStream {
  GstAggregatorPad* pad = nullptr;
  bool video = false;
  uint32_t rate = 1, scale = 1;  // units per second = rate / scale
  uint32_t unit_bytes = 0;       // audio: bytes of one unit (a block of samples)
  // Counts frames for video and sample blocks for audio. 50 frames at 25/1 and 96000 blocks at
  // 48000/1 both put the next chunk at 2 seconds, which makes the streams comparable.
  uint64_t units = 0;            // written so far
  // The time of the next chunk, in seconds times rate (compared across
  // streams as units * scale / rate).
  long double Next() const { return (long double)units * scale / rate; }
};

struct MuxState {
  bool started = false;
  std::unique_ptr<avi::Writer> writer;
  std::unique_ptr<PadSink> sink;
  // Same order as the stream list given to the writer; the index is passed to WriteChunk as the
  // stream number.
  std::vector<InStream> streams;
  // Only counts up, also across a stop, so a generated audio pad name is not given out twice by
  // one element.
  int audio_pads = 0;
};

}  // namespace

// The parent instance has to stay the first member, as the casts between the GStreamer types and
// this one rely on it. GObject runs no C++ constructors, so the C++ state lives behind a pointer.
struct OrvxMux {
  GstAggregator parent;
  MuxState* s;
};

struct OrvxMuxClass {
  GstAggregatorClass parent_class;
};

G_DEFINE_TYPE(OrvxMux, orvx_mux, GST_TYPE_AGGREGATOR)

namespace {

GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(ORVX_AVI_MEDIA_TYPE));
GstStaticPadTemplate kVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS(ORVX_VIDEO_MEDIA_TYPE ", width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                                          "framerate = (fraction) [ 0/1, MAX ]"));
GstStaticPadTemplate kAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
                    "channels = (int) [ 1, 8 ]"));

// Low byte first, as RIFF data is stored: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// The stream of a sink pad from its caps; false when they say too little.
bool StreamOfPad(OrvxMux* mux, GstAggregatorPad* pad, InStream* in, avi::StreamInfo* info) {
  GstCaps* caps = gst_pad_get_current_caps(GST_PAD(pad));
  if (!caps) {
    GST_ELEMENT_ERROR(mux, CORE, NEGOTIATION, (nullptr), ("pad %s has no caps",
                      GST_PAD_NAME(pad)));
    return false;
  }
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  bool ok = false;
  in->pad = pad;
  if (gst_structure_has_name(st, ORVX_VIDEO_MEDIA_TYPE)) {
    const GValue* data = gst_structure_get_value(st, "codec_data");
    // These values stand when the caps have no framerate; 0/1, which the pad template admits, is
    // replaced below.
    int num = 25, den = 1;
    gst_structure_get_fraction(st, "framerate", &num, &den);
    if (num <= 0 || den <= 0) num = 25, den = 1;  // a variable rate is written as 25
    if (data && GST_VALUE_HOLDS_BUFFER(data)) {
      GstBuffer* record = gst_value_get_buffer(data);
      info->type = avi::kVids;
      info->handler = kFourCCOrvx;
      info->rate = uint32_t(num);
      info->scale = uint32_t(den);
      info->format.resize(gst_buffer_get_size(record));
      gst_buffer_extract(record, 0, info->format.data(), info->format.size());
      in->video = true;
      in->rate = info->rate;
      in->scale = info->scale;
      // The record has to hold at least a whole BITMAPINFOHEADER; a shorter one is refused here,
      // before any header is written.
      ok = info->format.size() >= sizeof(BITMAPINFOHEADER) &&
           avi::FrameRateInRange(info->rate, info->scale);
    }
    if (!ok) {
      GST_ELEMENT_ERROR(mux, STREAM, FORMAT, (nullptr),
                        ("the video caps carry no stream format record or a frame rate out of "
                         "range"));
    }
  } else {
    GstAudioInfo ai;
    if (gst_audio_info_from_caps(&ai, caps)) {
      // Bytes of one sample across the channels: 4 for S16LE stereo, and at most 32 with the 8
      // channels of 32 bits the template allows.
      const uint16_t block = uint16_t(GST_AUDIO_INFO_BPF(&ai));
      const uint32_t rate = uint32_t(GST_AUDIO_INFO_RATE(&ai));
      // WAVEFORMATEX of PCM.
      Put16(&info->format, 1);
      Put16(&info->format, uint16_t(GST_AUDIO_INFO_CHANNELS(&ai)));
      Put32(&info->format, rate);
      Put32(&info->format, rate * block);
      Put16(&info->format, block);
      Put16(&info->format, uint16_t(GST_AUDIO_INFO_WIDTH(&ai)));
      // The count of extra format bytes, none for PCM; it brings the record to 18 bytes.
      Put16(&info->format, 0);
      info->type = avi::kAuds;
      info->handler = 0;
      // The file's rate over scale gives blocks per second: 192000 / 4 = 48000 for 48 kHz S16LE
      // stereo. The interleaving below uses the same ratio as 48000 / 1.
      info->rate = rate * block;  // bytes per second
      info->scale = block;
      info->sample_size = block;
      in->rate = rate;
      in->scale = 1;
      in->unit_bytes = block;
      ok = true;
    } else {
      GST_ELEMENT_ERROR(mux, CORE, NEGOTIATION, (nullptr), ("audio caps %" GST_PTR_FORMAT,
                        caps));
    }
  }
  gst_caps_unref(caps);
  return ok;
}

// Takes the streams of the pads and writes the file's headers.
GstFlowReturn Start(OrvxMux* mux) {
  MuxState* s = mux->s;
  std::vector<avi::StreamInfo> infos;
  std::vector<InStream> video, audio;
  std::vector<avi::StreamInfo> video_info, audio_info;
  // The object lock guards the pad list. It is released around StreamOfPad because posting an
  // error takes the same lock, which is not recursive; the reference keeps the pad alive
  // meanwhile.
  GST_OBJECT_LOCK(mux);
  for (GList* l = GST_ELEMENT(mux)->sinkpads; l; l = l->next) {
    GstAggregatorPad* pad = GST_AGGREGATOR_PAD(l->data);
    InStream in;
    avi::StreamInfo info;
    gst_object_ref(pad);
    GST_OBJECT_UNLOCK(mux);
    const bool ok = StreamOfPad(mux, pad, &in, &info);
    GST_OBJECT_LOCK(mux);
    gst_object_unref(pad);
    if (!ok) {
      GST_OBJECT_UNLOCK(mux);
      return GST_FLOW_NOT_NEGOTIATED;
    }
    (in.video ? video : audio).push_back(in);
    (in.video ? video_info : audio_info).push_back(info);
  }
  GST_OBJECT_UNLOCK(mux);
  if (video.size() != 1) {
    GST_ELEMENT_ERROR(mux, STREAM, MUX, (nullptr), ("an ORVX file holds one video stream"));
    return GST_FLOW_ERROR;
  }
  // The video first, then the audio in the order of the pads.
  s->streams = video;
  // Both lists must be joined in the same order, or chunks would be written under another stream's
  // number.
  s->streams.insert(s->streams.end(), audio.begin(), audio.end());
  infos = video_info;
  infos.insert(infos.end(), audio_info.begin(), audio_info.end());

  GstCaps* caps = gst_caps_new_empty_simple(ORVX_AVI_MEDIA_TYPE);
  gst_aggregator_set_src_caps(GST_AGGREGATOR(mux), caps);
  gst_caps_unref(caps);
  // Stays false when the peer does not answer the query, so the file is then streamed.
  bool seekable = false;
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  if (gst_pad_peer_query(GST_AGGREGATOR_SRC_PAD(mux), query)) {
    gboolean can = FALSE;
    gst_query_parse_seeking(query, nullptr, &can, nullptr, nullptr);
    seekable = can;
  }
  gst_query_unref(query);
  GST_DEBUG_OBJECT(mux, "downstream %s seek", seekable ? "can" : "cannot");
  s->sink = std::make_unique<PadSink>(GST_AGGREGATOR(mux), seekable);
  s->writer = std::make_unique<avi::Writer>();
  // Offsets count bytes, so a byte segment has to be in place before the first buffer.
  s->sink->Seek(0);
  avi::WriterOptions options;
  std::string error;
  // The flush sends the gathered headers now, so a downstream refusal ends the start here. A flow
  // result is returned as it is; the element error is for failures of the writer itself.
  if (!s->writer->Open(s->sink.get(), infos, options, &error) || !s->sink->Flush()) {
    if (s->sink->flow() != GST_FLOW_OK) return s->sink->flow();
    GST_ELEMENT_ERROR(mux, STREAM, MUX, (nullptr), ("%s", error.c_str()));
    return GST_FLOW_ERROR;
  }
  s->started = true;
  return GST_FLOW_OK;
}

GstFlowReturn Aggregate(GstAggregator* agg, gboolean) {
  OrvxMux* mux = reinterpret_cast<OrvxMux*>(agg);
  MuxState* s = mux->s;
  if (!s->started) {
    const GstFlowReturn r = Start(mux);
    if (r != GST_FLOW_OK) return r;
  }
  // The stream whose next chunk comes first in time, among those with data.
  int best = -1;
  // Holds the reference to the best peeked buffer so far; a buffer that loses the comparison is
  // released at once.
  GstBuffer* buf = nullptr;
  bool all_eos = true;
  for (size_t i = 0; i < s->streams.size(); ++i) {
    InStream& in = s->streams[i];
    GstBuffer* b = gst_aggregator_pad_peek_buffer(in.pad);
    if (!b) {
      if (!gst_aggregator_pad_is_eos(in.pad)) all_eos = false;
      continue;
    }
    all_eos = false;
    // The strict comparison lets the lower index win a tie, so video goes before audio of the same
    // time. After one frame at 25 fps (0.04 s) and 1024 blocks at 48 kHz (about 0.021 s), audio is
    // next.
    if (best < 0 || in.Next() < s->streams[size_t(best)].Next()) {
      if (buf) gst_buffer_unref(buf);
      buf = b;
      best = int(i);
    } else {
      gst_buffer_unref(b);
    }
  }
  std::string error;
  if (all_eos) {
    // Reached when no pad has a buffer and each is at its end. Finish may still write, so the rest
    // is flushed before the end of stream is returned.
    if (!s->writer->Finish(&error) || !s->sink->Flush()) {
      if (s->sink->flow() != GST_FLOW_OK) return s->sink->flow();
      GST_ELEMENT_ERROR(mux, STREAM, MUX, (nullptr), ("%s", error.c_str()));
      return GST_FLOW_ERROR;
    }
    return GST_FLOW_EOS;
  }
  // Nothing is queued but some stream is still open: wait for the next call.
  if (best < 0) return GST_FLOW_OK;
  InStream& in = s->streams[size_t(best)];
  // The peeked reference is given up and the buffer taken off the queue, since peeking leaves it
  // there. The pop can come back empty if the pad was flushed in between; nothing is counted then.
  gst_buffer_unref(buf);
  buf = gst_aggregator_pad_pop_buffer(in.pad);
  GstMapInfo map;
  if (!buf || !gst_buffer_map(buf, &map, GST_MAP_READ)) {
    if (buf) gst_buffer_unref(buf);
    return GST_FLOW_OK;
  }
  // The two characters of the chunk id, first one in the low byte: "dc" for video, "wb" for audio.
  const bool ok = s->writer->WriteChunk(best, in.video ? ('d' | 'c' << 8) : ('w' | 'b' << 8),
                                       map.data, map.size, true, &error);
  // Moves the stream's clock on: one frame per video buffer, or 4096 / 4 = 1024 blocks for 4096
  // bytes of S16LE stereo.
  in.units += in.video ? 1 : (in.unit_bytes ? map.size / in.unit_bytes : 0);
  gst_buffer_unmap(buf, &map);
  gst_buffer_unref(buf);
  if (!ok) {
    if (s->sink->flow() != GST_FLOW_OK) return s->sink->flow();
    GST_ELEMENT_ERROR(mux, STREAM, MUX, (nullptr), ("%s", error.c_str()));
    return GST_FLOW_ERROR;
  }
  // Flushing after the chunk sends it on without waiting for the 1 MiB limit, and brings a
  // downstream failure back from this call.
  return s->sink->Flush() ? GST_FLOW_OK : s->sink->flow();
}

// The requested name is ignored: the video pad is video_0 and audio pads are numbered in the order
// of the requests. Returning null refuses the pad, as for a second video stream or once the
// headers are written.
GstAggregatorPad* CreateNewPad(GstAggregator* agg, GstPadTemplate* templ, const gchar*,
                               const GstCaps*) {
  OrvxMux* mux = reinterpret_cast<OrvxMux*>(agg);
  MuxState* s = mux->s;
  if (s->started) {
    GST_ELEMENT_WARNING(mux, STREAM, MUX, (nullptr),
                        ("a stream cannot be added once the file is begun"));
    return nullptr;
  }
  const bool video = std::strcmp(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video_%u") == 0;
  gchar* name = nullptr;
  GST_OBJECT_LOCK(mux);
  if (video) {
    for (GList* l = GST_ELEMENT(mux)->sinkpads; l; l = l->next) {
      if (g_str_has_prefix(GST_PAD_NAME(l->data), "video_")) {
        GST_OBJECT_UNLOCK(mux);
        return nullptr;
      }
    }
    name = g_strdup("video_0");
  } else {
    name = g_strdup_printf("audio_%u", guint(s->audio_pads++));
  }
  GST_OBJECT_UNLOCK(mux);
  GstAggregatorPad* pad = GST_AGGREGATOR_PAD(g_object_new(
      GST_TYPE_AGGREGATOR_PAD, "name", name, "direction", GST_PAD_SINK, "template", templ, nullptr));
  g_free(name);
  return pad;
}

// The writer holds a plain pointer to the sink, so it goes first. Clearing started makes the next
// run open a new file, and pads can be requested again.
gboolean StopMux(GstAggregator* agg) {
  MuxState* s = reinterpret_cast<OrvxMux*>(agg)->s;
  s->writer.reset();
  s->sink.reset();
  s->streams.clear();
  s->started = false;
  return TRUE;
}

// The state is deleted before chaining up, as the instance must not be touched after the parent's
// finalize.
void Finalize(GObject* object) {
  OrvxMux* mux = reinterpret_cast<OrvxMux*>(object);
  delete mux->s;
  G_OBJECT_CLASS(orvx_mux_parent_class)->finalize(object);
}

}  // namespace

static void orvx_mux_class_init(OrvxMuxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAggregatorClass* agg_class = GST_AGGREGATOR_CLASS(klass);
  object_class->finalize = Finalize;
  gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
  gst_element_class_add_static_pad_template_with_gtype(element_class, &kVideoTemplate,
                                                       GST_TYPE_AGGREGATOR_PAD);
  gst_element_class_add_static_pad_template_with_gtype(element_class, &kAudioTemplate,
                                                       GST_TYPE_AGGREGATOR_PAD);
  gst_element_class_set_static_metadata(
      element_class, "ORVX AVI muxer", "Codec/Muxer",
      "Writes ORVX video and PCM audio into an OpenDML AVI file", "Orvalix developers");
  agg_class->aggregate = Aggregate;
  agg_class->create_new_pad = CreateNewPad;
  agg_class->stop = StopMux;
}

static void orvx_mux_init(OrvxMux* mux) { mux->s = new MuxState(); }
