// orvxdemux: the streams of an AVI file whose video is ORVX. The video goes
// out as video/x-orvx with the stream's format record as codec_data, audio
// with the caps the riff library gives its WAVEFORMATEX (so that decodebin
// plugs PCM, MP3 or AC-3 decoders), other streams are dropped with a warning.
//
// Pull mode (a file): the project's AVI reader indexes the file through the
// upstream element (idx1, or a walk of the movi lists, OpenDML 'AVIX' lists
// included); seeks in time and in frames go to any frame, since every frame
// is a key frame. Push mode (a pipe): the chunks are taken as they arrive,
// the way `orvx` streams a file; no seeking.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gst/base/gstflowcombiner.h>
#include <gst/riff/riff-media.h>
#include <gst/riff/riff-read.h>
#include <gst/tag/tag.h>

#include "gst/elements.h"
#include "gst/push_walker.h"
#include "tools/orvx/avi_file.h"

#define GST_CAT_DEFAULT orvx_debug

namespace {

// Reads the file through the upstream element in pull mode.
class PadSource : public avi::ByteSource {
 public:
  PadSource(GstPad* pad, uint64_t size) : pad_(pad), size_(size) {}
  uint64_t size() const override { return size_; }
  // Fills the whole of `out` or fails. A short buffer from upstream is added to by another pull,
  // while an error, a flush, the end of the file or an empty buffer gives false with `out`
  // possibly half written.
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Large reads (an idx1, a frame) go in one piece; upstream gives fewer
    // bytes only at the end of the file.
    uint8_t* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      GstBuffer* buf = nullptr;
      // The pull function takes its size as a 32-bit guint, so a larger request is cut into pieces
      // of at most 1 GiB.
      const guint want = guint(std::min<size_t>(n, 1u << 30));
      if (gst_pad_pull_range(pad_, offset, want, &buf) != GST_FLOW_OK || !buf) return false;
      const gsize got = gst_buffer_extract(buf, 0, dst, want);
      gst_buffer_unref(buf);
      if (got == 0) return false;
      dst += got;
      offset += got;
      n -= got;
    }
    return true;
  }

 private:
  GstPad* pad_;
  uint64_t size_;
};

// Bytes gathered in push mode: the file's headers, read as a file of their own.
class MemorySource : public avi::ByteSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // The offset is tested first so that the subtraction cannot wrap. Written as offset + n >
    // size, a huge offset could overflow and pass the test.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  // A reference, not a copy: the vector has to outlive this object.
  const std::vector<uint8_t>& bytes_;
};

// Time of a count of units, each lasting scale/rate seconds, rounded down to a nanosecond. The
// product is taken in 128 bits because units * scale * 10^9 can pass 64. With scale 1001 and rate
// 30000, 30 units give 1001000000 ns. A result too large is held one below GST_CLOCK_TIME_NONE, so
// that it is not mistaken for an unknown time.
GstClockTime UnitsToTime(uint64_t units, uint32_t scale, uint32_t rate) {
  if (rate == 0) return GST_CLOCK_TIME_NONE;
  const unsigned __int128 t = (unsigned __int128)units * scale * GST_SECOND / rate;
  return t >= GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE - 1 : GstClockTime(t);
}

// The first unit whose time is at or after `time` (rounded up), or before
// (rounded down).
uint64_t TimeToUnits(GstClockTime time, uint32_t scale, uint32_t rate, bool round_up) {
  if (scale == 0) return 0;
  const unsigned __int128 den = (unsigned __int128)scale * GST_SECOND;
  const unsigned __int128 num = (unsigned __int128)time * rate;
  const unsigned __int128 u = round_up ? (num + den - 1) / den : num / den;
  return u > UINT64_MAX ? UINT64_MAX : uint64_t(u);
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One output pad and its place in its stream. Copies share the pointers, so the entry in
// DemuxState::streams is the one that counts: its `tags` belong to it until SendSegment gives them
// to an event, or ResetState or Finalize releases them.
struct OutStream {
  int number = 0;  // in the file
  bool video = false;
  GstPad* pad = nullptr;
  uint32_t rate = 1, scale = 1;
  uint32_t start = 0;        // strh dwStart, in units
  uint32_t sample_size = 0;  // audio: bytes of one unit; 0: one unit a chunk
  uint64_t total_units = 0;  // the stream's length, when known
  uint64_t units = 0;        // units before the next chunk
  size_t first_chunk = 0;    // pull mode: the first chunk to send after a seek
  bool need_segment = true;
  bool discont = true;
  bool eos = false;
  GstTagList* tags = nullptr;  // sent after the first segment

  // The start offset is added before the conversion, so one rounding covers the sum. With dwStart
  // 5 at 25 units a second, unit 0 is at 200 ms.
  GstClockTime Time(uint64_t u) const { return UnitsToTime(start + u, scale, rate); }
  // A video chunk is one unit even when empty, since a dropped frame still takes up its time.
  // Audio with a sample size of 4 counts 1000 units for 4000 bytes, and bytes short of a whole
  // unit are not counted.
  uint64_t ChunkUnits(uint32_t size) const { return video || !sample_size ? 1 : size / sample_size; }
};

// Everything that changes while the element runs. In pull mode IndexPull fills the reader,
// OpenPull adds the pads and the unit table, and Loop sends chunk after chunk. In push mode
// SinkChain feeds the walker and HandlePushItem does both jobs. Both ways meet in AddPads and
// SendChunk. Once a file is open, HandleSeek rewrites the positions and the segment under the sink
// pad's stream lock, which Loop runs under as well.
struct DemuxState {
  bool pull = false;
  // Atomic because HandleSeek reads it before it takes the stream lock. It is set last, when the
  // pads and the tables that seeking uses are complete.
  std::atomic<bool> opened{false};
  std::unique_ptr<PadSource> source;
  std::unique_ptr<avi::Reader> reader = std::make_unique<avi::Reader>();
  // Filled by AddPads in one go and not resized until ResetState, which is what lets the rest of
  // the code hold references to its entries.
  std::vector<OutStream> streams;  // the streams given pads
  std::vector<int> out_of;         // file stream number -> index in streams, or -1
  std::vector<uint64_t> chunk_units;  // pull mode: units of its stream before each chunk
  size_t next_chunk = 0;
  GstSegment segment;
  guint32 seqnum = 0;
  std::atomic<guint32> seek_seqnum{GST_SEQNUM_INVALID};  // of the last seek done
  GstFlowCombiner* flow = nullptr;
  GstTagList* file_tags = nullptr;  // LIST INFO
  // Push mode.
  PushWalker walker;
  std::vector<uint8_t> header_bytes;
  bool push_headers_done = false;
};

}  // namespace

struct OrvxDemux {
  GstElement parent;
  GstPad* sinkpad;
  // GObject allocates the instance as plain zeroed memory and runs no C++ constructors, so the C++
  // state hangs from a pointer: orvx_demux_init makes it and Finalize deletes it.
  DemuxState* s;
};

struct OrvxDemuxClass {
  GstElementClass parent_class;
};

// Defines orvx_demux_get_type and orvx_demux_parent_class, and expects orvx_demux_class_init and
// orvx_demux_init below. GObject needs the parent structs to stay the first members of both
// structs above.
G_DEFINE_TYPE(OrvxDemux, orvx_demux, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate kSinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ORVX_AVI_MEDIA_TYPE));
GstStaticPadTemplate kVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(ORVX_VIDEO_MEDIA_TYPE));
// The caps are open because the riff library decides them for the file at hand. The names of the
// two source templates are looked up again in AddPads and have to match there.
GstStaticPadTemplate kAudioTemplate =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

// Null when the pad is not in the list; callers answer such a query or seek with FALSE.
OutStream* StreamOfPad(DemuxState* s, GstPad* pad) {
  for (OutStream& o : s->streams) {
    if (o.pad == pad) return &o;
  }
  return nullptr;
}

OutStream* VideoStream(DemuxState* s) {
  for (OutStream& o : s->streams) {
    if (o.video) return &o;
  }
  return nullptr;
}

// Brings the state back to that of a new element. ChangeState calls it before the sink pad is
// activated and after it has been deactivated, so no streaming thread is using the streams while
// they are cleared.
void ResetState(OrvxDemux* demux) {
  DemuxState* s = demux->s;
  for (OutStream& o : s->streams) {
    if (o.tags) gst_tag_list_unref(o.tags);
    // The combiner lets go of the pad before the element does, while `o.pad` is still sure to be
    // valid.
    if (s->flow) gst_flow_combiner_remove_pad(s->flow, o.pad);
    gst_element_remove_pad(GST_ELEMENT(demux), o.pad);
  }
  s->streams.clear();
  s->out_of.clear();
  s->chunk_units.clear();
  if (s->file_tags) gst_tag_list_unref(s->file_tags);
  s->file_tags = nullptr;
  s->next_chunk = 0;
  s->opened = false;
  s->source.reset();
  s->reader = std::make_unique<avi::Reader>();
  s->walker.Reset();
  s->header_bytes.clear();
  s->push_headers_done = false;
  if (s->flow) gst_flow_combiner_reset(s->flow);
  gst_segment_init(&s->segment, GST_FORMAT_TIME);
  // Segment and EOS events of one run of playback carry the same number, until a seek puts its own
  // in its place.
  s->seqnum = gst_util_seqnum_next();
}

// The tags of the file's INFO list, if it has one before the movi list.
GstTagList* ReadInfoTags(OrvxDemux* demux, avi::ByteSource* src) {
  uint8_t h[12];
  const uint64_t size = src->size();
  // Walks the top-level chunks from byte 12, past 'RIFF', the size and the form type. Twelve bytes
  // are read at a time: id, size and, for a LIST, its type.
  for (uint64_t pos = 12; pos + 12 <= size && src->ReadAt(pos, h, 12);) {
    const uint32_t csize = Le32(h + 4);
    if (std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "movi", 4) == 0) break;
    // The test for at least 4 comes before the subtraction, which would wrap for a smaller size.
    // The limit of 1 MiB keeps a wrong size field from causing a huge allocation.
    if (std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "INFO", 4) == 0 && csize >= 4 &&
        csize - 4 <= (1u << 20) && pos + 12 + (csize - 4) <= size) {
      std::vector<uint8_t> info(csize - 4);
      if (!src->ReadAt(pos + 12, info.data(), info.size())) break;
      GstBuffer* buf = gst_buffer_new_memdup(info.data(), info.size());
      GstTagList* tags = nullptr;
      gst_riff_parse_info(GST_ELEMENT(demux), buf, &tags);
      gst_buffer_unref(buf);
      // The caller owns the list, which may be null if the parser found no tag it knows.
      return tags;
    }
    // RIFF chunks are padded to an even length: a chunk at 12 with 5 bytes of data is followed by
    // the next at 12 + 8 + 5 + 1 = 26. The sum is 64-bit, so a size near 4 GiB cannot wrap and
    // send the walk backwards.
    pos += 8 + uint64_t(csize) + (csize & 1);
  }
  return nullptr;
}

GstCaps* VideoCaps(const avi::StreamInfo& info) {
  const BITMAPINFOHEADER h = info.Header();
  GstBuffer* record = gst_buffer_new_memdup(info.format.data(), info.format.size());
  // A negative biHeight marks rows stored top down, while caps want the plain number. Widening
  // first matters for -2147483648, whose negation does not fit in 32 bits: it becomes 2147483648
  // and is then held at G_MAXINT.
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  // The values pass through variable arguments, where nothing converts them, so each has to have
  // exactly the type its GType names; hence the casts to int. The caps take a reference of their
  // own to `record`, and ours is dropped afterwards.
  GstCaps* caps = gst_caps_new_simple(
      ORVX_VIDEO_MEDIA_TYPE, "width", G_TYPE_INT, int(h.biWidth), "height", G_TYPE_INT,
      int(std::min<int64_t>(height, G_MAXINT)), "framerate", GST_TYPE_FRACTION,
      int(std::min<uint32_t>(info.rate, G_MAXINT)), int(std::min<uint32_t>(info.scale, G_MAXINT)),
      "codec_data", GST_TYPE_BUFFER, record, nullptr);
  gst_buffer_unref(record);
  return caps;
}

// Caps of an audio stream from its WAVEFORMATEX, or null.
GstCaps* AudioCaps(OrvxDemux* demux, const avi::StreamInfo& info, gchar** codec_name) {
  // The fixed fields of a WAVEFORMATEX, up to the bits per sample, take 16 bytes.
  if (info.format.size() < 16) return nullptr;
  GstBuffer* strf = gst_buffer_new_memdup(info.format.data(), info.format.size());
  gst_riff_strf_auds* auds = nullptr;
  GstBuffer* extra = nullptr;
  // The parser takes ownership of `strf`, on failure too, so it is not released here. On success
  // `auds` and perhaps `extra` are ours to free.
  if (!gst_riff_parse_strf_auds(GST_ELEMENT(demux), strf, &auds, &extra)) return nullptr;
  gst_riff_strh strh{};
  strh.type = info.type;
  strh.fcc_handler = info.handler;
  strh.scale = info.scale;
  strh.rate = info.rate;
  strh.samplesize = info.sample_size;
  // The start and the length are the 32-bit fields at bytes 28 and 32 of the stream header, so the
  // header must reach byte 36. In a shorter one they stay zero.
  if (info.header.size() >= 36) {
    strh.start = Le32(&info.header[28]);
    strh.length = Le32(&info.header[32]);
  }
  GstBuffer* strd =
      info.extra.empty() ? nullptr : gst_buffer_new_memdup(info.extra.data(), info.extra.size());
  gint reorder[18];
  GstCaps* caps =
      gst_riff_create_audio_caps(auds->format, &strh, auds, extra, strd, codec_name, reorder);
  g_free(auds);
  if (extra) gst_buffer_unref(extra);
  if (strd) gst_buffer_unref(strd);
  return caps;
}

gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);

// Pads for the streams of the opened reader.
bool AddPads(OrvxDemux* demux) {
  DemuxState* s = demux->s;
  const std::vector<avi::StreamInfo>& infos = s->reader->streams();
  s->out_of.assign(infos.size(), -1);
  // One group id for all pads tells downstream that the streams belong together.
  const guint group = gst_util_group_id_next();
  int audio_pads = 0;
  for (size_t i = 0; i < infos.size(); ++i) {
    const avi::StreamInfo& info = infos[i];
    const bool video = int(i) == s->reader->video_stream();
    GstCaps* caps = nullptr;
    gchar* codec_name = nullptr;
    if (video) {
      caps = VideoCaps(info);
      codec_name = g_strdup("ORVX lossless video");
    } else if (info.type == avi::kAuds) {
      caps = AudioCaps(demux, info, &codec_name);
    }
    if (!caps) {
      GST_ELEMENT_WARNING(demux, STREAM, CODEC_NOT_FOUND, (nullptr),
                          ("stream %u is neither the video nor audio of a known format: dropped",
                           guint(i)));
      g_free(codec_name);
      continue;
    }
    OutStream o;
    o.number = int(i);
    o.video = video;
    // A zero rate or scale becomes 1, so that Time gives a valid time and no later division meets
    // a zero.
    o.rate = info.rate ? info.rate : 1;
    o.scale = info.scale ? info.scale : 1;
    o.start = info.header.size() >= 32 ? Le32(&info.header[28]) : 0;
    o.sample_size = video ? 0 : info.sample_size;
    GstPadTemplate* templ = gst_element_class_get_pad_template(
        GST_ELEMENT_GET_CLASS(demux), video ? "video_%u" : "audio_%u");
    // Audio pads are numbered among themselves, whereas the stream id below uses the number in the
    // file. With video, an unknown stream and audio in that order, the audio pad is audio_0 and
    // its stream id ends in 02.
    gchar* name = g_strdup_printf(video ? "video_%u" : "audio_%u", video ? 0u : guint(audio_pads++));
    o.pad = gst_pad_new_from_template(templ, name);
    g_free(name);
    gst_pad_set_event_function(o.pad, SrcEvent);
    gst_pad_set_query_function(o.pad, SrcQuery);
    gst_pad_use_fixed_caps(o.pad);
    // The pad has to be active before events are pushed, because an inactive pad refuses them.
    // Stream-start goes before caps, the order GStreamer requires; both are sticky, so the pad
    // keeps them until it is linked.
    gst_pad_set_active(o.pad, TRUE);
    gchar* id = gst_pad_create_stream_id_printf(o.pad, GST_ELEMENT(demux), "%02u", guint(i));
    GstEvent* start = gst_event_new_stream_start(id);
    g_free(id);
    gst_event_set_group_id(start, group);
    gst_pad_push_event(o.pad, start);
    gst_pad_set_caps(o.pad, caps);
    gst_caps_unref(caps);
    o.tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(o.tags, GST_TAG_SCOPE_STREAM);
    if (codec_name) {
      gst_tag_list_add(o.tags, GST_TAG_MERGE_REPLACE, video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                       codec_name, nullptr);
      g_free(codec_name);
    }
    gst_tag_list_add(o.tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, "AVI", nullptr);
    s->out_of[i] = int(s->streams.size());
    s->streams.push_back(o);
  }
  if (s->streams.empty()) return false;
  // Adding a pad runs the application's pad-added handlers, which may link and query it at once.
  // By now `streams` and `out_of` are complete, so those calls find their stream.
  for (OutStream& o : s->streams) {
    gst_element_add_pad(GST_ELEMENT(demux), o.pad);
    gst_flow_combiner_add_pad(s->flow, o.pad);
  }
  // Tells autopluggers such as decodebin that they need not wait for further pads.
  gst_element_no_more_pads(GST_ELEMENT(demux));
  return true;
}

// Pull mode: indexes the file. It runs as the sink pad activates, inside
// the state change to PAUSED, so that a file that cannot be read fails that
// state change (and decodebin reports why) rather than a streaming thread
// that has nobody left to tell.
bool IndexPull(OrvxDemux* demux) {
  DemuxState* s = demux->s;
  gint64 length = 0;
  if (!gst_pad_peer_query_duration(demux->sinkpad, GST_FORMAT_BYTES, &length) || length <= 0) {
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("the size of the file is not known"));
    return false;
  }
  // Kept in the state because PullChunk and Loop go on asking it for the file's size.
  s->source = std::make_unique<PadSource>(demux->sinkpad, uint64_t(length));
  std::string error;
  if (!s->reader->Open(s->source.get(), &error)) {
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("%s", error.c_str()));
    return false;
  }
  if (s->reader->cut_short()) {
    GST_ELEMENT_WARNING(demux, STREAM, DEMUX, (nullptr),
                        ("the file is cut short: it plays to its last whole frame"));
  }
  s->file_tags = ReadInfoTags(demux, s->source.get());
  return true;
}

// Pull mode, in the streaming thread: the pads, and each chunk's place in
// its stream.
bool OpenPull(OrvxDemux* demux) {
  DemuxState* s = demux->s;
  if (!AddPads(demux)) {
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("the file has no stream to play"));
    return false;
  }
  const std::vector<avi::ChunkEntry>& chunks = s->reader->chunks();
  s->chunk_units.resize(chunks.size());
  // A running count for each stream of the file. Audio chunks of 400 and 800 bytes with a sample
  // size of 4 start at units 0 and 100, and the stream's total is 300. With this table Loop and
  // FirstChunkAt can place a chunk without counting from the start again. Dropped streams stay at
  // 0.
  std::vector<uint64_t> units(s->reader->streams().size(), 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int o = s->out_of[chunks[i].stream];
    s->chunk_units[i] = units[chunks[i].stream];
    if (o >= 0) units[chunks[i].stream] += s->streams[size_t(o)].ChunkUnits(chunks[i].size);
  }
  for (OutStream& o : s->streams) o.total_units = units[size_t(o.number)];
  s->opened = true;
  return true;
}

// Has to come before the first buffer, since buffer times mean nothing downstream without a
// segment. Stream tags go out after the first segment only, the file's tags after every one.
void SendSegment(DemuxState* s, OutStream& o) {
  GstEvent* seg = gst_event_new_segment(&s->segment);
  gst_event_set_seqnum(seg, s->seqnum);
  gst_pad_push_event(o.pad, seg);
  o.need_segment = false;
  if (o.tags) {
    GstTagList* tags = o.tags;
    // The tag event takes ownership of the list, so the field is cleared to prevent a second
    // release. The file's tags are needed again for other pads and later segments, so each event
    // gets a copy.
    o.tags = nullptr;
    gst_pad_push_event(o.pad, gst_event_new_tag(tags));
  }
  if (s->file_tags) {
    GstTagList* global = gst_tag_list_copy(s->file_tags);
    gst_tag_list_set_scope(global, GST_TAG_SCOPE_GLOBAL);
    gst_pad_push_event(o.pad, gst_event_new_tag(global));
  }
}

void PushEosAll(OrvxDemux* demux) {
  DemuxState* s = demux->s;
  for (OutStream& o : s->streams) {
    // A stream that had no chunk since the start or the last seek still gets its segment before
    // the EOS.
    if (o.need_segment) SendSegment(s, o);
    GstEvent* eos = gst_event_new_eos();
    gst_event_set_seqnum(eos, s->seqnum);
    gst_pad_push_event(o.pad, eos);
  }
}

// Sends one chunk of stream `o` (taking `buf`, null for a dropped frame).
GstFlowReturn SendChunk(OrvxDemux* demux, OutStream& o, GstBuffer* buf, uint32_t size) {
  DemuxState* s = demux->s;
  if (o.need_segment) SendSegment(s, o);
  const uint64_t n = o.ChunkUnits(size);
  // Both ends are computed from the unit count, so rounding does not add up over the file. At
  // 30000/1001 frame 0 lasts 33366666 ns and frame 1 lasts 33366667, and each begins exactly where
  // the one before ends.
  const GstClockTime ts = o.Time(o.units);
  const GstClockTime end = o.Time(o.units + n);
  o.units += n;
  // Past the end of the segment the chunk is released and the stream marked as finished. The flow
  // stays OK so that the other streams can go on; Loop stops once all are finished.
  if (GST_CLOCK_TIME_IS_VALID(s->segment.stop) && ts >= s->segment.stop) {
    if (buf) gst_buffer_unref(buf);
    o.eos = true;
    return GST_FLOW_OK;
  }
  // The video drives the reported position, which the position query and the segment-done message
  // read.
  if (o.video && n) s->segment.position = ts;
  if (!buf) {
    // A dropped frame: the picture before it stays.
    gst_pad_push_event(o.pad, gst_event_new_gap(ts, end - ts));
    return GST_FLOW_OK;
  }
  GST_BUFFER_PTS(buf) = ts;
  GST_BUFFER_DTS(buf) = ts;
  GST_BUFFER_DURATION(buf) = end - ts;
  // The count has already moved on, hence the -1: frame 7 leaves `units` at 8 and gets offset 7.
  if (o.video) GST_BUFFER_OFFSET(buf) = o.units - 1;
  // Marks the first real buffer after a start or a seek. A gap does not clear the flag, so a
  // dropped frame in first place passes the mark on to the next frame.
  if (o.discont) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  o.discont = false;
  const GstFlowReturn ret = gst_pad_push(o.pad, buf);
  // The combiner weighs the results of all pads: one unlinked pad does not stop playback while
  // another is linked, and not-linked comes back only when every pad is unlinked.
  return gst_flow_combiner_update_pad_flow(s->flow, o.pad, ret);
}

bool AllEos(DemuxState* s) {
  for (const OutStream& o : s->streams) {
    if (!o.eos) return false;
  }
  return true;
}

// Pulls chunk `c` (its header with it, checked against the index) and gives
// its data as a buffer sharing upstream's memory. A flow other than OK from
// upstream (a flush) comes back in *ret; otherwise a null result is a chunk
// that cannot be read, with *error saying why.
GstBuffer* PullChunk(OrvxDemux* demux, const avi::ChunkEntry& c, GstFlowReturn* ret,
                     std::string* error) {
  DemuxState* s = demux->s;
  *ret = GST_FLOW_OK;
  if (c.damaged) {
    *error = "damaged (index and chunk disagree)";
    return nullptr;
  }
  // The offset in the index is that of the data, and the chunk's 8-byte header lies just before
  // it.
  if (c.offset < 8 || c.offset + c.size > s->source->size()) {
    *error = "truncated";
    return nullptr;
  }
  GstBuffer* whole = nullptr;
  *ret = gst_pad_pull_range(demux->sinkpad, c.offset - 8, c.size + 8, &whole);
  if (*ret != GST_FLOW_OK) {
    // The end of the file is turned into an OK flow with an error text, so that Loop handles it as
    // an unreadable chunk with a warning and not as a failure of upstream.
    if (*ret == GST_FLOW_EOS) {
      *ret = GST_FLOW_OK;
      *error = "truncated";
    }
    return nullptr;
  }
  uint8_t h[8];
  if (gst_buffer_get_size(whole) != gsize(c.size) + 8 || gst_buffer_extract(whole, 0, h, 8) != 8) {
    gst_buffer_unref(whole);
    *error = "truncated";
    return nullptr;
  }
  // The id starts with two decimal digits, the stream's number: '01wb' belongs to stream 1. Number
  // and size both have to agree with the index before the data is passed on.
  const int number = (h[0] - '0') * 10 + (h[1] - '0');
  if (number != int(c.stream) || Le32(h + 4) != c.size) {
    gst_buffer_unref(whole);
    *error = "damaged (index and chunk disagree)";
    return nullptr;
  }
  // The region refers to the same memory from byte 8 on, so no frame data is copied, and it keeps
  // that memory alive after `whole` is released.
  GstBuffer* data = gst_buffer_copy_region(whole, GST_BUFFER_COPY_MEMORY, 8, c.size);
  gst_buffer_unref(whole);
  return data;
}

// Body of the sink pad's task, called over and over with the stream lock held. Each turn handles
// one index entry, and the task goes on until a turn pauses it. HandleSeek starts it again.
void Loop(gpointer data) {
  OrvxDemux* demux = static_cast<OrvxDemux*>(data);
  DemuxState* s = demux->s;
  GstFlowReturn ret = GST_FLOW_OK;
  if (!s->opened && !OpenPull(demux)) {
    gst_pad_pause_task(demux->sinkpad);
    if (!s->streams.empty()) PushEosAll(demux);
    return;
  }
  const std::vector<avi::ChunkEntry>& chunks = s->reader->chunks();
  bool end = s->next_chunk >= chunks.size() || AllEos(s);
  if (!end) {
    const size_t i = s->next_chunk++;
    const avi::ChunkEntry& c = chunks[i];
    const int oi = s->out_of[c.stream];
    // Skips dropped streams, streams already past the end of the segment, and chunks before the
    // stream's own starting point: a seek begins at the earliest chunk that some stream needs,
    // which is too early for the others.
    if (oi >= 0 && i >= s->streams[size_t(oi)].first_chunk && !s->streams[size_t(oi)].eos) {
      OutStream& o = s->streams[size_t(oi)];
      // The place comes from the table and not from what was sent before, so skipped and damaged
      // chunks do not shift later times.
      o.units = s->chunk_units[i];
      std::string error;
      GstBuffer* buf = nullptr;
      // An empty chunk is a dropped frame. Nothing is pulled for it, and SendChunk sends a gap.
      if (c.size == 0) {
        ret = SendChunk(demux, o, nullptr, 0);
      } else if ((buf = PullChunk(demux, c, &ret, &error))) {
        ret = SendChunk(demux, o, buf, c.size);
      } else if (ret != GST_FLOW_OK) {
        // Flushing for a seek, or upstream failed: handled below.
      } else if (c.offset + c.size > s->source->size()) {
        // The file ends inside this chunk: what came before has been played.
        GST_ELEMENT_WARNING(demux, STREAM, DEMUX, (nullptr),
                            ("the file is cut short inside chunk %zu: %s", i, error.c_str()));
        end = true;
      } else {
        GST_ELEMENT_WARNING(demux, STREAM, DEMUX, (nullptr),
                            ("chunk %zu of stream %u is damaged (%s): skipped", i, guint(c.stream),
                             error.c_str()));
        o.units += o.ChunkUnits(c.size);
      }
    }
    end = end || s->next_chunk >= chunks.size();
  }
  // A flushing result just pauses the task, since the seek that caused it starts it again.
  // Not-linked is named on its own because its value, -1, lies above GST_FLOW_EOS at -3, while
  // real errors lie below. After an error EOS still follows, so that downstream does not wait for
  // data.
  if (ret != GST_FLOW_OK) {
    gst_pad_pause_task(demux->sinkpad);
    if (ret == GST_FLOW_EOS) {
      PushEosAll(demux);
    } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
      GST_ELEMENT_FLOW_ERROR(demux, ret);
      PushEosAll(demux);
    }
    return;
  }
  if (end || AllEos(s)) {
    gst_pad_pause_task(demux->sinkpad);
    // A segment seek ends in segment-done in place of EOS, so that the application can go on with
    // another seek without the sinks having drained. The time given is the segment's stop or, if
    // that is open, the last video time.
    if (s->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
      const gint64 stop = GST_CLOCK_TIME_IS_VALID(s->segment.stop) ? gint64(s->segment.stop)
                                                                   : gint64(s->segment.position);
      GstMessage* msg = gst_message_new_segment_done(GST_OBJECT(demux), GST_FORMAT_TIME, stop);
      gst_message_set_seqnum(msg, s->seqnum);
      gst_element_post_message(GST_ELEMENT(demux), msg);
      for (OutStream& o : s->streams) {
        GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
        gst_event_set_seqnum(done, s->seqnum);
        gst_pad_push_event(o.pad, done);
      }
    } else {
      PushEosAll(demux);
    }
  }
}

// End time of the stream, its start offset included: 250 frames at 25 a second with dwStart 25 end
// at 11 s. A count of zero means the length is unknown.
GstClockTime StreamDuration(const OutStream& o) {
  return o.total_units ? o.Time(o.total_units) : GST_CLOCK_TIME_NONE;
}

// The longest of the known lengths, or none if no stream has one.
GstClockTime Duration(DemuxState* s) {
  GstClockTime d = 0;
  bool known = false;
  for (const OutStream& o : s->streams) {
    const GstClockTime t = StreamDuration(o);
    if (GST_CLOCK_TIME_IS_VALID(t)) {
      d = std::max(d, t);
      known = true;
    }
  }
  return known ? d : GST_CLOCK_TIME_NONE;
}

// First chunk (in file order) of stream `o` that holds `time` or follows it.
size_t FirstChunkAt(DemuxState* s, const OutStream& o, GstClockTime time) {
  const std::vector<avi::ChunkEntry>& chunks = s->reader->chunks();
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].stream != o.number) continue;
    const uint64_t n = o.ChunkUnits(chunks[i].size);
    if (o.Time(s->chunk_units[i] + n) > time || (n == 0 && o.Time(s->chunk_units[i]) >= time)) {
      return i;
    }
  }
  return chunks.size();
}

// Does a seek from a pad or, with a null `pad`, from the element. The event stays the caller's.
// The order matters: refuse what cannot be done, stop the streaming thread, take its lock, change
// the positions, then start the task again.
gboolean HandleSeek(OrvxDemux* demux, GstPad* pad, GstEvent* event) {
  DemuxState* s = demux->s;
  if (!s->pull) {
    GST_DEBUG_OBJECT(demux, "no seeking in push mode");
    return FALSE;
  }
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(demux, "only forward playback");
    return FALSE;
  }
  // The streaming thread may be blocked downstream holding the stream lock
  // (prerolled): the flush below frees it, so only a flag is read before.
  if (!s->opened.load()) return FALSE;
  const guint32 seqnum = gst_event_get_seqnum(event);
  // A seek sent to the pipeline reaches every pad: it is done once.
  if (seqnum == s->seek_seqnum.load()) return TRUE;
  OutStream* video = VideoStream(s);
  if (format == GST_FORMAT_DEFAULT) {
    // Units of the stream of the pad (frames of the video; the video's for
    // a seek sent to the element).
    const OutStream* o = pad ? StreamOfPad(s, pad) : video;
    if (!o) return FALSE;
    // Negative values and type NONE mean the limit is not given, so they are left alone.
    if (start_type != GST_SEEK_TYPE_NONE && start >= 0) start = gint64(o->Time(uint64_t(start)));
    if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = gint64(o->Time(uint64_t(stop)));
    format = GST_FORMAT_TIME;
  }
  if (format != GST_FORMAT_TIME) return FALSE;
  s->seek_seqnum = seqnum;

  const bool flush = flags & GST_SEEK_FLAG_FLUSH;
  // Flush-start makes a blocked push downstream return, so that Loop leaves its turn and gives up
  // the stream lock. Without a flush, pausing lets the turn under way finish and begins no other.
  // Taking the lock before either could wait forever on a prerolled sink.
  if (flush) {
    for (OutStream& o : s->streams) {
      GstEvent* e = gst_event_new_flush_start();
      gst_event_set_seqnum(e, seqnum);
      gst_pad_push_event(o.pad, e);
    }
  } else {
    gst_pad_pause_task(demux->sinkpad);
  }
  GST_PAD_STREAM_LOCK(demux->sinkpad);
  if (flush) {
    for (OutStream& o : s->streams) {
      // TRUE resets the running time downstream, so playback after the flush counts from zero
      // again.
      GstEvent* e = gst_event_new_flush_stop(TRUE);
      gst_event_set_seqnum(e, seqnum);
      gst_pad_push_event(o.pad, e);
    }
  }
  // Worked out on a copy of the old segment, from which a limit of type NONE keeps its value.
  GstSegment seg = s->segment;
  gboolean update = FALSE;
  gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
  GstClockTime target = seg.start;
  if (video && (flags & GST_SEEK_FLAG_KEY_UNIT)) {
    // Every frame is a key frame: the segment starts at a frame, the one
    // the snap flags name (the frame holding the time by default).
    const GstClockTime t0 = video->Time(0);
    // Frames are counted from the stream's start offset, so that is taken off first. A target
    // before it counts as frame 0.
    const GstClockTime rel = target > t0 ? target - t0 : 0;
    uint64_t f = TimeToUnits(rel, video->scale, video->rate, false);
    const GstClockTime before = video->Time(f), after = video->Time(f + 1);
    // SNAP_NEAREST is the before and after bits together, so this branch has to rule out the
    // before bit. For nearest, at 25 frames a second and a target of 70 ms, the frames at 40 and
    // 80 ms are 30 and 10 ms away and the later one is taken.
    if ((flags & GST_SEEK_FLAG_SNAP_AFTER) && !(flags & GST_SEEK_FLAG_SNAP_BEFORE) &&
        before < target) {
      f++;
    } else if ((flags & GST_SEEK_FLAG_SNAP_NEAREST) == GST_SEEK_FLAG_SNAP_NEAREST &&
               after - target < target - before) {
      f++;
    }
    // A target past the end goes to the last frame, so there is still a picture to show.
    if (video->total_units && f >= video->total_units) f = video->total_units - 1;
    target = video->Time(f);
    seg.start = seg.position = seg.time = target;
  }
  size_t first = s->reader->chunks().size();
  // Chunks of different streams for the same time lie apart in the file. If the video resumes at
  // chunk 120 and the audio at 112, reading starts at 112 and Loop skips video chunks until 120.
  for (OutStream& o : s->streams) {
    o.first_chunk = FirstChunkAt(s, o, target);
    first = std::min(first, o.first_chunk);
    o.need_segment = true;
    o.discont = true;
    o.eos = false;
  }
  s->next_chunk = first;
  s->segment = seg;
  s->seqnum = seqnum;
  // Forgets the flushing or EOS results the pads gave before the seek, which would otherwise
  // colour the next combined result.
  gst_flow_combiner_reset(s->flow);
  // The start message pairs with the segment-done that Loop sends under the same number.
  if (seg.flags & GST_SEGMENT_FLAG_SEGMENT) {
    GstMessage* msg = gst_message_new_segment_start(GST_OBJECT(demux), GST_FORMAT_TIME,
                                                     gint64(seg.position));
    gst_message_set_seqnum(msg, seqnum);
    gst_element_post_message(GST_ELEMENT(demux), msg);
  }
  gst_pad_start_task(demux->sinkpad, Loop, demux, nullptr);
  GST_PAD_STREAM_UNLOCK(demux->sinkpad);
  return TRUE;
}

// Takes ownership of the event: it is released here, or passed to the default handler, which takes
// it over.
gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean ok = HandleSeek(demux, pad, event);
    gst_event_unref(event);
    return ok;
  }
  // Nothing else goes upstream from a demuxer's chunks (QoS, navigation...).
  if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE || GST_EVENT_TYPE(event) == GST_EVENT_QOS ||
      GST_EVENT_TYPE(event) == GST_EVENT_NAVIGATION || GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
    gst_event_unref(event);
    return TRUE;
  }
  return gst_pad_event_default(pad, parent, event);
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(parent);
  DemuxState* s = demux->s;
  OutStream* o = StreamOfPad(s, pad);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      if (!o) return FALSE;
      if (format == GST_FORMAT_TIME) {
        const GstClockTime d = StreamDuration(*o);
        if (!GST_CLOCK_TIME_IS_VALID(d)) return FALSE;
        gst_query_set_duration(query, format, gint64(d));
        return TRUE;
      }
      if (format == GST_FORMAT_DEFAULT && o->video && o->total_units) {
        gst_query_set_duration(query, format, gint64(o->total_units));
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      if (!o) return FALSE;
      const GstClockTime pos = s->segment.position;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_position(query, format, gint64(pos));
        return TRUE;
      }
      // The position is a time with the start offset in it, which is taken off to give a frame
      // number from 0.
      if (format == GST_FORMAT_DEFAULT && o->video) {
        const GstClockTime t0 = o->Time(0);
        gst_query_set_position(
            query, format, gint64(TimeToUnits(pos > t0 ? pos - t0 : 0, o->scale, o->rate, false)));
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format == GST_FORMAT_TIME || (format == GST_FORMAT_DEFAULT && o && o->video)) {
        const GstClockTime d = Duration(s);
        // Seeking needs random access to the file and a known length. Otherwise the answer is
        // still TRUE, but says not seekable and gives the end as -1.
        const bool seekable = s->pull && GST_CLOCK_TIME_IS_VALID(d);
        gint64 end = -1;
        if (seekable) {
          end = format == GST_FORMAT_TIME ? gint64(d) : gint64(o->total_units);
        }
        gst_query_set_seeking(query, format, seekable, 0, end);
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_SEGMENT: {
      // An open stop is stored as GST_CLOCK_TIME_NONE and reported as -1.
      gst_query_set_segment(query, s->segment.rate, GST_FORMAT_TIME, gint64(s->segment.start),
                            s->segment.stop == GST_CLOCK_TIME_NONE ? -1 : gint64(s->segment.stop));
      return TRUE;
    }
    default: return gst_pad_query_default(pad, parent, query);
  }
}

// Push mode: the headers once they are all there, then each chunk.
GstFlowReturn HandlePushItem(OrvxDemux* demux, const PushWalker::Item& item) {
  DemuxState* s = demux->s;
  if (item.kind == PushWalker::Item::kHeaders) {
    s->header_bytes = item.headers;
    MemorySource src(s->header_bytes);
    std::string error;
    if (!s->reader->Open(&src, &error)) {
      GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("%s", error.c_str()));
      return GST_FLOW_ERROR;
    }
    s->file_tags = ReadInfoTags(demux, &src);
    if (!AddPads(demux)) {
      GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("the file has no stream to play"));
      return GST_FLOW_ERROR;
    }
    // The counts a streamed file gives in advance, for the duration.
    for (OutStream& o : s->streams) {
      const avi::StreamInfo& info = s->reader->streams()[size_t(o.number)];
      const uint32_t length = info.header.size() >= 36 ? Le32(&info.header[32]) : 0;
      o.total_units = length;
    }
    s->opened = true;
    s->push_headers_done = true;
    return GST_FLOW_OK;
  }
  // A chunk: 'NNxx'.
  const int number = int((item.id & 0xFF) - '0') * 10 + int(((item.id >> 8) & 0xFF) - '0');
  // The id is little-endian, its first character in the low byte, so '01wb' gives 1. Characters
  // that are not digits can give a number below zero or out of range, which is caught here along
  // with dropped streams.
  if (number < 0 || size_t(number) >= s->out_of.size() || s->out_of[size_t(number)] < 0) {
    if (item.buffer) gst_buffer_unref(item.buffer);
    return GST_FLOW_OK;
  }
  OutStream& o = s->streams[size_t(s->out_of[size_t(number)])];
  const uint16_t kind = uint16_t(item.id >> 16);
  // Frames are 'dc' or 'db' chunks. Others under the video's number, such as palette changes, are
  // dropped here because SendChunk would count them as a frame and shift all later times.
  if (o.video && kind != ('d' | 'c' << 8) && kind != ('d' | 'b' << 8)) {
    if (item.buffer) gst_buffer_unref(item.buffer);
    return GST_FLOW_OK;
  }
  return SendChunk(demux, o, item.size ? item.buffer : nullptr, item.size);
}

// One buffer may complete several items or none, so the walker is drained until it asks for more
// data. Until the headers are done it is told to look for them first.
GstFlowReturn SinkChain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(parent);
  DemuxState* s = demux->s;
  s->walker.Push(buffer);
  PushWalker::Item item;
  std::string error;
  for (;;) {
    const PushWalker::Result r = s->walker.Next(!s->push_headers_done, &item, &error);
    if (r == PushWalker::Result::kNeedData) return GST_FLOW_OK;
    if (r == PushWalker::Result::kError) {
      GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr), ("%s", error.c_str()));
      return GST_FLOW_ERROR;
    }
    const GstFlowReturn ret = HandlePushItem(demux, item);
    if (ret != GST_FLOW_OK) return ret;
  }
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(parent);
  DemuxState* s = demux->s;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      // Upstream's EOS is not forwarded: PushEosAll sends one to each pad under the demuxer's own
      // sequence number, after a segment where that is still due.
      gst_event_unref(event);
      if (s->streams.empty()) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, (nullptr),
                          ("the stream ended before the headers of an AVI file"));
        return TRUE;
      }
      if (!s->walker.AtChunkBoundary()) {
        GST_ELEMENT_WARNING(demux, STREAM, DEMUX, (nullptr),
                            ("the stream is cut short: it plays to its last whole frame"));
      }
      PushEosAll(demux);
      return TRUE;
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
      // The demuxer's own pads carry events of their own.
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_FLUSH_STOP:
      s->walker.Reset();
      // Once the pads exist the headers are not awaited again, because a second AddPads would make
      // pads whose names are already taken.
      s->push_headers_done = s->opened;
      for (OutStream& o : s->streams) o.need_segment = true;
      return gst_pad_event_default(pad, parent, event);
    default: return gst_pad_event_default(pad, parent, event);
  }
}

// Pull mode is chosen only if upstream offers it together with seeking, since the index and the
// chunks are read at scattered offsets. If the query fails, push mode is used.
gboolean SinkActivate(GstPad* pad, GstObject*) {
  GstQuery* query = gst_query_new_scheduling();
  bool pull = false;
  if (gst_pad_peer_query(pad, query)) {
    pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                    GST_SCHEDULING_FLAG_SEEKABLE);
  }
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(parent);
  switch (mode) {
    case GST_PAD_MODE_PULL:
      if (active) {
        demux->s->pull = true;
        // If indexing fails the task is not started, and the FALSE returned fails the activation.
        return IndexPull(demux) && gst_pad_start_task(pad, Loop, demux, nullptr);
      }
      // Waits for the task to end, so Loop is no longer running when ChangeState goes on to
      // ResetState.
      return gst_pad_stop_task(pad);
    case GST_PAD_MODE_PUSH: demux->s->pull = false; return TRUE;
    default: return FALSE;
  }
}

// A seek on the element is handled here, with no pad, so that frame numbers refer to the video;
// the base class would send it through a pad of its own choice.
gboolean ElementSendEvent(GstElement* element, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean ok = HandleSeek(reinterpret_cast<OrvxDemux*>(element), nullptr, event);
    gst_event_unref(event);
    return ok;
  }
  return GST_ELEMENT_CLASS(orvx_demux_parent_class)->send_event(element, event);
}

// The reset goes before the parent's handler on the way up, because that handler activates the
// sink pad and so runs IndexPull, whose results must be kept. On the way down it comes after, once
// the pads are inactive and the task has stopped.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) ResetState(demux);
  const GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(orvx_demux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) ResetState(demux);
  return ret;
}

// Releases what the state owns and leaves the pads alone, since the base class has already dropped
// them when it was disposed of.
void Finalize(GObject* object) {
  OrvxDemux* demux = reinterpret_cast<OrvxDemux*>(object);
  DemuxState* s = demux->s;
  for (OutStream& o : s->streams) {
    if (o.tags) gst_tag_list_unref(o.tags);
  }
  if (s->file_tags) gst_tag_list_unref(s->file_tags);
  gst_flow_combiner_free(s->flow);
  delete s;
  G_OBJECT_CLASS(orvx_demux_parent_class)->finalize(object);
}

}  // namespace

static void orvx_demux_class_init(OrvxDemuxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->finalize = Finalize;
  element_class->change_state = ChangeState;
  element_class->send_event = ElementSendEvent;
  gst_element_class_add_static_pad_template(element_class, &kSinkTemplate);
  gst_element_class_add_static_pad_template(element_class, &kVideoTemplate);
  gst_element_class_add_static_pad_template(element_class, &kAudioTemplate);
  gst_element_class_set_static_metadata(
      element_class, "ORVX AVI demuxer", "Codec/Demuxer",
      "Splits an AVI file whose video is ORVX into its video (with the stream's format record) "
      "and audio streams",
      "Orvalix developers");
  // The riff library has to be initialised before its parsing functions are used.
  gst_riff_init();
}

static void orvx_demux_init(OrvxDemux* demux) {
  demux->s = new DemuxState();
  // Made once for the life of the element; ResetState empties it but does not free it.
  demux->s->flow = gst_flow_combiner_new();
  gst_segment_init(&demux->s->segment, GST_FORMAT_TIME);
  demux->sinkpad = gst_pad_new_from_static_template(&kSinkTemplate, "sink");
  gst_pad_set_activate_function(demux->sinkpad, SinkActivate);
  gst_pad_set_activatemode_function(demux->sinkpad, SinkActivateMode);
  gst_pad_set_chain_function(demux->sinkpad, SinkChain);
  gst_pad_set_event_function(demux->sinkpad, SinkEvent);
  gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
}
