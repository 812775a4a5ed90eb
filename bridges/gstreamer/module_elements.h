// One element per installed module that has a manifest
// (imagefilter-brightness-contrast): its parameters as properties with the
// manifest's ranges, defaults and descriptions, plus `settings`, a whole
// record.
#ifndef GST_IMAGE_FILTER_MODULE_ELEMENTS_H
#define GST_IMAGE_FILTER_MODULE_ELEMENTS_H

#include <gst/gst.h>

// Registers an element for every module on the host library's search path
// that has a manifest, and tells the registry to look again when modules or
// manifests there change. False only when none could be registered while
// some were found.
gboolean gst_image_filter_register_modules(GstPlugin* plugin);

#endif
