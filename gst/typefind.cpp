// Type finding of AVI files whose video is ORVX. It runs ahead of the
// standard AVI type finder (a higher rank) and claims only those files; every
// other AVI is left alone and goes to the standard demuxer.

#include <cstdint>
#include <cstring>

#include "gst/elements.h"

namespace {

uint32_t Le32(const guint8* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Is(const guint8* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// Whether the first video stream of the header list in [p, end) has the
// ORVX compression.
bool FirstVideoIsOrvx(const guint8* p, const guint8* end) {
  while (end - p >= 8) {
    const uint32_t size = Le32(p + 4);
    const guint8* data = p + 8;
    const guint8* next = size > uint64_t(end - data) ? end : data + size + (size & 1);
    if (Is(p, "LIST") && end - data >= 4 && Is(data, "strl")) {
      bool video = false;
      const guint8* list_end = next;
      for (const guint8* c = data + 4; list_end - c >= 8;) {
        const uint32_t csize = Le32(c + 4);
        const guint8* cdata = c + 8;
        if (Is(c, "strh") && csize >= 8 && list_end - cdata >= 8) {
          video = Is(cdata, "vids");
        } else if (Is(c, "strf") && video) {
          // The first video stream decides, whatever it is.
          return csize >= 40 && list_end - cdata >= 20 && Is(cdata + 16, "ORVX");
        }
        if (csize > uint64_t(list_end - cdata)) break;
        c = cdata + csize + (csize & 1);
      }
    }
    if (next >= end) break;
    p = next;
  }
  return false;
}

void FindOrvxAvi(GstTypeFind* tf, gpointer) {
  const guint8* head = gst_type_find_peek(tf, 0, 12);
  if (!head || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return;
  // The header list comes first; the stream lists with their OpenDML
  // indexes take some kilobytes each. Take as much of the start as there is.
  const guint64 length = gst_type_find_get_length(tf);
  guint window = 1 << 20;
  if (length > 0 && length < window) window = guint(length);
  const guint8* d = nullptr;
  while (window >= 24 && !(d = gst_type_find_peek(tf, 0, window))) window /= 2;
  if (!d) return;
  const guint8* end = d + window;
  for (const guint8* p = d + 12; end - p >= 12;) {
    const uint32_t size = Le32(p + 4);
    if (Is(p, "LIST") && Is(p + 8, "hdrl")) {
      const guint8* list_end = size - 4 > uint64_t(end - (p + 12)) ? end : p + 12 + (size - 4);
      if (size >= 4 && FirstVideoIsOrvx(p + 12, list_end)) {
        gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_MAXIMUM, ORVX_AVI_MEDIA_TYPE);
      }
      return;
    }
    if (Is(p, "LIST") && Is(p + 8, "movi")) return;
    if (size > uint64_t(end - (p + 8))) return;
    p += 8 + size + (size & 1);
  }
}

}  // namespace

gboolean orvx_register_typefind(GstPlugin* plugin) {
  // The standard AVI type finder has GST_RANK_PRIMARY.
  GstCaps* caps = gst_caps_new_empty_simple(ORVX_AVI_MEDIA_TYPE);
  const gboolean ok = gst_type_find_register(plugin, "orvx-avi", GST_RANK_PRIMARY + 10,
                                             FindOrvxAvi, "avi", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return ok;
}
