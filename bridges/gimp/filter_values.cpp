/*
 * Keeps a procedure's settings between runs and turns them into a configured filter. Defaults or
 * LoadLast supplies the values, CreateFilter applies them to a new instance, and SaveLast stores
 * them under the procedure's name. Whether the module has a manifest decides throughout if the
 * numbers or the text record is used.
 */
#include "filter_values.h"

#include <libgimp/gimp.h>

#include <cstring>

FilterValues FilterValues::Defaults(const ModuleInfo& module) {
    FilterValues defaults;
    for (const ParameterInfo& parameter : module.parameters) {
        defaults.values.push_back(parameter.defaultValue);
    }
    return defaults;
}

bool FilterValues::LoadLast(const ModuleInfo& module) {
    const std::string key = module.ProcedureName();
    const gint size = gimp_get_data_size(key.c_str());
    // Nothing has been stored under this name yet.
    if (size <= 0) return false;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!gimp_get_data(key.c_str(), data.data())) return false;
    if (!module.hasManifest) {
        record.assign(data.begin(), data.end());
        return true;
    }
    // Rejects data saved for a different number of parameters: three parameters need exactly 3 * 8
    // = 24 bytes. The values are not touched before this check.
    if (data.size() != module.parameters.size() * sizeof(int64_t)) return false;
    values.resize(module.parameters.size());
    std::memcpy(values.data(), data.data(), data.size());
    return true;
}

void FilterValues::SaveLast(const ModuleInfo& module) const {
    const std::string key = module.ProcedureName();
    if (module.hasManifest) {
        gimp_set_data(key.c_str(), values.data(),
                      static_cast<guint32>(values.size() * sizeof(int64_t)));
    } else {
        gimp_set_data(key.c_str(), record.data(), static_cast<guint32>(record.size()));
    }
}

image_filter_instance* CreateFilter(const ModuleInfo& module, const FilterValues& values,
                                    std::string& error) {
    char message[1024];
    image_filter_module* handle = nullptr;
    if (image_filter_module_open(module.path.c_str(), &handle, message, sizeof message) !=
        IMAGE_FILTER_OK) {
        error = message;
        return nullptr;
    }
    image_filter_instance* filter = nullptr;
    image_filter_status status = image_filter_instance_create(handle, &filter);
    if (status != IMAGE_FILTER_OK) {
        error = image_filter_module_error(handle);
        image_filter_module_close(handle);
        return nullptr;
    }
    // Only the instance is needed from here on, so the handle is closed once for all the paths
    // below.
    image_filter_module_close(handle);
    if (module.hasManifest) {
        std::vector<const char*> names;
        for (const ParameterInfo& parameter : module.parameters)
            names.push_back(parameter.name.c_str());
        // Names and values are matched by index, so there must be a value for each parameter. The
        // name pointers borrow from module's strings.
        status = image_filter_instance_set_values(filter, names.data(), values.values.data(),
                                                  names.size());
    } else if (!values.record.empty()) {
        status = image_filter_instance_set_settings(filter, values.record.c_str(), nullptr);
    }
    // With no manifest and an empty record neither branch ran, and status still holds the success
    // of the creation.
    if (status != IMAGE_FILTER_OK) {
        error = image_filter_instance_error(filter);
        // The message is copied out first, because it is read from the instance destroyed here.
        image_filter_instance_destroy(filter);
        return nullptr;
    }
    return filter;
}
