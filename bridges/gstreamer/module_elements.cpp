#include "module_elements.h"

#include <string>
#include <vector>

#include "image_filter_element.h"

namespace {

// One manifest parameter in the form GObject wants it. The numbers have already been narrowed from
// 64 bits by RegisterModule.
struct Parameter {
    std::string name, label, blurb;
    gint defaultValue = 0, minimum = 0, maximum = 0;  // the record's range: any value it takes
};

// What a module's class knows about it; lives as long as the process, as
// GStreamer's types do.
struct ModuleDescription {
    std::string module, path;
    // The position in this vector matters: index plus kFirstParameter is the parameter's property
    // id.
    std::vector<Parameter> parameters;
    std::vector<guint> propertyIds;  // per parameter, 0 when it could not be a property
};

// One struct serves the elements of all modules; what differs between them is reached through the
// class. The parent must stay the first member, because the code casts between the two pointer
// types.
struct ModuleElement {
    GstImageFilterBase parent;
    GMutex lock;                     // guards `control`
    image_filter_instance* control;  // holds the values properties read and write
};

struct ModuleElementClass {
    GstImageFilterBaseClass parent_class;
    const ModuleDescription* description;
};

// Id 1 is the settings property and parameters follow from 2, so the parameter at index 0 has id 2
// and the one at index 3 has id 5.
enum { kPropertySettings = 1, kFirstParameter };

// One variable is enough for all the classes registered here, because they share the same direct
// parent.
GstElementClass* parent_class = nullptr;

const ModuleDescription* DescriptionOf(gpointer instance) {
    return reinterpret_cast<ModuleElementClass*>(G_OBJECT_GET_CLASS(instance))->description;
}

// Manifest numbers are 64-bit while the properties are gint, so 3000000000 becomes 2147483647.
// Clamping the minimum, default and maximum alike keeps their order, which an integer property
// requires.
gint ClampToInt(int64_t value) { return static_cast<gint>(CLAMP(value, G_MININT, G_MAXINT)); }

// A new instance of the element's module with `record` applied (NULL: its
// defaults), or NULL; the module's failure is reported when the pipeline
// starts.
image_filter_instance* NewControl(const ModuleDescription* description, const gchar* record) {
    image_filter_module* module = nullptr;
    if (image_filter_module_open(description->path.c_str(), &module, nullptr, 0) !=
        IMAGE_FILTER_OK) {
        return nullptr;
    }
    image_filter_instance* instance = nullptr;
    image_filter_instance_create(module, &instance);
    image_filter_module_close(module);
    // A refused record costs a warning, not the instance: the caller still gets one to read and
    // set values on.
    if (instance != nullptr && record != nullptr &&
        image_filter_instance_set_settings(instance, record, nullptr) != IMAGE_FILTER_OK) {
        GST_WARNING("%s refused the settings \"%s\"", description->module.c_str(), record);
    }
    return instance;
}

// The control instance's record, for the streaming thread (caller holds the lock).
void PublishRecord(ModuleElement* self) {
    // The first call passes no buffer and is expected to fail as too small, which is how it
    // reports the length. Any other result means there is nothing to publish, and the base class
    // keeps the record it has.
    size_t length = 0;
    if (self->control == nullptr ||
        image_filter_instance_get_settings(self->control, nullptr, 0, &length) !=
            IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL) {
        return;
    }
    // One byte more than the length leaves room for the terminating zero.
    std::string record(length + 1, '\0');
    if (image_filter_instance_get_settings(self->control, &record[0], record.size(), &length) ==
        IMAGE_FILTER_OK) {
        // Takes the object lock while the control lock is held. Code that needs both must take
        // them in this order to avoid a deadlock.
        gst_image_filter_base_set_record(&self->parent, record.c_str());
    }
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = reinterpret_cast<ModuleElement*>(object);
    const ModuleDescription* description = DescriptionOf(object);
    g_mutex_lock(&self->lock);
    if (id == kPropertySettings) {
        // A record is the whole state: what it leaves out is the default.
        image_filter_instance_destroy(self->control);
        self->control = NewControl(description, g_value_get_string(value));
        PublishRecord(self);
    } else if (id >= kFirstParameter && id - kFirstParameter < description->parameters.size() &&
               self->control != nullptr) {
        const Parameter& parameter = description->parameters[id - kFirstParameter];
        const char* name = parameter.name.c_str();
        const int64_t number = g_value_get_int(value);
        if (image_filter_instance_set_values(self->control, &name, &number, 1) != IMAGE_FILTER_OK) {
            GST_WARNING_OBJECT(self, "%s", image_filter_instance_error(self->control));
        }
        PublishRecord(self);
    } else if (id < kFirstParameter || id - kFirstParameter >= description->parameters.size()) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    g_mutex_unlock(&self->lock);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = reinterpret_cast<ModuleElement*>(object);
    const ModuleDescription* description = DescriptionOf(object);
    const size_t count = description->parameters.size();
    if (id == kPropertySettings) {
        g_value_take_string(value, gst_image_filter_base_dup_record(&self->parent));
    } else if (id >= kFirstParameter && id - kFirstParameter < count) {
        std::vector<int64_t> values(count);
        const size_t index = id - kFirstParameter;
        g_mutex_lock(&self->lock);
        const bool read = self->control != nullptr &&
                          image_filter_instance_get_values(self->control, values.data(), count) ==
                              IMAGE_FILTER_OK;
        g_mutex_unlock(&self->lock);
        g_value_set_int(
            value, read ? ClampToInt(values[index]) : description->parameters[index].defaultValue);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// The base class's finalize runs last and frees the module, the record and the streaming instance.
void Finalize(GObject* object) {
    auto* self = reinterpret_cast<ModuleElement*>(object);
    image_filter_instance_destroy(self->control);
    g_mutex_clear(&self->lock);
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Runs once per registered type; data is the description that RegisterModule put into the type
// info.
void ClassInit(gpointer klass, gpointer data) {
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* description = static_cast<ModuleDescription*>(data);
    reinterpret_cast<ModuleElementClass*>(klass)->description = description;
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    // These flags include static strings, so GObject keeps pointers to the names, labels and
    // blurbs instead of copying them. That is one reason the description has to live as long as
    // the type.
    const GParamFlags flags = GST_IMAGE_FILTER_PROPERTY_FLAGS;
    g_object_class_install_property(
        object, kPropertySettings,
        g_param_spec_string("settings", "Settings",
                            "A whole settings record for the module (what it leaves out is the "
                            "default); the parameter properties read it back",
                            nullptr, flags));
    // A skipped parameter leaves a gap in the ids instead of moving the later ones down: if index
    // 1 is skipped, indexes 0 and 2 still get ids 2 and 4, and SetProperty finds the right entry.
    for (size_t i = 0; i < description->parameters.size(); ++i) {
        const Parameter& p = description->parameters[i];
        // A name GObject cannot take, or one the element has already
        // (`name`, `qos`), stays reachable through `settings`.
        if (!g_param_spec_is_valid_name(p.name.c_str()) ||
            g_object_class_find_property(object, p.name.c_str()) != nullptr) {
            continue;
        }
        g_object_class_install_property(
            object, static_cast<guint>(kFirstParameter + i),
            g_param_spec_int(p.name.c_str(), p.label.c_str(), p.blurb.c_str(), p.minimum, p.maximum,
                             p.defaultValue, flags));
    }
}

// The class is taken from the argument, which is the class of the object being created.
void InstanceInit(GTypeInstance* instance, gpointer klass) {
    auto* self = reinterpret_cast<ModuleElement*>(instance);
    const ModuleDescription* description =
        reinterpret_cast<ModuleElementClass*>(klass)->description;
    g_mutex_init(&self->lock);
    // Opens by path, not by name, so the element runs the very file it was registered from.
    gst_image_filter_base_set_module(&self->parent, description->path.c_str());
    self->control = NewControl(description, nullptr);
    // No lock is taken because no other thread can know the object yet. Publishing here means
    // settings reads back the full defaults before anything has been set.
    PublishRecord(self);
}

// "brightness_contrast" -> "brightness-contrast": element names are
// lower-case words joined by hyphens.
std::string ElementWord(const std::string& module) {
    std::string word;
    for (char c : module) {
        word += g_ascii_isalnum(c) ? g_ascii_tolower(c) : '-';
    }
    return word;
}

std::string Blurb(const image_filter_parameter_info& info) {
    std::string blurb = info.description;
    blurb += " (";
    // The unit is left out when empty, so the text reads "(a control's range 0 to 100)" instead of
    // starting with a stray semicolon. It names the control's range because the property itself
    // carries the wider record range.
    if (info.unit[0] != '\0') blurb += std::string(info.unit) + "; ";
    blurb += "a control's range " + std::to_string(info.minimum) + " to " +
             std::to_string(info.maximum) + ")";
    return blurb;
}

// Registers the element of one listed module; false when it has no manifest
// or cannot be opened.
bool RegisterModule(GstPlugin* plugin, const image_filter_module_entry& entry) {
    image_filter_module* module = nullptr;
    // The manifest is checked first, so a module without one is not opened at all.
    if (entry.manifest_path[0] == '\0' ||
        image_filter_module_open(entry.path, &module, nullptr, 0) != IMAGE_FILTER_OK) {
        return false;
    }
    // Allocated separately because it has to outlive this call; the type info carries it to
    // ClassInit.
    auto* description = new ModuleDescription;
    description->module = entry.module;
    description->path = entry.path;
    const size_t count = image_filter_module_parameter_count(module);
    for (size_t i = 0; i < count; ++i) {
        image_filter_parameter_info info;
        if (image_filter_module_parameter(module, i, &info) != IMAGE_FILTER_OK) continue;
        Parameter p;
        p.name = info.name;
        p.label = info.label;
        p.blurb = Blurb(info);
        p.minimum = ClampToInt(info.record_minimum);
        p.maximum = ClampToInt(info.record_maximum);
        p.defaultValue = ClampToInt(info.default_value);
        description->parameters.push_back(p);
    }
    // Both texts are built as copies before the module is closed, and nothing after the close uses
    // the handle.
    const std::string longName = image_filter_module_name(module);
    const std::string about = std::string(image_filter_module_description(module)) +
                              " (image-filter module " + entry.module + " " +
                              image_filter_module_version(module) +
                              "; put videoconvert before it for formats other than BGR)";
    image_filter_module_close(module);

    const std::string word = ElementWord(entry.module);
    const std::string typeName = "GstImageFilter-" + word;
    const std::string elementName = "imagefilter-" + word;
    // GType names are unique in a process, so this must be checked before registering. Names that
    // differ only in punctuation, such as a_b and a-b, give the same word, and the earlier one is
    // kept.
    if (g_type_from_name(typeName.c_str()) != 0) {
        delete description;  // a module of the same name earlier on the path hides it
        return false;
    }
    // Instances and classes are given the sizes of the shared structs, and the description travels
    // as class data.
    const GTypeInfo info = {
        sizeof(ModuleElementClass), nullptr, nullptr,      ClassInit, nullptr, description,
        sizeof(ModuleElement),      0,       InstanceInit, nullptr};
    const GType type =
        g_type_register_static(GST_TYPE_IMAGE_FILTER_BASE, typeName.c_str(), &info, GTypeFlags(0));
    // Metadata and pad templates belong to the class before the factory reads them.
    auto* element = GST_ELEMENT_CLASS(g_type_class_ref(type));
    // This variant copies its strings, which it must, since longName and about are gone when the
    // function returns.
    gst_element_class_set_metadata(element, longName.c_str(), "Filter/Effect/Video", about.c_str(),
                                   "image-filter developers");
    gst_image_filter_base_add_pad_templates(element);
    g_type_class_unref(element);
    // Rank none keeps automatic plugging from choosing the element; a pipeline has to ask for it
    // by name.
    return gst_element_register(plugin, elementName.c_str(), GST_RANK_NONE, type) != FALSE;
}

// The registry keeps the element list until a file it depends on changes:
// the modules and manifests in the search path, and the path itself.
void DependOnSearchPath(GstPlugin* plugin, const image_filter_module_list* list) {
    // The lists of variables, paths and suffixes all end with a null pointer, which is how
    // GStreamer finds their length.
    const gchar* variables[] = {"IMAGE_FILTER_PATH", nullptr};
    gchar** paths = g_strsplit(image_filter_module_list_searched(list), ":", -1);
    const gchar* suffixes[] = {".so", ".json", nullptr};
    // The flag makes GStreamer treat the names as endings, so a module or manifest newly added to
    // a searched directory also counts as a change.
    gst_plugin_add_dependency(plugin, variables, const_cast<const gchar**>(paths), suffixes,
                              GST_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);
    g_strfreev(paths);
}

}  // namespace

gboolean gst_image_filter_register_modules(GstPlugin* plugin) {
    image_filter_module_list* list = nullptr;
    // A list that cannot be opened still counts as success; there are simply no module elements to
    // add.
    if (image_filter_module_list_open(&list) != IMAGE_FILTER_OK) return TRUE;
    // Comes before the loop and does not depend on it, so a search path without usable modules is
    // watched too.
    DependOnSearchPath(plugin, list);
    for (size_t i = 0; i < image_filter_module_list_count(list); ++i) {
        image_filter_module_entry entry;
        if (image_filter_module_list_entry(list, i, &entry) == IMAGE_FILTER_OK) {
            // The result is ignored on purpose: a module that gives no element does not stop the
            // ones after it.
            RegisterModule(plugin, entry);
        }
    }
    image_filter_module_list_close(list);
    return TRUE;
}
