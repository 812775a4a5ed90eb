#include "generic_element.h"

#include "image_filter_element.h"

struct GstImageFilter {
    // The parent has to be the first member, because GObject casts the same pointer between the
    // two types.
    GstImageFilterBase parent;
};

struct GstImageFilterClass {
    GstImageFilterBaseClass parent_class;
};

G_DEFINE_TYPE(GstImageFilter, gst_image_filter, GST_TYPE_IMAGE_FILTER_BASE)

namespace {

// Property ids start at 1, since GObject reserves 0.
enum { kPropertyModule = 1, kPropertySettings };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(object);
    switch (id) {
        case kPropertyModule:
            gst_image_filter_base_set_module(self, g_value_get_string(value));
            break;
        case kPropertySettings:
            gst_image_filter_base_set_record(self, g_value_get_string(value));
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstImageFilterBase* self = GST_IMAGE_FILTER_BASE(object);
    switch (id) {
        case kPropertyModule:
            g_value_take_string(value, gst_image_filter_base_dup_module(self));
            break;
        case kPropertySettings:
            g_value_take_string(value, gst_image_filter_base_dup_record(self));
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

}  // namespace

// G_DEFINE_TYPE declares this function and the init function as static at file scope, so both must
// be defined outside the unnamed namespace.
static void gst_image_filter_class_init(GstImageFilterClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    const GParamFlags flags = GST_IMAGE_FILTER_PROPERTY_FLAGS;
    g_object_class_install_property(
        object, kPropertyModule,
        g_param_spec_string("module", "Module",
                            "The image-filter module: a name, looked up in IMAGE_FILTER_PATH and "
                            "then the installed module directory, or a path (anything with a "
                            "slash); unset means brightness_contrast",
                            nullptr, flags));
    g_object_class_install_property(
        object, kPropertySettings,
        g_param_spec_string("settings", "Settings",
                            "A whole settings record for the module, such as \"KOVR BRIGHTNESS10 "
                            "CONTRAST-20;\"; unset means the module's defaults",
                            nullptr, flags));

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        element, "Image filter", "Filter/Effect/Video",
        "Runs an image-filter module on every BGR frame (put videoconvert before it for other "
        "formats)",
        "image-filter developers");
    gst_image_filter_base_add_pad_templates(element);
}

// Nothing to set up: GObject has already run the base class's init on this instance.
static void gst_image_filter_init(GstImageFilter*) {}
