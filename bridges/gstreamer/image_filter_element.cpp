/*
 * Runs an image-filter instance over the frames of a GstVideoFilter. Property setters only store a
 * module and a record under the object lock and raise a flag. Start and the frame functions call
 * TakeChanges, which opens a new instance when one is needed, and ProcessFrame then runs it. A
 * writable input buffer becomes its own output and is handled in Transform; another frame gets a
 * new buffer and reaches TransformFrame through the parent class. Query and AcceptCaps look at the
 * parent's answers to explain a refused format. Stop and Finalize release the instance.
 */
#include "image_filter_element.h"

#include <gst/video/video.h>

GST_DEBUG_CATEGORY_STATIC(image_filter_debug);
#define GST_CAT_DEFAULT image_filter_debug

// The type is abstract, so only subclasses can be created. The debug category is set up as the
// type is registered, before any instance can log to it.
G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstImageFilterBase, gst_image_filter_base, GST_TYPE_VIDEO_FILTER,
                                 GST_DEBUG_CATEGORY_INIT(image_filter_debug, "imagefilter", 0,
                                                         "image-filter modules"))

namespace {

// The module's name for messages: what the user gave, or the default.
const gchar* ShownModule(const gchar* module) {
    return module != nullptr && module[0] != '\0' ? module : "brightness_contrast";
}

// What a caps query or event offered us, in a word for the message: the
// format (or formats) of its raw video, else the whole caps.
gchar* OfferedFormats(GstCaps* caps) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        const GValue* format = gst_structure_get_value(structure, "format");
        // The first raw video structure with a format decides the text. A single format serialises
        // to its name, such as I420, and a list to all its names. Both this string and the
        // fallback below are new, and the caller frees them.
        if (gst_structure_has_name(structure, "video/x-raw") && format != nullptr) {
            return gst_value_serialize(format);
        }
    }
    return gst_caps_to_string(caps);
}

// Separates raw video from caps such as image/jpeg, for which the advice to add videoconvert would
// not help. Missing caps count as not raw.
bool OffersRawVideo(GstCaps* caps) {
    if (caps == nullptr) return false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        if (gst_structure_has_name(gst_caps_get_structure(caps, i), "video/x-raw")) return true;
    }
    return false;
}

// Upstream can give only formats we do not take. At link time GStreamer says
// so itself; in a running pipeline the source would only report "not
// negotiated", so say what to do, once per run.
void TellRefusedFormat(GstImageFilterBase* self, GstCaps* offered) {
    GST_OBJECT_LOCK(self);
    // Caps are negotiated while the element is still on its way to PAUSED, so the pending and next
    // states count as running too.
    const bool running = GST_STATE(self) >= GST_STATE_PAUSED ||
                         GST_STATE_PENDING(self) >= GST_STATE_PAUSED ||
                         GST_STATE_NEXT(self) >= GST_STATE_PAUSED;
    // The flag is read and set in one locked section, so two threads refusing caps at once cannot
    // both post the message.
    const bool told = self->refusal_told;
    if (running) self->refusal_told = TRUE;
    // The lock must be released before the error is posted, because posting a message takes the
    // object lock itself and that lock is not recursive.
    GST_OBJECT_UNLOCK(self);
    if (!running || told || !OffersRawVideo(offered)) return;
    gchar* formats = OfferedFormats(offered);
    gchar* caps = gst_caps_to_string(offered);
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("%s takes only BGR video (video/x-raw, format=BGR), not %s: put "
                       "videoconvert before it",
                       GST_ELEMENT_NAME(self), formats),
                      ("offered: %s", caps));
    g_free(caps);
    g_free(formats);
}

// A fresh instance of `module` with `record` applied (NULL: its defaults),
// or NULL after posting an error naming the module.
image_filter_instance* OpenInstance(GstImageFilterBase* self, const gchar* module,
                                    const gchar* record) {
    char error[1024];
    image_filter_module* handle = nullptr;
    if (image_filter_module_open(module, &handle, error, sizeof error) != IMAGE_FILTER_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                          ("Could not load the image-filter module %s", ShownModule(module)),
                          ("%s", error));
        return nullptr;
    }
    image_filter_instance* instance = nullptr;
    if (image_filter_instance_create(handle, &instance) != IMAGE_FILTER_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                          ("The image-filter module %s made no filter", ShownModule(module)),
                          ("%s", image_filter_module_error(handle)));
        // The error text is read through the handle, so the handle is closed only after the
        // message has been posted.
        image_filter_module_close(handle);
        return nullptr;
    }
    // From here on the instance alone is used, so the handle is not kept.
    image_filter_module_close(handle);
    // An empty record counts as unset, like NULL, and leaves the new instance with its defaults.
    if (record != nullptr && record[0] != '\0' &&
        image_filter_instance_set_settings(instance, record, nullptr) != IMAGE_FILTER_OK) {
        GST_ELEMENT_ERROR(
            self, RESOURCE, SETTINGS,
            ("The image-filter module %s refused the settings \"%s\"", ShownModule(module), record),
            ("%s", image_filter_instance_error(instance)));
        // Destroyed after the message, which reads its text from this instance.
        image_filter_instance_destroy(instance);
        return nullptr;
    }
    return instance;
}

// Resets both pointers, because Finalize calls this again after Stop and a stale pointer would be
// freed twice.
void CloseInstance(GstImageFilterBase* self) {
    image_filter_instance_destroy(self->instance);
    self->instance = nullptr;
    g_free(self->opened);
    self->opened = nullptr;
}

// Makes the streaming instance match the latest module and record: a new
// instance for every change, so a record always means the same whole state.
bool TakeChanges(GstImageFilterBase* self, bool force) {
    // The strings are copied under the lock because a setter on another thread may free them at
    // any moment. The module is opened after unlocking, since that can take a while and may post
    // an error, which needs the same lock.
    GST_OBJECT_LOCK(self);
    const bool changed = force || self->changed;
    gchar* module = changed ? g_strdup(self->module) : nullptr;
    gchar* record = changed ? g_strdup(self->record) : nullptr;
    // Cleared together with the copying: a setter that runs after the unlock raises the flag
    // again, and the next frame picks its value up.
    self->changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return true;
    image_filter_instance* instance = OpenInstance(self, module, record);
    g_free(record);
    if (instance == nullptr) {
        g_free(module);
        return false;
    }
    // The old instance is closed only once the new one exists, so a failed change leaves instance
    // and opened as they were and still matching each other.
    CloseInstance(self);
    self->instance = instance;
    // Takes over the copied string, which CloseInstance frees later; the record copy was needed
    // only for opening.
    self->opened = module;
    return true;
}

gboolean Start(GstBaseTransform* trans) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(trans);
    // Forced because Stop has destroyed the instance, while the changed flag may well be clear
    // from the previous run.
    return TakeChanges(self, true) ? TRUE : FALSE;
}

// Resetting the flag lets the next run report a refused format again.
gboolean Stop(GstBaseTransform* trans) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(trans);
    CloseInstance(self);
    GST_OBJECT_LOCK(self);
    self->refusal_told = FALSE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

// A writable input buffer is the output: the frame is processed in place.
// Otherwise the parent allocates one and Process writes into it straight
// from the input, with no copy before.
GstFlowReturn PrepareOutputBuffer(GstBaseTransform* trans, GstBuffer* input, GstBuffer** output) {
    // A buffer that someone else also holds is not writable, and processing it in place would
    // change their picture. No reference is added when it is reused: the base class releases the
    // input only if the output is a different buffer.
    if (gst_buffer_is_writable(input)) {
        *output = input;
        return GST_FLOW_OK;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_image_filter_base_parent_class)
        ->prepare_output_buffer(trans, input, output);
}

GstFlowReturn ProcessFrame(GstImageFilterBase* self, GstVideoFrame* source,
                           GstVideoFrame* destination) {
    const gint width = GST_VIDEO_FRAME_WIDTH(source);
    const gint height = GST_VIDEO_FRAME_HEIGHT(source);
    // Strides are passed along because rows may be padded: a BGR row of 5 pixels is 15 bytes of
    // picture in a stride of 16. The two strides may also differ between source and destination.
    // For a frame processed in place both pointers are the same.
    const image_filter_status status = image_filter_instance_process_strided(
        self->instance, width, height,
        static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(source, 0)),
        static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(source, 0)),
        static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(destination, 0)),
        static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(destination, 0)));
    if (status == IMAGE_FILTER_OK) return GST_FLOW_OK;
    // Names the module from opened rather than from the module field, which another thread may
    // have replaced since this instance was made.
    GST_ELEMENT_ERROR(self, STREAM, FAILED,
                      ("The image-filter module %s refused a %dx%d frame",
                       ShownModule(self->opened), width, height),
                      ("%s", image_filter_instance_error(self->instance)));
    return GST_FLOW_ERROR;
}

// A new output buffer: GstVideoFilter maps both frames.
GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* source,
                             GstVideoFrame* destination) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(filter);
    // Changes are taken before the frame is touched, so the whole frame is processed with one set
    // of values.
    if (!TakeChanges(self, false)) return GST_FLOW_ERROR;
    return ProcessFrame(self, source, destination);
}

// The input buffer reused as the output: one mapping, read and written.
GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer* input, GstBuffer* output) {
    // PrepareOutputBuffer chose a new buffer, so the parent maps both and calls TransformFrame.
    if (input != output) {
        return GST_BASE_TRANSFORM_CLASS(gst_image_filter_base_parent_class)
            ->transform(trans, input, output);
    }
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(trans);
    GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
    // The parent's transform makes this check itself, but this path goes around it. Without
    // negotiated caps in_info does not describe the buffer.
    if (!filter->negotiated) return GST_FLOW_NOT_NEGOTIATED;
    if (!TakeChanges(self, false)) return GST_FLOW_ERROR;
    GstVideoFrame frame;
    // A single read-write mapping serves as both source and destination, as mapping the same
    // buffer once for reading and once for writing could conflict.
    if (!gst_video_frame_map(&frame, &filter->in_info, input, GST_MAP_READWRITE)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not map a frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The result is held back so that the frame is unmapped on failure as well.
    const GstFlowReturn result = ProcessFrame(self, &frame, &frame);
    gst_video_frame_unmap(&frame);
    return result;
}

// The parent answers first and its answer is returned unchanged; this only looks at caps queries
// coming from upstream.
gboolean Query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
    const gboolean answered = GST_BASE_TRANSFORM_CLASS(gst_image_filter_base_parent_class)
                                  ->query(trans, direction, query);
    if (answered && direction == GST_PAD_SINK && GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
        GstCaps* filter = nullptr;
        GstCaps* result = nullptr;
        gst_query_parse_caps(query, &filter);
        gst_query_parse_caps_result(query, &result);
        // A refusal is a filter that offers something and a result with nothing in common with it.
        // A missing filter is a general question about what the element takes, and an empty one
        // offers nothing, so neither is reported.
        if (filter != nullptr && !gst_caps_is_empty(filter) && result != nullptr &&
            gst_caps_is_empty(result)) {
            TellRefusedFormat(GST_IMAGE_FILTER_BASE(trans), filter);
        }
    }
    return answered;
}

gboolean AcceptCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps) {
    const gboolean accepted = GST_BASE_TRANSFORM_CLASS(gst_image_filter_base_parent_class)
                                  ->accept_caps(trans, direction, caps);
    // Covers upstream sending caps without having asked first. Refusals on the source pad come
    // from downstream and are not about the input format.
    if (!accepted && direction == GST_PAD_SINK)
        TellRefusedFormat(GST_IMAGE_FILTER_BASE(trans), caps);
    return accepted;
}

// Also closes the instance, in case one is still open. The parent's finalize comes last, after
// this class has released its own fields.
void Finalize(GObject* object) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(object);
    CloseInstance(self);
    g_free(self->module);
    g_free(self->record);
    G_OBJECT_CLASS(gst_image_filter_base_parent_class)->finalize(object);
}

}  // namespace

// Only the functions named here are replaced. Where they need the default behaviour they call the
// parent class explicitly, so the parent's versions of transform, query, accept_caps and
// prepare_output_buffer still take part.
static void gst_image_filter_base_class_init(GstImageFilterBaseClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->start = Start;
    transform->stop = Stop;
    transform->prepare_output_buffer = PrepareOutputBuffer;
    transform->transform = Transform;
    transform->query = Query;
    transform->accept_caps = AcceptCaps;
    // With a frame-to-frame transform GstVideoFilter leaves the element out
    // of its always-in-place mode, where a shared buffer would be copied.
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame = TransformFrame;
}

static void gst_image_filter_base_init(GstImageFilterBase* self) {
    // With in-place mode off, the base class calls transform with an input and an output buffer,
    // which is what lets PrepareOutputBuffer choose for each frame. Passthrough would send frames
    // on unfiltered.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), FALSE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
    // The other fields need no setup, as GObject hands out zero-filled instances: no module, no
    // record and no open instance.
    self->changed = TRUE;
}

// Only stores a copy and raises the flag, so a module that cannot be opened is reported later,
// from Start or from the next frame. NULL stays NULL and means unset.
void gst_image_filter_base_set_module(GstImageFilterBase* self, const gchar* module) {
    GST_OBJECT_LOCK(self);
    g_free(self->module);
    self->module = g_strdup(module);
    self->changed = TRUE;
    GST_OBJECT_UNLOCK(self);
}

// The record is not checked here; OpenInstance finds out whether the module accepts it.
void gst_image_filter_base_set_record(GstImageFilterBase* self, const gchar* record) {
    GST_OBJECT_LOCK(self);
    g_free(self->record);
    self->record = g_strdup(record);
    self->changed = TRUE;
    GST_OBJECT_UNLOCK(self);
}

// Returns a copy made under the lock, since the stored string may be freed by a setter as soon as
// the lock is released.
gchar* gst_image_filter_base_dup_module(GstImageFilterBase* self) {
    GST_OBJECT_LOCK(self);
    gchar* module = g_strdup(self->module);
    GST_OBJECT_UNLOCK(self);
    return module;
}

gchar* gst_image_filter_base_dup_record(GstImageFilterBase* self) {
    GST_OBJECT_LOCK(self);
    gchar* record = g_strdup(self->record);
    GST_OBJECT_UNLOCK(self);
    return record;
}

// Both pads get the same caps, so format and size stay the same through the element. Each template
// keeps its own reference, and the one held here is dropped at the end.
void gst_image_filter_base_add_pad_templates(GstElementClass* element) {
    GstCaps* caps = gst_caps_from_string(GST_IMAGE_FILTER_CAPS);
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
}
