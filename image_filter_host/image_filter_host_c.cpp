// The C interface over the C++ host layer. Every entry catches whatever the
// C++ side may throw (in practice std::bad_alloc from strings and buffers)
// and turns it into a status and a message on the handle.
#include "image_filter_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "filter_module.h"
#include "module_search.h"
#include "pixel_layouts.h"
#include "settings_records.h"

// Puts a C face on the C++ host layer: each opaque handle is a heap struct that owns C++ objects,
// and each call checks its arguments before it reaches them. Control runs from opening a module,
// to creating an instance from it, to settings and image calls on that instance. An instance holds
// its own references to the library and the manifest, so it doesn't depend on the module handle it
// came from. Image calls share the size checks and RunProcess; the layout-aware ones first copy
// pixels into the filter's rows when the caller's rows differ. Failures pass through Fail, which
// stores the message on the handle and hands back the status, while a null handle gets only the
// status.
struct image_filter_module {
    host::FilterModule module;
    std::string error;
    std::string notices;  // one line each
};

// Pairs the filter object with what is needed to name its parameters. It is built only in
// image_filter_instance_create, after the object exists, so `filter` isn't empty in a handle the
// caller received.
struct image_filter_instance {
    host::FilterInstance filter;
    std::string error;
    // Shared with the module handle, so setting and reading values by name still works after that
    // handle is closed. Null when the module has no usable manifest.
    std::shared_ptr<const host::ModuleManifest> manifest;
};

// A snapshot of one scan. It isn't changed after image_filter_module_list_open returns it, which
// keeps the string pointers given out by the entry call valid until the list is closed.
struct image_filter_module_list {
    struct Entry {
        std::string module, path, manifestPath, notices;
        // Keeps the name, description and version strings alive for the entry; null when there is
        // no usable manifest.
        std::shared_ptr<const host::ModuleManifest> manifest;
    };
    std::vector<Entry> entries;
    std::string searched;
};

namespace {

// Keeps a message on a handle: `subject` (a file name, or nothing) and what
// happened. Storing it may itself run out of memory; then the message is
// "out of memory", which fits the string's inline buffer, and the status
// still tells the caller what happened.
image_filter_status Fail(std::string& slot, image_filter_status status, const std::string& subject,
                         const char* what) {
    // `subject` and `what` must not point into `slot`, because the slot is overwritten before
    // `what` is appended. With subject "a.so" and what "out of memory" the slot becomes "a.so: out
    // of memory"; an empty subject adds no colon.
    try {
        slot.assign(subject);
        if (!subject.empty()) slot.append(": ");
        slot.append(what);
    } catch (...) {
        // The failed assignment may have left half a message, so it is dropped before the short
        // text goes in.
        slot.clear();
        slot.append("out of memory");
    }
    // Returning the status unchanged lets callers store the message and leave in a single return
    // statement.
    return status;
}

image_filter_status Fail(std::string& slot, image_filter_status status, const char* what) {
    return Fail(slot, status, std::string(), what);
}

// For messages put together at run time. The caller's concatenation runs before this call is
// entered, so an allocation failure there isn't caught by the try inside Fail; callers need their
// own catch.
image_filter_status Fail(std::string& slot, image_filter_status status, const std::string& what) {
    return Fail(slot, status, std::string(), what.c_str());
}

// Two notices give "A: x\nB: y": the line break goes before every notice but the first, so there
// is no trailing one, and no notices give "".
std::string JoinedNotices(const std::vector<host::ModuleNotice>& notices) {
    std::string lines;
    for (const host::ModuleNotice& notice : notices)
        lines += (lines.empty() ? "" : "\n") + notice.subject + ": " + notice.what;
    return lines;
}

// Truncates instead of failing, and terminates whatever it writes. An 11-byte message in an 8-byte
// buffer leaves its first 7 bytes and the zero; a size of 1 leaves just "".
void CopyMessage(const char* message, char* buffer, size_t size) {
    // Also keeps `size - 1` below from wrapping around at size 0.
    if (buffer == nullptr || size == 0) return;
    const size_t length = std::min(std::strlen(message), size - 1);
    std::memcpy(buffer, message, length);
    buffer[length] = '\0';
}

// Row bytes of a 24-bit image of this width, or nothing past what size_t holds.
std::optional<size_t> PackedRow(int32_t width) {
    // A negative width would turn into a huge size_t in the cast. Callers that dereference the
    // result directly rely on CheckImage having refused negative widths first.
    if (width < 0) return std::nullopt;
    return static_cast<size_t>(width) * 3u;
}

// (height - 1) * stride + row: the bytes an image with these rows spans, or
// nothing when no buffer can span them (past what a pointer difference holds).
std::optional<size_t> SpannedBytes(int32_t height, size_t stride, size_t row) {
    // Without this, height - 1 would wrap for an empty image.
    if (height == 0) return size_t{0};
    const size_t rows = static_cast<size_t>(height) - 1;
    const size_t most = static_cast<size_t>(PTRDIFF_MAX);
    // Tests by division, since the product itself could overflow. The stride may be 0 for an image
    // of width 0, where dividing by it would be undefined.
    if (row > most || (stride != 0 && rows > (most - row) / stride)) return std::nullopt;
    // The last row counts only its `row` bytes, so a buffer that ends without trailing padding is
    // accepted: height 3, stride 8 and row 6 give 2 * 8 + 6 = 22, not 24.
    return rows * stride + row;
}

// The shared checks of both process calls, in the order the filter makes
// them: sizes, then pointers (needed only for a non-empty image).
image_filter_status CheckImage(image_filter_instance* instance, int32_t width, int32_t height,
                               const uint8_t* source, const uint8_t* destination) {
    if (width < 0 || height < 0)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "negative image size");
    // Negative sizes have gone by now, so two non-zero sizes mean there are pixels to read and
    // write.
    if (width != 0 && height != 0 && (source == nullptr || destination == nullptr))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "no source or destination pixels");
    return IMAGE_FILTER_OK;
}

// The single way into the filter for all image calls. It expects checked sizes, and rows of
// image_filter_row_stride(width) bytes in both buffers. It sets or clears the handle's message
// itself, so callers can pass its status straight on.
image_filter_status RunProcess(image_filter_instance* instance, int32_t width, int32_t height,
                               const uint8_t* source, uint8_t* destination) {
    if (instance->filter->Process(width, height, source, destination, 0) == 0)
        return Fail(instance->error, IMAGE_FILTER_ERROR_REJECTED,
                    "the filter rejected the image (Process returned 0; out of memory?)");
    instance->error.clear();
    return IMAGE_FILTER_OK;
}

// Moves only `row` bytes of each row and leaves the padding in `to` as it was. The buffers must
// not overlap, as memcpy requires.
void CopyRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, size_t row,
              int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        // Widened before the multiplication, so that the row offset is computed in size_t and not
        // in 32 bits.
        const size_t r = static_cast<size_t>(y);
        std::memcpy(to + r * toStride, from + r * fromStride, row);
    }
}

// Both checks come before the first assignment, so a refused layout leaves `layout` untouched. The
// steps are copied unchecked; whether they stay addressable is decided later through SpanOf.
bool ToLayout(const image_filter_pixel_layout& given, host::PixelLayout& layout) {
    if (given.channels != 1 && given.channels != 3 && given.channels != 4) return false;
    if (given.order != IMAGE_FILTER_ORDER_BGR && given.order != IMAGE_FILTER_ORDER_RGB)
        return false;
    layout.rowStep = given.row_step;
    layout.pixelStep = given.pixel_step;
    layout.channelStep = given.channel_step;
    layout.channels = given.channels;
    layout.rgb = given.order == IMAGE_FILTER_ORDER_RGB;
    return true;
}

}  // namespace

extern "C" {

image_filter_status image_filter_host_version(int32_t* major, int32_t* minor) {
    // There is no handle here to keep a message on, so the status is all the caller gets.
    if (major == nullptr || minor == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    *major = IMAGE_FILTER_HOST_VERSION_MAJOR;
    *minor = IMAGE_FILTER_HOST_VERSION_MINOR;
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_module_open(const char* module_name, image_filter_module** module,
                                             char* error, size_t error_size) {
    // Empties the caller's buffer first, so that after a success it reads "" instead of whatever
    // it held before.
    CopyMessage("", error, error_size);
    if (module == nullptr) {
        CopyMessage("no place for the module handle", error, error_size);
        return IMAGE_FILTER_ERROR_ARGUMENT;
    }
    *module = nullptr;
    // A plain pointer, kept outside the try so that the handler can still name the module after an
    // allocation failure.
    const char* path =
        module_name == nullptr || *module_name == '\0' ? host::kDefaultModuleName : module_name;
    try {
        std::string message;
        std::optional<host::FilterModule> loaded = host::FilterModule::Open(path, message);
        if (!loaded) {
            // Every failure that Open reports without throwing becomes the one load status; the
            // text tells a missing file from a bad library.
            CopyMessage(message.c_str(), error, error_size);
            return IMAGE_FILTER_ERROR_LOAD;
        }
        // Read from `loaded` before it is moved into the handle on the next line. As the handle is
        // allocated last, an exception anywhere up to there leaves *module null.
        const std::string notices = JoinedNotices(loaded->notices());
        *module = new image_filter_module{std::move(*loaded), std::string(), notices};
        return IMAGE_FILTER_OK;
    } catch (...) {
        // The message names the file when there is room for it.
        try {
            // Joining the strings allocates and may throw again, hence the inner try; the fallback
            // copies a literal and needs no memory.
            CopyMessage((std::string(path) + ": out of memory").c_str(), error, error_size);
        } catch (...) {
            CopyMessage("out of memory", error, error_size);
        }
        return IMAGE_FILTER_ERROR_NO_MEMORY;
    }
}

image_filter_status image_filter_module_close(image_filter_module* module) {
    // Drops only this handle's share of the library and the manifest. Strings handed out from the
    // handle's own fields, such as its path and error, end here.
    delete module;
    return IMAGE_FILTER_OK;
}

const char* image_filter_module_error(const image_filter_module* module) {
    // A null handle gets a fixed text, so callers can print the result without testing it.
    return module != nullptr ? module->error.c_str() : "no module handle";
}

const char* image_filter_module_notices(const image_filter_module* module) {
    return module != nullptr ? module->notices.c_str() : "";
}

const char* image_filter_module_path(const image_filter_module* module) {
    return module != nullptr ? module->module.path().c_str() : "";
}

int32_t image_filter_module_has_manifest(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr ? 1 : 0;
}

const char* image_filter_module_manifest_path(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr
               ? module->module.manifest()->path.c_str()
               : "";
}

const char* image_filter_module_manifest_problem(const image_filter_module* module) {
    return module != nullptr ? module->module.manifestProblem().c_str() : "";
}

const char* image_filter_module_name(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr
               ? module->module.manifest()->name.c_str()
               : "";
}

const char* image_filter_module_description(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr
               ? module->module.manifest()->description.c_str()
               : "";
}

const char* image_filter_module_version(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr
               ? module->module.manifest()->version.c_str()
               : "";
}

size_t image_filter_module_parameter_count(const image_filter_module* module) {
    return module != nullptr && module->module.manifest() != nullptr
               ? module->module.manifest()->parameters.size()
               : 0;
}

image_filter_status image_filter_module_parameter(const image_filter_module* module, size_t index,
                                                  image_filter_parameter_info* info) {
    // The handle is const here, so failures are told by the status alone and the message of an
    // earlier call stays in place.
    if (module == nullptr || info == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    const host::ModuleManifest* manifest = module->module.manifest();
    if (manifest == nullptr) return IMAGE_FILTER_ERROR_NO_MANIFEST;
    // The index is unsigned, so this one test also catches a negative number converted by the
    // caller, and any index when there are no parameters.
    if (index >= manifest->parameters.size()) return IMAGE_FILTER_ERROR_ARGUMENT;
    const host::ManifestParameter& parameter = manifest->parameters[index];
    // These pointers lead into the manifest's own strings and nothing is copied, so they last as
    // long as the manifest does. The caller must neither free nor change them.
    info->name = parameter.name.c_str();
    info->keyword = parameter.keyword.c_str();
    info->label = parameter.label.c_str();
    info->type = parameter.type.c_str();
    info->default_value = parameter.defaultValue;
    info->minimum = parameter.minimum;
    info->maximum = parameter.maximum;
    info->record_minimum = parameter.recordMinimum;
    info->record_maximum = parameter.recordMaximum;
    info->unit = parameter.unit.c_str();
    info->description = parameter.description.c_str();
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_module_find_parameter(image_filter_module* module,
                                                       const char* name, size_t* index) {
    if (module == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    if (name == nullptr || index == nullptr)
        return Fail(module->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "no name or no place for the index");
    const host::ModuleManifest* manifest = module->module.manifest();
    if (manifest == nullptr)
        return Fail(module->error, IMAGE_FILTER_ERROR_NO_MANIFEST, module->module.path(),
                    "the module has no manifest, so its parameters are unknown");
    // Names match exactly, letter case included, and the first match wins. The index is written
    // only on a match; a failed search leaves the caller's variable as it was.
    for (size_t i = 0; i < manifest->parameters.size(); ++i)
        if (manifest->parameters[i].name == name) {
            *index = i;
            module->error.clear();
            return IMAGE_FILTER_OK;
        }
    // Building the list of names can run out of memory. The handler then keeps the same status
    // with a shorter text, so the caller still learns that the name was unknown.
    try {
        return Fail(module->error, IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER,
                    "no parameter \"" + std::string(name) + "\" in " + manifest->module +
                        " (its parameters: " + manifest->ParameterNames() + ")");
    } catch (...) {
        return Fail(module->error, IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER, "unknown parameter");
    }
}

image_filter_status image_filter_instance_create(image_filter_module* module,
                                                 image_filter_instance** instance) {
    if (module == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    if (instance == nullptr)
        return Fail(module->error, IMAGE_FILTER_ERROR_ARGUMENT, "no place for the instance handle");
    *instance = nullptr;
    try {
        std::string message;
        // The local owner destroys the filter object if allocating the handle below throws.
        host::FilterInstance filter = module->module.CreateInstance(message);
        // Any failure CreateInstance reports, an exception thrown by the module included, gets
        // this status; the message says which it was.
        if (!filter) return Fail(module->error, IMAGE_FILTER_ERROR_NO_MEMORY, message);
        *instance = new image_filter_instance{std::move(filter), std::string(),
                                              module->module.sharedManifest()};
        module->error.clear();
        return IMAGE_FILTER_OK;
    } catch (...) {
        return Fail(module->error, IMAGE_FILTER_ERROR_NO_MEMORY, module->module.path(),
                    "out of memory");
    }
}

image_filter_status image_filter_instance_destroy(image_filter_instance* instance) {
    // The FilterInstance member's destructor deletes the filter object first and then lets go of
    // the library, which may unload it if nothing else holds it.
    delete instance;
    return IMAGE_FILTER_OK;
}

const char* image_filter_instance_error(const image_filter_instance* instance) {
    return instance != nullptr ? instance->error.c_str() : "no instance handle";
}

image_filter_status image_filter_instance_id(image_filter_instance* instance, uint32_t* id) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    if (id == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no place for the identifier");
    *id = instance->filter->GetId();
    instance->error.clear();
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_instance_get_settings(image_filter_instance* instance,
                                                       char* record, size_t record_size,
                                                       size_t* length) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    if (length == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no place for the length");
    // A null buffer is accepted only with size 0, the form that asks for the length; that form
    // ends at the size test below and never reaches the memcpy.
    if (record == nullptr && record_size != 0)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no record buffer");
    // The block belongs to the object and lasts until its next GetSettings:
    // it is copied out right here.
    const char* current = instance->filter->GetSettings();
    if (current == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY,
                    "the filter's GetSettings returned no record");
    *length = std::strlen(current);
    // "Less or equal" keeps room for the zero byte: a 20-character record needs 21 bytes, so a
    // record_size of 20 is refused. *length is already set, so the caller can allocate and call
    // again.
    if (record_size <= *length)
        return Fail(instance->error, IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL,
                    "the record buffer is too small");
    std::memcpy(record, current, *length + 1);
    instance->error.clear();
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_instance_set_settings(image_filter_instance* instance,
                                                       const char* text, size_t* next) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    // Cleared before the other checks, so that a failed call also reports 0.
    if (next != nullptr) *next = 0;
    if (text == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no settings text");
    // Checked here so that text without a complete record never reaches the filter.
    if (std::strchr(text, ';') == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "the settings text holds no record (no ';')");
    const char* end = instance->filter->SetSettings(text);
    // The filter hands back a pointer into `text`, and the record's end is the byte after it: a
    // pointer at offset 19 gives *next = 20. A null pointer leaves the 0 set above.
    if (end != nullptr && next != nullptr) *next = static_cast<size_t>(end - text) + 1;
    instance->error.clear();
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_instance_set_values(image_filter_instance* instance,
                                                     const char* const* names,
                                                     const int64_t* values, size_t count) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    // With count 0 both arrays may be null; the call then rebuilds the record from the current
    // values and applies it.
    if (count > 0 && (names == nullptr || values == nullptr))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no names or no values");
    if (instance->manifest == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MANIFEST,
                    "the module has no manifest, so its parameters are unknown (give a record)");
    try {
        // All names are checked and collected before the filter is touched, so an unknown name at
        // the end of the list leaves the earlier ones unapplied too.
        std::vector<std::pair<std::string, int64_t>> assignments;
        for (size_t i = 0; i < count; ++i) {
            // Must come before the lookup and before a std::string is made from the name, neither
            // of which may be given null here.
            if (names[i] == nullptr)
                return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                            "a parameter name is NULL");
            if (instance->manifest->Find(names[i]) == nullptr)
                return Fail(instance->error, IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER,
                            "no parameter \"" + std::string(names[i]) + "\" in " +
                                instance->manifest->module +
                                " (its parameters: " + instance->manifest->ParameterNames() + ")");
            assignments.emplace_back(names[i], values[i]);
        }
        // Supplies the values of the parameters the caller didn't name. If the filter gives no
        // record, an empty text stands in for it below, and those parameters take their defaults.
        const std::optional<std::string> current = host::CopySettings(*instance->filter.get());
        std::string error;
        const std::optional<std::string> record =
            host::RecordWithValues(*instance->manifest, current.value_or(""), assignments, error);
        // Leaves before SetSettings, so the filter keeps its old settings when a value doesn't
        // fit.
        if (!record) return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, error);
        instance->filter->SetSettings(record->c_str());
        instance->error.clear();
        return IMAGE_FILTER_OK;
    } catch (...) {
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY, "out of memory");
    }
}

image_filter_status image_filter_instance_get_values(image_filter_instance* instance,
                                                     int64_t* values, size_t count) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    if (instance->manifest == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MANIFEST,
                    "the module has no manifest, so its parameters are unknown");
    // Asking for fewer values than there are parameters is allowed and gives the first ones;
    // asking for more is refused, as the copy below would run past the values read.
    if (count > instance->manifest->parameters.size() || (count > 0 && values == nullptr))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "more values asked for than the module has parameters");
    try {
        const std::optional<std::string> current = host::CopySettings(*instance->filter.get());
        // Setting values carries on without a current record, but reading stops here: defaults
        // would pass for the instance's real values.
        if (!current)
            return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY,
                        "the filter's GetSettings returned no record");
        const std::vector<int64_t> read = host::ValuesOrDefaults(*instance->manifest, *current);
        // With three parameters and count 2, the first two values in manifest order are written
        // and the rest of the caller's array is left alone.
        std::copy(read.begin(), read.begin() + static_cast<long>(count), values);
        instance->error.clear();
        return IMAGE_FILTER_OK;
    } catch (...) {
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY, "out of memory");
    }
}

size_t image_filter_row_stride(int32_t width) {
    if (width < 0) return 0;
    // Adding 31 bits before the shift and clearing the low two bits rounds up to whole 4-byte
    // units. Width 5: 120 + 31 = 151, 151 >> 3 = 18, and clearing the low bits gives 16, the 15
    // pixel bytes plus one of padding. Width 4: 127 >> 3 = 15 gives 12, no padding. The 64-bit
    // arithmetic keeps 24 * width from overflowing.
    return static_cast<size_t>(((24u * static_cast<uint64_t>(width) + 31u) >> 3) & ~uint64_t{3});
}

image_filter_status image_filter_instance_process(image_filter_instance* instance, int32_t width,
                                                  int32_t height, const uint8_t* source,
                                                  uint8_t* destination) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    const image_filter_status checked = CheckImage(instance, width, height, source, destination);
    if (checked != IMAGE_FILTER_OK) return checked;
    // As the strided call answers: an empty image is done whatever its
    // pointers, and one too large to address is the caller's error, not
    // the filter's refusal.
    if (width == 0 || height == 0) {
        instance->error.clear();
        return IMAGE_FILTER_OK;
    }
    // Dereferencing PackedRow is valid because CheckImage has refused negative widths.
    if (!SpannedBytes(height, image_filter_row_stride(width), *PackedRow(width)))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "image too large to address");
    return RunProcess(instance, width, height, source, destination);
}

image_filter_status image_filter_instance_process_strided(
    image_filter_instance* instance, int32_t width, int32_t height, const uint8_t* source,
    size_t source_stride, uint8_t* destination, size_t destination_stride) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    const image_filter_status checked = CheckImage(instance, width, height, source, destination);
    if (checked != IMAGE_FILTER_OK) return checked;
    const size_t row = *PackedRow(width);
    // With a shorter stride, rows would overlap and writing one would spoil the start of the next.
    // Width 5 needs at least 15 bytes, though not the 16 the filter uses.
    if (source_stride < row || destination_stride < row)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "a row stride is shorter than 3 * width bytes");
    if (!SpannedBytes(height, source_stride, row) || !SpannedBytes(height, destination_stride, row))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "image too large to address");
    if (width == 0 || height == 0) {
        instance->error.clear();
        return IMAGE_FILTER_OK;
    }
    const size_t stride = image_filter_row_stride(width);
    // Both strides have to match: the filter takes no stride of its own and steps through source
    // and destination alike by the length it derives from the width.
    if (source_stride == stride && destination_stride == stride)
        return RunProcess(instance, width, height, source, destination);

    // The filter needs the whole image (its mean), so the copy is whole too;
    // processing it in place saves a second buffer.
    const std::optional<size_t> bytes = SpannedBytes(height, stride, stride);
    // A separate check, because the filter's rows can be longer than the caller's: at width 5 a
    // caller's stride of 15 becomes 16, so the copy can be too large where the original was not.
    if (!bytes)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "image too large to address");
    std::vector<uint8_t> rows;
    try {
        rows.resize(*bytes);
    } catch (...) {
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY,
                    "out of memory for the image's rows");
    }
    // Only the pixel bytes are copied; the padding in `rows` keeps the zeros that resize put
    // there.
    CopyRows(source, source_stride, rows.data(), stride, row, height);
    const image_filter_status processed =
        RunProcess(instance, width, height, rows.data(), rows.data());
    // On a refusal the destination hasn't been written yet, unlike in the direct call above, where
    // the filter works on the caller's buffers.
    if (processed != IMAGE_FILTER_OK) return processed;
    CopyRows(rows.data(), stride, destination, destination_stride, row, height);
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_instance_process_pixels(
    image_filter_instance* instance, int32_t width, int32_t height, const uint8_t* source,
    const image_filter_pixel_layout* source_layout, uint8_t* destination,
    const image_filter_pixel_layout* destination_layout) {
    if (instance == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    const image_filter_status checked = CheckImage(instance, width, height, source, destination);
    if (checked != IMAGE_FILTER_OK) return checked;
    if (source_layout == nullptr || destination_layout == nullptr)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "no pixel layout");
    host::PixelLayout in, out;
    if (!ToLayout(*source_layout, in) || !ToLayout(*destination_layout, out))
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "a pixel layout has other than 1, 3 or 4 channels or an unknown order");
    // Grey, colour and alpha layouts aren't converted into one another; only the steps and the
    // colour order may differ between the two sides.
    if (in.channels != out.channels)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT,
                    "source and destination have different numbers of channels");
    // Has to precede the span calculations, since the pointers of an empty image may be null.
    if (width == 0 || height == 0) {
        instance->error.clear();
        return IMAGE_FILTER_OK;
    }
    const std::optional<host::ByteSpan> sourceSpan = host::SpanOf(source, width, height, in);
    const std::optional<host::ByteSpan> destinationSpan =
        host::SpanOf(destination, width, height, out);
    const size_t stride = image_filter_row_stride(width);
    const std::optional<size_t> bytes = SpannedBytes(height, stride, stride);
    // Three extents must fit: the source, the destination, and the filter's own rows, which may be
    // needed even when both layouts are compact.
    if (!sourceSpan || !destinationSpan || !bytes)
        return Fail(instance->error, IMAGE_FILTER_ERROR_ARGUMENT, "image too large to address");
    // The colour order is left out on purpose: BGR to RGB over the same bytes still counts as in
    // place, since each pixel goes back to where it came from.
    const bool inPlace = source == destination && in.rowStep == out.rowStep &&
                         in.pixelStep == out.pixelStep && in.channelStep == out.channelStep;
    // True when writing one pixel of the destination can't destroy source pixels not yet read.
    // Only a partial overlap, or the same bytes laid out differently, makes it false.
    const bool apart = inPlace || !sourceSpan->Overlaps(*destinationSpan);
    // The pointers move only now, because the spans and the in-place test above work on the
    // addresses and steps as the caller gave them.
    source += host::Normalise(in);
    destination += host::Normalise(out);

    // Already the filter's rows on both sides: nothing to copy.
    if (apart && host::IsFilterRows(in, height, stride) && host::IsFilterRows(out, height, stride))
        return RunProcess(instance, width, height, source, destination);
    // A destination laid out as the filter's rows (colour packed, in
    // either order) is where the filter works.
    host::PixelLayout asFilterRows = out;
    // Cleared so that the next test asks about the positions of the bytes alone; `out` keeps the
    // order really wanted.
    asFilterRows.rgb = false;
    if (apart && host::IsFilterRows(asFilterRows, height, stride)) {
        // From here on the destination holds the image in blue-green-red order, so it has been
        // written to even if the filter then refuses.
        host::CopyIntoFilterRows(source, in, width, height, destination, stride);
        const image_filter_status processed =
            RunProcess(instance, width, height, destination, destination);
        // The swap is the last step and only follows a success. A BGR destination needs none, as
        // the filter's output is already in its order.
        if (processed == IMAGE_FILTER_OK && out.rgb)
            host::SwapRedBlueRows(destination, stride, width, height);
        return processed;
    }

    // Otherwise the filter's rows of its own, and the alpha kept aside
    // where writing the destination could overwrite it before it is read.
    std::vector<uint8_t> rows, alpha;
    // Only four-channel images that overlap without being in place need this. Elsewhere the
    // source's alpha is either still intact after the colours are written or already where it
    // belongs.
    const bool keepAlpha = in.channels == 4 && !apart;
    try {
        rows.resize(*bytes);
        // One byte per pixel without padding: 640 by 480 takes 307200 bytes.
        if (keepAlpha) alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (...) {
        return Fail(instance->error, IMAGE_FILTER_ERROR_NO_MEMORY,
                    "out of memory for the image's rows");
    }
    host::CopyIntoFilterRows(source, in, width, height, rows.data(), stride);
    // Must run before the colours are written out, which may overwrite the source's alpha in an
    // overlapping buffer.
    if (keepAlpha) host::CopyAlphaOut(source, in, width, height, alpha.data());
    const image_filter_status processed =
        RunProcess(instance, width, height, rows.data(), rows.data());
    // Nothing has been written to the destination on this path yet, so a refusal leaves it as it
    // was.
    if (processed != IMAGE_FILTER_OK) return processed;
    host::CopyOutOfFilterRows(rows.data(), stride, width, height, destination, out);
    // The saved alpha is used if there is any; otherwise it comes straight from the source, which
    // is still whole because the buffers are apart. In place, the alpha bytes already lie where
    // they should and neither branch runs.
    if (keepAlpha)
        host::CopyAlphaIn(alpha.data(), width, height, destination, out);
    else if (in.channels == 4 && !inPlace)
        host::CopyAlpha(source, in, width, height, destination, out);
    return IMAGE_FILTER_OK;
}

image_filter_status image_filter_module_list_open(image_filter_module_list** list) {
    if (list == nullptr) return IMAGE_FILTER_ERROR_ARGUMENT;
    *list = nullptr;
    try {
        // Owned by the pointer until release() at the end, so an exception halfway through the
        // scan frees the partial list and *list stays null.
        std::unique_ptr<image_filter_module_list> made(new image_filter_module_list);
        const std::vector<std::string> searchPath = host::ModuleSearchPath();
        for (const std::string& directory : searchPath)
            made->searched += (made->searched.empty() ? "" : ":") + directory;
        for (const host::FoundModule& found : host::ListModules(searchPath)) {
            // Filled in but not passed on: a module whose manifest can't be used is still listed,
            // with empty manifest fields.
            std::string problem;
            std::shared_ptr<const host::ModuleManifest> manifest =
                host::ManifestBeside(found.path, problem);
            // A braced list is evaluated from left to right, so the manifest's path is read before
            // the pointer is moved away in the last element. The order follows the members of
            // Entry.
            made->entries.push_back(
                {found.name, found.path, manifest != nullptr ? manifest->path : std::string(),
                 JoinedNotices(host::ModuleSourceNotices(found.path, &found.directory)),
                 std::move(manifest)});
        }
        *list = made.release();
        return IMAGE_FILTER_OK;
    } catch (...) {
        return IMAGE_FILTER_ERROR_NO_MEMORY;
    }
}

size_t image_filter_module_list_count(const image_filter_module_list* list) {
    return list != nullptr ? list->entries.size() : 0;
}

image_filter_status image_filter_module_list_entry(const image_filter_module_list* list,
                                                   size_t index, image_filter_module_entry* entry) {
    // One status covers a null list, a null entry and an index past the end, and *entry is left
    // unwritten in all three cases.
    if (list == nullptr || entry == nullptr || index >= list->entries.size())
        return IMAGE_FILTER_ERROR_ARGUMENT;
    const image_filter_module_list::Entry& found = list->entries[index];
    const host::ModuleManifest* manifest = found.manifest.get();
    entry->module = found.module.c_str();
    entry->path = found.path.c_str();
    entry->manifest_path = found.manifestPath.c_str();
    // Without a manifest these become "" and not null, so a caller can print every field untested.
    entry->name = manifest != nullptr ? manifest->name.c_str() : "";
    entry->description = manifest != nullptr ? manifest->description.c_str() : "";
    entry->version = manifest != nullptr ? manifest->version.c_str() : "";
    entry->notices = found.notices.c_str();
    return IMAGE_FILTER_OK;
}

const char* image_filter_module_list_searched(const image_filter_module_list* list) {
    return list != nullptr ? list->searched.c_str() : "";
}

image_filter_status image_filter_module_list_close(image_filter_module_list* list) {
    // Ends the life of every string handed out by the entry and searched calls; a null list is
    // allowed, as deleting null does nothing.
    delete list;
    return IMAGE_FILTER_OK;
}

}  // extern "C"
