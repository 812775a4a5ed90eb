// A module's manifest: NAME.json beside NAME.so, data that says what the
// module is and what its settings record holds, so that a host can show
// controls and build records without knowing the module. The module itself
// keeps one export; the manifest is read without running any of its code.
//
// The record a manifest describes: the four identifier bytes, then for each
// parameter in the manifest's order its keyword and its value in decimal
// (a leading '-' for negative values, no '+', no leading zeros), then ';'.
// For brightness 10 and contrast -20: "KOVR BRIGHTNESS10 CONTRAST-20;".
#ifndef HOST_MODULE_MANIFEST_H
#define HOST_MODULE_MANIFEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ManifestParameter {
    std::string name;     // what hosts and users call it: "brightness"
    std::string keyword;  // what precedes the value in the record: " BRIGHTNESS"
    std::string label;    // for a control: "Brightness"
    std::string type;     // "int32", the only type so far
    int64_t defaultValue = 0;
    int64_t minimum = 0, maximum = 0;              // a control's range (a slider's ends)
    int64_t recordMinimum = 0, recordMaximum = 0;  // what the record accepts
    std::string unit;                              // "" when the value has none
    std::string description;                       // one line, in the user's terms
};

struct ModuleManifest {
    int64_t manifestVersion = 1;
    std::string module;   // the file name without ".so"
    uint32_t id = 0;      // the identifier GetId returns
    std::string idBytes;  // the same as the four bytes that begin a record
    std::string name;     // "Brightness and contrast"
    std::string description;
    std::string version;               // the module's own version
    int64_t contractVersion = 1;       // the major version of image_filter.h it keeps
    std::string kernelVariable;        // "" when the module has no kernel switch
    std::vector<std::string> kernels;  // the names that switch takes
    std::vector<ManifestParameter> parameters;
    std::string path;  // the file it was read from ("" when parsed from text)

    // The parameter called `name`, or null.
    const ManifestParameter* Find(const std::string& parameterName) const;
    // "brightness, contrast", or "none" for a module without parameters.
    std::string ParameterNames() const;
};

constexpr int64_t kManifestVersion = 1;
constexpr size_t kMaxManifestBytes = 256 * 1024;

// Checks the text against the manifest format (the JSON Schema in sdk/ says
// the same). On failure sets `error`: "line L, column C: what".
std::optional<ModuleManifest> ParseManifest(const std::string& text, std::string& error);

// Reads and parses the file. On failure sets `error` (without the file name).
std::optional<ModuleManifest> ReadManifest(const std::string& path, std::string& error);

// Where the manifest of the module at `modulePath` lies: ".so" replaced by
// ".json" (".json" appended to a name without ".so").
std::string ManifestPathFor(const std::string& modulePath);

// --- Records as the manifest describes them

// The record for `values` (one per parameter, in the manifest's order).
std::string RecordFromValues(const ModuleManifest& manifest, const std::vector<int64_t>& values);

// The defaults, in the manifest's order.
std::vector<int64_t> DefaultValues(const ModuleManifest& manifest);

// Sets the value of the parameter `name` in `values`. Fails (with a message
// listing the valid names) for a name the manifest does not know, and for a
// value outside the parameter's record range.
bool AssignValue(const ModuleManifest& manifest, const std::string& name, int64_t value,
                 std::vector<int64_t>& values, std::string& error);

struct RecordReading {
    // Per parameter, the value after its keyword (read as atol reads it,
    // saturated to 64 bits), or nothing when the keyword is missing or has
    // no number.
    std::vector<std::optional<int64_t>> values;
    // Where the record does not follow the manifest: a keyword without a
    // number, text that is no parameter, a keyword twice, a value outside
    // the record range, identifier bytes not the module's.
    std::vector<std::string> problems;
};

// Reads a record (up to its first ';') the way the manifest describes it.
RecordReading ReadRecord(const ModuleManifest& manifest, const std::string& record);

// The values `record` holds, a parameter it lacks taking its default.
std::vector<int64_t> ValuesOrDefaults(const ModuleManifest& manifest, const std::string& record);

// The record that sets each (name, value) of `assignments` and keeps every
// other parameter as `current` (a filter's record) holds it, or at its
// default. Fails as AssignValue does.
std::optional<std::string> RecordWithValues(
    const ModuleManifest& manifest, const std::string& current,
    const std::vector<std::pair<std::string, int64_t>>& assignments, std::string& error);

}  // namespace host

#endif
