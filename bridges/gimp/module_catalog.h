// The modules the plug-in offers: every module on the host library's search
// path, with what its manifest says about it and its parameters.
#ifndef GIMP_IMAGE_FILTER_MODULE_CATALOG_H
#define GIMP_IMAGE_FILTER_MODULE_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

struct ParameterInfo {
    std::string name, label, unit, description;
    int64_t defaultValue = 0;
    int64_t minimum = 0, maximum = 0;              // a control's range
    int64_t recordMinimum = 0, recordMaximum = 0;  // what the record accepts
};

struct ModuleInfo {
    std::string module;       // the name to open it by: "brightness_contrast"
    std::string path;         // its file
    std::string displayName;  // the manifest's name, else the module's
    std::string description;
    bool hasManifest = false;  // without one, values go in as a settings record
    std::vector<ParameterInfo> parameters;

    // "plug-in-image-filter-brightness-contrast"
    std::string ProcedureName() const;
};

// Every module found, in search order; ones that cannot be opened are left
// out (running them would only fail).
std::vector<ModuleInfo> ListModules();

// The module behind a procedure name, or false.
bool FindModule(const std::string& procedure, ModuleInfo& found);

#endif
