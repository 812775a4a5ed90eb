// libgstimagefilter: image-filter modules as GStreamer video filters.
#include <gst/gst.h>

#include "generic_element.h"
#include "module_elements.h"

#ifndef IMAGE_FILTER_BRIDGE_VERSION
#define IMAGE_FILTER_BRIDGE_VERSION "1.0.0"
#endif

namespace {

// A FALSE from either step makes GStreamer reject the whole plugin, so when modules exist but none
// registers, the generic element is lost too.
gboolean PluginInit(GstPlugin* plugin) {
    if (!gst_element_register(plugin, "imagefilter", GST_RANK_NONE, gst_image_filter_get_type())) {
        return FALSE;
    }
    return gst_image_filter_register_modules(plugin);
}

}  // namespace

// The name must match the library file, libgstimagefilter, because GStreamer derives the
// descriptor symbol from it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, imagefilter,
                  "Image-filter modules as video filters", PluginInit, IMAGE_FILTER_BRIDGE_VERSION,
                  "unknown", "image-filter", "image-filter")
