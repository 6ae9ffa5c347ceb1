#pragma once
// The elements and the type finder of the plugin, registered by plugin.cpp.

#include <gst/gst.h>

G_BEGIN_DECLS

// Media type of an AVI file whose (first) video stream is ORVX, as the type
// finder names it and orvxdemux takes it; orvxmux writes it.
#define ORVX_AVI_MEDIA_TYPE "video/x-orvx-avi"
// The coded video stream: width, height, framerate and the stream's format
// record as codec_data.
#define ORVX_VIDEO_MEDIA_TYPE "video/x-orvx"

gboolean orvx_register_typefind(GstPlugin* plugin);

GType orvx_demux_get_type(void);
GType orvx_dec_get_type(void);
GType orvx_enc_get_type(void);
GType orvx_mux_get_type(void);

GST_DEBUG_CATEGORY_EXTERN(orvx_debug);

G_END_DECLS
