// The video filter every element of this plug-in derives from: an
// image-filter module run on each BGR frame, one Process call per frame, in
// place when the buffer is writable.
//
// Values arrive through properties on any thread; the streaming thread takes
// the latest record at the start of each frame, so a change applies from the
// next frame and never to half of one. Subclasses say which module to open
// and how their properties become a record.
#ifndef GST_IMAGE_FILTER_ELEMENT_H
#define GST_IMAGE_FILTER_ELEMENT_H

#include <gst/video/gstvideofilter.h>

#include <image_filter_host.h>

G_BEGIN_DECLS

#define GST_TYPE_IMAGE_FILTER_BASE (gst_image_filter_base_get_type())
#define GST_IMAGE_FILTER_BASE(obj) \
    (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_IMAGE_FILTER_BASE, GstImageFilterBase))

struct GstImageFilterBase {
    GstVideoFilter parent;

    // Guarded by the object lock.
    gchar* module;          // a name or a path, as image_filter_module_open takes it
    gchar* record;          // the settings record to apply, or NULL for the module's defaults
    gboolean changed;       // module or record changed since the streaming thread last looked
    gboolean refusal_told;  // the message about a wrong format is on the bus already

    // Streaming thread only (and start/stop, which never overlap it).
    image_filter_instance* instance;
    gchar* opened;  // the module `instance` came from
};

struct GstImageFilterBaseClass {
    GstVideoFilterClass parent_class;
};

GType gst_image_filter_base_get_type(void);

// The caps every element takes and gives: BGR rows rounded up to four bytes,
// any size and frame rate.
#define GST_IMAGE_FILTER_CAPS GST_VIDEO_CAPS_MAKE("BGR")

// The flags of every property: any of them may change while the pipeline runs.
#define GST_IMAGE_FILTER_PROPERTY_FLAGS \
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)

// Adds the sink and source templates (GST_IMAGE_FILTER_CAPS) to an element class.
void gst_image_filter_base_add_pad_templates(GstElementClass* element);

// Replaces the module to open (a name or a path) and the record to give it
// (NULL: the module's defaults); either takes effect from the next frame.
// Thread-safe.
void gst_image_filter_base_set_module(GstImageFilterBase* self, const gchar* module);
void gst_image_filter_base_set_record(GstImageFilterBase* self, const gchar* record);

// Copies of the current values (g_free them). Thread-safe.
gchar* gst_image_filter_base_dup_module(GstImageFilterBase* self);
gchar* gst_image_filter_base_dup_record(GstImageFilterBase* self);

G_END_DECLS

#endif
