// libgstorvx.so: ORVX AVI files in GStreamer applications.

#include <gst/gst.h>

#include "gst/elements.h"

GST_DEBUG_CATEGORY(orvx_debug);

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(orvx_debug, "orvx", 0, "ORVX demuxer, decoder, encoder and muxer");
  // The demuxer and decoder rank above the standard AVI demuxer's chain for
  // the files the type finder gives to them; the encoder and muxer are
  // chosen by name.
  return orvx_register_typefind(plugin) &&
         gst_element_register(plugin, "orvxdemux", GST_RANK_PRIMARY, orvx_demux_get_type()) &&
         gst_element_register(plugin, "orvxdec", GST_RANK_PRIMARY, orvx_dec_get_type()) &&
         gst_element_register(plugin, "orvxenc", GST_RANK_NONE, orvx_enc_get_type()) &&
         gst_element_register(plugin, "orvxmux", GST_RANK_NONE, orvx_mux_get_type());
}

}  // namespace

#define PACKAGE "orvalix"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvx,
                  "Lossless ORVX video: AVI demuxer and muxer, decoder and encoder", PluginInit,
                  ORVX_VERSION, "MIT/X11", "Orvalix", "https://orvalix.invalid/")
