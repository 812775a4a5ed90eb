/*
 * Turns the host library's module list into ModuleInfo values, the plain copies that callers work
 * from. ListModules walks the list and has Describe open each module to read its parameters.
 * FindModule repeats that walk to get from a procedure name back to its module. Nothing is cached
 * here, so each call opens the list and the modules anew.
 */
#include "module_catalog.h"

#include <glib.h>

#include <image_filter_host.h>

namespace {

// The module is open just for the length of this call: info keeps copies of what was read, not the
// handle.
bool Describe(const image_filter_module_entry& entry, ModuleInfo& info) {
    image_filter_module* module = nullptr;
    if (image_filter_module_open(entry.path, &module, nullptr, 0) != IMAGE_FILTER_OK) return false;
    info.module = entry.module;
    info.path = entry.path;
    info.hasManifest = image_filter_module_has_manifest(module) != 0;
    info.displayName = entry.name[0] != '\0' ? entry.name : entry.module;
    // The fallback text reads info.module, so that field has to be filled in before this line.
    info.description =
        entry.description[0] != '\0' ? entry.description : "The image-filter module " + info.module;
    const size_t count = image_filter_module_parameter_count(module);
    for (size_t i = 0; i < count; ++i) {
        image_filter_parameter_info parameter;
        if (image_filter_module_parameter(module, i, &parameter) != IMAGE_FILTER_OK) continue;
        ParameterInfo p;
        p.name = parameter.name;
        p.label = parameter.label;
        p.unit = parameter.unit;
        p.description = parameter.description;
        p.defaultValue = parameter.default_value;
        p.minimum = parameter.minimum;
        p.maximum = parameter.maximum;
        p.recordMinimum = parameter.record_minimum;
        p.recordMaximum = parameter.record_maximum;
        info.parameters.push_back(p);
    }
    image_filter_module_close(module);
    return true;
}

}  // namespace

// Procedure names are lower-case words joined by hyphens.
std::string ModuleInfo::ProcedureName() const {
    // Each character other than an ASCII letter or digit becomes a hyphen, so the mapping cannot
    // be reversed; FindModule compares generated names instead.
    std::string name = "plug-in-image-filter-";
    for (char c : module) {
        name += g_ascii_isalnum(c) ? g_ascii_tolower(c) : '-';
    }
    return name;
}

std::vector<ModuleInfo> ListModules() {
    std::vector<ModuleInfo> modules;
    image_filter_module_list* list = nullptr;
    if (image_filter_module_list_open(&list) != IMAGE_FILTER_OK) return modules;
    for (size_t i = 0; i < image_filter_module_list_count(list); ++i) {
        image_filter_module_entry entry;
        ModuleInfo info;
        if (image_filter_module_list_entry(list, i, &entry) == IMAGE_FILTER_OK &&
            Describe(entry, info)) {
            modules.push_back(info);
        }
    }
    image_filter_module_list_close(list);
    return modules;
}

// The first match in list order wins, and found is left as it was when nothing matches.
bool FindModule(const std::string& procedure, ModuleInfo& found) {
    for (const ModuleInfo& module : ListModules()) {
        if (module.ProcedureName() == procedure) {
            found = module;
            return true;
        }
    }
    return false;
}
