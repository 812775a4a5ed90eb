// What one run of a procedure gives its module: a value per manifest
// parameter, or a whole settings record for a module without a manifest.
#ifndef GIMP_IMAGE_FILTER_FILTER_VALUES_H
#define GIMP_IMAGE_FILTER_FILTER_VALUES_H

#include <image_filter_host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_catalog.h"

struct FilterValues {
    std::vector<int64_t> values;  // one per parameter, in manifest order
    std::string record;           // modules without a manifest

    static FilterValues Defaults(const ModuleInfo& module);
    // The values of the procedure's last run (gimp_get_data), when they
    // still fit the module.
    bool LoadLast(const ModuleInfo& module);
    void SaveLast(const ModuleInfo& module) const;
};

// A new filter of `module` with `values` applied, or NULL with the reason.
image_filter_instance* CreateFilter(const ModuleInfo& module, const FilterValues& values,
                                    std::string& error);

#endif
